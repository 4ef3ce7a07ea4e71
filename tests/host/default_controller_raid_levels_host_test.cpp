// The simulated controller as it comes, with nothing but unassigned drives: every RAID level it
// says it supports stages with its default strip and largest size, commits and reads back, through
// public calls only. A default that leaves a limit at 0 (the largest safe full stripe, say) turns
// the parity levels into refusals here.
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "telmar_host_fixture.h"

namespace default_controller_raid_levels_host_test {

namespace {

constexpr VK_WORD kNone = 0xFFFF;

struct Level {
    const char* name;
    VK_BYTE level;
    VK_BYTE groups;
    VK_WORD drives;
};

class DefaultControllerLevels : public telmar_host::ControllerHost {
protected:
    // One level on a fresh controller of eight unassigned drives; a refusal ends this level only.
    void StageCommitAndReadBack(const Level& l) {
        qvsim::FirmwareState st;
        for (std::uint16_t pd = 0; pd < 8; ++pd) {
            st.add_drive(pd, 2);
        }
        ASSERT_NO_FATAL_FAILURE(StartController(st));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        EXPECT_TRUE(VK_ControllerSupportsRAIDLevel(cda(), l.level));

        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        const VK_WORD array = VK_CreateEditableArray(cda());
        ASSERT_NE(array, kNone);
        std::vector<VK_WORD> drives;
        for (VK_WORD pd = 0; pd < l.drives; ++pd) {
            drives.push_back(pd);
        }
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), array, drives.data(), drives.size(), kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD ld = VK_CreateEditableLogicalDrive(cda());
        ASSERT_NE(ld, kNone);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), ld, array), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_CanSetEditableLogicalDriveRAIDLevel(cda(), ld, l.level, l.groups),
                  kCanSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), ld, l.level, l.groups, kTrue),
                  kSetEditableLogicalDriveRAIDLevelOK);
        VK_QWORD staged = 0;
        ASSERT_EQ(VK_GetEditableLogicalDriveSize(cda(), ld, kLogicalDriveSizeBlocks, &staged),
                  kGetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), ld), kLockEditableLogicalDriveOK);
        ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        VK_DestroyEditableConfiguration(cda());
        ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);

        // RAID 50 and 60 carry their group count in the high byte.
        const VK_WORD groups = l.level == kRAID50 || l.level == kRAID60 ? l.groups : 0;
        EXPECT_EQ(VK_GetLogicalDriveRAIDInfo(cda(), ld), VK_WORD(groups << 8 | l.level));
        EXPECT_EQ(VK_GetLogicalDriveSize(cda(), ld, kLogicalDriveSizeBlocks), staged);
        // The 256 KiB default strip, which every level's limits admit.
        EXPECT_EQ(VK_GetLogicalDriveSize(cda(), ld, kLogicalDriveStripSizeBlocks), 512u);
        std::vector<VK_WORD> read_back;
        const VK_WORD live_array = VK_GetLogicalDriveArray(cda(), ld);
        for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda(), live_array, kNone); pd != kNone;
             pd = VK_EnumerateArrayDataDrives(cda(), live_array, pd)) {
            read_back.push_back(pd);
        }
        EXPECT_EQ(read_back, drives);
    }
};

TEST_F(DefaultControllerLevels, EverySupportedLevelStagesCommitsAndReadsBack) {
    const Level levels[] = {
        {"RAID 0", kRAID0, 0, 2},   {"RAID 1", kRAID1, 0, 2}, {"RAID 10", kRAID10, 0, 4},
        {"RAID 5", kRAID5, 0, 3},   {"RAID 6", kRAID6, 0, 4}, {"RAID 50", kRAID50, 2, 6},
        {"RAID 60", kRAID60, 2, 8},
    };
    for (const Level& l : levels) {
        SCOPED_TRACE(l.name);
        StageCommitAndReadBack(l);
        StopController();
    }
}

} // namespace

} // namespace default_controller_raid_levels_host_test
