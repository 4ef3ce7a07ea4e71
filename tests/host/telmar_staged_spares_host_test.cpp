// Staged spares of an array and the deletion of a staged array, against a simulated controller.
// Nothing here writes to the controller: the commit carries these out.
#include <functional>
#include <vector>

#include "ptelm_properties.h"
#include "staged_config_fixture.h"
#include "telm_config_array.h"
#include "telm_config_transformation.h"

namespace telmar_staged_spares_host_test {

namespace {

using namespace staged_host;

// Array 0: RAID 1 logical drive 0 on drives 0-1 with auto-replace spare 6. Array 1: RAID 1 logical
// drive 1 on drives 2-3 with dedicated spare 7. Array 2: RAID 0 logical drive 2 on drives 4-5.
// Drives 8-10 unassigned, 10 smaller than the rest.
FirmwareState ThreeArrays() {
    FirmwareState st;
    ReportSEDs(st);
    // Drives 0 to 10 of the scenario come from this call, and every drive the tests name below 11
    // is one of them.
    AddRisingDrives(st, 11);
    // Drive 10 is sized apart from the others at 1<<20 blocks plus kReserved. The spare rows
    // expect that to be too small for array 1, while the swap rows shrink it further, to 1<<19
    // plus kReserved, before it counts as too small to replace a data drive.
    st.find_drive(10)->total_blocks = (1u << 20) + kReserved;
    FwLogicalDrive& a = st.add_configured_drive(0, {0, 1}, 1u << 20);
    // Fault tolerance 2 is set on logical drives 0 and 1 only, which the scenario above calls RAID
    // 1. Logical drive 2 keeps the default, and the spare rows expect its array to refuse
    // dedicated spares as holding only RAID 0 drives.
    a.fault_tolerance = 2;
    // Drive 6 becomes array 0's one spare. Together with the flag below, array 0 reports
    // auto-replace as its spare type, so a type-0 request on it takes that type.
    a.spares = {6};
    a.more_unit_flags = 0x01; // auto-replace spares
    FwLogicalDrive& b = st.add_configured_drive(1, {2, 3}, 1u << 20);
    b.fault_tolerance = 2;
    // Array 1 starts with drive 7 as its one spare and without the auto-replace flag, so it
    // reports dedicated; most spare and swap rows aim at this array.
    b.spares = {7};
    // Array 2 gets no spares and none of the fault tolerance set above, so it has no spare type
    // for a type-0 request to inherit.
    st.add_configured_drive(2, {4, 5}, 1u << 20);
    return st;
}

// Array 1 as an LU cache pair: data drive 1 cached, write-through, by drive 3 on drive 9.
void CachedArray1(FirmwareState& st) {
    // The cache logical drive 3 goes onto drive 9, and the start places it in staged array 3,
    // behind the three data arrays; the delete rows and the cache deletion test address it there.
    FwLogicalDrive& cache = AddLUCache(st, 1, 3, {9}, 1u << 18);
    cache.lu_cache_bits = 0x01;
    // Write policy 2 is the write-through case the comment above names; the delete rows swap in 3
    // to get a write-back cache that blocks deletion.
    cache.lu_cache_write_policy = 2;
}

// Drive feature flags: an OPAL self-encrypting drive, and one that is locked.
constexpr std::uint32_t kOPAL = 0x1 | 0x2000, kLockedSED = 0x20;

// Array 1's data drives and spare, and unassigned drive 8, are OPAL drives.
void OPALArray1(FirmwareState& st) {
    // Drive 8 is made OPAL alongside array 1's drives 2 and 3 and spare 7, so array 1 and a
    // candidate spare 8 agree on SED type and the rows that use this turn on the controller's SED
    // status.
    for (const std::uint16_t pd : {2, 3, 7, 8}) {
        st.find_drive(pd)->feature_flags = kOPAL;
    }
}

// The RAID feature page without auto-replace spares offered.
void WithoutAutoReplace(FirmwareState& st) {
    // The page is replaced whole. The rows on it expect an auto-replace request on array 0 to be
    // refused as unsupported, while a dedicated spare on array 1 stays allowed.
    st.set_page("raid", {0x02, 0x0C, 0x04, 0x00, 0x0F, 0x04, 0x00, 0x00});
}

// Rows hand their staged setup in as a Staged callable taking this fixture, so the setup can reach
// array(), ld(), config() and cda(); Live callables take the FirmwareState instead.
class StagedSparesHost : public StagedConfigHost {
public:
    using Staged = std::function<void(StagedSparesHost&)>;
};

// The staged SED encryption status the controller reported: 0x20 on, 0x40 adapter password and 0x100
// master key awaited.
StagedSparesHost::Staged SEDStatus(VK_QWORD status) {
    // The status is captured by value, so each row built from this keeps its own flags; the
    // callable only overwrites the staged configuration's status field and leaves the drives
    // alone.
    return [status](StagedSparesHost& h) { h.config()->controller_sed_encryption_status = status; };
}

TEST_F(StagedSparesHost, TheScenarioStagesAsDescribed) {
    ASSERT_NO_FATAL_FAILURE(Start(ThreeArrays()));
    // The three configured logical drives start as three separate staged arrays, one slot each.
    ASSERT_EQ(config()->editable_array_count, 3);
    // Spare type is read per array: array 0's auto-replace unit flag yields auto-replace, and
    // array 1 without it yields dedicated.
    EXPECT_EQ(VK_GetEditableArraySpareType(cda(), 0), kSpareDriveTypeAutoReplace);
    EXPECT_EQ(VK_GetEditableArraySpareType(cda(), 1), kSpareDriveTypeDedicated);
    EXPECT_EQ(Spares(0), std::vector<VK_WORD>{6});
    // Each staged logical drive records the array slot it sits in, here logical drive 2 in slot 2.
    EXPECT_EQ(ld(2)->editable_array_number, 2);
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageUnassigned);
}

TEST_F(StagedSparesHost, TypeZeroTakesTheArraysTypeOrIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Start(ThreeArrays()));
    // Type 0 asks for whatever type the array already has; array 0 holds an auto-replace spare, so
    // drive 8 joins as auto-replace.
    ASSERT_EQ(VK_CanAddEditableArraySpareDrive(cda(), 0, 0, 8), kCanAddEditableArraySpareDriveOK);
    ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 0, 0, 8), kAddEditableSpareDriveOK);
    // New spares are appended after the existing ones: 6 first, then 8.
    EXPECT_EQ(Spares(0), (std::vector<VK_WORD>{6, 8}));
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageAutoReplaceStandbySpare);
    // Only the logical drive on the changed array is marked, so the commit has just array 0's
    // spare list to rewrite.
    EXPECT_TRUE(ld(0)->flags & kEditableLDSparesChanged);
    EXPECT_FALSE(ld(1)->flags & kEditableLDSparesChanged);
    // Array 2 has no spares: type 0 names no type.
    EXPECT_EQ(VK_CanAddEditableArraySpareDrive(cda(), 2, 0, 9), kCanAddEditableArraySpareDriveNoSpareTypeSet);
    EXPECT_FALSE(AnyWrite());
}

// A new array takes spares only once its new logical drive is locked; until then the array reports
// the unlocked drive and refuses them.
TEST_F(StagedSparesHost, NewArrayTakesSparesOnceItsLogicalDriveIsLocked) {
    FirmwareState st = ThreeArrays();
    // Drive 11 is added on top, so the new array can take unassigned drives 8 and 9 as data and
    // still leave a free drive for a spare.
    AddRisingDrives(st, {11});
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // A new array takes the first free slot after arrays 0 to 2.
    const VK_WORD a = VK_CreateEditableArray(cda());
    ASSERT_EQ(a, 3);
    const VK_WORD drives[] = {8, 9};
    ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), a, drives, 2, kExpandTypeAuto),
              kAddEditableArrayDataDrivesOK);
    // The new logical drive likewise takes number 3, after the three configured ones.
    const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
    ASSERT_EQ(n, 3);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a), kSetEditableLogicalDriveArrayOK);
    // Setting the RAID level does not lock the drive. It stays unlocked until
    // VK_LockEditableLogicalDrive, which is what the status check below sees.
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID1, 0, kTrue),
              kSetEditableLogicalDriveRAIDLevelOK);

    EXPECT_TRUE(VK_GetEditableArrayStatusInfo(cda(), a) & kArrayStatusHasUnlockedLogicalDrive);
    // The refusal names the array status, not the drive: drive 11 itself is unassigned and fit, as
    // the same request after locking shows.
    EXPECT_EQ(VK_CanAddEditableArraySpareDrive(cda(), a, kSpareDriveTypeDedicated, 11),
              kCanAddEditableArraySpareDriveArrayStatusNotOK);
    // The add call reports only a generic failure; the reason comes from the can-add call alone,
    // and the drive's usage stays untouched.
    EXPECT_EQ(VK_AddEditableArraySpareDrive(cda(), a, kSpareDriveTypeDedicated, 11),
              kAddEditableSpareDriveFailedUnknown);
    EXPECT_EQ(Usage(11), kPhysicalDriveUsageUnassigned);

    // Locking is what clears the unlocked-drive status bit; nothing else changes between the
    // refused and the accepted request.
    ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
    EXPECT_FALSE(VK_GetEditableArrayStatusInfo(cda(), a) & kArrayStatusHasUnlockedLogicalDrive);
    EXPECT_EQ(VK_CanAddEditableArraySpareDrive(cda(), a, kSpareDriveTypeDedicated, 11),
              kCanAddEditableArraySpareDriveOK);
    ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), a, kSpareDriveTypeDedicated, 11),
              kAddEditableSpareDriveOK);
    EXPECT_EQ(Spares(a), std::vector<VK_WORD>{11});
    // A dedicated spare is recorded as a shareable standby spare, the same usage that lets another
    // array take it as well.
    EXPECT_EQ(Usage(11), kPhysicalDriveUsageShareableStandbySpare);
    EXPECT_FALSE(AnyWrite());
}

TEST_F(StagedSparesHost, AddReasonRows) {
    // Each row names its case and carries a Live edit of the firmware state and a Staged edit of
    // the staged configuration, either of which may be empty. It also gives the add request's
    // array, spare type and drive, and the reason the can-add call must return.
    struct Row {
        const char* name;
        Live live;
        Staged staged;
        VK_WORD array;
        VK_BYTE type;
        VK_WORD pd;
        VK_BYTE reason;
    };
    // Where a row sets up two faults, the expected reason shows which check comes first: with the
    // controller locked and spare 7 failed, the failed spare is reported. Raising the controller's
    // limit to 200 still refuses a list of 128 staged spares, so the spare count has a bound of
    // its own below that limit. Array 2's RAID 0 drive refuses a dedicated spare, yet the same
    // drive moved beside array 0 refuses only the auto-replace type.
    const Row rows[] = {
        {"dedicated to array 1", {}, {}, 1, kSpareDriveTypeDedicated, 8, kCanAddEditableArraySpareDriveOK},
        {"no array in the slot",
         {},
         {},
         9,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveArrayHasNoDataDrives},
        {"controller locked",
         Locked,
         {},
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveControllerStatusNotOK},
        {"failed spare over a locked controller",
         [](FirmwareState& st) {
             // Locked applies first, so the failed spare must outrank the locked controller for
             // this row's reason to come out.
             Locked(st);
             // Clearing every device flag of spare 7 is what this row relies on to make array 1
             // report a failed spare.
             st.find_drive(7)->device_flags = 0x00;
         },
         {},
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveArrayHasFailedSpareDrive},
        {"spare list at the controller's limit",
         [](FirmwareState& st) { st.identify.max_drives_per_logical_drive = 1; },
         {},
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveMaxSpareDriveCountReached},
        {"spare list full", [](FirmwareState& st) { st.identify.max_drives_per_logical_drive = 200; },
         [](StagedSparesHost& h) { h.array(1)->spare_drive_count = 128; }, 1, kSpareDriveTypeDedicated, 8,
         kCanAddEditableArraySpareDriveMaxSpareDriveCountReached},
        {"LU cache array",
         {},
         [](StagedSparesHost& h) { h.array(1)->flags |= kEditableArrLUCache; },
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveNotDataArray},
        {"type 3", {}, {}, 1, 3, 8, kCanAddEditableArraySpareDriveInvalidSpareType},
        {"auto-replace into dedicated",
         {},
         {},
         1,
         kSpareDriveTypeAutoReplace,
         8,
         kCanAddEditableArraySpareDriveCannotChangeSpareType},
        {"not configurable",
         [](FirmwareState& st) { st.find_drive(8)->block_size = 520; },
         {},
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveDriveIsNotConfigurable},
        {"auto-replace of a drive in use",
         {},
         {},
         0,
         kSpareDriveTypeAutoReplace,
         7,
         kCanAddEditableArraySpareDriveDriveIsNotUnassigned},
        {"dedicated of a data drive",
         {},
         {},
         1,
         kSpareDriveTypeDedicated,
         4,
         kCanAddEditableArraySpareDriveDriveIsNotUnassignedOrShareableStandby},
        {"only RAID 0 drives",
         {},
         {},
         2,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveInvalidSAM},
        {"auto-replace beside a RAID 0 drive",
         {},
         [](StagedSparesHost& h) {
             // Logical drive 2 is moved into array 0 by hand. Its array number, its offset and
             // array 0's list of logical drives must all agree for the array to see it.
             h.ld(2)->editable_array_number = 0;
             h.ld(2)->physical_drive_offset_block = 1u << 20; // right after drive 0
             PEDITABLE_ARRAY a = h.array(0);
             // Appends logical drive 2 and bumps the count, so array 0 now holds a RAID 1 and a
             // RAID 0 logical drive, and the auto-replace check meets the RAID 0 one.
             a->logical_drives[a->logical_drive_count++] = 2;
         },
         0,
         kSpareDriveTypeAutoReplace,
         8,
         kCanAddEditableArraySpareDriveInvalidSpareTypeForRAID0},
        {"another block size",
         {},
         [](StagedSparesHost& h) { h.array(1)->common_block_size = 4096; },
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveIncompatibleBlockSize},
        {"the other side of the boot connector",
         [](FirmwareState& st) { st.find_drive(8)->misc_drive_flags = 0x8000; },
         {},
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveIncompatibleConnectors},
        {"auto-replace on a controller without it",
         WithoutAutoReplace,
         {},
         0,
         kSpareDriveTypeAutoReplace,
         8,
         kCanAddEditableArraySpareDriveAutoReplaceSpareNotSupported},
        {"dedicated on a controller without auto-replace",
         WithoutAutoReplace,
         {},
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveOK},
        {"a drive predicted to fail, spares activated on prediction", PredictedToFail(8),
         [](StagedSparesHost& h) {
             // Predictive activation is set on the staged configuration only; under it, a drive
             // predicted to fail may not become a spare.
             h.config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
         },
         1, kSpareDriveTypeDedicated, 8, kCanAddEditableArraySpareDriveIsPredictiveFailure},
        {"OPAL spare for plain drives under SED encryption",
         [](FirmwareState& st) { st.find_drive(8)->feature_flags = kOPAL; }, SEDStatus(0x20), 1,
         kSpareDriveTypeDedicated, 8, kCanAddEditableArraySpareDriveIncompatibleSEDType},
        {"locked OPAL spare for OPAL drives under SED encryption",
         [](FirmwareState& st) {
             // OPALArray1 already makes drive 8 OPAL like array 1's drives. Adding the locked flag
             // leaves only its lock state differing, so the reason is the SED status rather than
             // the SED type.
             OPALArray1(st);
             st.find_drive(8)->feature_flags = kOPAL | kLockedSED;
         },
         SEDStatus(0x20), 1, kSpareDriveTypeDedicated, 8, kCanAddEditableArraySpareDriveInvalidSEDStatus},
        {"SED array awaiting the adapter password", OPALArray1, SEDStatus(0x20 | 0x40 | 0x100), 1,
         kSpareDriveTypeDedicated, 8, kCanAddEditableArraySpareDriveWaitingOnAdapterPassword},
        {"SED array awaiting the master key", OPALArray1, SEDStatus(0x20 | 0x100), 1,
         kSpareDriveTypeDedicated, 8, kCanAddEditableArraySpareDriveWaitingOnMasterKey},
        {"SED array awaiting nothing", OPALArray1, SEDStatus(0x20), 1, kSpareDriveTypeDedicated, 8,
         kCanAddEditableArraySpareDriveOK},
        {"plain array awaiting the adapter password",
         {},
         SEDStatus(0x20 | 0x40),
         1,
         kSpareDriveTypeDedicated,
         8,
         kCanAddEditableArraySpareDriveOK},
        {"too small", {}, {}, 1, kSpareDriveTypeDedicated, 10, kCanAddEditableArraySpareDriveTooSmall},
        {"already its spare",
         {},
         {},
         1,
         kSpareDriveTypeDedicated,
         7,
         kCanAddEditableArraySpareDriveDriveAlreadyUsedAsSpare},
    };
    // Every row starts from a fresh ThreeArrays controller and stops it at the end, so no row's
    // edits reach the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartRow(ThreeArrays(), row.live, row.staged));
        EXPECT_EQ(VK_CanAddEditableArraySpareDrive(cda(), row.array, row.type, row.pd), row.reason);
        // Only array 1's spare count is watched, even for rows aimed at other arrays; a refused
        // add on any array must leave it as it was.
        const size_t spares = array(1)->spare_drive_count;
        // The add call must agree with the can-add call: an OK reason means OK, and every refusal
        // means a generic failure.
        EXPECT_EQ(VK_AddEditableArraySpareDrive(cda(), row.array, row.type, row.pd),
                  row.reason == kCanAddEditableArraySpareDriveOK ? kAddEditableSpareDriveOK
                                                                 : kAddEditableSpareDriveFailedUnknown);
        if (row.reason != kCanAddEditableArraySpareDriveOK) {
            EXPECT_EQ(array(1)->spare_drive_count, spares);
        }
        StopController();
    }
}

// A drive may be the dedicated spare of several arrays, if they agree on SED encryption.
TEST_F(StagedSparesHost, SharedDedicatedSpares) {
    ASSERT_NO_FATAL_FAILURE(Start(ThreeArrays()));
    // Drive 8 becomes array 1's dedicated spare first, so the requests on array 2 below are about
    // sharing an existing spare.
    ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 1, kSpareDriveTypeDedicated, 8), kAddEditableSpareDriveOK);
    // Array 2 holds a RAID 0 drive only: give it a mirror so that spares make sense.
    ld(2)->RAID_level = kRAID1;
    // Only array 2 is marked SED-encrypted, so the two arrays disagree and sharing drive 8 is
    // refused; clearing the flag below makes them agree again.
    array(2)->flags |= kEditableArrSEDEncryption;
    EXPECT_EQ(VK_CanAddEditableArraySpareDrive(cda(), 2, kSpareDriveTypeDedicated, 8),
              kCanAddEditableArraySpareDriveInvalidSEDEncryptionState);
    array(2)->flags &= ~kEditableArrSEDEncryption;
    ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 2, kSpareDriveTypeDedicated, 8), kAddEditableSpareDriveOK);
    // Drive 8 now serves arrays 1 and 2, with the same usage as in the single-array case.
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageShareableStandbySpare);

    // Leaving one array, it is still the other's spare, and so not free to become data elsewhere.
    ASSERT_EQ(VK_RemoveEditableArraySpareDrive(cda(), 1, 8), kRemoveEditableArraySpareDriveOK);
    // Array 1's list drops back to its original spare 7.
    EXPECT_EQ(Spares(1), std::vector<VK_WORD>{7});
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageShareableStandbySpare);
    ASSERT_EQ(VK_RemoveEditableArraySpareDrive(cda(), 2, 8), kRemoveEditableArraySpareDriveOK);
    // Usage returns to unassigned only once the last array holding drive 8 lets it go.
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageUnassigned);
}

TEST_F(StagedSparesHost, RemoveKeepsTheOrderOfTheOthers) {
    FirmwareState st = ThreeArrays();
    // Array 1 is given three spares so that removing the first can show the order of the other
    // two.
    st.find_configured_drive(1)->spares = {7, 8, 9};
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(Spares(1), (std::vector<VK_WORD>{7, 8, 9}));
    // Drive 6 is a spare, but of array 0, so array 1 does not find it.
    EXPECT_EQ(VK_CanRemoveEditableArraySpareDrive(cda(), 1, 6), kCanRemoveEditableArraySpareDriveNotFound);
    // An empty slot gives the same not-found reason, not an array error.
    EXPECT_EQ(VK_CanRemoveEditableArraySpareDrive(cda(), 9, 7), kCanRemoveEditableArraySpareDriveNotFound);
    ASSERT_EQ(VK_RemoveEditableArraySpareDrive(cda(), 1, 7), kRemoveEditableArraySpareDriveOK);
    EXPECT_EQ(Spares(1), (std::vector<VK_WORD>{8, 9}));
    // Drive 7 was array 1's spare alone, so it goes straight back to unassigned.
    EXPECT_EQ(Usage(7), kPhysicalDriveUsageUnassigned);
    EXPECT_TRUE(ld(1)->flags & kEditableLDSparesChanged);
    // A split-mirror array is no data array, and removing a spare from it is refused even though
    // drive 8 is in its list.
    array(1)->flags |= kEditableArrSplitMirror;
    EXPECT_EQ(VK_CanRemoveEditableArraySpareDrive(cda(), 1, 8),
              kCanRemoveEditableArraySpareDriveNotDataArray);
    VK_DestroyEditableConfiguration(cda());
    // With the staged configuration destroyed, the missing configuration is reported before
    // anything about array 1 or drive 8.
    EXPECT_EQ(VK_CanRemoveEditableArraySpareDrive(cda(), 1, 8),
              kCanRemoveEditableArraySpareDriveNoEditableConfigCreated);
}

// ---- Deleting a staged array ----

TEST_F(StagedSparesHost, DeletingTheMiddleArrayRenumbersTheLastOne) {
    ASSERT_NO_FATAL_FAILURE(Start(ThreeArrays()));
    ASSERT_EQ(VK_CanDeleteEditableArray(cda(), 1), kCanDeleteEditableArrayOK);
    ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
    // Deleting compacts the list: array 2 moves down into slot 1 and slot 2 is cleared.
    EXPECT_EQ(config()->editable_array_count, 2);
    EXPECT_EQ(config()->editable_array_list[2], nullptr);
    EXPECT_EQ(array(1)->editable_array_number, 1);
    // The moved array keeps its own data drives 4 and 5, not array 1's.
    EXPECT_EQ(std::vector<VK_WORD>(array(1)->data_drives, array(1)->data_drives + 2),
              (std::vector<VK_WORD>{4, 5}));
    // Logical drives follow their array to its new slot; logical drive 0, ahead of the deleted
    // array, keeps slot 0.
    EXPECT_EQ(ld(2)->editable_array_number, 1);
    EXPECT_EQ(ld(0)->editable_array_number, 0);
    EXPECT_EQ(ld(1), nullptr);
    EXPECT_EQ(config()->editable_ld_count, 2);
    // The deleted logical drive 1 is listed for the commit to delete on the controller.
    EXPECT_EQ(std::vector<VK_WORD>(config()->deleted_logical_drives,
                                   config()->deleted_logical_drives + config()->deleted_ld_count),
              std::vector<VK_WORD>{1});
    // Both of array 1's data drives and its dedicated spare 7 are freed.
    for (VK_WORD pd : {2, 3, 7}) {
        EXPECT_EQ(Usage(pd), kPhysicalDriveUsageUnassigned) << pd;
    }
    // After compaction, the next new array takes slot 2, the first free one.
    EXPECT_EQ(VK_CreateEditableArray(cda()), 2);
    EXPECT_FALSE(AnyWrite());
}

TEST_F(StagedSparesHost, DeleteArrayReasonRows) {
    struct Row {
        const char* name;
        Live live;
        Staged staged;
        VK_WORD array;
        VK_BYTE reason;
    };
    // Held in a named variable so the row lambdas below can call it by reference before adding
    // their own edits.
    const Live lu_cache = CachedArray1;
    const Row rows[] = {
        {"allowed", {}, {}, 1, kCanDeleteEditableArrayOK},
        {"number 64", {}, {}, 64, kCanDeleteEditableArrayInvalidArray},
        {"empty slot", {}, {}, 5, kCanDeleteEditableArrayInvalidArray},
        {"new logical drive",
         {},
         [](StagedSparesHost& h) {
             // A staged logical drive created and placed in array 1 by hand, with
             // kEditableLDArraySet marking its array as set, makes the array hold unsaved work.
             const VK_WORD n = VK_CreateEditableLogicalDrive(h.cda());
             h.ld(n)->flags |= kEditableLDArraySet;
             h.ld(n)->editable_array_number = 1;
             h.array(1)->logical_drives[h.array(1)->logical_drive_count++] = n;
         },
         1,
         kCanDeleteEditableArrayContainsUnsavedLogicalDrives},
        {"write-through LU cache", lu_cache, {}, 3, kCanDeleteEditableArrayOK},
        {"write-back LU cache",
         [&](FirmwareState& st) {
             // Builds the write-through cache pair first, then switches the cache drive 3 to
             // write-back.
             lu_cache(st);
             st.find_configured_drive(3)->lu_cache_write_policy = 3;
         },
         {},
         3,
         kCanDeleteEditableArrayContainsWriteBackLUCache},
        {"flushing LU cache",
         [&](FirmwareState& st) {
             lu_cache(st);
             // The cache state and its stats copy are set alike; the row expects that pair to read
             // as a flushing cache.
             st.find_configured_drive(3)->lu_cache_state = 0x20;
             st.find_configured_drive(3)->lu_cache_state_stats = 0x20;
         },
         {},
         3,
         kCanDeleteEditableArrayContainsFlushingLUCache},
        {"locked SED data drive over a new logical drive",
         [](FirmwareState& st) { st.find_drive(2)->feature_flags = 0x1 | 0x20; },
         [](StagedSparesHost& h) {
             // Unlike the unsaved-drive row, this new logical drive is placed without
             // kEditableLDArraySet. The reason given is then the locked SED data drive 2, whose
             // flags carry kLockedSED's bit.
             const VK_WORD n = VK_CreateEditableLogicalDrive(h.cda());
             h.ld(n)->editable_array_number = 1;
             h.array(1)->logical_drives[h.array(1)->logical_drive_count++] = n;
         },
         1, kCanDeleteEditableArrayContainsLockedSED},
        {"locked SED data drive of an SED-encrypted array",
         [](FirmwareState& st) { st.find_drive(2)->feature_flags = 0x1 | 0x20; },
         [](StagedSparesHost& h) { h.array(1)->flags |= kEditableArrSEDEncryption; }, 1,
         kCanDeleteEditableArrayOK},
    };
    // As with the spare rows, each row starts and stops its own controller. The last row shows
    // that an SED-encrypted array may be deleted despite the locked data drive that blocks the row
    // before it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartRow(ThreeArrays(), row.live, row.staged));
        // The count is taken per row, since the LU cache rows start with a fourth array; a
        // deletion must lower it by exactly one, and a refusal must keep it.
        const VK_WORD arrays = config()->editable_array_count;
        EXPECT_EQ(VK_CanDeleteEditableArray(cda(), row.array), row.reason);
        const bool allowed = row.reason == kCanDeleteEditableArrayOK;
        EXPECT_EQ(VK_DeleteEditableArray(cda(), row.array),
                  allowed ? kDeleteEditableArrayOK : kDeleteEditableArrayFailedUnknown);
        EXPECT_EQ(config()->editable_array_count, allowed ? arrays - 1 : arrays);
        StopController();
    }
}

TEST_F(StagedSparesHost, DeletingAnLUCacheArrayReleasesItsDataDrive) {
    FirmwareState st = ThreeArrays();
    CachedArray1(st);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // Logical drive 1 is the cached data drive, and its cache logical drive 3 sits alone in array
    // 3.
    ASSERT_EQ(ld(1)->lu_cache_ld_number, 3);
    ASSERT_EQ(ld(3)->editable_array_number, 3);
    ASSERT_EQ(VK_DeleteEditableArray(cda(), 3), kDeleteEditableArrayOK);
    // Deleting the cache array unlinks the data drive: its link reads 0xFFFF and its cache policy
    // 0, while logical drive 1 itself stays.
    EXPECT_EQ(ld(1)->lu_cache_ld_number, 0xFFFF);
    EXPECT_EQ(ld(1)->lu_cache_policy, 0);
    EXPECT_EQ(ld(3), nullptr);
    // Drive 9, which held only the cache, is freed.
    EXPECT_EQ(Usage(9), kPhysicalDriveUsageUnassigned);
}

// After an array is deleted, the arrays behind it sit one slot lower, but still stand for their own
// live arrays: their drives are not moved and their status is their own.
TEST_F(StagedSparesHost, ArraysBehindADeletedOneKeepTheirLiveArrays) {
    FirmwareState st = ThreeArrays();
    st.find_configured_drive(2)->unit_status = 3; // degraded, on live array 2 only
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // Before any deletion, slot 1 stands for live array 1, which is healthy.
    ASSERT_EQ(VK_GetEditableArrayStatusInfo(cda(), 1), kArrayStatusOK);
    // Deleting array 0 moves live arrays 1 and 2 down into slots 0 and 1.
    ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
    // Flags are refreshed so any transformation the slot shift might imply would show in the bits
    // checked next.
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
    for (VK_WORD n : {1, 2}) {
        // None of the masked bits, which include kEditableLDDrivesSwapped, may be set: moving to a
        // lower slot is no change of drives on the controller.
        EXPECT_EQ(ld(n)->flags & 0x7FF000000ULL, 0u) << n;
    }
    EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()), 0);
    // Status follows the live array, not the slot: slot 0 is now live array 1 and OK, and slot 1
    // is live array 2 and degraded.
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), kArrayStatusOK);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 1),
              static_cast<VK_DWORD>(kArrayStatusHasDegradedLogicalDrive));
    // A second deletion moves the last array down once more.
    ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
    EXPECT_EQ(ld(2)->flags & 0x7FF000000ULL, 0u);
    // Live array 2 now sits in slot 0 and still reports its degraded drive.
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0),
              static_cast<VK_DWORD>(kArrayStatusHasDegradedLogicalDrive));
    // A new array is no live array, whatever slot it takes.
    const VK_WORD fresh = VK_CreateEditableArray(cda());
    // The new array takes the slot freed by the compaction, yet has no live record to report from.
    ASSERT_EQ(fresh, 1);
    EXPECT_EQ(_VK_GetEditableArrayLiveRecord(cda(), array(fresh)), nullptr);
}

// The plain commit's out-of-sync test fills a record of its own from the controller; refused, it
// leaves the staged configuration as it was, the arrays behind a deleted one still standing for
// their own live arrays.
TEST_F(StagedSparesHost, ARefusedCommitKeepsWhichLiveArrayEachStagedArrayStandsFor) {
    FirmwareState st = ThreeArrays();
    // Only live array 2's drive is degraded and short one drive, so each slot's status shows which
    // live array it stands for.
    FwLogicalDrive& degraded = *st.find_configured_drive(2); // on live array 2 only
    degraded.unit_status = 3;
    degraded.missing_drives = 1;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
    fw_->fw_state().mnp_delay = 30; // another program's change since creation
    // The commit compares against the controller, sees the change and is refused.
    ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOutOfSync);
    // A refused commit keeps the staged configuration, including the deletion of array 0.
    ASSERT_NE(config(), nullptr);
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), kArrayStatusOK);
    // Slot 1 is still live array 2: the missing drive adds a failed data drive to the degraded
    // status.
    EXPECT_EQ(VK_GetEditableArrayStatusInfo(cda(), 1),
              static_cast<VK_DWORD>(kArrayStatusHasDegradedLogicalDrive | kArrayStatusHasFailedDataDrive));
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda());
    for (VK_WORD n : {1, 2}) {
        EXPECT_EQ(ld(n)->flags & 0x7FF000000ULL, 0u) << n;
    }
    // The refused attempt has queued nothing for a later commit either.
    EXPECT_EQ(_VK_GetEditableLogicalDriveTransformationQueueCount(cda()), 0);
}

// ---- Swapping a data drive ----

TEST_F(StagedSparesHost, SwappedInDriveTakesThePlaceOfTheOld) {
    ASSERT_NO_FATAL_FAILURE(Start(ThreeArrays()));
    ASSERT_EQ(VK_CanSwapEditableArrayDataDrive(cda(), 1, 2, 8), kCanSwapEditableArrayDataDriveAllowed);
    ASSERT_EQ(VK_SwapEditableArrayDataDrive(cda(), 1, 2, 8), kSwapEditableArrayDataDriveOK);
    // Drive 8 takes drive 2's position, first in the list, and drive 3 keeps second.
    EXPECT_EQ(std::vector<VK_WORD>(array(1)->data_drives, array(1)->data_drives + array(1)->data_drive_count),
              (std::vector<VK_WORD>{8, 3}));
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageData);
    // Drive 2 holds data on the controller until the commit moves it.
    EXPECT_EQ(Usage(2), kPhysicalDriveUsageTransientData);
    // Of the masked transformation bits, only kEditableLDDrivesSwapped is set, on array 1's one
    // logical drive.
    EXPECT_EQ(ld(1)->flags & 0x7FF000000ULL, kEditableLDDrivesSwapped);
    // The array's smallest drive is now drive 3.
    EXPECT_EQ(array(1)->common_drive_size_blocks,
              _VK_CDA(cda())->pd_record_list[3].pd_config_information.usable_size_blocks);
    EXPECT_FALSE(AnyWrite());

    // Swapping it out again: a drive staged in and out leaves unassigned.
    ASSERT_EQ(VK_SwapEditableArrayDataDrive(cda(), 1, 8, 9), kSwapEditableArrayDataDriveOK);
    // Drive 8 never held data on the controller, so swapping it out frees it at once, unlike drive
    // 2, and drive 9 takes the first position.
    EXPECT_EQ(Usage(8), kPhysicalDriveUsageUnassigned);
    EXPECT_EQ(array(1)->data_drives[0], 9);
}

TEST_F(StagedSparesHost, SwapReasonRows) {
    struct Row {
        const char* name;
        Live live;
        Staged staged;
        VK_WORD array;
        VK_WORD old_pd;
        VK_WORD new_pd;
        VK_BYTE reason;
    };
    // Some rows show what does not block. A predictive-failure drive is refused only under
    // predictive activation, and a queued size change does not block while a queued move does. A
    // staged LU cache flag on array 2 refuses a swap in array 1, so that check looks beyond the
    // target array.
    const Row rows[] = {
        {"allowed", {}, {}, 1, 3, 8, kCanSwapEditableArrayDataDriveAllowed},
        {"no array in the slot", {}, {}, 9, 3, 8, kCanSwapEditableArrayDataDriveArrayNotFound},
        {"not a data drive of the array", {}, {}, 1, 4, 8, kCanSwapEditableArrayDataDriveNotPartOfArray},
        {"spare smaller than the drives after the swap",
         [](FirmwareState& st) { st.find_drive(7)->total_blocks = (1u << 22) + kReserved; },
         {},
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveInvalidSpareConfiguration},
        {"no such drive", {}, {}, 1, 3, 40, kCanSwapEditableArrayDataDriveNotFound},
        {"split mirror",
         {},
         [](StagedSparesHost& h) { h.array(1)->flags |= kEditableArrSplitMirror; },
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveArrayNotDataArray},
        {"a spare", {}, {}, 1, 3, 6, kCanSwapEditableArrayDataDriveNotAvailable},
        {"predictive failure under predictive activation",
         [](FirmwareState& st) { st.find_drive(8)->more_device_flags = 0x0F; },
         [](StagedSparesHost& h) {
             // Predictive activation is set in the staged configuration; the next row shows the
             // same drive allowed without it.
             h.config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
         },
         1, 3, 8, kCanSwapEditableArrayDataDrivesDriveIsPredictiveFailure},
        {"predictive failure under failure activation",
         [](FirmwareState& st) { st.find_drive(8)->more_device_flags = 0x0F; },
         {},
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveAllowed},
        {"array with a queued move",
         {},
         [](StagedSparesHost& h) { h.ld(1)->flags |= kEditableLDArrayMove; },
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveArrayStatusNotOK},
        {"array with a plain queued transformation",
         {},
         [](StagedSparesHost& h) { h.ld(1)->flags |= kEditableLDSizeChange; },
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveAllowed},
        {"controller locked", Locked, {}, 1, 3, 8, kCanSwapEditableArrayDataDriveControllerStatusNotOK},
        {"another block size",
         {},
         [](StagedSparesHost& h) { h.array(1)->common_block_size = 4096; },
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveIncompatibleBlockSize},
        {"the other side of the boot connector",
         [](FirmwareState& st) { st.find_drive(8)->misc_drive_flags = 0x8000; },
         {},
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveIncompatibleConnectors},
        {"too small",
         [](FirmwareState& st) { st.find_drive(10)->total_blocks = (1u << 19) + kReserved; },
         {},
         1,
         3,
         10,
         kCanSwapEditableArrayDataDriveIsTooSmall},
        {"SED into a plain array under SED encryption",
         [](FirmwareState& st) { st.find_drive(8)->feature_flags = 0x1 | 0x2000; },
         [](StagedSparesHost& h) { h.config()->controller_sed_encryption_status = 0x20; }, 1, 3, 8,
         kCanSwapEditableArrayDataDriveIncompatibleSEDType},
        {"transformation memory too small",
         [](FirmwareState& st) { st.expansion.memory_kib = 1; },
         {},
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveExceedsTransformationMemory},
        {"LU caching staged",
         {},
         [](StagedSparesHost& h) { h.array(2)->flags |= kEditableArrLUCache; },
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveLUCachingEnabled},
        {"controller queue full",
         [](FirmwareState& st) { st.expansion.queued = 64; },
         {},
         1,
         3,
         8,
         kCanSwapEditableArrayDataDriveMaxTransformationsReached},
    };
    // Each row runs against its own controller. The swap call must give OK exactly when the
    // can-swap call allows the swap, and a generic failure otherwise.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartRow(ThreeArrays(), row.live, row.staged));
        EXPECT_EQ(VK_CanSwapEditableArrayDataDrive(cda(), row.array, row.old_pd, row.new_pd), row.reason);
        const bool allowed = row.reason == kCanSwapEditableArrayDataDriveAllowed;
        EXPECT_EQ(VK_SwapEditableArrayDataDrive(cda(), row.array, row.old_pd, row.new_pd),
                  allowed ? kSwapEditableArrayDataDriveOK : kSwapEditableArrayDataDriveFailedUnknown);
        StopController();
    }
}

} // namespace

} // namespace telmar_staged_spares_host_test
