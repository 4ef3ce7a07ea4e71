// Staged arrays against a simulated controller: the status word of a staged array and its SED
// predicates, the transformation bookkeeping of staged logical drives, and drive compatibility.
// The edits that produce these stagings come from other editing functions; here the fixture changes
// the staged records directly, as those functions would leave them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ptelm_encryption.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "staged_config_fixture.h"
#include "telm_config_array.h"
#include "telm_config_physicaldrive.h"
#include "telm_config_transformation.h"

namespace telmar_staged_array_host_test {

namespace {

using namespace staged_host;

// Array 0: logical drives 0 (offset 0) and 1 (right after it) on drives 0-2, drive 3 their spare;
// drives 4 and 5 unassigned.
FirmwareState TwoDriveArray() {
    // Six drives, 0 to 5, whose numbers the whole file relies on: 0 to 2 carry both logical
    // drives, 3 is their spare, and 4 and 5 stay free for the rows that stage new arrays or swap
    // drives in.
    FirmwareState st = FallingSEDDrives(6);
    // The third argument is the per-drive extent and the fourth, given only below, the starting
    // block. Logical drive 0 covers blocks 0 to 1,048,575 on each drive, so logical drive 1,
    // starting at 1u << 20, follows it with no gap.
    FwLogicalDrive& a = st.add_configured_drive(0, {0, 1, 2}, 1u << 20);
    // Both logical drives get the same fault tolerance and the same spare, so the array starts
    // with nothing for the status word to flag. TransformabilityRows later sets the tolerance to 0
    // for RAID 0.
    a.fault_tolerance = 3;
    a.spares = {3};
    // Logical drive 1 covers 524,288 blocks per drive from block 1,048,576, so the array's last
    // extent ends at block 1,572,864. The "new logical drive after the last" row starts exactly
    // there.
    FwLogicalDrive& b = st.add_configured_drive(1, {0, 1, 2}, 1u << 19, 1u << 20);
    b.fault_tolerance = 3;
    b.spares = {3};
    return st;
}

// Fixture that adds two staging helpers to StagedConfigHost. Tests Start the controller from a
// FirmwareState, then edit the staged records through array(), ld() and config(), and
// StopController before starting again. StageNewLogicalDrive and StageNewArray create records the
// way the editing functions would, without going through their checks.
class StagedArrayHost : public StagedConfigHost {
public:
    // A new staged logical drive in the first free slot, placed on `array_number`.
    PEDITABLE_LOGICAL_DRIVE StageNewLogicalDrive(VK_WORD array_number, VK_QWORD offset,
                                                 VK_QWORD blocks_per_drive) {
        // The record is flagged as a new drive whose array is set, and it is not flagged locked.
        // That is why a freshly staged logical drive turns the array's word into
        // kArrayStatusHasUnlockedLogicalDrive. Offset and extent are per-drive block counts,
        // filled in afterwards.
        PEDITABLE_LOGICAL_DRIVE r =
            StageRecord(array(array_number), kEditableLDNewDrive | kEditableLDArraySet);
        r->physical_drive_offset_block = offset;
        r->physical_drive_blocks_per_drive = blocks_per_drive;
        return r;
    }
    // A new staged array holding the given unassigned drives as data drives.
    PEDITABLE_ARRAY StageNewArray(std::vector<VK_WORD> drives, VK_WORD block_size) {
        // Creates an empty staged array in the editable configuration and lets the fixture's
        // FillArray put the given drives in as data drives with the given common block size. An
        // empty list gives an array with no drives.
        return FillArray(VK_CreateEditableArray(cda()), drives, std::nullopt, block_size);
    }
};

// ---- Staged-array status word ----

TEST_F(StagedArrayHost, NewArrayWordsFromItsLogicalDrivesAndBlockSize) {
    // Array 0 already exists in the staged configuration, so the arrays staged below get later
    // slot numbers.
    ASSERT_NO_FATAL_FAILURE(Start(TwoDriveArray()));
    // With no drives and no logical drives, nothing in the array can raise a status bit.
    PEDITABLE_ARRAY empty = StageNewArray({}, 512);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), empty->editable_array_number), kArrayStatusOK);

    // Drive 4 alone, still without a logical drive, answers kArrayStatusOK. The bit appears only
    // once a logical drive is staged on it.
    PEDITABLE_ARRAY fresh = StageNewArray({4}, 512);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), fresh->editable_array_number), kArrayStatusOK);
    StageNewLogicalDrive(fresh->editable_array_number, 0, 1u << 16);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), fresh->editable_array_number),
              static_cast<VK_DWORD>(kArrayStatusHasUnlockedLogicalDrive));

    // Drive 5 with a 520-byte block size. The test expects 512 and 4096 to be accepted and 520 to
    // raise the unsupported-block-size bit.
    PEDITABLE_ARRAY odd = StageNewArray({5}, 520);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), odd->editable_array_number),
              static_cast<VK_DWORD>(kArrayStatusUnsupportedBlockSizeForRAIDConfiguration));
    // A 4096-byte array is supported; an array without drives is not judged by its block size.
    odd->common_block_size = 4096;
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), odd->editable_array_number), kArrayStatusOK);
    // Even 520 does not flag the drive-less array, so the block-size rule applies only once the
    // array has data drives.
    empty->common_block_size = 520;
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), empty->editable_array_number), kArrayStatusOK);
}

// An existing array answers kArrayStatusOK, while an unused slot (1), 64 and 0xFFFF all answer a
// plain 0. The caller can therefore tell "no such array" apart only if kArrayStatusOK differs from
// 0.
TEST_F(StagedArrayHost, NoConfigurationOrEmptySlotGivesZero) {
    ASSERT_NO_FATAL_FAILURE(Start(TwoDriveArray()));
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), kArrayStatusOK);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 1), 0u);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 64), 0u);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0xFFFF), 0u);
    // Once the editable configuration is gone, even slot 0 answers 0, and both SED predicates
    // answer false instead of reading freed records.
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), 0u);
    EXPECT_FALSE(_VK_EditableArrayHasLockedSEDPhysicalDrive(cda(), 0));
    EXPECT_FALSE(_VK_EditableArrayHasFailedSEDLogicalDrive(cda(), 0));
}

// One row per bit an existing array gets from the live array and the staged lists.
TEST_F(StagedArrayHost, ExistingArrayWordRows) {
    // live edits the FirmwareState before the controller starts, and staged edits the staged
    // records after it. word is compared exactly, so a row passes only if its one edit raises its
    // one status value and nothing else.
    struct Row {
        const char* name;
        std::function<void(FirmwareState&)> live;
        std::function<void(StagedArrayHost&)> staged;
        VK_DWORD word;
    };
    // Builds a live edit that sets the unit status of configured logical drive n. The rows use it
    // with numbers whose meaning is given only by the row names.
    auto unit = [](VK_WORD n, std::uint8_t status) {
        return [n, status](FirmwareState& st) { st.find_configured_drive(n)->unit_status = status; };
    };
    const Row rows[] = {
        {"as live", {}, {}, kArrayStatusOK},
        {"falling offsets",
         {},
         [](StagedArrayHost& h) { std::swap(h.array(0)->logical_drives[0], h.array(0)->logical_drives[1]); },
         kArrayStatusHasGaps},
        {"gap past the alignment",
         {},
         [](StagedArrayHost& h) {
             // Starting logical drive 1 alignment_size_blocks + 1 past the end of logical drive 0
             // leaves a hole larger than alignment padding, which sets the gaps bit.
             h.ld(1)->physical_drive_offset_block += h.array(0)->alignment_size_blocks + 1;
         },
         kArrayStatusHasGaps},
        {"failed data drive",
         [](FirmwareState& st) {
             // Both logical drives span drives 0 to 2, so drive 2 is marked failed in each of
             // them, as the firmware would report one failed member.
             for (auto n : {0, 1})
                 st.find_configured_drive(n)->failed = {2};
         },
         {},
         kArrayStatusHasFailedDataDrive},
        {"failed staged spare",
         [](FirmwareState& st) {
             // Drive 3 is only a spare, so the same failure lands under the failed-spare bit
             // instead of the data-drive bit.
             for (auto n : {0, 1})
                 st.find_configured_drive(n)->failed = {3};
         },
         {},
         kArrayStatusHasFailedSpareDrive},
        {"erasing data drive",
         [](FirmwareState& st) { st.find_drive(1)->extra_device_flags = 0x10; },
         {},
         kArrayStatusHasErasingDataDrive},
        {"spare below the last extent",
         [](FirmwareState& st) { st.find_drive(3)->total_blocks = kReserved + 1000; },
         {},
         kArrayStatusHasInvalidSpare},
        {"owned foreign SED",
         [](FirmwareState& st) { st.find_drive(3)->feature_flags = 0x1 | 0x800 | 0x1000; },
         {},
         kArrayStatusHasSEDForeignLogicalDrive},
        {"active spare",
         [](FirmwareState& st) {
             // Drive 3 listed as an active spare in both logical drives, as when it has taken over
             // for a failed member.
             for (auto n : {0, 1})
                 st.find_configured_drive(n)->active_spares = {3};
         },
         {},
         kArrayStatusHasActiveSpare},
        {"missing drives",
         [](FirmwareState& st) { st.find_configured_drive(0)->missing_drives = 1; },
         {},
         kArrayStatusHasFailedDataDrive},
        {"failed logical drive", unit(1, 1), {}, kArrayStatusHasFailedLogicalDrive},
        {"erasing logical drive", unit(0, 15), {}, kArrayStatusHasErasingLogicalDrive},
        {"encrypted, encryption not pending",
         {},
         [](StagedArrayHost& h) { h.ld(1)->flags |= kEditableLDEncrypted; },
         kArrayStatusHasOfflineLogicalDrive},
        {"volatile key changed",
         {},
         [](StagedArrayHost& h) { h.ld(0)->flags |= kEditableLDVolatileKey | kEditableLDVolatileKeyChanged; },
         kArrayStatusHasLogicalDriveWithVolatileKeyOp},
        {"transformation staged",
         {},
         [](StagedArrayHost& h) { h.ld(1)->flags |= kEditableLDSizeChange; },
         kArrayStatusHasQueuedLogicalDriveTransformation},
        {"unlocked",
         {},
         [](StagedArrayHost& h) { h.ld(0)->flags &= ~kEditableLDLocked; },
         kArrayStatusHasUnlockedLogicalDrive},
        {"new logical drive after the last",
         {},
         [](StagedArrayHost& h) { h.StageNewLogicalDrive(0, (1u << 20) + (1u << 19), 1u << 10); },
         kArrayStatusHasUnlockedLogicalDrive},
    };
    // Each row starts a fresh controller from TwoDriveArray, so no edit carries into the next row.
    // StopController must run before the next StartRow.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // StartRow applies the live edit before the controller comes up and the staged edit after
        // the staged configuration exists; either may be empty.
        ASSERT_NO_FATAL_FAILURE(StartRow(TwoDriveArray(), row.live, row.staged));
        EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), row.word);
        StopController();
    }
}

// The data logical drive and its LU cache logical drive are both given the same cache state and
// statistics. The assertion below confirms that this value reads as flushing.
TEST_F(StagedArrayHost, FlushingLUCacheCounts) {
    FirmwareState st = FallingSEDDrives(4);
    FwLogicalDrive& data = st.add_configured_drive(0, {0, 1}, 1u << 20);
    data.fault_tolerance = 2;
    data.lu_cache_state = 0x20;
    data.lu_cache_state_stats = 0x20;
    // Places the cache logical drive on drive 2, the one drive not used by the data logical drive.
    FwLogicalDrive& cache = AddLUCache(st, 0, 1, {2}, 1u << 18);
    cache.lu_cache_state = 0x20;
    cache.lu_cache_state_stats = 0x20;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(LU_CACHE_STATE(VK_GetLogicalDriveLUCacheStatusInfo(cda(), 0)), kLUCacheStateFlushing);
    // The array number is read back through the API instead of being assumed to be 0.
    const VK_WORD a = VK_GetLogicalDriveArray(cda(), 0);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), a),
              static_cast<VK_DWORD>(kArrayStatusHasFlushingLogicalDrive));
}

TEST_F(StagedArrayHost, SEDPredicates) {
    FirmwareState st = TwoDriveArray();
    st.find_drive(1)->feature_flags = 0x1 | 0x20; // SED, locked
    // With this unit status on logical drive 1, the failed-SED predicate below answers true. The
    // number's meaning is shown only by that answer.
    st.find_configured_drive(1)->unit_status = 30;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_TRUE(_VK_EditableArrayHasLockedSEDPhysicalDrive(cda(), 0));
    EXPECT_TRUE(_VK_EditableArrayHasFailedSEDLogicalDrive(cda(), 0));
    // Only the staged data drives count: drive 1 taken out of the list clears the first.
    PEDITABLE_ARRAY a = array(0);
    // Removes entry 1 by moving the last entry into its place and shrinking the count: {0, 1, 2}
    // becomes {0, 2}. The order does not matter to the predicate.
    a->data_drives[1] = a->data_drives[--a->data_drive_count];
    EXPECT_FALSE(_VK_EditableArrayHasLockedSEDPhysicalDrive(cda(), 0));
    // A new array has no live logical drives to have failed.
    PEDITABLE_ARRAY fresh = StageNewArray({4}, 512);
    // The new logical drive exists only in staging, so there is no live record whose status could
    // read as failed.
    StageNewLogicalDrive(fresh->editable_array_number, 0, 1u << 16);
    EXPECT_FALSE(_VK_EditableArrayHasFailedSEDLogicalDrive(cda(), fresh->editable_array_number));
    // Slot 7 is unused, which answers false instead of an error.
    EXPECT_FALSE(_VK_EditableArrayHasLockedSEDPhysicalDrive(cda(), 7));
}

} // namespace

namespace {

// ---- Transformation bookkeeping ----

constexpr VK_QWORD kRefreshed = 0x7FF000000ULL | kEditableLDDestructiveEncode;

// The refresh compares each staged logical drive with its live counterpart and sets transformation
// bits for what differs. These rows check the bits on logical drive 1, the spill-over onto logical
// drive 0 and the queue count.
TEST_F(StagedArrayHost, RefreshComparesEachStagedDriveWithItsLiveRecord) {
    struct Row {
        const char* name;
        std::function<void(StagedArrayHost&)> edit;
        // The expected bits of logical drive 1, within kRefreshed plus kEditableLDEnableSED.
        VK_QWORD bits;
    };
    const Row rows[] = {
        {"identical", {}, 0},
        {"moved to a new SED array",
         [](StagedArrayHost& h) {
             // Moving to a new array with SED encryption gives kEditableLDEnableSED on top of the
             // move bit. The plain row below gives the move bit alone.
             PEDITABLE_ARRAY a = h.StageNewArray({4}, 512);
             a->flags |= kEditableArrSEDEncryption;
             h.ld(1)->editable_array_number = a->editable_array_number;
         },
         kEditableLDArrayMove | kEditableLDEnableSED},
        {"moved to a new plain array",
         [](StagedArrayHost& h) {
             h.ld(1)->editable_array_number = h.StageNewArray({4}, 512)->editable_array_number;
         },
         kEditableLDArrayMove},
        {"one drive replaced", [](StagedArrayHost& h) { h.array(0)->data_drives[2] = 4; },
         kEditableLDDrivesSwapped},
        {"two added, one removed",
         [](StagedArrayHost& h) {
             PEDITABLE_ARRAY a = h.array(0);
             // Replacing drive 2 with 4 counts as a swap. Appending 5 and 6 makes five data drives
             // and adds the drives-added bit, using the drive 6 that each row's state provides.
             a->data_drives[2] = 4;
             a->data_drives[a->data_drive_count++] = 5;
             a->data_drives[a->data_drive_count++] = 6;
         },
         kEditableLDDrivesSwapped | kEditableLDDrivesAdded},
        {"one removed", [](StagedArrayHost& h) { --h.array(0)->data_drive_count; }, kEditableLDDrivesRemoved},
        {"encrypted keeping data",
         [](StagedArrayHost& h) { h.ld(1)->flags |= kEditableLDEncrypted | kEditableLDPreserveData; },
         kEditableLDTransformEncode},
        {"encrypted without keeping data", [](StagedArrayHost& h) { h.ld(1)->flags |= kEditableLDEncrypted; },
         kEditableLDDestructiveEncode},
        {"moved up and grown", [](StagedArrayHost& h) { h.ld(1)->physical_drive_offset_block += 2048; },
         kEditableLDOffsetUp | kEditableLDExtentGrow},
        {"shrunk in place",
         [](StagedArrayHost& h) {
             // The per-drive extent shrinks by 2048 blocks and the total size by 4096, which gives
             // both the extent-shrink and the size-change bits.
             h.ld(1)->physical_drive_blocks_per_drive -= 2048;
             h.ld(1)->drive_size_blocks -= 4096;
         },
         kEditableLDExtentShrink | kEditableLDSizeChange},
        {"restriped", [](StagedArrayHost& h) { h.ld(1)->strip_size_blocks = 128; },
         kEditableLDGeometryChange},
    };
    // Each row restarts from TwoDriveArray, so an earlier row's staged edits cannot be mistaken
    // for this row's.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = TwoDriveArray();
        // Drive 6 exists only for the "two added, one removed" row, and it is given (1u << 24)
        // blocks above kReserved so it can hold the array's extents.
        st.add_drive(6, 2).total_blocks = (1u << 24) + kReserved;
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        // Every refresh bit is set beforehand, so a row passes only if the refresh recomputes the
        // bits from the comparison and clears the ones that no longer apply.
        ld(1)->flags |= kRefreshed; // stale bits from an earlier refresh go
        if (row.edit) {
            row.edit(*this);
        }
        _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
        // kEditableLDEnableSED is tested alongside kRefreshed because it lies outside that mask.
        EXPECT_EQ(ld(1)->flags & (kRefreshed | kEditableLDEnableSED), row.bits);
        // A change of the array's drives changes every logical drive on it.
        const VK_QWORD shared =
            row.bits & (kEditableLDDrivesSwapped | kEditableLDDrivesAdded | kEditableLDDrivesRemoved);
        // Logical drive 0 itself is unchanged, so it may carry only the drive-list bits of logical
        // drive 1 and nothing specific to it.
        EXPECT_EQ(ld(0)->flags & kRefreshed, shared);
        // One entry for logical drive 1 when its bits meet kEditableLDTransformation, plus one for
        // logical drive 0 when the array's drive list changed. For "identical", both terms are 0.
        const int counted = ((row.bits & kEditableLDTransformation) != 0) + (shared != 0);
        EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()), counted);
        StopController();
    }
}

// Staging encryption without preserving data gives the destructive-encode bit, and removing the
// encryption again must leave no bit behind. This shows the refresh recomputes from the live
// record instead of accumulating.
TEST_F(StagedArrayHost, EncryptedWithoutPreservationThenPlainAgainLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(TwoDriveArray()));
    ld(0)->flags |= kEditableLDEncrypted;
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
    EXPECT_EQ(ld(0)->flags & kRefreshed, kEditableLDDestructiveEncode);
    ld(0)->flags &= ~kEditableLDEncrypted;
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
    EXPECT_EQ(ld(0)->flags & kRefreshed, 0u);
}

// The controller reports 64 queued transformations, and the fixed-length field decides whether
// that number is read.
TEST_F(StagedArrayHost, QueueCountsTheControllersQueueOnlyInALongEnoughReply) {
    for (std::uint32_t fixed : {53u, 54u}) {
        SCOPED_TRACE(fixed);
        FirmwareState st = TwoDriveArray();
        st.expansion.queued = 64;
        st.expansion.fixed_length = fixed;
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        // A fixed length of 53 leaves the count unread, so it is taken as 0, while 54 gives 64.
        const VK_WORD controller = fixed > 53 ? 64 : 0;
        EXPECT_EQ(_VK_GetLogicalDriveTransformationQueueCount(cda()), controller);
        // Moving logical drive 0 up by 2048 blocks stages one transformation on top of the
        // controller's queue.
        ld(0)->physical_drive_offset_block += 2048;
        _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
        EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()), controller + 1);
        // 65 queued entries exceed kMaxQueuedTransformations, while a single staged one does not.
        EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()) > kMaxQueuedTransformations,
                  fixed > 53);
        StopController();
    }
}

TEST_F(StagedArrayHost, QueueCountIsZeroWhenTheExpansionReadFails) {
    FirmwareState st = TwoDriveArray();
    st.expansion.queued = 9;
    // The simulator fails the expansion read with EIO, so the 9 queued entries are never seen.
    qvsim::FwFault fault;
    fault.bmic = 0x59;
    fault.count = 0;
    fault.err = EIO;
    st.faults.push_back(fault);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // The failed read counts as an empty controller queue instead of reporting an error.
    EXPECT_EQ(_VK_GetLogicalDriveTransformationQueueCount(cda()), 0);
    ld(1)->strip_size_blocks = 128;
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
    EXPECT_EQ(ld(1)->flags & kRefreshed, kEditableLDGeometryChange);
    // A staged transformation still counts with the controller's part at 0.
    EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()), 1);
}

} // namespace

namespace {

// For each row, _VK_IsLogicalDriveTransformable returns a code. The rows expect 1 for the live
// geometry and for logical drive 5, 2 when the expansion memory is 256 KiB, and 6 for number 64.
// Other meanings of the codes are not read here.
TEST_F(StagedArrayHost, TransformabilityRows) {
    struct Row {
        const char* name;
        std::function<void(FirmwareState&)> live;
        VK_WORD ld;
        VK_BYTE result;
    } const rows[] = {
        {"live geometry", {}, 1, 1},
        {"memory too small", [](FirmwareState& st) { st.expansion.memory_kib = 256; }, 1, 2},
        {"number 64", {}, 64, 6},
        {"not on the controller", {}, 5, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = TwoDriveArray();
        // RAID 0, so that the full-stripe limit (a parity rule) stays out of these rows.
        for (VK_WORD n : {0, 1}) {
            // The fault tolerance is set on both logical drives so they stay consistent within the
            // one array.
            st.find_configured_drive(n)->fault_tolerance = 0;
        }
        if (row.live) {
            row.live(st);
        }
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(_VK_IsLogicalDriveTransformable(cda(), row.ld), row.result);
        StopController();
    }
}

} // namespace

namespace {

// ---- Drive compatibility, SED types and rules, IO bypass ----

TEST_F(StagedArrayHost, CompatibilityMaskClearsOneBitPerDifference) {
    FirmwareState st = TwoDriveArray();
    st.find_drive(5)->misc_drive_flags = 0x8000; // on the boot connector
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // Drive 0's basic info is the reference type. Each row flips bits of it to simulate a drive
    // that differs in one property.
    const VK_DWORD basic = VK_GetPhysicalDriveBasicInfo(cda(), 0);
    // Each difference clears its own mask bit: type bit 0x100 clears 0x01, 0x10 clears 0x02, 0x1
    // clears 0x04, block size clears 0x08 and the boot connector clears 0x10. "everything" clears
    // all five and leaves 0xE0.
    struct Row {
        const char* name;
        VK_DWORD type;
        VK_QWORD block_size;
        VK_BOOL boot;
        VK_BYTE mask;
    } const rows[] = {
        {"identical", basic, 512, kFalse, 0xFF},         {"recording", basic ^ 0x100, 512, kFalse, 0xFE},
        {"media", basic ^ 0x10, 512, kFalse, 0xFD},      {"interface", basic ^ 0x1, 512, kFalse, 0xFB},
        {"block size", basic, 4096, kFalse, 0xF7},       {"boot connector", basic, 512, kTrue, 0xEF},
        {"everything", basic ^ 0x111, 520, kTrue, 0xE0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(__VK_PhysicalDriveCompat(cda(), 0, row.type, row.block_size, row.boot), row.mask);
    }
    // Drive against drive and against staged arrays.
    EXPECT_EQ(__VK_PhysicalDriveCompatibility(cda(), 4, 0), 0xFF);
    // Drive 5 differs from drive 0 only in sitting on the boot connector, giving 0xEF. The next
    // line shows the answer is the same in either order.
    EXPECT_EQ(__VK_PhysicalDriveCompatibility(cda(), 5, 0), 0xEF);
    EXPECT_EQ(__VK_PhysicalDriveCompatibility(cda(), 0, 5), 0xEF);
    // Against a staged array, the drive is compared with the array's common type and block size.
    // Raising that block size to 4096 clears the block-size bit for drive 4.
    EXPECT_EQ(__VK_EditableArrayPhysicalDriveCompatibility(cda(), 0, 4), 0xFF);
    EXPECT_EQ(__VK_EditableArrayPhysicalDriveCompatibility(cda(), 0, 5), 0xEF);
    array(0)->common_block_size = 4096;
    EXPECT_EQ(__VK_EditableArrayPhysicalDriveCompatibility(cda(), 0, 4), 0xF7);
    // An array without drives has nothing to compare against, so even the boot-connector drive 5
    // answers 0xFF.
    const VK_WORD empty = StageNewArray({}, 512)->editable_array_number;
    EXPECT_EQ(__VK_EditableArrayPhysicalDriveCompatibility(cda(), empty, 5), 0xFF);
    // An unused slot and number 64 answer 0, a mask with every bit cleared.
    EXPECT_EQ(__VK_EditableArrayPhysicalDriveCompatibility(cda(), 9, 4), 0);
    EXPECT_EQ(__VK_EditableArrayPhysicalDriveCompatibility(cda(), 64, 4), 0);
}

// ReadCompatMask turns a mask into one reason. 0xE7 clears the block-size and connector bits and
// reads as block size. 0xEE clears a type bit and the connector bit and reads as connectors. So
// block size ranks above connectors, which rank above drive types.
TEST(CompatMaskReading, ThreeWays) {
    using telmar::CompatMismatch;
    struct Row {
        VK_BYTE mask;
        CompatMismatch reading;
    } const rows[] = {
        {0xFF, CompatMismatch::kNone},
        {0xF7, CompatMismatch::kBlockSize},
        {0xE7, CompatMismatch::kBlockSize},
        {0xFE, CompatMismatch::kMixedDriveTypes},
        {0xF9, CompatMismatch::kMixedDriveTypes},
        {0xEF, CompatMismatch::kConnectors},
        {0xEE, CompatMismatch::kConnectors},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mask));
        EXPECT_EQ(telmar::ReadCompatMask(row.mask), row.reading);
    }
}

// An OPAL or Enterprise bit counts only with the SED bit, and the incompatible bit overrides both.
// Enterprise wins over OPAL, and the answers 1, 2 and 4 are bit values that the array functions
// below combine by OR.
TEST(SEDTypeOfADrive, IncompatibleCountsAsNonSED) {
    struct Row {
        VK_UINT64 info;
        VK_BYTE type;
    } const rows[] = {
        {0, 1},
        {kPhysicalDriveEncryptionSEDIsOPALSED, 1}, // not an SED at all
        {kPhysicalDriveEncryptionSEDDrive, 1},
        {kPhysicalDriveEncryptionSEDDrive | kPhysicalDriveEncryptionSEDIsOPALSED, 2},
        {kPhysicalDriveEncryptionSEDDrive | kPhysicalDriveEncryptionSEDIsEnterpriseSED, 4},
        {kPhysicalDriveEncryptionSEDDrive | kPhysicalDriveEncryptionSEDIsOPALSED |
             kPhysicalDriveEncryptionSEDIsEnterpriseSED,
         4},
        {kPhysicalDriveEncryptionSEDDrive | kPhysicalDriveEncryptionSEDIsOPALSED |
             kPhysicalDriveEncryptionSEDIsIncompatibleSED,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.info);
        EXPECT_EQ(_VK_GetPhysicalDriveArraySEDType(row.info), row.type);
    }
}

// Simulator feature-flag bits for drives. The same raw values appear earlier, 0x1 | 0x20 as a
// locked SED and 0x1 | 0x800 | 0x1000 as an owned foreign SED.
constexpr std::uint32_t kSED = 0x1, kLocked = 0x20, kOtherwiseOwned = 0x400, kOwned = 0x800,
                        kForeign = 0x1000, kOPAL = 0x2000, kEnterprise = 0x4000, kIncompatible = 0x8000,
                        kLockedOut = 0x20000;

// Drives 0 and 1 give OPAL (2), drive 2 gives Enterprise (4) and the non-SED spare gives 1, so the
// array's common type is their OR, 7.
TEST_F(StagedArrayHost, SEDTypesOfStagedArrays) {
    // Data drives 0 and 1 OPAL, 2 Enterprise; spare 3 no SED.
    FirmwareState st = TwoDriveArray();
    for (VK_WORD pd : {0, 1}) {
        st.find_drive(pd)->feature_flags = kSED | kOPAL;
    }
    st.find_drive(2)->feature_flags = kSED | kEnterprise;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(_VK_GetEditableArrayCommonSEDType(cda(), 0), 7);
    const VK_WORD two[] = {2};
    const VK_WORD opal[] = {0, 1};
    // Removing drive 2 leaves 2 and removing drives 0 and 1 leaves 4. Neither result carries the
    // spare's 1, unlike the full type 7.
    EXPECT_EQ(__VK_GetEditableArrayCommonSEDTypeAfterRemovingPD(cda(), 0, two, 1), 2);
    EXPECT_EQ(__VK_GetEditableArrayCommonSEDTypeAfterRemovingPD(cda(), 0, opal, 2), 4);
    // The swap variant answers 2 for drive 2 and 6 for drive 0, again without the spare's 1.
    EXPECT_EQ(__VK_GetEditableArrayCommonSEDTypeAfterSwappingPD(cda(), 0, 2), 2);
    EXPECT_EQ(__VK_GetEditableArrayCommonSEDTypeAfterSwappingPD(cda(), 0, 0), 6);
    // Unused slot 9 answers 0, which is not a valid type bit.
    EXPECT_EQ(_VK_GetEditableArrayCommonSEDType(cda(), 9), 0);
    StopController();

    // An OPAL array whose spare is no SED is a mix.
    st = TwoDriveArray();
    for (VK_WORD pd : {0, 1, 2}) {
        st.find_drive(pd)->feature_flags = kSED | kOPAL;
    }
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // An all-OPAL data set with the non-SED spare gives 2 | 1 = 3, and the same value is kept in
    // the array's common_sed_type field.
    EXPECT_EQ(_VK_GetEditableArrayCommonSEDType(cda(), 0), 3);
    EXPECT_EQ(array(0)->common_sed_type, 3);
    EXPECT_EQ(__VK_GetEditableArrayCommonSEDTypeAfterSwappingPD(cda(), 0, 1), 2);
}

// The rules return kSEDRuleFits, kSEDRuleIncompatibleType or kSEDRuleInvalidState for a drive
// offered to an array of a given SED type. Foreign alone or owned alone fits, but both together,
// locked, locked out or owned by another party is an invalid state.
TEST_F(StagedArrayHost, SEDRules) {
    struct Row {
        const char* name;
        std::uint32_t features;
        VK_BYTE array_type;
        VK_BYTE answer;
    } const rows[] = {
        {"OPAL into OPAL", kSED | kOPAL, 2, telmar::kSEDRuleFits},
        {"OPAL into Enterprise", kSED | kOPAL, 4, telmar::kSEDRuleIncompatibleType},
        {"no SED into no SED", 0, 1, telmar::kSEDRuleFits},
        {"no SED into OPAL", 0, 2, telmar::kSEDRuleIncompatibleType},
        {"incompatible OPAL into no SED", kSED | kOPAL | kIncompatible, 1, telmar::kSEDRuleIncompatibleType},
        {"foreign and owned", kSED | kOPAL | kForeign | kOwned, 2, telmar::kSEDRuleInvalidState},
        {"foreign, not owned", kSED | kOPAL | kForeign, 2, telmar::kSEDRuleFits},
        {"owned, not foreign", kSED | kOPAL | kOwned, 2, telmar::kSEDRuleFits},
        {"locked out", kSED | kOPAL | kLockedOut, 2, telmar::kSEDRuleInvalidState},
        {"owned by another party", kSED | kOPAL | kOtherwiseOwned, 2, telmar::kSEDRuleInvalidState},
        {"locked", kSED | kOPAL | kLocked, 2, telmar::kSEDRuleInvalidState},
    };
    // Each row gets its own unassigned drive from number 10 upwards, so every case can be checked
    // against one running controller.
    FirmwareState st = TwoDriveArray();
    const VK_WORD first = 10;
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto& d = st.add_drive(static_cast<VK_WORD>(first + i), 2);
        d.feature_flags = rows[i].features;
    }
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const VK_WORD pd = static_cast<VK_WORD>(first + i);
        // With flags 0x20, the table's answers apply; the 0x40 | 0x100 flags below are the
        // encryption-off case of the comment there.
        EXPECT_EQ(__VK_ArrayCheckSEDRules(cda(), rows[i].array_type, 0x20, pd), rows[i].answer);
        // With SED encryption off every drive fits, whatever it is.
        EXPECT_EQ(__VK_ArrayCheckSEDRules(cda(), rows[i].array_type, 0x40 | 0x100, pd), telmar::kSEDRuleFits);
    }
}

// VK_uniq removes later duplicates in place and keeps the first copy at its position, shrinking
// count from 9 to 5. The comparator orders by unsigned value, so 0xFFFF sorts above 1 and is kept
// like any other number.
TEST(LogicalDriveNumbers, UniqKeepsTheFirstOfEachInOrder) {
    VK_WORD list[] = {5, 3, 5, 1, 3, 7, 7, 0xFFFF, 5};
    size_t count = std::size(list);
    VK_uniq(list, &count, sizeof(VK_WORD), compare_ld_numbers_by_value);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(std::vector<VK_WORD>(list, list + count), (std::vector<VK_WORD>{5, 3, 1, 7, 0xFFFF}));
    const VK_WORD low = 1, high = 0xFFFF;
    EXPECT_LT(compare_ld_numbers_by_value(&low, &high), 0);
    EXPECT_GT(compare_ld_numbers_by_value(&high, &low), 0);
    EXPECT_EQ(compare_ld_numbers_by_value(&high, &high), 0);
}

// Locked by the controller's encryption: a boot password is awaited.
void Locked(FirmwareState& st) {
    // Used as the live edit of the "controller locked" row, which must answer
    // ControllerStatusNotOK before any array check.
    st.set_page("encryption", {0x01});
    st.encryption.boot_password_status = 0x2;
}

// Array 0 of TwoDriveArray() on solid-state drives.
FirmwareState SSDArray() {
    // Drives 0 to 4 get the solid-state flags; drive 5 does not. Drive 4 is included so the "new
    // SSD array" row can build an array from it.
    FirmwareState st = TwoDriveArray();
    for (VK_WORD pd : {0, 1, 2, 3, 4}) {
        st.find_drive(pd)->extra_device_flags = 0x20;
        st.find_drive(pd)->rpm = 1;
    }
    return st;
}

TEST_F(StagedArrayHost, IOBypassReasonRows) {
    using Staged = std::function<void(StagedArrayHost&)>;
    // Builds a live edit setting the unit status of logical drive 1. The row names give each
    // number's meaning for these checks.
    auto unit = [](std::uint8_t status) {
        return [status](FirmwareState& st) { st.find_configured_drive(1)->unit_status = status; };
    };
    // array and toggle are passed to both the can-set check and the set call; reason is what the
    // check must return.
    struct Row {
        const char* name;
        Live live;
        Staged staged;
        VK_WORD array;
        VK_BOOL toggle;
        VK_BYTE reason;
    };
    // Bad array numbers answer InvalidArray even when turning off, and an unchanged setting
    // answers AlreadySet. The SSD check only blocks turning on, so "not SSD, turning off" is
    // allowed. A degraded logical drive does not block.
    const Row rows[] = {
        {"allowed", {}, {}, 0, kTrue, kCanSetEditableArrayIOBypassOK},
        {"no configuration",
         {},
         [](StagedArrayHost& h) { VK_DestroyEditableConfiguration(h.cda()); },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassNoEditableConfigCreated},
        {"empty slot", {}, {}, 9, kTrue, kCanSetEditableArrayIOBypassInvalidArray},
        {"number 64", {}, {}, 64, kTrue, kCanSetEditableArrayIOBypassInvalidArray},
        {"number 0xFFFF", {}, {}, 0xFFFF, kFalse, kCanSetEditableArrayIOBypassInvalidArray},
        {"controller locked", Locked, {}, 0, kTrue, kCanSetEditableArrayIOBypassControllerStatusNotOK},
        {"off when off", {}, {}, 0, kFalse, kCanSetEditableArrayIOBypassAlreadySet},
        {"on when on",
         {},
         [](StagedArrayHost& h) { h.array(0)->flags |= kEditableArrIOBypass; },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassAlreadySet},
        {"off when on",
         {},
         [](StagedArrayHost& h) { h.array(0)->flags |= kEditableArrIOBypass; },
         0,
         kFalse,
         kCanSetEditableArrayIOBypassOK},
        {"LU cache array",
         {},
         [](StagedArrayHost& h) { h.array(0)->flags |= kEditableArrLUCache; },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassLUCachingArray},
        {"not supported",
         [](FirmwareState& st) { st.set_page("io", {0x01}); },
         {},
         0,
         kTrue,
         kCanSetEditableArrayIOBypassNotSupported},
        {"no data drives",
         {},
         [](StagedArrayHost& h) { h.array(0)->data_drive_count = 0; },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassNoDataDrives},
        {"not SSD",
         {},
         [](StagedArrayHost& h) { h.array(0)->common_drive_type &= ~0x10u; },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassDriveTypeNotSSD},
        {"not SSD, turning off",
         {},
         [](StagedArrayHost& h) {
             // Clearing the SSD bit of the common type while the array already has bypass on makes
             // the request a pure turn-off.
             h.array(0)->common_drive_type &= ~0x10u;
             h.array(0)->flags |= kEditableArrIOBypass;
         },
         0,
         kFalse,
         kCanSetEditableArrayIOBypassOK},
        {"split mirror",
         {},
         [](StagedArrayHost& h) { h.array(0)->flags |= kEditableArrSplitMirror; },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassNotDataArray},
        {"LU cache configured",
         {},
         [](StagedArrayHost& h) { h.ld(1)->lu_cache_ld_number = 0; },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassLUCacheConfigured},
        {"failed logical drive", unit(1), {}, 0, kTrue, kCanSetEditableArrayIOBypassHasFailedLogicalDrive},
        {"transforming logical drive",
         unit(10),
         {},
         0,
         kTrue,
         kCanSetEditableArrayIOBypassHasTransformingLogicalDrive},
        {"rekeying logical drive",
         unit(22),
         {},
         0,
         kTrue,
         kCanSetEditableArrayIOBypassHasTransformingLogicalDrive},
        {"recovering logical drive",
         unit(5),
         {},
         0,
         kTrue,
         kCanSetEditableArrayIOBypassHasRecoveringLogicalDrive},
        {"initializing logical drive",
         unit(18),
         {},
         0,
         kTrue,
         kCanSetEditableArrayIOBypassHasInitializingLogicalDrive},
        {"degraded logical drive", unit(3), {}, 0, kTrue, kCanSetEditableArrayIOBypassOK},
        // Whether a live logical drive of the array failed is not known.
        {"array model lost after staging",
         {},
         [](StagedArrayHost& h) { h.LoseArrayModel(1); },
         0,
         kTrue,
         kCanSetEditableArrayIOBypassHasFailedLogicalDrive},
        {"new SSD array",
         {},
         [](StagedArrayHost& h) {
             // Drive 4 is a solid-state drive in SSDArray, and the new array copies array 0's
             // common type, so slot 1 passes the SSD check with no live logical drives to block
             // it.
             PEDITABLE_ARRAY a = h.StageNewArray({4}, 512);
             a->common_drive_type = h.array(0)->common_drive_type;
         },
         1,
         kTrue,
         kCanSetEditableArrayIOBypassOK},
    };
    // Each row restarts from SSDArray, because a successful set changes the staged records that
    // the next row would otherwise inherit.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartRow(SSDArray(), row.live, row.staged));
        EXPECT_EQ(VK_CanSetEditableArrayIOBypass(cda(), row.array, row.toggle), row.reason);
        const bool allowed = row.reason == kCanSetEditableArrayIOBypassOK;
        // The set call gives kSetEditableArrayIOBypassOK exactly when the check allows it, and
        // kSetEditableArrayIOBypassFailedUnknown for every refusal, whatever its reason.
        EXPECT_EQ(VK_SetEditableArrayIOBypass(cda(), row.array, row.toggle),
                  allowed ? kSetEditableArrayIOBypassOK : kSetEditableArrayIOBypassFailedUnknown);
        StopController();
    }
}

// Turning bypass on must mark the array, every logical drive on it and the configuration's cache
// flag, and turning it off must clear the accelerator again.
TEST_F(StagedArrayHost, IOBypassSetMarksEveryLogicalDriveAndTheCacheConfiguration) {
    ASSERT_NO_FATAL_FAILURE(Start(SSDArray()));
    ASSERT_TRUE(_VK_IsSSDArray(cda(), array(0)));
    // The cache flag starts clear, so its being set below comes from this call.
    ASSERT_EQ(config()->flags & kEditableConfigCacheConfig, 0u);
    ASSERT_EQ(VK_SetEditableArrayIOBypass(cda(), 0, kTrue), kSetEditableArrayIOBypassOK);
    for (VK_WORD n : {0, 1}) {
        // Each logical drive gets the bypass accelerator and the changed flag, so later processing
        // sees the accelerator change per drive.
        EXPECT_EQ(ld(n)->logical_drive_accelerator, kLogicalDriveAcceleratorIOBypass);
        EXPECT_TRUE(ld(n)->flags & kEditableLDAcceleratorChanged);
    }
    EXPECT_TRUE(array(0)->flags & kEditableArrIOBypass);
    // The public flags read from VK_GetEditableArrayFlags follow the internal array flag.
    EXPECT_TRUE(VK_GetEditableArrayFlags(cda(), 0) & kEditableArrayFlagIOBypass);
    EXPECT_TRUE(config()->flags & kEditableConfigCacheConfig);

    // Turning off sets each logical drive's accelerator back to none and clears the array flag.
    ASSERT_EQ(VK_SetEditableArrayIOBypass(cda(), 0, kFalse), kSetEditableArrayIOBypassOK);
    for (VK_WORD n : {0, 1}) {
        EXPECT_EQ(ld(n)->logical_drive_accelerator, kLogicalDriveAcceleratorNone);
    }
    EXPECT_FALSE(array(0)->flags & kEditableArrIOBypass);
    // A hard-disk array is no SSD array.
    StopController();
    // TwoDriveArray lacks the solid-state flags, so the same array is not an SSD array.
    ASSERT_NO_FATAL_FAILURE(Start(TwoDriveArray()));
    EXPECT_FALSE(_VK_IsSSDArray(cda(), array(0)));
    // A null array pointer answers false.
    EXPECT_FALSE(_VK_IsSSDArray(cda(), nullptr));
}

} // namespace

} // namespace telmar_staged_array_host_test
