// The other properties of staged logical drives against a simulated controller: initialisation
// method, accelerator, label and lock. New logical drives come from other editing functions; here
// the fixture stages them directly, as those functions would leave them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "staged_config_fixture.h"

namespace telmar_logical_drive_properties_host_test {

namespace {

using namespace staged_host;

// Tests the editable-configuration calls that check and set a staged logical drive's label,
// initialisation method, accelerator, lock and sizes. Each test boots a simulated controller that
// Controller builds from a Support set of feature switches. The fixture's Start loads that
// firmware state, and Restage throws away earlier staging so a row begins again from the two
// existing logical drives. StageArray and StageDrive add new records the way other editing
// functions would. Most tests are tables: a row stages, spoils one precondition, then expects a
// Can call's reason, and several also expect the matching Set call to fail with FailedUnknown on a
// refusal.
struct Support {
    bool opo = true, rapid_init = true, all_raid_rapid_init = false, io_bypass = true, cache_board = true;
};

// Drives 0-2 hard disks holding logical drive 0 (RAID 5); 3 and 4 SSDs holding logical drive 1
// (RAID 1); 5-9 unassigned, 5-7 SSDs and 8-9 hard disks.
FirmwareState Controller(const Support& support = {}) {
    FirmwareState st;
    // AddDrives gives ten physical drives, numbered 0 to 9, which the loop and the configured
    // drives below address by number.
    AddDrives(st, 10);
    for (std::uint16_t pd = 3; pd <= 7; ++pd) {
        // rpm and extra_device_flags are the only per-drive fields Controller changes, so they are
        // what sets drives 3 to 7 apart from the hard disks 0-2 and 8-9.
        st.find_drive(pd)->rpm = 1;
        st.find_drive(pd)->extra_device_flags = 0x20;
    }
    // Each Support switch turns one value of a feature page on or off. The defaults leave opo,
    // rapid_init, io_bypass and the cache board on and all_raid_rapid_init off, so a row only
    // names the switch it flips.
    st.set_page("raid", {0x00, static_cast<std::uint8_t>(support.opo ? 0x04 : 0x00)});
    st.set_page("background", {static_cast<std::uint8_t>(support.rapid_init ? 0x02 : 0x00), 0x00, 0x00,
                               static_cast<std::uint8_t>(support.all_raid_rapid_init ? 0x01 : 0x00)});
    st.set_page("io", {static_cast<std::uint8_t>(support.io_bypass ? 0x02 : 0x00)});
    // With this at 0, locking a hard-disk drive leaves its accelerator Unknown, as
    // LockChoosesTheAccelerator expects.
    st.cache.board_present = support.cache_board ? 1 : 0;
    // Logical drive 0 exists on drives 0-2 and logical drive 1 on drives 3-4, both of size 2^20.
    // As existing drives they are locked from the start, which several rows rely on.
    FwLogicalDrive& hdd = st.add_configured_drive(0, {0, 1, 2}, 1u << 20);
    hdd.fault_tolerance = 3;
    // The first label test reads this back to show an existing label is loaded into the staged
    // record.
    hdd.label = "Existing volume";
    FwLogicalDrive& ssd = st.add_configured_drive(1, {3, 4}, 1u << 20);
    ssd.fault_tolerance = 2;
    return st;
}

// These are the five flags StageDrive leaves set. LockRefusals and RefusalsAndZeroGeometry clear
// them one at a time to reach each missing-setting refusal.
constexpr VK_QWORD kReady = kEditableLDNewDrive | kEditableLDArraySet | kEditableLDRAIDSet |
                            kEditableLDStripSizeSet | kEditableLDSizeSet;

// Adds helpers that stage new arrays and logical drives. The returned pointers are edited in place
// and the API calls see those edits, so rows can spoil a record directly.
class LogicalDrivePropertiesHost : public StagedConfigHost {
public:
    // A new array of the given drives, of their type.
    PEDITABLE_ARRAY StageArray(std::vector<VK_WORD> drives, bool ssd) {
        // Drives are added with data usage. The drive type comes from the ssd argument, not from
        // the drives' own fields, so callers pass drive numbers that match it.
        PEDITABLE_ARRAY a = FillArray(VK_CreateEditableArray(cda()), drives, kPhysicalDriveUsageData);
        a->common_drive_type = ssd ? kPhysicalDriveTypeSSD | kPhysicalDriveTypeSAS
                                   : kPhysicalDriveTypeHDD | kPhysicalDriveTypeSAS;
        return a;
    }
    // A new logical drive on `a` with array, RAID level, strip and size set, not locked.
    PEDITABLE_LOGICAL_DRIVE StageDrive(PEDITABLE_ARRAY a, VK_BYTE raid_level) {
        // StageRecord creates the record with the kReady flags. The fields below give those flags
        // values the size calls can compute from.
        PEDITABLE_LOGICAL_DRIVE r = StageRecord(a, kReady);
        // The cached-drive rows overwrite this with 1 to reach the LU-cache refusals, so the tests
        // treat this value as not cached.
        r->lu_cache_ld_number = 0xFFFF;
        r->RAID_level = raid_level;
        r->num_parity_groups = 1;
        // 512 blocks of 512 bytes is a 256 KiB strip. EachSizeTypeOfANewDrive replaces it with 128
        // blocks to get its 64 KiB figure.
        r->strip_size_blocks = 512;
        r->block_size_bytes = 512;
        r->drive_size_blocks = 1u << 20;
        return r;
    }
};

// ---- Label ----

TEST_F(LogicalDrivePropertiesHost, LabelOfSixtyFourCharactersRoundTrips) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // 80 bytes leaves room past the 65 the label needs, so later checks can see what the getter
    // writes beyond the terminator.
    char buffer[80];
    // Filling the buffer with x shows that the getter writes the terminator itself rather than
    // relying on zeroed memory.
    std::memset(buffer, 'x', sizeof(buffer));
    // 65 is 64 label characters plus a terminator. LabelGetterBuffers shows that 64 is refused.
    ASSERT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 0, buffer, 65), kGetEditableLogicalDriveLabelOK);
    EXPECT_STREQ(buffer, "Existing volume");
    EXPECT_TRUE(ld(0)->flags & kEditableLDLabelUnchanged);

    std::string label;
    for (int i = 0; i < 64; ++i) {
        // ' ' + 1 + (i * 7) % 94 keeps each byte between '!' and '~'. Since 7 and 94 share no
        // factor, the 64 values of i give 64 different characters: i = 0 gives '!' and i = 1 gives
        // '('.
        label.push_back(static_cast<char>(' ' + 1 + (i * 7) % 94));
    }
    // A size of 64 passes no terminator, so the full-length label must be accepted on its length
    // alone.
    EXPECT_EQ(VK_CanSetEditableLogicalDriveLabel(cda(), 0, label.data(), 64),
              kCanSetEditableLogicalDriveLabelOK);
    EXPECT_EQ(VK_SetEditableLogicalDriveLabel(cda(), 0, label.data(), 64), kSetEditableLogicalDriveLabelOK);
    // Setting a label clears the unchanged flag that the loaded drive started with.
    EXPECT_FALSE(ld(0)->flags & kEditableLDLabelUnchanged);
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 0, buffer, 65), kGetEditableLogicalDriveLabelOK);
    EXPECT_EQ(std::string(buffer), label);
    // Byte 64 is the terminator the getter adds after a full 64-character label.
    EXPECT_EQ(buffer[64], '\0');

    // A shorter label replaces the whole field.
    ASSERT_EQ(VK_SetEditableLogicalDriveLabel(cda(), 0, "Short", 6), kSetEditableLogicalDriveLabelOK);
    // The set above passed size 6, which counts the terminator of "Short". Given all 80 bytes, the
    // getter must zero everything after the five characters, including bytes 65 to 79 that still
    // held x from the earlier fill.
    ASSERT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 0, buffer, sizeof(buffer)),
              kGetEditableLogicalDriveLabelOK);
    EXPECT_STREQ(buffer, "Short");
    for (size_t i = 5; i < sizeof(buffer); ++i) {
        EXPECT_EQ(buffer[i], '\0') << i;
    }
}

TEST_F(LogicalDrivePropertiesHost, LabelGetterBuffers) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    char buffer[65];
    // One byte short of 65 is refused before any label is read.
    EXPECT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 0, buffer, 64),
              kGetEditableLogicalDriveLabelBufferTooSmall);
    EXPECT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 0, nullptr, 65),
              kGetEditableLogicalDriveLabelNullBuffer);
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 9, buffer, 65),
              kGetEditableLogicalDriveLabelNoEditableConfigCreated);
    // The empty slot 9 gets the same result code as a destroyed configuration, yet the buffer
    // still comes back as an empty string.
    EXPECT_EQ(buffer[0], '\0');
    // After the destroy, drive 0 fails with the same code the empty slot gave.
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_GetEditableLogicalDriveLabel(cda(), 0, buffer, 65),
              kGetEditableLogicalDriveLabelNoEditableConfigCreated);
}

TEST_F(LogicalDrivePropertiesHost, LabelRefusals) {
    FirmwareState st = Controller();
    // logical_drives.front() is logical drive 0, the first one Controller adds. Its RPIInProgress
    // status is what the initialising row relies on.
    st.logical_drives.front().unit_status = kLogicalDriveUnitStatus18RPIInProgress;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    using Stage = std::function<void(LogicalDrivePropertiesHost&)>;
    const std::string good = "Volume";
    // A row holds a stage lambda run after Restage (empty for none), the drive number, and label
    // bytes with an explicit size so embedded NULs count. It also holds a switch to pass a null
    // pointer and the expected reason. The locked row shows a lock does not block a label change
    // on an existing drive.
    const struct {
        const char* name;
        Stage stage;
        VK_WORD drive;
        std::string label;
        size_t size;
        bool null_label;
        VK_BYTE reason;
    } rows[] = {
        {"allowed", {}, 1, good, 6, false, kCanSetEditableLogicalDriveLabelOK},
        {"empty slot", {}, 9, good, 6, false, kCanSetEditableLogicalDriveLabelInvalidLogicalDrive},
        {"past 63", {}, 64, good, 6, false, kCanSetEditableLogicalDriveLabelInvalidLogicalDrive},
        {"NULL label", {}, 1, good, 6, true, kCanSetEditableLogicalDriveLabelInvalidLabel},
        {"size 0", {}, 1, good, 0, false, kCanSetEditableLogicalDriveLabelInvalidLabel},
        {"no array", [](auto& h) { h.ld(1)->flags &= ~kEditableLDArraySet; }, 1, good, 6, false,
         kCanSetEditableLogicalDriveLabelNoArraySet},
        {"LU cache drive", [](auto& h) { h.ld(1)->flags |= kEditableLDLUCache; }, 1, good, 6, false,
         kCanSetEditableLogicalDriveLabelNotAllowedForLUCache},
        {"65 bytes", {}, 1, std::string(65, 'a'), 65, false, kCanSetEditableLogicalDriveLabelLabelTooLong},
        {"initialising", {}, 0, good, 6, false, kCanSetEditableLogicalDriveLabelInitializingLogicalDrive},
        {"split-mirror backup", [](auto& h) { h.ld(1)->flags |= kEditableLDSplitMirrorBackup; }, 1, good, 6,
         false, kCanSetEditableLogicalDriveLabelNotADataDrive},
        {"byte after the terminator",
         {},
         1,
         std::string("ab\0c", 4),
         4,
         false,
         kCanSetEditableLogicalDriveLabelInvalidCharacter},
        {"byte 0xE9", {}, 1, "Caf\xE9", 4, false, kCanSetEditableLogicalDriveLabelInvalidCharacter},
        {"empty", {}, 1, std::string("\0\0", 2), 2, false, kCanSetEditableLogicalDriveLabelInvalidLabel},
        {"locked and existing", [](auto& h) { h.ld(1)->flags |= kEditableLDLocked; }, 1, good, 6, false,
         kCanSetEditableLogicalDriveLabelOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Restage drops the previous row's edits, so each row's flag change applies to a fresh
        // copy of the two existing drives.
        ASSERT_NO_FATAL_FAILURE(Restage());
        if (row.stage) {
            row.stage(*this);
        }
        // row.size is passed, not the string length, so the 65-byte and embedded-NUL rows reach
        // the checker intact.
        const char* label = row.null_label ? nullptr : row.label.data();
        EXPECT_EQ(VK_CanSetEditableLogicalDriveLabel(cda(), row.drive, label, row.size), row.reason);
        // Set is only tried on drive 1, which exists. It must fail on each refused row and leave
        // the loaded label marked unchanged.
        if (row.reason != kCanSetEditableLogicalDriveLabelOK && row.drive == 1) {
            EXPECT_EQ(VK_SetEditableLogicalDriveLabel(cda(), row.drive, label, row.size),
                      kSetEditableLogicalDriveLabelFailedUnknown);
            EXPECT_TRUE(ld(1)->flags & kEditableLDLabelUnchanged);
        }
    }
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_CanSetEditableLogicalDriveLabel(cda(), 1, "a", 1),
              kCanSetEditableLogicalDriveLabelNoEditableConfigCreated);
}

// ---- Initialisation method ----

TEST_F(LogicalDrivePropertiesHost, InitializationMethodRows) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    using Stage = std::function<PEDITABLE_LOGICAL_DRIVE(LogicalDrivePropertiesHost&)>;
    // Three SSDs in RAID 5 are the base for the permissive rows. The spoiling rows call it and
    // then change one field.
    const Stage ssd_raid5 = [](auto& h) { return h.StageDrive(h.StageArray({5, 6, 7}, true), kRAID5); };
    const struct {
        const char* name;
        Stage stage;
        VK_BYTE method, reason;
    } rows[] = {
        {"default", ssd_raid5, 0, kCanSetEditableLogicalDriveInitializationMethodOK},
        {"OPO", ssd_raid5, 2, kCanSetEditableLogicalDriveInitializationMethodOK},
        {"rapid parity", ssd_raid5, 1, kCanSetEditableLogicalDriveInitializationMethodOK},
        {"both bits", ssd_raid5, 3, kCanSetEditableLogicalDriveInitializationMethodNotAllowed},
        {"existing drive", [](auto& h) { return h.ld(0); }, 0,
         kCanSetEditableLogicalDriveInitializationMethodLDIsLocked},
        {"no array",
         [&](auto& h) {
             auto d = ssd_raid5(h);
             d->flags &= ~kEditableLDArraySet;
             return d;
         },
         0, kCanSetEditableLogicalDriveInitializationMethodNoArraySet},
        {"no RAID level",
         [&](auto& h) {
             auto d = ssd_raid5(h);
             d->flags &= ~kEditableLDRAIDSet;
             return d;
         },
         0, kCanSetEditableLogicalDriveInitializationMethodNoRAIDLevelSet},
        {"LU cache drive",
         [&](auto& h) {
             auto d = ssd_raid5(h);
             d->flags |= kEditableLDLUCache;
             return d;
         },
         0, kCanSetEditableLogicalDriveInitializationMethodNotAllowedForLUCache},
        {"cached drive",
         [&](auto& h) {
             auto d = ssd_raid5(h);
             d->lu_cache_ld_number = 1;
             return d;
         },
         0, kCanSetEditableLogicalDriveInitializationMethodLUCacheConfigured},
        {"OPO on hard disks",
         [](auto& h) {
             return h.StageDrive(h.StageArray({8, 9}, false), kRAID1);
         },
         2, kCanSetEditableLogicalDriveInitializationMethodDriveTypeNotSSD},
        {"OPO on the second drive",
         [](auto& h) {
             // Staging two drives on one array and returning the second shows that OPO is refused
             // for a drive that is not the first in its array.
             PEDITABLE_ARRAY a = h.StageArray({5, 6, 7}, true);
             h.StageDrive(a, kRAID5);
             return h.StageDrive(a, kRAID5);
         },
         2, kCanSetEditableLogicalDriveInitializationMethodNotFirstLDInArray},
        {"rapid init of RAID 1",
         [](auto& h) {
             // RAID 1 with the default Support has all_raid_rapid_init off. The controller-support
             // test allows the same request once that switch is on.
             return h.StageDrive(h.StageArray({5, 6}, true), kRAID1);
         },
         1, kCanSetEditableLogicalDriveInitializationMethodRPINotSupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Restage());
        // Rows return the drive to test, so existing and newly staged drives are both reached
        // through their ld_number.
        PEDITABLE_LOGICAL_DRIVE d = row.stage(*this);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveInitializationMethod(cda(), d->ld_number, row.method),
                  row.reason);
        const bool allowed = row.reason == kCanSetEditableLogicalDriveInitializationMethodOK;
        // Set follows the Can check: it succeeds for the rows the check allows and otherwise
        // reports FailedUnknown.
        EXPECT_EQ(VK_SetEditableLogicalDriveInitializationMethod(cda(), d->ld_number, row.method),
                  allowed ? kSetEditableLogicalDriveInitializationMethodOK
                          : kSetEditableLogicalDriveInitializationMethodFailedUnknown);
        if (allowed) {
            // On success the record holds the method exactly as passed, for example 2 for the OPO
            // row.
            EXPECT_EQ(d->logical_drive_initialization_method, row.method);
        }
    }
    // Every drive that exists on the controller is locked.
    ASSERT_NO_FATAL_FAILURE(Restage());
    // Method 1 is allowed on a new RAID 5 but refused on both existing drives, because they are
    // locked.
    for (VK_WORD n : {0, 1}) {
        EXPECT_EQ(VK_CanSetEditableLogicalDriveInitializationMethod(cda(), n, 1),
                  kCanSetEditableLogicalDriveInitializationMethodLDIsLocked);
    }
    // Slot 9 has no record, so it fails the array check rather than reporting a lock.
    EXPECT_EQ(VK_CanSetEditableLogicalDriveInitializationMethod(cda(), 9, 0),
              kCanSetEditableLogicalDriveInitializationMethodNoArraySet);
}

TEST_F(LogicalDrivePropertiesHost, InitializationMethodControllerSupport) {
    // Rows carry a whole Support, so designated initialisers can flip one switch and keep the
    // other defaults.
    const struct {
        const char* name;
        Support support;
        bool nvme;
        VK_BYTE raid_level, method, reason;
    } rows[] = {
        {"no OPO",
         {.opo = false},
         false,
         kRAID5,
         2,
         kCanSetEditableLogicalDriveInitializationMethodOPONotSupported},
        {"OPO on NVMe",
         {},
         true,
         kRAID5,
         2,
         kCanSetEditableLogicalDriveInitializationMethodNotAllowedForNVMeArray},
        {"no rapid init",
         {.rapid_init = false},
         false,
         kRAID5,
         1,
         kCanSetEditableLogicalDriveInitializationMethodRPINotSupported},
        {"rapid init of every level",
         {.all_raid_rapid_init = true},
         false,
         kRAID1,
         1,
         kCanSetEditableLogicalDriveInitializationMethodOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Controller(row.support);
        // Only the NVMe row changes device_type on drives 5 to 7, and it does so before Start, so
        // the array staged from them picks up the changed value.
        if (row.nvme) {
            for (VK_WORD pd : {5, 6, 7}) {
                st.find_drive(pd)->device_type = 9;
            }
        }
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        // Every row stages the same three SSDs; only the RAID level, the method and the controller
        // switches differ.
        PEDITABLE_LOGICAL_DRIVE d = StageDrive(StageArray({5, 6, 7}, true), row.raid_level);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveInitializationMethod(cda(), d->ld_number, row.method),
                  row.reason);
        // Destroying the configuration and stopping the controller lets the next row Start with a
        // different firmware state.
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

// ---- Accelerator and lock ----

TEST_F(LogicalDrivePropertiesHost, AcceleratorRows) {
    FirmwareState st = Controller();
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    using Stage = std::function<PEDITABLE_LOGICAL_DRIVE(LogicalDrivePropertiesHost&)>;
    // Two SSDs in RAID 1 make the only logical drive of their array, which is what the IO bypass
    // rows (value 3) start from.
    const Stage only_ssd = [](auto& h) { return h.StageDrive(h.StageArray({5, 6}, true), kRAID1); };
    const struct {
        const char* name;
        Stage stage;
        VK_BYTE accelerator, reason;
    } rows[] = {
        {"IO bypass for the only drive of an SSD array", only_ssd, 3,
         kCanSetEditableLogicalDriveAcceleratorOK},
        {"controller cache", only_ssd, 2, kCanSetEditableLogicalDriveAcceleratorOK},
        {"none", only_ssd, 1, kCanSetEditableLogicalDriveAcceleratorOK},
        {"value 4", only_ssd, 4, kCanSetEditableLogicalDriveAcceleratorUnsupported},
        {"value 0", only_ssd, 0, kCanSetEditableLogicalDriveAcceleratorUnsupported},
        {"no array",
         [&](auto& h) {
             auto d = only_ssd(h);
             d->flags &= ~kEditableLDArraySet;
             return d;
         },
         3, kCanSetEditableLogicalDriveAcceleratorNoArraySet},
        {"cached drive",
         [&](auto& h) {
             auto d = only_ssd(h);
             d->lu_cache_ld_number = 1;
             return d;
         },
         3, kCanSetEditableLogicalDriveAcceleratorLUCacheEnabled},
        {"controller cache on an IO-bypass array of two",
         [](auto& h) {
             PEDITABLE_ARRAY a = h.StageArray({5, 6}, true);
             // The array already uses IO bypass, so a second drive asking for controller cache (2)
             // is refused.
             a->flags |= kEditableArrIOBypass;
             h.StageDrive(a, kRAID1);
             return h.StageDrive(a, kRAID1);
         },
         2, kCanSetEditableLogicalDriveAcceleratorArrayUsesIOBypass},
        {"IO bypass on hard disks",
         [](auto& h) {
             return h.StageDrive(h.StageArray({8, 9}, false), kRAID1);
         },
         3, kCanSetEditableLogicalDriveAcceleratorDriveTypeNotSSD},
        {"IO bypass on the second drive",
         [](auto& h) {
             PEDITABLE_ARRAY a = h.StageArray({5, 6}, true);
             h.StageDrive(a, kRAID1);
             return h.StageDrive(a, kRAID1);
         },
         3, kCanSetEditableLogicalDriveAcceleratorNotTheFirstLDInArray},
        {"already set",
         [&](auto& h) {
             auto d = only_ssd(h);
             // Asking for the value the drive already holds is its own refusal, not a silent
             // success.
             d->logical_drive_accelerator = 3;
             return d;
         },
         3, kCanSetEditableLogicalDriveAcceleratorAlreadySet},
        {"split mirror",
         [&](auto& h) {
             auto d = only_ssd(h);
             // The split-mirror flag lives on the array, which is found through the drive's
             // editable_array_number.
             h.array(d->editable_array_number)->flags |= kEditableArrSplitMirror;
             return d;
         },
         3, kCanSetEditableLogicalDriveAcceleratorSplitMirrorVolume},
        {"existing drive of an SSD array", [](auto& h) { return h.ld(1); }, 3,
         kCanSetEditableLogicalDriveAcceleratorOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Restage());
        PEDITABLE_LOGICAL_DRIVE d = row.stage(*this);
        // Only the check runs here; Set is covered by the tests below.
        EXPECT_EQ(VK_CanSetEditableLogicalDriveAccelerator(cda(), d->ld_number, row.accelerator), row.reason);
    }
    // Slot 9 gives LogicalDriveNotCreated here, while the lock and initialisation checks report
    // NoArraySet for it.
    EXPECT_EQ(VK_CanSetEditableLogicalDriveAccelerator(cda(), 9, 3),
              kCanSetEditableLogicalDriveAcceleratorLogicalDriveNotCreated);
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_CanSetEditableLogicalDriveAccelerator(cda(), 1, 3),
              kCanSetEditableLogicalDriveAcceleratorNoEditableConfigCreated);
    // The getter returns no error code; it gives 0 once the configuration is gone.
    EXPECT_EQ(VK_GetEditableLogicalDriveAccelerator(cda(), 1), 0);
}

TEST_F(LogicalDrivePropertiesHost, AcceleratorOfExistingDrivesByUnitStatus) {
    const struct {
        const char* name;
        std::uint8_t unit_status;
        VK_BYTE reason;
        bool model_lost = false; // the array model can no longer be built once staged
    } rows[] = {
        {"failed", kLogicalDriveUnitStatus1Failed,
         kCanSetEditableLogicalDriveAcceleratorLogicalDriveStatusNotOK},
        {"SED qualification failed", kLogicalDriveUnitStatus30SEDQualificationFailed,
         kCanSetEditableLogicalDriveAcceleratorLogicalDriveStatusNotOK},
        {"rapid init queued", kLogicalDriveUnitStatus19RPIQueued,
         kCanSetEditableLogicalDriveAcceleratorInitializingLogicalDrive},
        // Whether the array transforms, or the drive failed, is not known.
        {"array model lost after staging", 0,
         kCanSetEditableLogicalDriveAcceleratorArrayHasTransformingLogicalDrive, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Controller();
        // The last logical drive is drive 1, the SSD mirror the check below asks about.
        st.logical_drives.back().unit_status = row.unit_status;
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (row.model_lost) {
            // LoseArrayModel(1) runs after Start, so the drive loads with status 0 and only the
            // array model is missing when the check runs.
            ASSERT_NO_FATAL_FAILURE(LoseArrayModel(1));
        }
        EXPECT_EQ(VK_CanSetEditableLogicalDriveAccelerator(cda(), 1, 3), row.reason);
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

// The commit rewrites an accelerator only for existing drives where IO bypass comes or goes.
TEST_F(LogicalDrivePropertiesHost, AcceleratorChangeMarksExistingDrivesWithIOBypass) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // The flag is cleared first so the check below shows that Set raises the configuration's cache
    // flag itself.
    config()->flags &= ~kEditableConfigCacheConfig;
    ASSERT_NE(ld(1)->logical_drive_accelerator, kLogicalDriveAcceleratorIOBypass);
    // Drive 1 exists and is not yet on IO bypass, so moving it there is a change the commit must
    // write.
    ASSERT_EQ(VK_SetEditableLogicalDriveAccelerator(cda(), 1, 3), kSetEditableLogicalDriveAcceleratorOK);
    EXPECT_EQ(VK_GetEditableLogicalDriveAccelerator(cda(), 1), 3);
    EXPECT_TRUE(ld(1)->flags & kEditableLDAcceleratorChanged);
    EXPECT_TRUE(config()->flags & kEditableConfigCacheConfig);

    ASSERT_NO_FATAL_FAILURE(Restage());
    const VK_BYTE live = ld(0)->logical_drive_accelerator;
    // other is whichever of None and ControllerCache differs from drive 0's current value. The Set
    // is therefore a real change that does not involve IO bypass.
    const VK_BYTE other = live == kLogicalDriveAcceleratorNone ? kLogicalDriveAcceleratorControllerCache
                                                               : kLogicalDriveAcceleratorNone;
    ASSERT_EQ(VK_SetEditableLogicalDriveAccelerator(cda(), 0, other), kSetEditableLogicalDriveAcceleratorOK);
    EXPECT_FALSE(ld(0)->flags & kEditableLDAcceleratorChanged);

    // A new drive is created with its accelerator, so setting one does not mark it as changed.
    PEDITABLE_LOGICAL_DRIVE fresh = StageDrive(StageArray({5, 6}, true), kRAID1);
    ASSERT_EQ(VK_SetEditableLogicalDriveAccelerator(cda(), fresh->ld_number, 3),
              kSetEditableLogicalDriveAcceleratorOK);
    EXPECT_FALSE(fresh->flags & kEditableLDAcceleratorChanged);
}

TEST_F(LogicalDrivePropertiesHost, LockChoosesTheAccelerator) {
    const struct {
        const char* name;
        Support support;
        bool ssd;
        VK_BYTE accelerator;
        bool array_bypass;
    } rows[] = {
        {"only drive of an SSD array", {}, true, kLogicalDriveAcceleratorIOBypass, true},
        {"hard disks with a cache board", {}, false, kLogicalDriveAcceleratorControllerCache, false},
        {"SSDs without IO bypass",
         {.io_bypass = false},
         true,
         kLogicalDriveAcceleratorControllerCache,
         false},
        {"hard disks without a cache board",
         {.cache_board = false},
         false,
         kLogicalDriveAcceleratorUnknown,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(Controller(row.support)));
        // SSD rows use drives 5-6 and hard-disk rows use 8-9, each as the only logical drive of
        // its array.
        PEDITABLE_ARRAY a = row.ssd ? StageArray({5, 6}, true) : StageArray({8, 9}, false);
        PEDITABLE_LOGICAL_DRIVE d = StageDrive(a, kRAID1);
        EXPECT_EQ(VK_CanLockEditableLogicalDrive(cda(), d->ld_number), kCanLockEditableLogicalDriveOK);
        EXPECT_EQ(VK_LockEditableLogicalDrive(cda(), d->ld_number), kLockEditableLogicalDriveOK);
        // Lock picks the accelerator from the rows' conditions. The sole drive of an SSD array
        // gets IO bypass. SSDs without IO bypass get controller cache, and so do hard disks with a
        // board. Hard disks without a board stay Unknown.
        EXPECT_EQ(d->logical_drive_accelerator, row.accelerator);
        // Only the IO bypass choice also flags the array, and the two-drive accelerator row relies
        // on that flag.
        EXPECT_EQ((a->flags & kEditableArrIOBypass) != 0, row.array_bypass);
        EXPECT_TRUE(d->flags & kEditableLDLocked);
        // An accelerator chosen at lock time is not recorded as a change.
        EXPECT_FALSE(d->flags & kEditableLDAcceleratorChanged);
        EXPECT_EQ(VK_CanLockEditableLogicalDrive(cda(), d->ld_number),
                  kCanLockEditableLogicalDriveAlreadyLocked);
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

TEST_F(LogicalDrivePropertiesHost, LockRefusals) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    const struct {
        const char* name;
        VK_QWORD clear, set;
        VK_BYTE reason;
    } rows[] = {
        {"no array", kEditableLDArraySet, 0, kCanLockEditableLogicalDriveNoArraySet},
        {"no RAID level", kEditableLDRAIDSet, 0, kCanLockEditableLogicalDriveNoRAIDLevelSet},
        {"no strip", kEditableLDStripSizeSet, 0, kCanLockEditableLogicalDriveNoStripSizeSet},
        {"no size", kEditableLDSizeSet, 0, kCanLockEditableLogicalDriveNoSizeSet},
        {"cache drive caching nothing", 0, kEditableLDLUCache,
         kCanLockEditableLogicalDriveNoCachingLogicalDriveSet},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Restage());
        PEDITABLE_LOGICAL_DRIVE d = StageDrive(StageArray({5, 6}, true), kRAID1);
        // Clearing one kReady flag, or adding LU cache, spoils exactly one precondition of an
        // otherwise lockable drive.
        d->flags = (d->flags & ~row.clear) | row.set;
        EXPECT_EQ(VK_CanLockEditableLogicalDrive(cda(), d->ld_number), row.reason);
        EXPECT_EQ(VK_LockEditableLogicalDrive(cda(), d->ld_number), kLockEditableLogicalDriveFailedUnknown);
        // A refused lock leaves the record unlocked and its accelerator Unknown, as it was staged.
        EXPECT_FALSE(d->flags & kEditableLDLocked);
        EXPECT_EQ(d->logical_drive_accelerator, kLogicalDriveAcceleratorUnknown);
    }
    EXPECT_EQ(VK_CanLockEditableLogicalDrive(cda(), 0), kCanLockEditableLogicalDriveAlreadyLocked);
    EXPECT_EQ(VK_CanLockEditableLogicalDrive(cda(), 9), kCanLockEditableLogicalDriveNoArraySet);
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_CanLockEditableLogicalDrive(cda(), 0), kCanLockEditableLogicalDriveNoEditableConfigCreated);
}

} // namespace

// ---- Sizes ----

namespace {

// Shares the property fixture under its own name so the size tests are grouped apart.
class LogicalDriveSizeHost : public LogicalDrivePropertiesHost {};

// Rounds a block count down to whole cylinders of 32 * 255 = 8,160 blocks. For example, 2 << 24 =
// 33,554,432 becomes 33,553,920, dropping 512.
VK_QWORD Cylinders(VK_QWORD blocks) {
    return blocks - blocks % (32 * 255);
}

} // namespace

// RAID 5 on three drives of 2^24 blocks: two usable, a 64 KiB strip, placed at the start.
TEST_F(LogicalDriveSizeHost, EachSizeTypeOfANewDrive) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // Drives 5-7 in RAID 5 leave two data drives; at 2^24 blocks each, that gives 2 << 24 blocks
    // of data space.
    PEDITABLE_ARRAY a = StageArray({5, 6, 7}, true);
    a->common_drive_size_blocks = 1u << 24;
    PEDITABLE_LOGICAL_DRIVE d = StageDrive(a, kRAID5);
    d->sectors_per_track = 32;
    d->strip_size_blocks = 128;
    d->drive_size_blocks = 1u << 20;
    // 2^19 blocks on each of two data drives makes up the 2^20 drive size.
    d->physical_drive_blocks_per_drive = 1u << 19;
    const VK_WORD n = d->ld_number;
    // Every strip the controller may allow divides 2^24, so the whole space is usable.
    const VK_QWORD largest = Cylinders(VK_QWORD{2} << 24);
    // A new drive is created at its size, not extended: its largest size after a resize is the largest
    // creatable one its size check allows, not its size grown by whole cylinders (2^20 + 3,984
    // cylinders, 4,096 blocks more, which that check refuses).
    const struct {
        VK_BYTE type;
        VK_QWORD size;
    } rows[] = {
        {kLogicalDriveSizeBlocks, 1u << 20},
        {kLogicalDriveSizeBytes, VK_QWORD{1} << 29},
        {kLogicalDriveStripSizeBlocks, 128},
        {kLogicalDriveStripSizeBytes, 65536},
        {kLogicalDriveBlockSizeBytes, 512},
        {kLogicalDriveSizeMaxCreatableSizeBytes, largest * 512},
        {kLogicalDriveSizeMaxCreatableSizeBlocks, largest},
        {kLogicalDriveSizeMaxCreatableSizeBlocksPerDrive,
         128 * (largest / 256) + std::min<VK_QWORD>(128, largest % 256)},
        {kLogicalDriveSizeMinCreatableSizeBlocks, 32640},
        {kLogicalDriveSizeMinCreatableSizeBytes, VK_QWORD{32640} * 512},
        {kLogicalDriveSizeMaxResizeableSizeBytes, largest * 512},
        {kLogicalDriveSizeMaxResizeableSizeBlocks, largest},
        {kLogicalDriveSizeMinResizeableSizeBytes, VK_QWORD{32640} * 512},
        {kLogicalDriveSizeMinResizeableSizeBlocks, 32640},
    };
    // Worked values: largest is 33,553,920 blocks, or 4,112 cylinders. Each 256-block stripe puts
    // one 128-block strip on each data drive, and largest leaves no partial stripe, so the
    // per-drive row is 128 * 131,070 + 0 = 16,776,960. The minimum of 32,640 is four cylinders.
    for (const auto& row : rows) {
        // Starting from 7 shows that each row's value is actually written.
        VK_QWORD size = 7;
        EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, row.type, &size), kGetEditableLogicalDriveSizeOK)
            << unsigned{row.type};
        EXPECT_EQ(size, row.size) << unsigned{row.type};
    }
    // 0x11 is not among the table's types. The call returns NoEditableConfigCreated and zeroes
    // size.
    VK_QWORD size = 7;
    EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, 0x11, &size),
              kGetEditableLogicalDriveSizeNoEditableConfigCreated);
    EXPECT_EQ(size, 0u);

    // An LU cache drive is never smaller than 16 GiB, whatever its geometry.
    d->flags |= kEditableLDLUCache;
    // With the LU-cache flag set, the minimum is 2^25 blocks, which at 512 bytes each is 16 GiB.
    // It holds for RAID 5 at 32 sectors per track and again after the switch to RAID 1 at 63.
    EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, kLogicalDriveSizeMinCreatableSizeBlocks, &size),
              kGetEditableLogicalDriveSizeOK);
    EXPECT_EQ(size, VK_QWORD{1} << 25);
    d->sectors_per_track = 63;
    d->RAID_level = kRAID1;
    EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, kLogicalDriveSizeMinResizeableSizeBlocks, &size),
              kGetEditableLogicalDriveSizeOK);
    EXPECT_EQ(size, VK_QWORD{1} << 25);
}

TEST_F(LogicalDriveSizeHost, RefusalsAndZeroGeometry) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    PEDITABLE_ARRAY a = StageArray({5, 6, 7}, true);
    PEDITABLE_LOGICAL_DRIVE d = StageDrive(a, kRAID5);
    const VK_WORD n = d->ld_number;
    VK_QWORD size = 7;
    const struct {
        const char* name;
        VK_QWORD clear;
        VK_BYTE type, result;
    } rows[] = {
        {"no size", kEditableLDSizeSet, kLogicalDriveSizeBlocks, kGetEditableLogicalDriveSizeNoSizeSet},
        {"no strip", kEditableLDStripSizeSet, kLogicalDriveSizeBlocks,
         kGetEditableLogicalDriveSizeNoStripSizeSet},
        {"no RAID level", kEditableLDRAIDSet, kLogicalDriveSizeBlocks,
         kGetEditableLogicalDriveSizeNoRAIDLevelSet},
        {"no array", kEditableLDArraySet, kLogicalDriveSizeBlocks, kGetEditableLogicalDriveSizeNoArraySet},
        {"block size needs nothing", kEditableLDArraySet | kEditableLDRAIDSet, kLogicalDriveBlockSizeBytes,
         kGetEditableLogicalDriveSizeOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // This loop does not restage, so saving and restoring the flags keeps each row to one
        // missing setting on the same drive.
        const VK_QWORD flags = d->flags;
        d->flags &= ~row.clear;
        EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, row.type, &size), row.result);
        d->flags = flags;
    }
    // Block size, strip and usable count of 0 divide nothing.
    a->common_block_size = 0;
    a->data_drive_count = 0;
    d->strip_size_blocks = 0;
    for (VK_BYTE type = 0x20; type <= 0x28; ++type) {
        EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, type, &size), kGetEditableLogicalDriveSizeOK);
    }
    EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), 9, kLogicalDriveBlockSizeBytes, &size),
              kGetEditableLogicalDriveSizeNoArraySet);
    // A null output pointer is reported with the same code as a missing configuration.
    EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), n, kLogicalDriveBlockSizeBytes, nullptr),
              kGetEditableLogicalDriveSizeNoEditableConfigCreated);
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_GetEditableLogicalDriveSize(cda(), 0, kLogicalDriveBlockSizeBytes, &size),
              kGetEditableLogicalDriveSizeNoEditableConfigCreated);
}

} // namespace telmar_logical_drive_properties_host_test
