// A drive with 4096-byte physical blocks (512e) swapped into an array of 512-byte drives: the staged
// array's alignment becomes the new drive's eight blocks, as when the drive is added, so a new logical
// drive and every drive pushed up by an extension or a migration is laid out at a multiple of 8. The
// same edits without the swap keep the offsets they have today.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telmar_commit_e2e_fixture.h"

namespace telmar_swap_alignment_host_test {

namespace {

using namespace commit_e2e;
using staged_host::AddDrive;

// Logical drive 0 ends at an odd block; logical drives 1 and 2 of 2^20 blocks each follow it back to
// back.
constexpr VK_QWORD kOdd0 = (VK_QWORD{1} << 24) + 3;
constexpr VK_QWORD kSmall = VK_QWORD{1} << 20;
constexpr VK_QWORD kOffset1Odd = kOdd0, kOffset2Odd = kOdd0 + kSmall; // 16,777,219 and 17,825,795
constexpr VK_WORD kSwappedIn = 16;

// Drives 0-3 and 16 of 2^26 usable 512-byte blocks, drive 16 with 4096-byte physical blocks; RAID 5
// logical drives 0-2 on drives 0-3. Parity RAID offered, settled parameters.
FirmwareState OddEnds() {
    FirmwareState st;
    st.set_page("raid", {0x02, 0x0C, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
    st.identify.max_safe_full_stripe_mb = 16;
    st.expansion.memory_kib = 1u << 16;
    SettleParameters(st);
    for (const VK_WORD pd : {VK_WORD{0}, VK_WORD{1}, VK_WORD{2}, VK_WORD{3}, kSwappedIn}) {
        AddDrive(st, pd, VK_QWORD{1} << 26);
    }
    st.find_drive(kSwappedIn)->blocks_per_physical_shift = 3;
    const VK_QWORD blocks[] = {kOdd0, kSmall, kSmall};
    const VK_QWORD offsets[] = {0, kOffset1Odd, kOffset2Odd};
    for (VK_WORD n = 0; n < 3; ++n) {
        FwLogicalDrive& ld = st.add_configured_drive(n, {0, 1, 2, 3}, blocks[n], offsets[n]);
        ld.fault_tolerance = 3;
        ld.label = "live drive " + std::to_string(n);
    }
    return st;
}

class SwapAlignmentHost : public CommitE2EHost {};

TEST_F(SwapAlignmentHost, ASwappedIn512eDriveAlignsEveryLaterPlacement) {
    struct Row {
        const char* name;
        std::function<void(PCDA)> stage;
        VK_WORD placed;              // the logical drive the edit places
        VK_QWORD unaligned, aligned; // where it goes without the swap and with it
    };
    const auto new_drive = [](PCDA cda) {
        const VK_WORD n = VK_CreateEditableLogicalDrive(cda);
        ASSERT_EQ(n, 3);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda, n, 0), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, n, kRAID0, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda, n, kEditableLogicalDriveSizeBlocks, 1u << 22),
                  kSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda, n), kLockEditableLogicalDriveOK);
    };
    // 1,024 cylinders over three data drives, 512-block strips: 2,785,280 blocks of each drive.
    const auto extend = [](PCDA cda) {
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda, 1, kEditableLogicalDriveSizeBlocks, 1024 * kCylinder),
                  kSetEditableLogicalDriveSizeOK);
    };
    // RAID 10 on four drives: two data drives, so logical drive 1 takes half as much again.
    const auto migrate = [](PCDA cda) {
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, 1, kRAID10, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
    };
    constexpr VK_QWORD kExtended = kOffset1Odd + 2785280;        // 19,562,499
    constexpr VK_QWORD kMigrated = kOffset1Odd + 3 * kSmall / 2; // 18,350,083
    const Row rows[] = {
        {"a new drive behind logical drive 2", new_drive, 3, kOffset2Odd + kSmall, kOffset2Odd + kSmall + 5},
        {"logical drive 2 pushed up by an extension of logical drive 1", extend, 2, kExtended, kExtended + 5},
        {"logical drive 2 pushed up by a migration of logical drive 1", migrate, 2, kMigrated, kMigrated + 5},
    };
    for (const Row& row : rows) {
        for (const bool swap : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (swap ? ", drive 2 swapped for a 512e drive" : ", no swap"));
            ASSERT_NO_FATAL_FAILURE(Start(OddEnds()));
            if (swap) {
                ASSERT_EQ(VK_SwapEditableArrayDataDrive(cda(), 0, 2, kSwappedIn),
                          kSwapEditableArrayDataDriveOK);
            }
            ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(live(row.placed).offset, swap ? row.aligned : row.unaligned);
            // The drives the edit does not move stay where they were, odd or not.
            EXPECT_EQ(live(0).offset, 0u);
            EXPECT_EQ(live(1).offset, kOffset1Odd);
            StopController();
        }
    }
}

} // namespace

} // namespace telmar_swap_alignment_host_test
