// A staged layout goes only onto blocks every member drive has. A drive swapped into an array must
// hold the layout staged for the array (a removal, an extension, a migration or an expansion staged
// before the swap has moved its extents), not only the live one; the commit's check refuses a layout
// past a member's end before anything is sent. Every run also passes the fixture's check that the
// simulated controller took no layout past a member drive's usable blocks.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telmar_commit_e2e_fixture.h"

namespace telmar_layout_fit_host_test {

namespace {

using namespace commit_e2e;
using staged_host::AddDrive;

// Live, logical drives 0 and 1 each take 2^24 blocks of every member, back to back: the live layout
// ends at 2^25.
constexpr VK_QWORD kPerDrive = VK_QWORD{1} << 24;
constexpr VK_QWORD kLiveEnd = 2 * kPerDrive;
constexpr VK_QWORD kMemberBlocks = VK_QWORD{1} << 26;
constexpr VK_WORD kNewDrive = 16;

// Drives 0-3 and 5 of 2^26 usable blocks; RAID 5 logical drives 0 and 1 on drives 0-3; drive 5 free
// for an expansion, drive 16 (of `new_drive` usable blocks) free for the swap. Parity RAID and moves
// offered, settled parameters.
FirmwareState RAID5Pair(VK_QWORD new_drive) {
    FirmwareState st;
    OfferTransformations(st);
    for (const VK_WORD pd : {0, 1, 2, 3, 5}) {
        AddDrive(st, pd, kMemberBlocks);
    }
    AddDrive(st, kNewDrive, new_drive);
    for (VK_WORD n = 0; n < 2; ++n) {
        FwLogicalDrive& ld = st.add_configured_drive(n, {0, 1, 2, 3}, kPerDrive, n * kPerDrive);
        ld.fault_tolerance = 3;
        ld.label = "live drive " + std::to_string(n);
    }
    return st;
}

class LayoutFitHost : public CommitE2EHost {
protected:
    // The layout requests (0x54) the commit sent, by logical drive.
    std::vector<VK_WORD> LayoutsSent() {
        std::vector<VK_WORD> out;
        for (const ConfigWrite& w : Writes()) {
            if (w.opcode == 0x54) {
                out.push_back(w.lun);
            }
        }
        return out;
    }
    std::vector<std::uint16_t> Members(VK_WORD n) {
        std::vector<std::uint16_t> m = live(n).members;
        std::sort(m.begin(), m.end());
        return m;
    }
};

// A swap of drive 2 for drive 16 staged after another change of array 0, and one staged before it;
// drive 16 one block short of what the array needs, exactly that, and one block more. What it needs is
// the staged layout's end or the live one's, whichever is further: the controller holds the live
// layout on the new drive while it swaps, and the staged one afterwards.
TEST_F(LayoutFitHost, ASwappedInDriveHoldsTheStagedLayoutAndTheLiveOne) {
    struct Row {
        const char* name;
        std::function<void(PCDA)> before;   // staged before the swap; may be empty
        std::function<VK_BYTE(PCDA)> after; // staged after the swap, answering its check; may be empty
        VK_QWORD needed;                    // the blocks drive 16 must have
        VK_BYTE after_check;                // the after step's check once the swap is staged
        std::vector<VK_WORD> laid_out;      // layouts (0x54) the commit sends when the swap is refused
        std::vector<VK_WORD> swapped;       // the same, the swap staged
        std::vector<std::uint16_t> members; // logical drive 1's members once swapped
    };
    const VK_WORD drive3[] = {3};
    const VK_WORD drive5[] = {5};
    const auto remove = [drive3](PCDA cda) {
        ASSERT_EQ(VK_RemoveEditableArrayDataDrives(cda, 0, drive3, 1, kShrinkTypeAuto),
                  kRemoveEditableArrayDataDrivesOK);
    };
    // 241 x 261,120 blocks: whole cylinders of 8,160 and whole stripes of three 1,024-block strips,
    // so neither rounding moves the end: 20,976,640 blocks on each drive behind offset 2^24.
    constexpr VK_QWORD kExtendedSize = 241 * 261120;
    const auto extend = [](PCDA cda) {
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda, 1, kEditableLogicalDriveSizeBlocks, kExtendedSize),
                  kSetEditableLogicalDriveSizeOK);
    };
    const auto migrate = [](PCDA cda) {
        ASSERT_EQ(VK_CanSetEditableLogicalDriveRAIDLevel(cda, 1, kRAID10, 0),
                  kCanSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, 1, kRAID10, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
    };
    const auto expand = [drive5](PCDA cda) {
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda, 0, drive5, 1, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
    };
    const auto remove_after = [drive3](PCDA cda) -> VK_BYTE {
        const VK_BYTE check = VK_CanRemoveEditableArrayDataDrives(cda, 0, drive3, 1, kShrinkTypeAuto);
        if (check == kCanRemoveEditableArrayDataDrivesOK) {
            EXPECT_EQ(VK_RemoveEditableArrayDataDrives(cda, 0, drive3, 1, kShrinkTypeAuto),
                      kRemoveEditableArrayDataDrivesOK);
        }
        return check;
    };
    const Row rows[] = {
        // Each drive's share grows by half: logical drive 1 ends at 2 x 3 x 2^23.
        {"removal, then the swap", remove, {}, 3 * kPerDrive, 0, {1, 0}, {1, 0}, {0, 1, 16}},
        {"extension, then the swap",
         extend,
         {},
         kPerDrive + kExtendedSize / 3,
         0,
         {1},
         {1, 0},
         {0, 1, 3, 16}},
        // RAID 10 on four drives keeps two data drives: logical drive 1's share grows by half.
        {"migration to RAID 10, then the swap",
         migrate,
         {},
         kPerDrive + 3 * kPerDrive / 2,
         0,
         {1},
         {1, 0},
         {0, 1, 3, 16}},
        // Five drives share what four did: the staged layout ends at 2 x 3 x 2^22, before the live one.
        {"expansion, then the swap", expand, {}, kLiveEnd, 0, {0, 1}, {0, 1}, {0, 1, 3, 5, 16}},
        // The swap first: the removal after it measures the new drive, as the swap did the live layout;
        // with the swap refused, drive 2 is still there to take the removal.
        {"the swap, then removal",
         {},
         remove_after,
         kLiveEnd,
         kCanRemoveEditableArrayDataDrivesNotEnoughSpaceForLogicalDrives,
         {1, 0},
         {0, 1},
         {0, 1, 3, 16}},
    };
    for (const Row& row : rows) {
        for (const long delta : {-1L, 0L, 1L}) {
            const VK_QWORD size = row.needed + delta;
            SCOPED_TRACE(std::string(row.name) + ", drive 16 of " + std::to_string(size) + " blocks");
            ASSERT_NO_FATAL_FAILURE(Start(RAID5Pair(size)));
            if (row.before) {
                ASSERT_NO_FATAL_FAILURE(row.before(cda()));
            }
            const bool fits = delta >= 0;
            EXPECT_EQ(VK_CanSwapEditableArrayDataDrive(cda(), 0, 2, kNewDrive),
                      fits ? kCanSwapEditableArrayDataDriveAllowed
                           : kCanSwapEditableArrayDataDriveIsTooSmall);
            EXPECT_EQ(VK_SwapEditableArrayDataDrive(cda(), 0, 2, kNewDrive),
                      fits ? kSwapEditableArrayDataDriveOK : kSwapEditableArrayDataDriveFailedUnknown);
            if (row.after) {
                EXPECT_EQ(row.after(cda()), fits ? row.after_check : kCanRemoveEditableArrayDataDrivesOK);
            }
            host().clear_requests();
            EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(LayoutsSent(), fits ? row.swapped : row.laid_out);
            if (fits) {
                EXPECT_EQ(Members(1), row.members);
            } else {
                EXPECT_TRUE(std::count(live(1).members.begin(), live(1).members.end(), 2) == 1);
            }
            StopController();
        }
    }
}

// Drive 1 reads smaller once the data area is read again after the removal of drive 3 was staged:
// the staged layout passes its end. The commit's check refuses it (the configuration no longer fits
// the controller it was staged on) before anything is sent, in the plain commit and in the encrypted
// one alike (out of sync).
TEST_F(LayoutFitHost, TheCommitSendsNoLayoutPastAMembersEnd) {
    const VK_WORD drive3[] = {3};
    for (const bool encrypted : {false, true}) {
        for (const long delta : {-1L, 0L}) {
            SCOPED_TRACE(std::string(encrypted ? "encrypted" : "plain") + " commit, drive 1 " +
                         (delta < 0 ? "one block short" : "exactly large enough"));
            FirmwareState st = RAID5Pair(kMemberBlocks);
            ASSERT_NO_FATAL_FAILURE(Start(st));
            ASSERT_EQ(VK_RemoveEditableArrayDataDrives(cda(), 0, drive3, 1, kShrinkTypeAuto),
                      kRemoveEditableArrayDataDrivesOK);
            // Logical drive 1 now ends at 3 x 2^24 on drives 0-2.
            state().find_drive(1)->total_blocks = 3 * kPerDrive + delta + staged_host::kReserved;
            ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
            host().clear_requests();
            const VK_BYTE can =
                delta < 0 ? kCanCommitEditableConfigurationOutOfSync : kCanCommitEditableConfigurationOK;
            EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), can);
            EXPECT_EQ(VK_CanCommitEncryptedEditableConfiguration(cda(), 0, nullptr), can);
            if (delta < 0) {
                EXPECT_EQ(encrypted ? VK_CommitEncryptedEditableConfiguration(cda(), 0, nullptr)
                                    : VK_CommitEditableConfiguration(cda()),
                          kCommitEditableConfigurationOutOfSync);
                EXPECT_EQ(Writes().size(), 0u);
                EXPECT_EQ(Members(1), (std::vector<std::uint16_t>{0, 1, 2, 3}));
            }
            StopController();
        }
    }
}

// 512e drives (4096-byte physical blocks: the array aligns to 8 blocks) with RAID 0 logical drive 0
// on drives 0-3 and logical drives 1 and 2 behind it at odd offsets, `g1` and `g2` blocks past the end
// before each, with `b1` and `b2` blocks per drive past 2^24. Counted as they are, the gaps and the
// room at the drives' end come to 52,224,000 blocks per drive, a whole number of cylinders and strips
// over the four drives. Extending logical drive 0 pushes the other two up, each to the aligned end of
// the one before, which takes more than the gaps gave. Logical drive 0 is recorded with the blocks
// per drive its size takes, or `short_by` blocks fewer (as a controller may record a drive, rounding
// over its data drives): the size check and the commit measure the grown drive by the blocks per drive
// its new size takes. On each layout the largest size after extension offered is one the size check allows
// and the commit takes, and one block more is refused.
TEST_F(LayoutFitHost, TheLargestExtensionOfferedOnAlignedDrivesIsAllowed) {
    constexpr VK_QWORD kOwn = (VK_QWORD{1} << 27) + (VK_QWORD{1} << 25); // logical drive 0, per drive
    constexpr VK_QWORD kRoom = 52224000;
    struct Layout {
        VK_QWORD g1, g2, b1, b2;
        VK_QWORD short_by = 0;
        bool alone = false; // logical drive 0 without the two behind it
    };
    for (const Layout& l :
         {Layout{1, 3, 1, 1}, Layout{3, 7, 2, 5}, Layout{5, 1, 7, 3}, Layout{7, 5, 4, 6},
          Layout{1, 3, 1, 1, 512}, Layout{3, 7, 2, 5, 1024}, Layout{1, 3, 1, 1, 65536, true}}) {
        SCOPED_TRACE("gaps " + std::to_string(l.g1) + ", " + std::to_string(l.g2) + "; blocks past 2^24 " +
                     std::to_string(l.b1) + ", " + std::to_string(l.b2) + "; recorded " +
                     std::to_string(l.short_by) + " blocks short" + (l.alone ? ", alone" : ""));
        const VK_QWORD b1 = kPerDrive + l.b1, b2 = kPerDrive + l.b2;
        const VK_QWORD o1 = kOwn - l.short_by + l.g1, o2 = o1 + b1 + l.g2;
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : {0, 1, 2, 3}) {
            AddDrive(st, pd, kOwn + b1 + b2 + kRoom).blocks_per_physical_shift = 3;
        }
        st.add_configured_drive(0, {0, 1, 2, 3}, kOwn - l.short_by, 0).size_blocks = 4 * kOwn;
        if (!l.alone) {
            st.add_configured_drive(1, {0, 1, 2, 3}, b1, o1);
            st.add_configured_drive(2, {0, 1, 2, 3}, b2, o2);
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        VK_QWORD largest = 0;
        ASSERT_NO_FATAL_FAILURE(staged_host::StageLargestExtension(cda(), 0, largest));
        EXPECT_GT(largest, 4 * kOwn);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(LayoutsSent(), (l.alone ? std::vector<VK_WORD>{0} : std::vector<VK_WORD>{2, 1, 0}));
        StopController();
    }
}

// RAID 0 logical drive 0 of 620,160 blocks (76 cylinders) on drives 0-7 with 512-block strips: its
// size takes 77,824 blocks per drive, and it is recorded with fewer (77,520: the size over its data
// drives, rounded up, as a controller may record it), exactly as many, or more (79,000). Its room ends
// at 79,579 blocks per drive: at the drives' end when it is alone, or where another array's logical
// drive 1 starts on drives 0-3 of larger drives. The largest size after extension is 628,320 blocks
// (77 cylinders, 78,848 blocks per drive) in every case, the largest whose blocks per drive fit the
// room: the size check allows it, the commit lays it out there, and one block more is refused.
TEST_F(LayoutFitHost, TheLargestExtensionIsTheLargestSizeWhoseBlocksPerDriveFit) {
    constexpr VK_QWORD kSize = 76 * kCylinder, kRoomEnd = 79579, kLargest = 77 * kCylinder;
    const std::vector<std::uint16_t> eight = {0, 1, 2, 3, 4, 5, 6, 7};
    struct Row {
        const char* name;
        VK_QWORD recorded; // logical drive 0's blocks per drive
        bool beside;       // logical drive 1 of another array at the room's end
    };
    const Row rows[] = {
        {"recorded below its footprint, alone", 77520, false},
        {"recorded at its footprint, alone", 77824, false},
        {"recorded above its footprint, alone", 79000, false},
        {"recorded below its footprint, beside another array's drive", 77520, true},
        {"recorded at its footprint, beside another array's drive", 77824, true},
        {"recorded above its footprint, beside another array's drive", 79000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : eight) {
            AddDrive(st, pd, row.beside ? VK_QWORD{1} << 18 : kRoomEnd);
        }
        st.add_configured_drive(0, eight, row.recorded).size_blocks = kSize;
        if (row.beside) {
            st.add_configured_drive(1, {0, 1, 2, 3}, VK_QWORD{1} << 16, kRoomEnd);
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        VK_QWORD largest = 0;
        ASSERT_NO_FATAL_FAILURE(staged_host::StageLargestExtension(cda(), 0, largest));
        EXPECT_EQ(largest, kLargest);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(LayoutsSent(), std::vector<VK_WORD>{0});
        EXPECT_EQ(live(0).size_blocks, kLargest);
        EXPECT_EQ(live(0).offset, 0u);
        if (row.beside) {
            EXPECT_EQ(live(1).offset, kRoomEnd);
        }
        StopController();
    }
}

// RAID 0 logical drive 1 of 2^22 blocks on drives 4-7 with 512-block strips takes 2^20 blocks per
// drive, and is recorded with 2^16 more. Moved onto logical drive 0's array (RAID 0, 2^20 blocks per
// drive on drives 0-3), it goes right behind logical drive 0 with its blocks per drive as recorded.
// Drives 0-3 of 2^21 + 2^15 blocks hold its size there but not those blocks: the move is refused
// (no space, 6) and nothing is staged. Drives of 2^21 + 2^16 blocks hold them: the move is allowed
// and committed there.
TEST_F(LayoutFitHost, AMoveWhoseBlocksPerDriveDoNotFitBehindTheTargetsDrivesIsRefused) {
    constexpr VK_QWORD kShare = VK_QWORD{1} << 20, kRecorded = kShare + (VK_QWORD{1} << 16);
    for (const VK_QWORD target_drives : {2 * kShare + (VK_QWORD{1} << 15), kShare + kRecorded}) {
        const bool fits = target_drives == kShare + kRecorded;
        SCOPED_TRACE(fits ? "drives that hold the recorded blocks" : "drives 2^15 blocks short of them");
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : {0, 1, 2, 3}) {
            AddDrive(st, pd, target_drives);
        }
        for (const VK_WORD pd : {4, 5, 6, 7}) {
            AddDrive(st, pd, VK_QWORD{1} << 22);
        }
        st.add_configured_drive(0, {0, 1, 2, 3}, kShare);
        st.add_configured_drive(1, {4, 5, 6, 7}, kRecorded).size_blocks = 4 * kShare;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
        // The size alone fits the room behind logical drive 0.
        EXPECT_GE(VK_GetEditableArraySize(cda(), a0, kArrayFreeSizeBlocks), 4 * kShare);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 1, a0),
                  fits ? kCanSetEditableLogicalDriveArrayOK
                       : kCanSetEditableLogicalDriveArrayNoSpaceAvailableOnArray);
        if (!fits) {
            EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, a0),
                      kSetEditableLogicalDriveArrayFailedUnknown);
            EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()),
                      kCanCommitEditableConfigurationNoChangesToCommit);
            StopController();
            continue;
        }
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, a0), kSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(LayoutsSent(), std::vector<VK_WORD>{1});
        EXPECT_EQ(live(1).members, (std::vector<std::uint16_t>{0, 1, 2, 3}));
        EXPECT_EQ(live(1).offset, kShare);
        StopController();
    }
}

// RAID 0 logical drives 0, 1 and 2 on drives 0-3 of 4,708,352 usable blocks, back to back with
// 512-block strips: logical drive 0 takes `first` blocks per drive, logical drive 1 (4,177,920 blocks,
// 1,044,480 per drive) starts behind it, logical drive 2 (2^20 per drive) behind logical drive 1.
// Logical drive 1 may grow until logical drive 2, pushed up to its aligned end, ends at the drives'
// end: 4,708,352 - 2^20 - `first` blocks per drive, whose largest size in whole cylinders is
// `largest`. That size is allowed, one block more refused, and the commit lays logical drive 2 out
// behind the grown drive before it grows it.
TEST_F(LayoutFitHost, TheLargestExtensionOfADriveBehindAnotherLeavesRoomForTheDrivesAfterIt) {
    constexpr VK_QWORD kUsable = 4708352, kShare1 = 1044480, kShare2 = VK_QWORD{1} << 20;
    struct Row {
        VK_QWORD first;
        VK_QWORD largest;
    };
    // 2,611,200 blocks per drive take exactly 1,280 cylinders; 3,135,488 hold 1,537 cylinders, whose
    // last full stripe is cut short within the room.
    for (const Row& row :
         {Row{VK_QWORD{1} << 20, 1280 * kCylinder}, Row{VK_QWORD{1} << 19, 1537 * kCylinder}}) {
        SCOPED_TRACE("logical drive 1 at offset " + std::to_string(row.first));
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : {0, 1, 2, 3}) {
            AddDrive(st, pd, kUsable);
        }
        st.add_configured_drive(0, {0, 1, 2, 3}, row.first, 0);
        st.add_configured_drive(1, {0, 1, 2, 3}, kShare1, row.first).size_blocks = 4 * kShare1;
        st.add_configured_drive(2, {0, 1, 2, 3}, kShare2, row.first + kShare1);
        ASSERT_NO_FATAL_FAILURE(Start(st));
        VK_QWORD largest = 0;
        ASSERT_NO_FATAL_FAILURE(staged_host::StageLargestExtension(cda(), 1, largest));
        EXPECT_EQ(largest, row.largest);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(LayoutsSent(), (std::vector<VK_WORD>{2, 1}));
        EXPECT_EQ(live(1).size_blocks, row.largest);
        EXPECT_EQ(live(1).offset, row.first);
        EXPECT_EQ(live(2).offset, kUsable - kShare2);
        StopController();
    }
}

// Drives of 267,896,664 usable blocks. On one array (drives 0-3, RAID 5 logical drives 0 and 1 of
// 2^25 blocks per drive, back to back) a new RAID 5 drive has the 200,787,800 blocks per drive behind
// 2^26; on arrays sharing drives (logical drive 0 on drives 0, 1, 2 and 8, another array's logical
// drive 1 on drives 0-3 from 2^25 + 2^23, 2^24 blocks per drive) it has a hole of 2^23 blocks per
// drive first and then 209,176,408 behind logical drive 1. Its largest size is the room's over three
// data drives by the controller's largest strip (2,048 blocks), beyond 65,535 cylinders and so kept
// whole, whatever the drive's own strip (the default 512 blocks, or 16); its smallest 4 cylinders
// short of 2^15 blocks. Read unlocked and without a size, every bound it is offered, as the largest
// and smallest creatable sizes and those after a resize, in blocks and in bytes, is one its own size
// check allows, and one block past it is refused. Staged at its largest size and locked, it is
// created where the largest room starts.
TEST_F(LayoutFitHost, EverySizeOfferedANewDriveIsOneItsOwnSizeCheckAllows) {
    constexpr VK_QWORD kUsable = 267896664, kShare = VK_QWORD{1} << 25;
    constexpr VK_QWORD kSmallest = 4 * kCylinder;
    static_assert(kSmallest == (VK_QWORD{1} << 15) - 128);
    struct Row {
        const char* name;
        bool shared;
        VK_DWORD strip; // 0: the default one
        VK_QWORD largest, offset;
    };
    const Row rows[] = {
        {"one array, default strip", false, 0, 602359640, 2 * kShare},
        {"one array, 16-block strip", false, 16, 602359640, 2 * kShare},
        {"arrays sharing drives, default strip", true, 0, 627525464, kShare + 3 * (VK_QWORD{1} << 23)},
        {"arrays sharing drives, 16-block strip", true, 16, 627525464, kShare + 3 * (VK_QWORD{1} << 23)},
    };
    struct Bound {
        VK_BYTE type;
        bool bytes;
        bool largest;
    };
    const Bound bounds[] = {
        {kLogicalDriveSizeMaxCreatableSizeBlocks, false, true},
        {kLogicalDriveSizeMaxCreatableSizeBytes, true, true},
        {kLogicalDriveSizeMaxResizeableSizeBlocks, false, true},
        {kLogicalDriveSizeMaxResizeableSizeBytes, true, true},
        {kLogicalDriveSizeMinCreatableSizeBlocks, false, false},
        {kLogicalDriveSizeMinCreatableSizeBytes, true, false},
        {kLogicalDriveSizeMinResizeableSizeBlocks, false, false},
        {kLogicalDriveSizeMinResizeableSizeBytes, true, false},
    };
    const std::vector<std::uint16_t> first = {0, 1, 2, 8};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : {0, 1, 2, 3, 8}) {
            AddDrive(st, pd, kUsable);
        }
        if (row.shared) {
            st.add_configured_drive(0, first, kShare).fault_tolerance = 3;
            st.add_configured_drive(1, {0, 1, 2, 3}, kShare / 2, kShare + kShare / 4).fault_tolerance = 3;
        } else {
            st.add_configured_drive(0, {0, 1, 2, 3}, kShare).fault_tolerance = 3;
            st.add_configured_drive(1, {0, 1, 2, 3}, kShare, kShare).fault_tolerance = 3;
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
        ASSERT_EQ(n, 2);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, VK_GetLogicalDriveArray(cda(), 0)),
                  kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID5, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        if (row.strip != 0) {
            ASSERT_EQ(VK_SetEditableLogicalDriveStripSize(cda(), n, row.strip),
                      kSetEditableLogicalDriveStripSizeOK);
        }
        for (const Bound& b : bounds) {
            SCOPED_TRACE("size type " + std::to_string(b.type));
            const VK_QWORD unit = b.bytes ? 512 : 1;
            const VK_BYTE as = b.bytes ? kEditableLogicalDriveSizeBytes : kEditableLogicalDriveSizeBlocks;
            VK_QWORD offered = 0;
            ASSERT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, b.type, &offered),
                      kGetEditableLogicalDriveSizeOK);
            EXPECT_EQ(offered, (b.largest ? row.largest : kSmallest) * unit);
            EXPECT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), n, as, offered),
                      kCanSetEditableLogicalDriveSizeOK);
            EXPECT_EQ(
                VK_CanSetEditableLogicalDriveSize(cda(), n, as, b.largest ? offered + unit : offered - unit),
                b.largest ? kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge
                          : kCanSetEditableLogicalDriveSizeRequestedSizeTooSmall);
        }
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, row.largest),
                  kSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(live(n).members, (row.shared ? first : std::vector<std::uint16_t>{0, 1, 2, 3}));
        EXPECT_EQ(live(n).offset, row.offset);
        EXPECT_EQ(live(n).size_blocks, row.largest);
        StopController();
    }
}

} // namespace

} // namespace telmar_layout_fit_host_test
