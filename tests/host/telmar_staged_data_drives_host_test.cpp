// Adding data drives to staged arrays against a simulated controller: the drives that may join,
// the reasons they are refused, and the geometry the array and its logical drives take. Nothing here
// writes to the controller.
#include <functional>
#include <vector>

#include "ptelm_properties.h"
#include "staged_config_fixture.h"
#include "telm_config_geometry.h"
#include "telm_config_transformation.h"

namespace telmar_staged_data_drives_host_test {

namespace {

using namespace staged_host;

// Array 0: RAID 1 logical drive 0 on drives 0-1. Array 1: RAID 1 logical drive 1 on drives 2-3.
// Drives 8-11 unassigned, each larger than the one before; drive 11 has 4096-byte blocks. The
// controller migrates RAID levels and allows 16 MiB full stripes.
FirmwareState TwoMirrors() {
    FirmwareState st;
    ReportSEDs(st);
    // Sixteen is enough for the RAID 5 growth of mirror 0 to pass; the "RAID 5 stripe unsafe" row
    // sets it to 0 to get the full-stripe refusal instead.
    st.identify.max_safe_full_stripe_mb = 16;
    // Drives 4-7 are left out, so the rows that build a RAID 50 add them, with 12 and 13,
    // themselves; find_drive looks drives up by number, not by position in this list.
    AddRisingDrives(st, {0, 1, 2, 3, 8, 9, 10, 11});
    // Drive 11 is the only drive with a different block size, so it alone draws the block-size
    // refusal and it is missing from each addable listing below.
    st.find_drive(11)->block_size = 4096;
    // Both mirrors are 2^20 = 1048576 blocks. Logical drive 0 is the one the growth test reshapes,
    // and array 0 is the target of most reason rows.
    st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    st.add_configured_drive(1, {2, 3}, 1u << 20).fault_tolerance = 2;
    return st;
}

using StagedDataDrivesHost = StagedConfigHost;

// A freshly created array has no drives, so whatever is added first fixes its block size, drive
// type, alignment and common size.
TEST_F(StagedDataDrivesHost, TheFirstDrivesOfANewArraySetItsGeometry) {
    ASSERT_NO_FATAL_FAILURE(Start(TwoMirrors()));
    const VK_WORD a = VK_CreateEditableArray(cda());
    // Slots 0 and 1 hold the two mirrors, so the new array takes slot 2.
    ASSERT_EQ(a, 2);
    // The list is given highest first, and the array keeps that order rather than sorting it.
    ASSERT_EQ(CanAddData(a, {9, 8}), kCanAddEditableArrayDataDrivesOK);
    ASSERT_EQ(AddData(a, {9, 8}), kAddEditableArrayDataDrivesOK);
    EXPECT_EQ(DataDrives(a), (std::vector<VK_WORD>{9, 8}));
    EXPECT_EQ(array(a)->common_block_size, 512);
    // The drive type is taken from drive 9, the first drive in the list.
    EXPECT_EQ(array(a)->common_drive_type, VK_GetPhysicalDriveBasicInfo(cda(), 9));
    // The alignment must suit both drives at once, hence the least common multiple of their two
    // alignments.
    EXPECT_EQ(array(a)->alignment_size_blocks, VK_lcm(_VK_GetPhysicalDriveAlignmentSizeBlocks(cda(), 9),
                                                      _VK_GetPhysicalDriveAlignmentSizeBlocks(cda(), 8)));
    // The smaller of the two, drive 8.
    EXPECT_EQ(array(a)->common_drive_size_blocks,
              _VK_CDA(cda())->pd_record_list[8].pd_config_information.usable_size_blocks);
    // Joining the array turns each unassigned drive into a data drive in the staged drive list.
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageData);
    EXPECT_EQ(Usage(9), kPhysicalDriveUsageData);
    // A 4096-byte drive does not join a 512-byte array.
    EXPECT_EQ(CanAddData(a, {11}), kCanAddEditableArrayDataDrivesIncompatibleBlockSize);
    // Every step above works on the staged configuration only, so the simulated controller must
    // see no write.
    EXPECT_FALSE(AnyWrite());
}

// Mirror 0 has two drives: adding two makes four and RAID 10, adding one makes three and RAID 5.
// In both rows the expected per-drive footprint is computed with 2 as the helper's drive count.
TEST_F(StagedDataDrivesHost, MirrorsGrowIntoRAID10OrRAID5) {
    // level is the RAID level logical drive 0 must end at; usable is the drive count handed to the
    // usage-blocks helper to predict its per-drive footprint.
    struct Row {
        std::vector<VK_WORD> added;
        VK_BYTE level;
        VK_WORD usable;
    } const rows[] = {
        {{8, 9}, kRAID10, 2},
        {{8}, kRAID5, 2},
    };
    for (const Row& row : rows) {
        // The rows differ only in how many drives they add, so that count names a failing row.
        SCOPED_TRACE(row.added.size());
        // Each row starts from a fresh controller and stops it at the end, so the first row's
        // changes cannot leak into the second.
        ASSERT_NO_FATAL_FAILURE(Start(TwoMirrors()));
        // Read before the add, since the add rewrites the logical drive's geometry.
        const VK_QWORD size = ld(0)->drive_size_blocks;
        ASSERT_EQ(CanAddData(0, row.added), kCanAddEditableArrayDataDrivesOK);
        // The check alone changes nothing.
        EXPECT_EQ(ld(0)->RAID_level, kRAID1);
        ASSERT_EQ(AddData(0, row.added), kAddEditableArrayDataDrivesOK);
        EXPECT_EQ(ld(0)->RAID_level, row.level);
        // The logical drive still starts at block 0 of each drive.
        EXPECT_EQ(ld(0)->physical_drive_offset_block, 0u);
        EXPECT_EQ(ld(0)->physical_drive_blocks_per_drive,
                  __VK_GetLogicalDriveUsageBlocks(size, ld(0)->strip_size_blocks, row.usable));
        // Both flags record the change for a later commit: drives added and a new geometry.
        EXPECT_TRUE(ld(0)->flags & kEditableLDDrivesAdded);
        EXPECT_TRUE(ld(0)->flags & kEditableLDGeometryChange);
        // Logical drive 1 lives on array 1 and must be left alone when array 0 grows.
        EXPECT_EQ(ld(1)->RAID_level, kRAID1);
        // Only logical drive 0 changes, so exactly one transformation waits in the queue.
        EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()), 1);
        StopController();
    }
}

// Each row checks one reason CanAddData gives, then confirms AddData agrees and that a refused add
// leaves the array as it was.
TEST_F(StagedDataDrivesHost, AddReasonRows) {
    // live edits the firmware state the controller starts from; staged edits the host's staged
    // configuration once it runs; array is the target slot and reason the expected answer.
    struct Row {
        const char* name;
        Live live;
        Staged staged;
        VK_WORD array;
        std::vector<VK_WORD> list;
        VK_BYTE reason;
    };
    // A new array in slot 2, for the rows that need one.
    const Staged fresh = [](StagedDataDrivesHost& h) { VK_CreateEditableArray(h.cda()); };
    // Each row starts afresh; pairs of rows that differ by one setting isolate a single check or
    // show which of two checks answers first.
    const Row rows[] = {
        {"allowed", {}, {}, 0, {8, 9}, kCanAddEditableArrayDataDrivesOK},
        {"no array in the slot", {}, {}, 5, {8}, kCanAddEditableArrayDataDrivesInvalidArray},
        {"empty list", {}, {}, 0, {}, kCanAddEditableArrayDataDrivesInvalidDriveList},
        {"a drive twice", {}, {}, 0, {8, 9, 8}, kCanAddEditableArrayDataDrivesDuplicateDrivesInList},
        {"controller locked, a drive twice: the list answers first",
         Locked,
         {},
         0,
         {8, 9, 8},
         kCanAddEditableArrayDataDrivesDuplicateDrivesInList},
        {"drive 384", {}, {}, 0, {384}, kCanAddEditableArrayDataDrivesInvalidDrive},
        {"4096-byte drive", {}, {}, 0, {11}, kCanAddEditableArrayDataDrivesIncompatibleBlockSize},
        {"the other side of the boot connector",
         [](FirmwareState& st) { st.find_drive(8)->misc_drive_flags = 0x8000; },
         {},
         0,
         {8},
         kCanAddEditableArrayDataDrivesIncompatibleConnectors},
        {"too many",
         [](FirmwareState& st) { st.identify.max_drives_per_logical_drive = 3; },
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesMaxDataDriveCountReached},
        {"no SSD into an LU cache array",
         {},
         [&](StagedDataDrivesHost& h) {
             // Array 2 is the new empty array; marking it an LU cache array makes drive 8 the
             // wrong type for it.
             fresh(h);
             h.array(2)->flags |= kEditableArrLUCache;
         },
         2,
         {8},
         kCanAddEditableArrayDataDrivesIncompatibleDriveType},
        {"a drive predicted to fail, spares activated on prediction",
         PredictedToFail(8),
         [](StagedDataDrivesHost& h) {
             // With spares activated on prediction, a drive predicted to fail is refused; the next
             // row leaves the mode alone and the same drive is accepted.
             h.config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
         },
         0,
         {9, 8},
         kCanAddEditableArrayDataDrivesDriveIsPredictiveFailure},
        {"a drive predicted to fail, spares activated on failure",
         PredictedToFail(8),
         {},
         0,
         {9, 8},
         kCanAddEditableArrayDataDrivesOK},
        {"another array's data drive", {}, {}, 0, {2}, kCanAddEditableArrayDataDrivesDriveIsNotUnassigned},
        {"every drive examined, the first answer kept",
         {},
         {},
         0,
         {2, 384},
         kCanAddEditableArrayDataDrivesDriveIsNotUnassigned},
        {"every drive examined, the first answer kept (other order)",
         {},
         {},
         0,
         {384, 2},
         kCanAddEditableArrayDataDrivesInvalidDrive},
        {"OPAL beside a plain drive under SED encryption",
         [](FirmwareState& st) { st.find_drive(9)->feature_flags = 0x1 | 0x2000; },
         [&](StagedDataDrivesHost& h) {
             // Only drive 9 gets these feature flags, so drives 8 and 9 differ, and the new array
             // refuses them together once the encryption status is set.
             fresh(h);
             h.config()->controller_sed_encryption_status = 0x20;
         },
         2,
         {8, 9},
         kCanAddEditableArrayDataDrivesIncompatibleSEDType},
        {"SED array awaiting the adapter password",
         [](FirmwareState& st) {
             // Both drives get identical flags, so their SED types match and the refusal has to
             // come from the encryption status set below.
             st.find_drive(8)->feature_flags = st.find_drive(9)->feature_flags = 0x1 | 0x2000;
         },
         [&](StagedDataDrivesHost& h) {
             fresh(h);
             // Only the bit added beside 0x20 differs from the next row, and it alone picks which
             // of the two waiting reasons is given.
             h.config()->controller_sed_encryption_status = 0x20 | 0x40;
         },
         2,
         {8, 9},
         kCanAddEditableArrayDataDrivesWaitingOnAdapterPassword},
        {"SED array awaiting the master key",
         [](FirmwareState& st) {
             st.find_drive(8)->feature_flags = st.find_drive(9)->feature_flags = 0x1 | 0x2000;
         },
         [&](StagedDataDrivesHost& h) {
             fresh(h);
             h.config()->controller_sed_encryption_status = 0x20 | 0x100;
         },
         2,
         {8, 9},
         kCanAddEditableArrayDataDrivesWaitingOnMasterKey},
        {"one drive cannot join two parity groups alike",
         [](FirmwareState& st) {
             // Array 2 here is a six-drive logical drive of two parity groups, not the fresh
             // array: with three drives per group, one added drive leaves the groups unequal,
             // while two give each group four.
             AddRisingDrives(st, {4, 5, 6, 7, 12, 13});
             FwLogicalDrive& r50 = st.add_configured_drive(2, {4, 5, 6, 7, 12, 13}, 1u << 20);
             r50.fault_tolerance = 3;
             r50.parity_groups = 2;
         },
         {},
         2,
         {8},
         kCanAddEditableArrayDataDrivesInvalidDriveCount},
        {"two drives join a RAID 50 of two groups, one to each",
         [](FirmwareState& st) {
             // The same RAID 50 as the previous row; only the drive list differs.
             AddRisingDrives(st, {4, 5, 6, 7, 12, 13});
             FwLogicalDrive& r50 = st.add_configured_drive(2, {4, 5, 6, 7, 12, 13}, 1u << 20);
             r50.fault_tolerance = 3;
             r50.parity_groups = 2;
         },
         {},
         2,
         {8, 9},
         kCanAddEditableArrayDataDrivesOK},
        {"unlocked logical drive",
         {},
         [](StagedDataDrivesHost& h) { h.ld(0)->flags &= ~kEditableLDLocked; },
         0,
         {8},
         kCanAddEditableArrayDataDrivesArrayContainsUnsavedLogicalDrives},
        {"a logical drive staged to move to another array",
         {},
         [](StagedDataDrivesHost& h) { h.ld(0)->flags |= kEditableLDArrayMove; },
         0,
         {8},
         kCanAddEditableArrayDataDrivesArrayStatusNotOK},
        {"no RAID migration",
         [](FirmwareState& st) { st.expansion.support_flags = 0x2B; },
         {},
         0,
         {8},
         kCanAddEditableArrayDataDrivesNotSupported},
        {"no expansion",
         [](FirmwareState& st) { st.expansion.support_flags = 0x2E; },
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesNotSupported},
        {"LU caching staged on another array",
         {},
         [](StagedDataDrivesHost& h) { h.StageLUCaching(); },
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesLUCachingEnabled},
        {"LU caching staged, no expansion: the cache answers first",
         [](FirmwareState& st) { st.expansion.support_flags = 0x2E; },
         [](StagedDataDrivesHost& h) { h.StageLUCaching(); },
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesLUCachingEnabled},
        {"controller queue full",
         [](FirmwareState& st) { st.expansion.queued = 64; },
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesMaxTransformationsReached},
        {"controller not OK",
         {},
         [](StagedDataDrivesHost& h) { h.ControllerNotOK(); },
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesControllerStatusNotOK},
        {"controller locked", Locked, {}, 0, {8, 9}, kCanAddEditableArrayDataDrivesControllerStatusNotOK},
        {"cache disabled, no powerless transformations",
         CacheDisabledOnBackupPower,
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesControllerCacheStatusNotOK},
        {"cache disabled, powerless transformations",
         [](FirmwareState& st) {
             CacheDisabledOnBackupPower(st);
             st.expansion.support_flags = 0x2F;
         },
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesOK},
        {"RAID 5 stripe unsafe",
         [](FirmwareState& st) { st.identify.max_safe_full_stripe_mb = 0; },
         {},
         0,
         {8},
         kCanAddEditableArrayDataDrivesFullStripeSizeOverflow},
        {"transformation memory too small",
         [](FirmwareState& st) { st.expansion.memory_kib = 1; },
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesExceedsTransformationMemory},
        {"data not preservable without backup power",
         [](FirmwareState& st) { st.expansion.support_flags = 0x0F; },
         {},
         0,
         {8, 9},
         kCanAddEditableArrayDataDrivesDataPreservationNotAvailable},
        {"split-mirror array",
         {},
         [](StagedDataDrivesHost& h) { h.array(0)->flags |= kEditableArrSplitMirror; },
         0,
         {8},
         kCanAddEditableArrayDataDrivesNotDataArray},
        {"LU cache array that is not new",
         {},
         [](StagedDataDrivesHost& h) { h.array(0)->flags |= kEditableArrLUCache; },
         0,
         {8},
         kCanAddEditableArrayDataDrivesIncompatibleDriveType},
        {"an unsaved logical drive beside the existing one",
         {},
         [](StagedDataDrivesHost& h) { h.array(0)->flags |= kEditableArrHasNewLD; },
         0,
         {8},
         kCanAddEditableArrayDataDrivesHasUnsavedLogicalDrives},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // StartRow builds a new controller from the mirrors with this row's live and staged edits.
        ASSERT_NO_FATAL_FAILURE(StartRow(TwoMirrors(), row.live, row.staged));
        // The count is read only for a slot below 64 that holds an array, which skips the row
        // aimed at the empty slot 5.
        const VK_WORD before =
            row.array < 64 && array(row.array) != nullptr ? array(row.array)->data_drive_count : 0;
        EXPECT_EQ(CanAddData(row.array, row.list), row.reason);
        const bool allowed = row.reason == kCanAddEditableArrayDataDrivesOK;
        // AddData runs even where the check refuses, to show that it refuses too, with
        // FailedUnknown.
        EXPECT_EQ(AddData(row.array, row.list),
                  allowed ? kAddEditableArrayDataDrivesOK : kAddEditableArrayDataDrivesFailedUnknown);
        // A refused add must leave the data drive count as it was.
        if (!allowed && row.array < 64 && array(row.array) != nullptr) {
            EXPECT_EQ(array(row.array)->data_drive_count, before);
        }
        EXPECT_FALSE(AnyWrite());
        // Stopping here lets the next row start from scratch.
        StopController();
    }
}

// Lists, for one array, the drives that may still join it, while the SED settings change between
// listings.
TEST_F(StagedDataDrivesHost, AddableDrivesOfANewArray) {
    FirmwareState st = TwoMirrors();
    st.find_drive(10)->feature_flags = 0x1 | 0x2000 | 0x20; // a locked OPAL drive
    st.add_drive(12, 2).block_size = 520;                   // not configurable here
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    const VK_WORD a = VK_CreateEditableArray(cda());
    // The enumerator is seeded with 0xFFFF, fed back its previous answer on each call, and returns
    // 0xFFFF when no drive is left.
    auto addable = [&](VK_WORD n) {
        std::vector<VK_WORD> out;
        for (VK_WORD pd = VK_EnumerateEditableArrayAddablePhysicalDrives(cda(), n, 0xFFFF); pd != 0xFFFF;
             pd = VK_EnumerateEditableArrayAddablePhysicalDrives(cda(), n, pd)) {
            out.push_back(pd);
        }
        return out;
    };
    // Without SED encryption the locked drive passes; 4096-byte drive 11 is not configurable here.
    EXPECT_EQ(addable(a), (std::vector<VK_WORD>{8, 9, 10}));
    // With the encryption status set, the array's own SED type decides: type 2 admits none of the
    // drives, type 1 admits 8 and 9 but no longer the locked drive 10.
    config()->controller_sed_encryption_status = 0x20;
    array(a)->common_sed_type = 2;
    EXPECT_EQ(addable(a), std::vector<VK_WORD>{});
    array(a)->common_sed_type = 1;
    EXPECT_EQ(addable(a), (std::vector<VK_WORD>{8, 9}));
    // Array 0 takes only drives that match it.
    config()->controller_sed_encryption_status = 0;
    // Drives 0-3 already belong to the two mirrors, so only unassigned drives remain, less 11 and
    // 12.
    EXPECT_EQ(addable(0), (std::vector<VK_WORD>{8, 9, 10}));
    // A slot with no array gives an empty listing, not an error value.
    EXPECT_EQ(addable(9), std::vector<VK_WORD>{});
}

} // namespace

} // namespace telmar_staged_data_drives_host_test
