// Giving a staged logical drive its array on a simulated controller: the reasons a new drive cannot
// be placed or an existing one cannot be moved, where a placed drive lands and what it inherits from
// its array, and how a move packs the drives it leaves behind. Nothing here writes to the controller.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "staged_config_fixture.h"

namespace telmar_staged_ld_assign_host_test {

namespace {

using namespace staged_host;

// Sizes of logical drives 0-3 on array 0: 1048576, 524288, 262144 and 1000 blocks.
constexpr VK_QWORD kBlocks0 = 1u << 20, kBlocks1 = 1u << 19, kBlocks2 = 1u << 18, kBlocks3 = 1000;
// Each offset is the sum of the sizes before it, so the four drives sit back to back at 0,
// 1048576, 1572864 and 1835008.
constexpr VK_QWORD kOffset1 = kBlocks0, kOffset2 = kBlocks0 + kBlocks1, kOffset3 = kOffset2 + kBlocks2;
// Logical drive 4, alone on array 1.
constexpr VK_QWORD kBlocks4 = 1u << 18;
// The LU-cache feature page: supported, strip limits reported, RAID 0/1/5 write-through; 256 KiB
// largest strip, 16 KiB smallest, 1 MiB and 64 KiB stripes; 128 and 256 KiB lines.
const std::vector<std::uint8_t> kLUCachePage = {0x67, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00,
                                                0x00, 0x00, 0x04, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x06};

// Drives 0-7 of 512-byte blocks. Array 0 on drives 0-2 holds RAID 5 logical drives 0-3 one after the
// other; array 1 on drives 3-5 (or 3-4) holds RAID 5 logical drive 4; drives 6 and 7 are unassigned.
FirmwareState TwoArrays(bool narrow_second = false) {
    FirmwareState st = FallingSEDDrives(8);
    // This page lets logical drives change arrays; the row that forbids moves swaps in the other
    // page.
    st.set_page("miscellaneous", kMovesPage);
    st.identify.max_safe_full_stripe_mb = 16;
    const VK_QWORD blocks[] = {kBlocks0, kBlocks1, kBlocks2, kBlocks3};
    const VK_QWORD offsets[] = {0, kOffset1, kOffset2, kOffset3};
    // Logical drives 0-3 all span drives 0-2, each at its own offset.
    for (VK_WORD n = 0; n < 4; ++n) {
        st.add_configured_drive(n, {0, 1, 2}, blocks[n], offsets[n]).fault_tolerance = 3;
    }
    // Narrowing drops drive 5, leaving array 1 one drive short of array 0 for the drive-count
    // mismatch row.
    std::vector<std::uint16_t> second = {3, 4, 5};
    if (narrow_second) {
        second.pop_back();
    }
    st.add_configured_drive(4, second, kBlocks4).fault_tolerance = narrow_second ? 2 : 3;
    return st;
}

// Adds the LU-cache page and cache figures to a copy of the state; available is the only figure
// the rows vary, 9000000 to admit an LU cache drive and 100000 to run out of cache memory.
FirmwareState WithLUCacheMemory(FirmwareState st, std::uint32_t available) {
    st.set_page("lu_cache", kLUCachePage);
    st.cache.lu_cache_used = 1000;
    st.cache.lu_cache_available = available;
    st.cache.lu_cache_algorithms = {{1, 16, 1000, 1, 22, 30}, {2, 24, 2000, 2, 22, 32}};
    st.cache.battery_status = 0x1;
    return st;
}

// Fixture for both the move and the placement tests. Its Start hides the base one, so a test
// calling Start unqualified gets the alignment of 3 set below.
class StagedAssignHost : public StagedConfigHost {
public:
    void Start(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(StagedConfigHost::Start(std::move(st)));
        // The alignment is written through these pointers, so a missing array must stop the test
        // first.
        ASSERT_NE(array(0), nullptr);
        ASSERT_NE(array(1), nullptr);
        // An alignment no footprint here meets shows where the layout rounds and where it does not.
        array(0)->alignment_size_blocks = 3;
        array(1)->alignment_size_blocks = 3;
    }
    // Sorted so the checks do not depend on the order the array lists its logical drives.
    std::vector<VK_WORD> SortedDrives(VK_WORD a) {
        std::vector<VK_WORD> v = ArrayDrives(a);
        std::sort(v.begin(), v.end());
        return v;
    }
    VK_WORD NewDrive() {
        // Logical drives 0-4 exist, so a new drive must land in slot 5.
        const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
        EXPECT_EQ(n, 5);
        return n;
    }
};

// 2^18 rounded up to a multiple of 3: where a drive placed behind logical drive 4 starts.
constexpr VK_QWORD kNextOnArray1 = 262146;

// ---- Moving an existing drive ----

TEST_F(StagedAssignHost, MoveReasonRows) {
    // Every row asks to move logical drive 1 from array 0 to target; narrow_second picks the
    // two-drive array 1, live edits the firmware state and staged edits the host after start.
    struct Row {
        std::string name;
        bool narrow_second;
        std::function<void(FirmwareState&)> live;
        std::function<void(StagedAssignHost&)> staged;
        VK_WORD target;
        VK_BYTE reason;
    };
    // In the no-room row the moved drive would end at 262146 + 524288 = 786434 blocks, and the
    // target's common size is set one lower. In the queue rows, 61 queued plus the three places
    // needed makes 64 and passes, while 62 plus three, 65, is refused; marking drive 1 as already
    // size-changed keeps 61 passing.
    const std::vector<Row> rows = {
        {"equal drive counts", false, {}, {}, 1, kCanSetEditableLogicalDriveArrayOK},
        {"already there", false, {}, {}, 0, kCanSetEditableLogicalDriveArrayAlreadySet},
        {"different drive counts", true, {}, {}, 1, kCanSetEditableLogicalDriveArrayMismatchDriveCount},
        {"different block sizes",
         false,
         [](FirmwareState& st) {
             // Array 1's drives alone switch to 4096-byte blocks, while array 0 keeps 512.
             for (VK_WORD pd : {3, 4, 5}) {
                 st.find_drive(pd)->block_size = 4096;
                 st.find_drive(pd)->total_blocks = (1u << 22) + 4096u + kReserved;
             }
         },
         {},
         1,
         kCanSetEditableLogicalDriveArrayIncompatibleBlockSize},
        {"no room on the target",
         false,
         {},
         [](StagedAssignHost& h) { h.array(1)->common_drive_size_blocks = kNextOnArray1 + kBlocks1 - 1; },
         1,
         kCanSetEditableLogicalDriveArrayNoSpaceAvailableOnArray},
        {"moves not supported",
         false,
         [](FirmwareState& st) { st.set_page("miscellaneous", kNoMovesPage); },
         {},
         1,
         kCanSetEditableLogicalDriveArrayNotSupported},
        {"source holds a new drive",
         false,
         {},
         [](StagedAssignHost& h) {
             // Stages new drive 5 as already placed at the end of array 0, so array 0 becomes a
             // source that holds an unsaved drive.
             const VK_WORD n = h.NewDrive();
             h.ld(n)->flags |= kEditableLDArraySet | kEditableLDLocked;
             h.ld(n)->editable_array_number = 0;
             h.ld(n)->physical_drive_offset_block = VK_GetEditableArrayNextLogicalDriveOffset(h.cda(), 0);
             h.ld(n)->physical_drive_blocks_per_drive = 40000;
             // The post-increment stores the drive at the old count and grows the count in one
             // step.
             h.array(0)->logical_drives[h.array(0)->logical_drive_count++] = n;
             h.array(0)->flags |= kEditableArrHasNewLD;
         },
         1,
         kCanSetEditableLogicalDriveArrayHasUnsavedLogicalDrive},
        {"LU caching staged",
         false,
         {},
         [](StagedAssignHost& h) { h.StageLUCaching(); },
         1,
         kCanSetEditableLogicalDriveArrayLUCachingEnabled},
        {"target is a split mirror",
         false,
         {},
         [](StagedAssignHost& h) { h.array(1)->flags |= kEditableArrSplitMirror; },
         1,
         kCanSetEditableLogicalDriveArrayNotDataArray},
        {"source is a split mirror",
         false,
         {},
         [](StagedAssignHost& h) { h.array(0)->flags |= kEditableArrSplitMirror; },
         1,
         kCanSetEditableLogicalDriveArrayNotDataArray},
        {"SED adapter password awaited",
         false,
         {},
         [](StagedAssignHost& h) {
             // Array 1 is marked SED-encrypted so the controller's encryption status decides; this
             // row and the next differ only in that status value.
             h.array(1)->flags |= kEditableArrSEDEncryption;
             h.config()->controller_sed_encryption_status = 0x40;
         },
         1,
         kCanSetEditableLogicalDriveArrayWaitingOnSEDControllerPassword},
        {"SED adapter password given",
         false,
         {},
         [](StagedAssignHost& h) {
             h.array(1)->flags |= kEditableArrSEDEncryption;
             h.config()->controller_sed_encryption_status = 0x20;
         },
         1,
         kCanSetEditableLogicalDriveArrayOK},
        {"transformation memory too small",
         false,
         [](FirmwareState& st) { st.expansion.memory_kib = 1; },
         {},
         1,
         kCanSetEditableLogicalDriveArrayExceedsTransformationMemory},
        {"data not preservable",
         false,
         [](FirmwareState& st) { st.expansion.support_flags = 0x0F; },
         {},
         1,
         kCanSetEditableLogicalDriveArrayDataPreservationNotAvailable},
        // Drives 1, 2 and 3 each need a place: the moved one counts as well as the two behind it.
        {"queue one short",
         false,
         [](FirmwareState& st) { st.expansion.queued = 62; },
         {},
         1,
         kCanSetEditableLogicalDriveArrayMaxTransformationsReached},
        {"queue just fits",
         false,
         [](FirmwareState& st) { st.expansion.queued = 61; },
         {},
         1,
         kCanSetEditableLogicalDriveArrayOK},
        {"moved drive already queued", false, [](FirmwareState& st) { st.expansion.queued = 61; },
         [](StagedAssignHost& h) { h.ld(1)->flags |= kEditableLDSizeChange; }, 1,
         kCanSetEditableLogicalDriveArrayOK},
        // Only moves may already wait on the target; only plain transformations on the source.
        {"target waits on another transformation",
         false,
         {},
         [](StagedAssignHost& h) { h.ld(4)->flags |= kEditableLDSizeChange; },
         1,
         kCanSetEditableLogicalDriveArrayArrayStatusNotOK},
        {"target waits on a move",
         false,
         {},
         [](StagedAssignHost& h) { h.ld(4)->flags |= kEditableLDArrayMove; },
         1,
         kCanSetEditableLogicalDriveArrayOK},
        {"source waits on a move",
         false,
         {},
         [](StagedAssignHost& h) { h.ld(0)->flags |= kEditableLDArrayMove; },
         1,
         kCanSetEditableLogicalDriveArrayArrayStatusNotOK},
        {"target has an unlocked drive",
         false,
         {},
         [](StagedAssignHost& h) { h.ld(4)->flags &= ~kEditableLDLocked; },
         1,
         kCanSetEditableLogicalDriveArrayHasUnlockedLD},
        {"source has an unlocked drive",
         false,
         {},
         [](StagedAssignHost& h) { h.ld(0)->flags &= ~kEditableLDLocked; },
         1,
         kCanSetEditableLogicalDriveArrayHasUnlockedLD},
        {"controller locked",
         false,
         [](FirmwareState& st) {
             st.set_page("encryption", {0x01});
             st.encryption.boot_password_status = 0x2;
         },
         {},
         1,
         kCanSetEditableLogicalDriveArrayControllerStatusNotOK},
        {"RAID 0 onto auto-replace spares",
         false,
         {},
         [](StagedAssignHost& h) {
             // Drive 1 becomes RAID 0 and drive 6 an auto-replace spare of array 1, in the array's
             // spare list and in its own usage. With spares activated on failure the move is
             // refused; the next row, with predictive activation, allows it.
             h.ld(1)->RAID_level = kRAID0;
             h.array(1)->spare_drives[h.array(1)->spare_drive_count++] = 6;
             h.config()->editable_pd_list[6].config_usage_info = kPhysicalDriveUsageAutoReplaceStandbySpare;
             h.config()->controller_spare_activation_mode = kControllerSAMTypeFailure;
         },
         1,
         kCanSetEditableLogicalDriveArrayInvalidSpareConfiguration},
        {"RAID 0 onto auto-replace spares, predictive activation",
         false,
         {},
         [](StagedAssignHost& h) {
             h.ld(1)->RAID_level = kRAID0;
             h.array(1)->spare_drives[h.array(1)->spare_drive_count++] = 6;
             h.config()->editable_pd_list[6].config_usage_info = kPhysicalDriveUsageAutoReplaceStandbySpare;
             h.config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
         },
         1,
         kCanSetEditableLogicalDriveArrayOK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh controller for each row, with array 1 wide or narrow as the row asks.
        ASSERT_NO_FATAL_FAILURE(StartRow(TwoArrays(row.narrow_second), row.live, row.staged));
        // Recorded before the calls, so a refused move can be shown to leave drive 1's offset and
        // array unchanged.
        const VK_QWORD offset = ld(1)->physical_drive_offset_block;
        const VK_WORD source = ld(1)->editable_array_number;
        EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 1, row.target), row.reason);
        const bool allowed = row.reason == kCanSetEditableLogicalDriveArrayOK;
        // The set call runs on every row and must agree with the check, refusing with
        // FailedUnknown where the check refuses.
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, row.target),
                  allowed ? kSetEditableLogicalDriveArrayOK : kSetEditableLogicalDriveArrayFailedUnknown);
        if (!allowed) {
            EXPECT_EQ(ld(1)->physical_drive_offset_block, offset);
            EXPECT_EQ(ld(1)->editable_array_number, source);
        }
        EXPECT_FALSE(AnyWrite());
        StopController();
    }
}

// Moving logical drive 1 off array 0 leaves a gap between drives 0 and 2, and the drives behind it
// slide down into that gap.
TEST_F(StagedAssignHost, MovePacksTheDrivesLeftBehind) {
    ASSERT_NO_FATAL_FAILURE(Start(TwoArrays()));
    ld(1)->logical_drive_accelerator = kLogicalDriveAcceleratorIOBypass;
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, 1), kSetEditableLogicalDriveArrayOK);

    EXPECT_EQ(ld(1)->editable_array_number, 1);
    EXPECT_EQ(ld(1)->physical_drive_offset_block, kNextOnArray1);
    EXPECT_TRUE(ld(1)->flags & kEditableLDSparesChanged);
    EXPECT_TRUE(ld(1)->flags & kEditableLDArrayMove);
    // The target has no IO bypass: the drive's bypass does not follow it.
    EXPECT_EQ(ld(1)->logical_drive_accelerator, kLogicalDriveAcceleratorNone);
    // The first follower takes the old offset as it is; the next one starts at the next multiple of 3
    // after 2^20 + 2^18.
    EXPECT_EQ(ld(2)->physical_drive_offset_block, kOffset1);
    // 1048576 + 262144 = 1310720, which is 2 past a multiple of 3, so drive 3 starts at 1310721.
    EXPECT_EQ(ld(3)->physical_drive_offset_block, 1310721u);
    // The drive before the gap and the drive already on the target keep their offsets.
    EXPECT_EQ(ld(0)->physical_drive_offset_block, 0u);
    EXPECT_EQ(ld(4)->physical_drive_offset_block, 0u);
    // Only the two drives that slid down carry the offset-down mark.
    for (VK_WORD n : {2, 3}) {
        EXPECT_TRUE(ld(n)->flags & kEditableLDOffsetDown) << n;
    }
    EXPECT_EQ(SortedDrives(0), (std::vector<VK_WORD>{0, 2, 3}));
    EXPECT_EQ(SortedDrives(1), (std::vector<VK_WORD>{1, 4}));
    // A moved drive is not new to its target, so the new-drive flag stays clear, unlike in the
    // placement tests.
    EXPECT_FALSE(array(1)->flags & kEditableArrHasNewLD);
    EXPECT_FALSE(AnyWrite());
}

// The reverse of the previous test: the target has IO bypass and the drive arrives without it, so
// the move gives the drive the bypass.
TEST_F(StagedAssignHost, MovedDriveTakesTheTargetsIOBypass) {
    ASSERT_NO_FATAL_FAILURE(Start(TwoArrays()));
    array(1)->flags |= kEditableArrIOBypass;
    ld(1)->logical_drive_accelerator = kLogicalDriveAcceleratorNone;
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, 1), kSetEditableLogicalDriveArrayOK);
    EXPECT_EQ(ld(1)->logical_drive_accelerator, kLogicalDriveAcceleratorIOBypass);
}

// ---- Placing a new drive ----

TEST_F(StagedAssignHost, NewDriveReasonRows) {
    // scenario builds each row's firmware state; staged receives the new drive's number; ld is the
    // drive asked about, which is the new drive 5 unless the row names another.
    struct Row {
        std::string name;
        std::function<FirmwareState()> scenario;
        std::function<void(StagedAssignHost&, VK_WORD)> staged;
        VK_WORD ld;
        VK_WORD target;
        VK_BYTE reason;
    };
    auto plain = [] { return TwoArrays(); };
    // Marks the drive as set to array a by flag and number only, without adding it to that array's
    // list.
    auto on_array = [](VK_WORD a) {
        return [a](StagedAssignHost& h, VK_WORD n) {
            h.ld(n)->flags |= kEditableLDArraySet;
            h.ld(n)->editable_array_number = a;
        };
    };
    // Chooses RAID 0 for the new drive and makes drive 6 an auto-replace spare of array 1, leaving
    // the spare activation mode to the row.
    auto auto_replace = [](VK_BYTE mode) {
        return [mode](StagedAssignHost& h, VK_WORD n) {
            h.ld(n)->flags |= kEditableLDRAIDSet;
            h.ld(n)->RAID_level = kRAID0;
            h.array(1)->spare_drives[h.array(1)->spare_drive_count++] = 6;
            h.config()->editable_pd_list[6].config_usage_info = kPhysicalDriveUsageAutoReplaceStandbySpare;
            h.config()->controller_spare_activation_mode = mode;
        };
    };
    // The new drive would start at 262146, so a common size of 294914 leaves 32768 blocks and
    // passes, while 294913 leaves 32767 and is refused. Creatable space starting one block past
    // 262146 gives its own reason, distinct from having no space at all.
    const std::vector<Row> rows = {
        {"free space", plain, {}, 5, 1, kCanSetEditableLogicalDriveArrayOK},
        {"no such drive", plain, {}, 6, 1, kCanSetEditableLogicalDriveArrayInvalidLogicalDrive},
        {"drive number past the table",
         plain,
         {},
         64,
         1,
         kCanSetEditableLogicalDriveArrayInvalidLogicalDrive},
        {"no such array", plain, {}, 5, 3, kCanSetEditableLogicalDriveArrayInvalidArray},
        {"array number past the table", plain, {}, 5, 64, kCanSetEditableLogicalDriveArrayInvalidArray},
        {"array without data drives", plain,
         [](StagedAssignHost& h, VK_WORD) { VK_CreateEditableArray(h.cda()); }, 5, 2,
         kCanSetEditableLogicalDriveArrayArrayHasNoDataDrives},
        {"locked", plain, [](StagedAssignHost& h, VK_WORD n) { h.ld(n)->flags |= kEditableLDLocked; }, 5, 1,
         kCanSetEditableLogicalDriveArrayLogicalDriveIsLocked},
        {"set to its own array", plain, on_array(1), 5, 1, kCanSetEditableLogicalDriveArrayAlreadySet},
        {"set to another array", plain, on_array(0), 5, 1,
         kCanSetEditableLogicalDriveArrayChangeArrayNotAllowed},
        {"exactly the smallest drive left", plain,
         [](StagedAssignHost& h, VK_WORD) { h.array(1)->common_drive_size_blocks = kNextOnArray1 + 32768; },
         5, 1, kCanSetEditableLogicalDriveArrayOK},
        {"one block short of the smallest drive", plain,
         [](StagedAssignHost& h, VK_WORD) { h.array(1)->common_drive_size_blocks = kNextOnArray1 + 32767; },
         5, 1, kCanSetEditableLogicalDriveArrayNoSpaceAvailableOnArray},
        {"creatable space further on", plain,
         [](StagedAssignHost& h, VK_WORD) { h.array(1)->offset_to_creatable_space = kNextOnArray1 + 1; }, 5,
         1, kCanSetEditableLogicalDriveArraySpaceNotCurrentlyAvailable},
        {"target has an unlocked drive", plain,
         [](StagedAssignHost& h, VK_WORD) { h.ld(4)->flags &= ~kEditableLDLocked; }, 5, 1,
         kCanSetEditableLogicalDriveArrayHasUnlockedLD},
        {"SED adapter password awaited", plain,
         [](StagedAssignHost& h, VK_WORD) {
             // Marks array 1 SED-encrypted and sets an encryption status under which placement
             // waits.
             h.array(1)->flags |= kEditableArrSEDEncryption;
             h.config()->controller_sed_encryption_status = 0x40;
         },
         5, 1, kCanSetEditableLogicalDriveArrayWaitingOnSEDControllerPassword},
        {"split mirror", plain,
         [](StagedAssignHost& h, VK_WORD) { h.array(1)->flags |= kEditableArrSplitMirror; }, 5, 1,
         kCanSetEditableLogicalDriveArrayNotDataArray},
        {"LU cache array, memory for 16 GiB", [] { return WithLUCacheMemory(TwoArrays(), 9000000); },
         [](StagedAssignHost& h, VK_WORD) { h.array(1)->flags |= kEditableArrLUCache; }, 5, 1,
         kCanSetEditableLogicalDriveArrayOK},
        {"LU cache array, too little memory", [] { return WithLUCacheMemory(TwoArrays(), 100000); },
         [](StagedAssignHost& h, VK_WORD) { h.array(1)->flags |= kEditableArrLUCache; }, 5, 1,
         kCanSetEditableLogicalDriveArrayCacheMemoryExhausted},
        {"RAID 0 onto auto-replace spares", plain, auto_replace(kControllerSAMTypeFailure), 5, 1,
         kCanSetEditableLogicalDriveArrayInvalidSpareConfiguration},
        {"RAID 0 onto auto-replace spares, predictive", plain, auto_replace(kControllerSAMTypePredictive), 5,
         1, kCanSetEditableLogicalDriveArrayOK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // This is the fixture's own Start, so each row gets the alignment of 3 and the start at
        // 262146 that the space rows count on.
        ASSERT_NO_FATAL_FAILURE(Start(row.scenario()));
        const VK_WORD n = NewDrive();
        // staged may be empty, and an empty std::function cannot be called.
        if (row.staged) {
            row.staged(*this, n);
        }
        // Array 1 is counted even for rows aimed elsewhere: its list of logical drives may grow by
        // one only when the placement is allowed.
        const VK_WORD count = array(1)->logical_drive_count;
        EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), row.ld, row.target), row.reason);
        const bool allowed = row.reason == kCanSetEditableLogicalDriveArrayOK;
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), row.ld, row.target),
                  allowed ? kSetEditableLogicalDriveArrayOK : kSetEditableLogicalDriveArrayFailedUnknown);
        EXPECT_EQ(array(1)->logical_drive_count, allowed ? count + 1 : count);
        EXPECT_FALSE(AnyWrite());
        StopController();
    }
    // With no editable configuration, both the check and the set refuse, whatever the drive and
    // array.
    ASSERT_NO_FATAL_FAILURE(Start(TwoArrays()));
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 0, 1),
              kCanSetEditableLogicalDriveArrayNoEditableConfigCreated);
    EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), 0, 1), kSetEditableLogicalDriveArrayFailedUnknown);
}

// Each row adds flags to array 1, places a new drive there and checks what the drive takes over
// from the array.
TEST_F(StagedAssignHost, NewDriveInheritsFromItsArray) {
    struct Row {
        std::string name;
        VK_WORD array_flags;
        VK_BYTE accelerator;
        VK_QWORD extra_flags;
    };
    const std::vector<Row> rows = {
        {"plain", 0, kLogicalDriveAcceleratorUnknown, 0},
        {"IO bypass", kEditableArrIOBypass, kLogicalDriveAcceleratorIOBypass, 0},
        {"SED", kEditableArrSEDEncryption, kLogicalDriveAcceleratorUnknown, kEditableLDEnableSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(TwoArrays()));
        array(1)->flags |= row.array_flags;
        const VK_WORD n = NewDrive();
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, 1), kSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(ld(n)->editable_array_number, 1);
        EXPECT_EQ(ld(n)->physical_drive_offset_block, kNextOnArray1);
        // The block size comes from the array's 512-byte drives.
        EXPECT_EQ(ld(n)->block_size_bytes, 512);
        EXPECT_EQ(ld(n)->logical_drive_accelerator, row.accelerator);
        // Only these four flags are compared, so other flags placement may set do not matter; the
        // LU cache flag must stay clear, since array 1 is not an LU cache array here.
        EXPECT_EQ(ld(n)->flags &
                      (kEditableLDArraySet | kEditableLDPlaced | kEditableLDEnableSED | kEditableLDLUCache),
                  kEditableLDArraySet | kEditableLDPlaced | row.extra_flags);
        // Unlike a move, placing a new drive marks the array as holding a new logical drive.
        EXPECT_TRUE(array(1)->flags & kEditableArrHasNewLD);
        EXPECT_EQ(SortedDrives(1), (std::vector<VK_WORD>{4, n}));
        // The drives already there stay where they are.
        EXPECT_EQ(ld(4)->physical_drive_offset_block, 0u);
        StopController();
    }
}

// On an LU cache array with enough cache memory, a placed drive becomes an LU cache drive with a
// line size and an algorithm.
TEST_F(StagedAssignHost, NewDriveOnAnLUCacheArrayBecomesACacheDrive) {
    ASSERT_NO_FATAL_FAILURE(Start(WithLUCacheMemory(TwoArrays(), 9000000)));
    array(1)->flags |= kEditableArrLUCache | kEditableArrIOBypass;
    const VK_WORD n = NewDrive();
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, 1), kSetEditableLogicalDriveArrayOK);
    EXPECT_TRUE(ld(n)->flags & kEditableLDLUCache);
    EXPECT_EQ(ld(n)->lu_cache_line_size_blocks, 128u);
    // The cache array's own accelerator wins over its IO bypass.
    EXPECT_EQ(ld(n)->logical_drive_accelerator, kLogicalDriveAcceleratorNone);
    // The expected algorithm follows whatever write-back support the controller reports, so the
    // test holds either way.
    const bool write_back = (VK_ControllerSupportsLUCache(cda()) & kControllerSupportsWriteBack) != 0;
    EXPECT_EQ(ld(n)->lu_cache_algorithm, write_back ? 2 : 1);
}

} // namespace

} // namespace telmar_staged_ld_assign_host_test
