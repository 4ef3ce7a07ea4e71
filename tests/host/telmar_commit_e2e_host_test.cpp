// Staged logical-drive changes carried through a real commit: staged with public calls only,
// committed, the controller re-read, and the result compared with values worked out by hand.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ppavl_platform.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telmar_encryption_host.h"
#include "telmar_commit_e2e_fixture.h"
#include "telmar_host_fixture.h"

namespace telmar_commit_e2e_host_test {

namespace {

using namespace commit_e2e;

// A new drive in the free space behind the live ones: RAID 5, default strip, largest size, locked.
TEST_F(CommitE2EHost, NewDriveInFreeSpaceIsCreatedBehindTheLiveOnes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
    ASSERT_EQ(n, 3);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, 0), kSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID5, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    EXPECT_EQ(WritesOf(0x51), 1u);
    const FwLogicalDrive& made = live(3);
    EXPECT_EQ(made.members, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(made.fault_tolerance, 3);
    EXPECT_EQ(made.offset, kFreeOffset);
    EXPECT_EQ(made.strip, kExpectedStrip);
    EXPECT_EQ(made.blocks_per_drive, kExpectedPerDrive);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 3, kLogicalDriveSizeBlocks), kExpectedSize);
    EXPECT_EQ(Label(3), "Logical Drive 4");
    // The live drives are untouched.
    EXPECT_EQ(live(2).offset, kOffset2);
    EXPECT_EQ(live(2).blocks_per_drive, kBlocks2);
    EXPECT_EQ(Label(0), "live drive 0");
}

// One existing drive's strip halved, the last one grown into the free space: one change request each,
// and the new geometry is what the controller reports afterwards.
TEST_F(CommitE2EHost, StripChangeAndExtensionEachSendOneChange) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(VK_SetEditableLogicalDriveStripSize(cda(), 0, 256), kSetEditableLogicalDriveStripSizeOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), 2, kEditableLogicalDriveSizeBlocks, 4 * kBlocks2),
              kSetEditableLogicalDriveSizeOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    EXPECT_EQ(WritesOf(0x54), 2u);
    EXPECT_EQ(WritesOf(0x51), 0u);
    EXPECT_EQ(live(0).strip, 256);
    EXPECT_EQ(live(0).blocks_per_drive, kBlocks0);
    EXPECT_EQ(live(1).strip, 512);
    EXPECT_EQ(live(2).strip, 512);
    EXPECT_EQ(live(2).offset, kOffset2);
    // 4 x 2^18 blocks come down to whole cylinders: 128 x 8,160.
    EXPECT_EQ(live(2).blocks_per_drive, 128 * kCylinder / 2);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 2, kLogicalDriveSizeBlocks), 128 * kCylinder);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveSizeBlocks), 2 * kBlocks0);
}

// A new label on an existing drive: one label request, and only that drive's label changes.
TEST_F(CommitE2EHost, LabelChangeSendsOneLabelRequest) {
    ASSERT_NO_FATAL_FAILURE(Start());
    char label[64] = {};
    std::strcpy(label, "Backups Q3-2026");
    ASSERT_EQ(VK_SetEditableLogicalDriveLabel(cda(), 1, label, sizeof label),
              kSetEditableLogicalDriveLabelOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    EXPECT_EQ(WritesOf(0x57), 1u);
    EXPECT_EQ(WritesOf(0x54), 0u);
    EXPECT_EQ(Label(1), "Backups Q3-2026");
    EXPECT_EQ(Label(0), "live drive 0");
    EXPECT_EQ(Label(2), "live drive 2");
}

// IO bypass chosen for the SSD mirror: its accelerator bits go out after the controller-level
// writes, and the drive reads back with IO bypass while the hard-disk drive keeps its cache.
TEST_F(CommitE2EHost, IOBypassIsWrittenAfterTheControllerSettings) {
    ASSERT_NO_FATAL_FAILURE(Start(SsdController()));
    ASSERT_EQ(VK_GetEditableLogicalDriveAccelerator(cda(), 1), kLogicalDriveAcceleratorControllerCache);
    ASSERT_EQ(VK_SetEditableLogicalDriveAccelerator(cda(), 1, kLogicalDriveAcceleratorIOBypass),
              kSetEditableLogicalDriveAcceleratorOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    ptrdiff_t last_controller = -1, bypass = -1;
    size_t ld_writes = 0;
    for (size_t i = 0; i < sent_.size(); ++i) {
        const qvsim::BmicCdb& b = sent_[i];
        if (!b.write) {
            continue;
        }
        if (b.opcode == 0x63 || b.opcode == 0x62 || b.opcode == 0xC0) {
            last_controller = static_cast<ptrdiff_t>(i);
        }
        if (b.opcode == 0x51) {
            ++ld_writes;
            EXPECT_EQ(b.lun(), 1);
            bypass = static_cast<ptrdiff_t>(i);
        }
    }
    EXPECT_EQ(ld_writes, 1u);
    ASSERT_GE(last_controller, 0);
    EXPECT_GT(bypass, last_controller);
    EXPECT_EQ(live(1).more_unit_flags & 0x28, 0x08);
    EXPECT_EQ(live(0).more_unit_flags & 0x28, 0);

    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    EXPECT_EQ(VK_GetEditableLogicalDriveAccelerator(cda(), 1), kLogicalDriveAcceleratorIOBypass);
    EXPECT_EQ(VK_GetEditableLogicalDriveAccelerator(cda(), 0), kLogicalDriveAcceleratorControllerCache);
}

// SED encryption staged on a live array: one secure-volume request naming exactly that array's
// logical drives (0 and 1 of bitmap byte 0), and they read SED-enabled afterwards.
TEST_F(CommitE2EHost, SEDOnAnExistingArrayNamesItsLogicalDrives) {
    ASSERT_NO_FATAL_FAILURE(Start(SedController()));
    ASSERT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0), kCanEnableEditableArraySEDEncryptionAllowed);
    ASSERT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), 0), kDoEnableEditableArraySEDEncryptionSuccess);
    ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);

    const auto secure = WriteData(0xE8, 9);
    ASSERT_EQ(secure.size(), 1u);
    EXPECT_EQ(secure[0], (std::vector<VK_BYTE>{0x03, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(WriteData(0x51).size(), 0u);
    VK_UnInitializeCDA(cda());
    ASSERT_EQ(VK_InitializeCDA(cda(), controller_), kInitializeSucceeded);
    EXPECT_TRUE(SEDEnabled(0));
    EXPECT_TRUE(SEDEnabled(1));
    EXPECT_FALSE(SEDEnabled(2));
}

// A new mirror staged on live array 0 (logical drives 0 and 1) behind them.
void StageMirrorOnArrayZero(PCDA cda) {
    const VK_WORD n = VK_CreateEditableLogicalDrive(cda);
    ASSERT_EQ(n, 3);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda, n, 0), kSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, n, kRAID1, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    ASSERT_EQ(VK_LockEditableLogicalDrive(cda, n), kLockEditableLogicalDriveOK);
}

// Logical drive 1, last on live array 0, grown to twice its size.
void GrowDriveOne(PCDA cda) {
    const VK_QWORD now = VK_GetLogicalDriveSize(cda, 1, kLogicalDriveSizeBlocks);
    ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda, 1, kEditableLogicalDriveSizeBlocks, 2 * now),
              kSetEditableLogicalDriveSizeOK);
}

// SED staged on live array 0 beside another change on it, and the secure-volume request refused:
// nothing after the refusal makes a drive of the array SED-enabled. A new mirror on it, which would be
// the array's one secured drive, is not created, and the commit answers each step of it; a named drive's
// own transformation goes out without the SED flag. The array is left as it was, so a new
// configuration may enable it again, and that one goes through with the same change beside it.
TEST_F(CommitE2EHost, ARefusedSEDEnableLeavesNothingOfItsArraySecured) {
    struct Row {
        const char* name;
        void (*stage)(PCDA);
        VK_UINT64 errors;
        size_t changes_after; // 0x54 writes after the refusal
        VK_WORD secured_after_retry;
    } const rows[] = {
        {"a new mirror on the array", StageMirrorOnArrayZero,
         kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives |
             kEditableConfigurationCommitErrorLogicalDriveLabels,
         0, 3},
        {"a named drive grown", GrowDriveOne, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = SedController();
        FwFault refused;
        refused.bmic = 0xE8;
        refused.function = 9;
        refused.write = true;
        refused.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
        st.faults.push_back(refused);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        ASSERT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), 0),
                  kDoEnableEditableArraySEDEncryptionSuccess);
        ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  kEditableConfigurationCommitErrorLogicalDriveSEDEncryption | row.errors);
        const std::vector<ConfigWrite> writes = Writes();
        const auto secure = std::find_if(writes.begin(), writes.end(), [](const ConfigWrite& w) {
            return w.opcode == 0xE8 && w.detail == 9;
        });
        ASSERT_NE(secure, writes.end());
        EXPECT_EQ(secure->data, (std::vector<VK_BYTE>{0x03, 0, 0, 0, 0, 0, 0, 0}));
        size_t changes = 0;
        for (auto w = std::next(secure); w != writes.end(); ++w) {
            EXPECT_NE(w->opcode, 0x51) << "ld " << w->lun;
            EXPECT_NE(w->opcode, 0xE8);
            if (w->opcode == 0x54) {
                ++changes;
                ASSERT_GT(w->data.size(), 57u);
                EXPECT_EQ(w->data[57] & 0x10, 0) << "ld " << w->lun;
            }
        }
        EXPECT_EQ(changes, row.changes_after);
        EXPECT_EQ(state().find_configured_drive(3), nullptr);
        VK_UnInitializeCDA(cda());
        ASSERT_EQ(VK_InitializeCDA(cda(), controller_), kInitializeSucceeded);
        EXPECT_FALSE(SEDEnabled(0));
        EXPECT_FALSE(SEDEnabled(1));

        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0),
                  kCanEnableEditableArraySEDEncryptionAllowed);
        ASSERT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), 0),
                  kDoEnableEditableArraySEDEncryptionSuccess);
        ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_TRUE(SEDEnabled(0));
        EXPECT_TRUE(SEDEnabled(1));
        EXPECT_TRUE(SEDEnabled(row.secured_after_retry));
        StopController();
    }
}

// An array with one secured drive beside an unsecured one (left so by an older commit) is staged as
// not secured: its enable is allowed, and a new drive on it is not made SED-enabled by itself.
TEST_F(CommitE2EHost, AnArrayHalfSecuredIsStagedAsNotSecured) {
    FirmwareState st = SedController();
    st.find_configured_drive(1)->managed_sed_flags = 0x01;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0), kCanEnableEditableArraySEDEncryptionAllowed);
    ASSERT_NO_FATAL_FAILURE(StageMirrorOnArrayZero(cda()));
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());
    const auto created = WriteData(0x51);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_GT(created[0].size(), 57u);
    EXPECT_EQ(created[0][57] & 0x10, 0);
    EXPECT_FALSE(SEDEnabled(3));
}

// A new array of owned OPAL drives with SED staged and a new mirror on it: the creation carries the
// SED flag in its configuration flags and the new drive reads SED-enabled; no secure-volume request.
TEST_F(CommitE2EHost, SEDOnANewArrayIsPartOfTheCreation) {
    ASSERT_NO_FATAL_FAILURE(Start(SedController()));
    const VK_WORD a = VK_CreateEditableArray(cda());
    ASSERT_EQ(a, 2);
    const VK_WORD drives[] = {4, 5};
    ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), a, drives, 2, kExpandTypeAuto),
              kAddEditableArrayDataDrivesOK);
    ASSERT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), a), kCanEnableEditableArraySEDEncryptionAllowed);
    ASSERT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), a), kDoEnableEditableArraySEDEncryptionSuccess);
    const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
    ASSERT_EQ(n, 3);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a), kSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID1, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    const auto created = WriteData(0x51);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_GT(created[0].size(), 57u);
    EXPECT_EQ(created[0][57] & 0x10, 0x10);
    EXPECT_EQ(WriteData(0xE8, 9).size(), 0u);
    EXPECT_EQ(live(3).members, (std::vector<std::uint16_t>{4, 5}));
    EXPECT_TRUE(SEDEnabled(3));
    EXPECT_FALSE(SEDEnabled(0));
}

// LOGICAL_DRIVE_CONFIG fields the commit's requests carry.
constexpr size_t kAssignedDrives = 10, kFaultTolerance = 12, kBigBlocks = 16, kCylinders = 30, kStrip = 50,
                 kSpareMap = 52, kDataOffset = 66, kBIOSDisable = 73, kProperty = 87, kBigMemberMap = 98,
                 kBigSpareMap = 114, kExtendedOffset = 234, kExtendedMemberMapAt = 250,
                 kExtendedSpareMapAt = 252;

// Drives 0-15 of the extended member (or spare) map the record points at; the controller offers the
// extended map, so the 128-drive map of the same kind stays empty.
std::uint64_t ExtendedMap(const std::vector<VK_BYTE>& d, size_t offset_field) {
    const size_t at = Field(d, offset_field, 2);
    const size_t big = offset_field == kExtendedMemberMapAt ? kBigMemberMap : kBigSpareMap;
    EXPECT_NE(at, 0u);
    EXPECT_EQ(Field(d, big, 8), 0u);
    EXPECT_EQ(Field(d, big + 8, 8), 0u);
    return at == 0 ? ~0ull : Field(d, at, 2);
}

// What a change request of a RAID 5 drive on three drives must carry.
struct Layout {
    std::uint64_t size, cylinders, strip, offset, members;
};

void ExpectLayout(const std::vector<VK_BYTE>& d, const Layout& want) {
    EXPECT_EQ(Field(d, kAssignedDrives, 2), 3u);
    EXPECT_EQ(Field(d, kFaultTolerance, 2), 3u);
    EXPECT_EQ(Field(d, kBigBlocks, 8), want.size);
    EXPECT_EQ(Field(d, kCylinders, 2), want.cylinders);
    EXPECT_EQ(Field(d, kStrip, 2), want.strip);
    EXPECT_EQ(Field(d, kSpareMap, 4), 0u);
    EXPECT_EQ(Field(d, kDataOffset, 4), want.offset);
    EXPECT_EQ(Field(d, kExtendedOffset, 8), want.offset);
    EXPECT_EQ(ExtendedMap(d, kExtendedMemberMapAt), want.members);
    EXPECT_EQ(ExtendedMap(d, kExtendedSpareMapAt), 0u);
}

// A controller that queues transformations: the extension of the last drive goes out before the
// strip change of drive 0 (growing extents come before other transformations, whatever the drive
// numbers), each request carries the whole new layout, and the controller then reports both drives
// queued. Its queue alone lets an unchanged configuration be committed, which writes nothing.
TEST_F(CommitE2EHost, QueuedTransformationsAreOrderedAndTheControllerQueueCommits) {
    FirmwareState st = TwoArrays();
    st.updates.transformation = "queue";
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(VK_SetEditableLogicalDriveStripSize(cda(), 0, 256), kSetEditableLogicalDriveStripSizeOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), 2, kEditableLogicalDriveSizeBlocks, 4 * kBlocks2),
              kSetEditableLogicalDriveSizeOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    const std::vector<ConfigWrite> writes = Writes();
    ASSERT_EQ(Targets(writes), (std::vector<std::pair<int, VK_WORD>>{{0x54, 2}, {0x54, 0}}));
    // 4 x 2^18 blocks come down to 128 cylinders of 8,160; 2^21 blocks span 257 of them.
    ExpectLayout(writes[0].data, {128 * kCylinder, 128, 512, kOffset2, 0x07});
    ExpectLayout(writes[1].data, {2 * kBlocks0, 257, 256, 0, 0x07});
    EXPECT_EQ(state().expansion.queued, 2);
    EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 0)),
              kLogicalDriveUnitStatus12QueuedForExpansion);
    EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 2)),
              kLogicalDriveUnitStatus12QueuedForExpansion);
    EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 1)), kLogicalDriveUnitStatusOK);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 2, kLogicalDriveSizeBlocks), 128 * kCylinder);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveStripSizeBlocks), 256u);

    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
    host().clear_requests();
    ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 2, kLogicalDriveSizeBlocks), 128 * kCylinder);

    // Without the controller's queue the same unchanged configuration has nothing to commit.
    state().expansion.queued = 0;
    VK_UnInitializeCDA(cda());
    ASSERT_EQ(VK_InitializeCDA(cda(), controller_), kInitializeSucceeded);
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationNoChangesToCommit);
    EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationCanCommitFailed);
}

// Logical drive 1 moved from array 0 to array 1: the move goes out first, placing it behind drive 3
// on drives 3-5; then drive 2 shrinks down into the place it left. Afterwards the controller reports
// the drive on array 1 with its old size, and drive 2 where drive 1 was.
TEST_F(CommitE2EHost, MoveToAnotherArrayGoesFirstAndTheDrivesLeftBehindCloseUp) {
    ASSERT_NO_FATAL_FAILURE(Start(TwoArrays()));
    ASSERT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 1, 1), kCanSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, 1), kSetEditableLogicalDriveArrayOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    const std::vector<ConfigWrite> writes = Writes();
    ASSERT_EQ(Targets(writes), (std::vector<std::pair<int, VK_WORD>>{{0x54, 1}, {0x54, 2}}));
    ExpectLayout(writes[0].data, {2 * kBlocks1, 128, 512, kBlocks3, 0x38});
    ExpectLayout(writes[1].data, {2 * kBlocks2, 64, 512, kOffset1, 0x07});
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);

    EXPECT_EQ(live(1).members, (std::vector<std::uint16_t>{3, 4, 5}));
    EXPECT_EQ(live(1).offset, kBlocks3);
    EXPECT_EQ(live(1).blocks_per_drive, kBlocks1);
    EXPECT_EQ(live(2).members, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(live(2).offset, kOffset1);
    EXPECT_EQ(live(0).offset, 0u);
    EXPECT_EQ(live(3).offset, 0u);
    EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 1), VK_GetLogicalDriveArray(cda(), 3));
    EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 2), VK_GetLogicalDriveArray(cda(), 0));
    EXPECT_NE(VK_GetLogicalDriveArray(cda(), 1), VK_GetLogicalDriveArray(cda(), 0));
    EXPECT_EQ(VK_GetArrayLogicalDriveCount(cda(), VK_GetLogicalDriveArray(cda(), 3)), 2);
    EXPECT_EQ(VK_GetArrayLogicalDriveCount(cda(), VK_GetLogicalDriveArray(cda(), 0)), 2);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 1, kLogicalDriveSizeBlocks), 2 * kBlocks1);
    EXPECT_EQ(Label(1), "live drive 1");
}

// An LU cache staged with public calls only: a cache array on the two SSDs, a RAID 1 cache drive of
// 16 GiB on it, paired write-through with data drive 0. The cache drive is created hidden and marked
// as a cache, then paired with one create request naming the data drive; afterwards both drives
// report the pairing, and a new staged configuration reads it back.
TEST_F(CommitE2EHost, LUCachePairingIsCreatedAndReadBackFromBothDrives) {
    ASSERT_NO_FATAL_FAILURE(Start(LUCacheController()));
    ASSERT_NO_FATAL_FAILURE(StageLUCacheOfDriveZero(cda()));
    const VK_WORD c = 1;
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    const std::vector<ConfigWrite> writes = Writes();
    ASSERT_EQ(Targets(writes),
              (std::vector<std::pair<int, VK_WORD>>{{0x51, 1}, {0x57, 1}, {0xC0, 0}, {0xC0, 1}}));
    const std::vector<VK_BYTE>& made = writes[0].data;
    EXPECT_EQ(Field(made, kAssignedDrives, 2), 2u);
    EXPECT_EQ(Field(made, kFaultTolerance, 2), 2u);
    // 16 GiB comes down to whole cylinders: 4,112 x 8,160 blocks.
    EXPECT_EQ(Field(made, kBigBlocks, 8), 4112 * kCylinder);
    EXPECT_EQ(Field(made, kStrip, 2), 128u) << "one 64 KiB cache line";
    EXPECT_EQ(ExtendedMap(made, kExtendedMemberMapAt), 0x30u);
    EXPECT_EQ(Field(made, kBIOSDisable, 1), 0x02u) << "hidden from the host";
    EXPECT_EQ(Field(made, kProperty, 1), 0x05u) << "created, an LU cache drive";
    EXPECT_EQ(Field(writes[1].data, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&writes[1].data[4])), "Logical Drive 2");
    const ConfigWrite& pairing = writes[3];
    EXPECT_EQ(pairing.detail, (1u << 16) | c) << "create, for the cache drive";
    ASSERT_EQ(pairing.data.size(), 512u);
    EXPECT_EQ(pairing.data[3], 2) << "caching algorithm";
    EXPECT_EQ(pairing.data[4], kLUCacheWritePolicyWriteThru);
    EXPECT_EQ(Field(pairing.data, 5, 2), 0u) << "the data drive";
    EXPECT_EQ(Field(pairing.data, 7, 4), 128u) << "line blocks";
    EXPECT_EQ(pairing.data[75], 3) << "warm depth";
    EXPECT_EQ(std::count(pairing.data.begin(), pairing.data.end(), 0), 512 - 4);

    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(VK_GetLogicalDriveLUCacheNumber(cda(), 0), c);
    EXPECT_EQ(VK_GetLogicalDriveLUCacheNumber(cda(), c), 0);
    // Algorithm 2, write-through as written and as asked, 64 KiB lines.
    EXPECT_EQ(VK_GetLogicalDriveLUCacheInfo(cda(), 0), 0x152);
    EXPECT_EQ(VK_GetLogicalDriveLUCacheInfo(cda(), c), 0x152);
    EXPECT_EQ(live(c).members, (std::vector<std::uint16_t>{4, 5}));
    EXPECT_EQ(Label(0), "cached data");
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), 0), c);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), c), 0);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheWritePolicy(cda(), 0), kLUCacheWritePolicyWriteThru);
    EXPECT_EQ(VK_GetEditableLogicalDriveType(cda(), c), kLogicalDriveTypeCache);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheLineSize(cda(), c), kControllerLUCacheLineSize64KB);
    EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationNoChangesToCommit);
}

// The cache drive's creation refused: there is no drive to pair, so neither the pairing nor the
// clean-up deletion after a failed pairing goes out (the number names no drive of this commit), and
// the drive is not labelled; the answer names the creation, the label and the pairing.
TEST_F(CommitE2EHost, ARefusedLUCacheDriveIsNeitherPairedNorLabelled) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "BUSY" : "CHECK CONDITION");
        FwFault refusal;
        refusal.bmic = 0x51;
        refusal.write = true;
        refusal.device = 1;
        if (busy) {
            refusal.not_executed = 0x08;
        } else {
            refusal.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
        }
        FirmwareState st = LUCacheController();
        st.faults = {refusal};
        ASSERT_NO_FATAL_FAILURE(Start(st));
        ASSERT_NO_FATAL_FAILURE(StageLUCacheOfDriveZero(cda()));
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives |
                      kEditableConfigurationCommitErrorLogicalDriveLabels |
                      kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges);
        // The refused creation, then the controller's cache configuration of its own step.
        EXPECT_EQ(Targets(Writes()), (std::vector<std::pair<int, VK_WORD>>{{0x51, 1}, {0xC0, 0}}));
        EXPECT_EQ(state().find_configured_drive(1), nullptr);
        EXPECT_EQ(live(0).lu_cache_bits, 0);

        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_NO_FATAL_FAILURE(StageLUCacheOfDriveZero(cda()));
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetLogicalDriveLUCacheNumber(cda(), 0), 1);
        StopController();
    }
}

// Array 0 with a gap: drive 1 gone, leaving 2^19 free blocks on each drive between drives 0 and 2.
// An array with a gap reports it in its status, and an existing drive is resized only on an array
// whose status is OK (or only has queued transformations): extending drive 0 into the gap is
// refused with reason 15 and nothing can be committed. Once the gap is closed (drive 2 moved down),
// the same extension is allowed, and the commit moves drive 2 up behind the grown drive 0 before
// growing drive 0, the higher extent first.
TEST_F(CommitE2EHost, ExtensionIntoAGapWaitsForTheGapToClose) {
    FirmwareState st = TwoArrays();
    std::erase_if(st.logical_drives, [](const FwLogicalDrive& l) { return l.number == 1; });
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    const VK_QWORD grown = 2 * kBlocks0 + 2 * kBlocks1;
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), kArrayStatusHasGaps);
    VK_QWORD largest = 0;
    ASSERT_EQ(VK_GetEditableLogicalDriveSize(cda(), 0, kLogicalDriveSizeMaxResizeableSizeBlocks, &largest),
              kGetEditableLogicalDriveSizeOK);
    // The gap counts toward the largest extension: 2^24 + 16,384 usable blocks on the smallest drive,
    // less the end of drive 2, plus the 2^19 of the gap, give 15,482,880 free blocks on each drive;
    // over two data drives 3,794 whole cylinders, on top of drive 0's 2^21 blocks.
    EXPECT_EQ(largest, 2 * kBlocks0 + 3794 * kCylinder);
    EXPECT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), 0, kEditableLogicalDriveSizeBlocks, grown),
              kCanSetEditableLogicalDriveSizeArrayStatusNotOK);
    EXPECT_EQ(VK_SetEditableLogicalDriveSize(cda(), 0, kEditableLogicalDriveSizeBlocks, grown),
              kSetEditableLogicalDriveSizeFailedUnknown);
    EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationNoChangesToCommit);
    EXPECT_TRUE(Writes().empty());

    VK_DestroyEditableConfiguration(cda());
    ASSERT_EQ(VK_CanCloseArrayGaps(cda(), 0), kCanCloseArrayGapsAllowed);
    ASSERT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsSuccessButIncomplete);
    std::vector<ConfigWrite> writes = Writes();
    ASSERT_EQ(Targets(writes), (std::vector<std::pair<int, VK_WORD>>{{0x54, 2}}));
    EXPECT_EQ(Field(writes[0].data, kDataOffset, 4), kOffset1);
    EXPECT_EQ(Field(writes[0].data, kExtendedOffset, 8), kOffset1);
    EXPECT_EQ(live(2).offset, kOffset1);

    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), kArrayStatusOK);
    ASSERT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), 0, kEditableLogicalDriveSizeBlocks, grown),
              kCanSetEditableLogicalDriveSizeOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), 0, kEditableLogicalDriveSizeBlocks, grown),
              kSetEditableLogicalDriveSizeOK);
    host().clear_requests();
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());
    writes = Writes();
    ASSERT_EQ(Targets(writes), (std::vector<std::pair<int, VK_WORD>>{{0x54, 2}, {0x54, 0}}));
    // 3 x 2^20 blocks come down to 385 cylinders; over two data drives and 256 KiB strips that is
    // 3,068 strips on each drive, behind which drive 2 now starts.
    constexpr VK_QWORD kGrownSize = 385 * kCylinder, kMovedOffset = 3068 * 512;
    ExpectLayout(writes[0].data, {2 * kBlocks2, 64, 512, kMovedOffset, 0x07});
    ExpectLayout(writes[1].data, {kGrownSize, 385, 512, 0, 0x07});
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveSizeBlocks), kGrownSize);
    EXPECT_EQ(live(0).offset, 0u);
    EXPECT_EQ(live(2).offset, kMovedOffset);
    EXPECT_EQ(live(2).blocks_per_drive, kBlocks2);
    EXPECT_EQ(live(3).offset, 0u);
}

// A first encryption set-up staged with two new logical drives on a controller without encryption:
// the plaintext drive is created first, then the encryption is set up, then the encrypted drive is
// created with the new configuration in place. The encrypted drive has the lower number, so the order
// is the commit's passes and not the drive numbers.
TEST_F(CommitE2EHost, FirstEncryptionSetUpComesBetweenPlaintextAndEncryptedCreation) {
    FirmwareState st = Controller();
    st.set_page("encryption", {0x01});
    st.identify.encryption_status = 0;
    st.updates.passwords = {"", ""};
    st.encryption.roles = telmar_encryption_host::AllRoles();
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    const std::string officer = "First#Officer1";
    const std::string key = "FirstMasterKey-7";
    ASSERT_TRUE(VK_ChangeEditableControllerEncryption(cda(), kControllerEncryptionLocal));
    ASSERT_EQ(VK_SetEditableControllerEncryptionPassword(cda(), 0, officer.c_str()),
              kSetEditableControllerEncryptionPasswordOK);
    ASSERT_EQ(VK_SetEditableControllerEncryptionKey(cda(), key.c_str()),
              kSetEditableControllerEncryptionKeyOK);
    ASSERT_EQ(VK_AllowEditableEncryptionPlaintextVolumes(cda(), kTrue), kAllowPlaintextSuccess);
    for (const VK_BYTE state :
         {kSetEditableLogicalDriveEncryptionDataEncrypted, kSetEditableLogicalDriveEncryptionDataPlaintext}) {
        const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
        ASSERT_EQ(n, state == kSetEditableLogicalDriveEncryptionDataEncrypted ? 3 : 4);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, 0), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID5, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, 16 * kCylinder),
                  kSetEditableLogicalDriveSizeOK);
        if (state == kSetEditableLogicalDriveEncryptionDataEncrypted) {
            // A new drive of a staged encryption set-up is encrypted unless told otherwise.
            ASSERT_EQ(VK_CanSetEditableLogicalDriveEncryption(cda(), n, state, kFalse),
                      kCanSetEditableLogicalDriveEncryptionAlreadySet);
        } else {
            ASSERT_EQ(VK_SetEditableLogicalDriveEncryption(cda(), n, state, kFalse),
                      kSetEditableLogicalDriveEncryptionOK);
        }
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
    }
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    std::vector<std::pair<int, VK_WORD>> sent;
    for (const ConfigWrite& w : Writes()) {
        if (w.opcode == 0x51 || w.opcode == 0x1E) {
            sent.emplace_back(w.opcode, w.opcode == 0x51 ? w.lun : VK_WORD(w.detail & 0xFF));
        }
    }
    const std::vector<std::pair<int, VK_WORD>> expected = {
        {0x51, 4},  // the plaintext drive
        {0x1E, 12}, // the crypto officer's password, without a login
        {0x1E, 19}, // the master key
        {0x1E, 13}, // the key manager and its settings; no key cache: off, as the controller's is
        {0x51, 3},  // the encrypted drive
    };
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(VK_GetControllerEncryption(cda()), kControllerEncryptionLocal);
    EXPECT_EQ(live(3).members, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(live(4).members, (std::vector<std::uint16_t>{0, 1, 2}));
}

} // namespace

} // namespace telmar_commit_e2e_host_test
