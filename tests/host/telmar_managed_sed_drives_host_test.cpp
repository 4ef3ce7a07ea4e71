// Managed-SED drives and arrays against a simulated controller: the drive-selection records (take
// ownership, import, revert) with their refusals and the one 0xE8 request each apply sends, import of
// every foreign SED, PSID revert, SED encryption staged on editable arrays and the import of a
// foreign SED array.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "telm_config_sed_encryption.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"

namespace telmar_managed_sed_drives_host_test {

namespace {

using namespace telmar_encryption_host;

// The keys below are 15 characters long, so size() + 1 is 16, the same byte count the case tables
// write as a literal 16 next to these strings. SEDs() hands kKey to ManagedSEDLocal as the
// controller's own key.
const std::string kKey = "SedMaster#Key1";
const std::string kForeignKey = "Foreign#Key-22x";
const std::string kResetKey = "Reset#Key-333yz";
// With its terminator kPSID is passed as 33 bytes. In the "7:" request its 32 characters run from
// offset 4 to the end of a 36-byte record, so no terminator is sent.
const std::string kPSID = "PSID0123456789ABCDEFGHIJKLMNOPQR"; // 32 characters

// Drive numbers of SEDs() by kind.
enum : VK_WORD {
    // Each value is both a drive number and an index into the flags table in SEDs(), so the two
    // lists must stay in the same order.
    kOFS1 = 0,
    kOFS2 = 1,
    kOwnedDrive = 2,
    kForeignDrive = 3,
    kPlainDrive = 4,
    kSMRDrive = 5,
    kMultiActuator = 6,
    kQualifyingDrive = 7,
    kForeign2 = 8,
    // No drive with this number is ever added, so it stands for a drive the controller does not
    // report.
    kAbsent = 100,
};

// Managed SED on in local mode with kKey; drives of every kind, none configured.
FirmwareState SEDs() {
    // The state holds no logical drives, so every drive added here is unconfigured.
    FirmwareState s;
    ManagedSEDLocal(s, kKey);
    // Index 4, kPlainDrive, carries no feature flags at all. Only kForeignDrive and kForeign2
    // carry kForeign, which is why the "no foreign SED" cases must rewrite both of them.
    const std::uint32_t flags[] = {kSED | kOFS | kOPAL,
                                   kSED | kOFS | kOPAL,
                                   kSED | kOwned | kOPAL,
                                   kSED | kOwned | kForeign | kOPAL,
                                   0,
                                   kSED | kOFS | kOPAL,
                                   kSED | kOFS | kOPAL,
                                   kSED | kOFS | kOPAL | kQualifying,
                                   kSED | kOwned | kForeign | kOPAL};
    // The bound of 9 matches the nine entries of flags. Raising it without extending the table
    // would read past the array.
    for (VK_WORD d = 0; d < 9; ++d) {
        s.add_drive(d).feature_flags = flags[d];
    }
    // kSMRDrive and kMultiActuator share kOFS1's flags and differ only by these two fields. Take
    // ownership refuses them with 10 and 11, and PSID revert refuses them with 8 and 9.
    s.find_drive(kSMRDrive)->misc_drive_flags = 0x800;
    s.find_drive(kMultiActuator)->lun_count = 2;
    return s;
}

// SEDs() and logical drive 0 on drives 9 and 10 of `member_flags`; drive 11, owned, has failed.
FirmwareState SEDsWithArray(std::uint32_t member_flags) {
    FirmwareState s = SEDs();
    // Both members take the same flags from the caller. PSIDRevertRefusals passes owned flags, so
    // drive 9 is an owned array member there; EachRecordTestsTheDriveItMarks passes OFS flags.
    s.add_drive(9).feature_flags = member_flags;
    s.add_drive(10).feature_flags = member_flags;
    s.add_configured_drive(0, {9, 10}, 1 << 20);
    // Drive 11 belongs to no logical drive, so its refusals come from its failed state alone and
    // not from array membership.
    s.add_drive(11).feature_flags = kSED | kOwned | kOPAL;
    s.find_drive(11)->device_flags = 0x00; // failed
    return s;
}

// A 128-byte drive map with the bits of `drives`, as hex.
std::string Map(std::initializer_list<VK_WORD> drives) {
    // The 128 bytes hold bit positions for drive numbers below 1024. Drive d sets bit d % 8 of
    // byte d / 8; kOFS2 (1) gives a first byte of 0x02, and kForeign2 (8) sets bit 0 of the second
    // byte.
    std::vector<VK_BYTE> bytes(128, 0);
    for (VK_WORD d : drives) {
        bytes[d / 8] |= static_cast<VK_BYTE>(1u << (d % 8));
    }
    // The text comes from qvsim::hex_bytes so it can be compared with the hex that SEDWrites()
    // records after each "function:" prefix.
    return qvsim::hex_bytes(bytes.data(), bytes.size());
}

class ManagedSEDDrivesHost : public EncryptionHost {
protected:
    // The three drive-selection records, destroyed with the object.
    struct SelectionRecords {
        // Each field starts null so the destructor has a defined value to pass for any record that
        // Open did not reach before an assertion stopped it.
        void* own = nullptr;
        void* import = nullptr;
        void* revert = nullptr;
        // Because destruction runs on every exit from the test body, records opened before a
        // failed assertion are still handed to their destroy functions.
        ~SelectionRecords() {
            VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(own);
            VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate(import);
            VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate(revert);
        }
    };
    // ASSERT_EQ only returns from this void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test once an open fails. The records are opened in a fixed order: take
    // ownership, import, revert.
    void Open(SelectionRecords& r) {
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(cda(), &r.own), 0);
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionImportForUpdate(cda(), &r.import), 0);
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(cda(), &r.revert), 0);
    }
    // Returns the host's 64-bit encryption word for a drive. The tests mask it with kOwnedBit and
    // the OFS or foreign flags so that other bits in the word do not affect the comparisons.
    VK_QWORD DriveWord(VK_WORD pd) { return VK_GetPhysicalDriveEncryptionInfo(cda(), pd); }
};

// ---- Opening the drive-selection records ----

TEST_F(ManagedSEDDrivesHost, OpenTablesRefuseInTheirOwnOrder) {
    // Each case lists the code expected from each of the three opens, and the three disagree on
    // purpose. An unsupported feature gives 1, 1, 2; a busy or waiting controller gives 4 for take
    // ownership and revert but 5 for import.
    struct Case {
        const char* name;
        void (*setup)(FirmwareState&);
        VK_BYTE take_ownership, import, revert;
    } cases[] = {
        {"allowed", [](FirmwareState&) {}, 0, 0, 0},
        {"managed SED unsupported", [](FirmwareState& s) { s.set_page("managed_sed", {0x00}); }, 1, 1, 2},
        {"mode none", [](FirmwareState& s) { s.identify.managed_sed_mode = 0; }, 3, 3, 3},
        {"operation in progress", [](FirmwareState& s) { s.managed_sed.status = 0x20; }, 4, 5, 4},
        {"waiting on the adapter password", [](FirmwareState& s) { s.managed_sed.status = 0x1; }, 4, 5, 4},
        {"no foreign SED",
         [](FirmwareState& s) {
             // Both foreign drives are rewritten, so only the import open, which needs a foreign
             // drive, refuses (code 4); take ownership and revert still open.
             s.find_drive(kForeignDrive)->feature_flags = kSED | kOwned | kOPAL;
             s.find_drive(kForeign2)->feature_flags = kSED | kOFS | kOPAL;
         },
         0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = SEDs();
        c.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        // info is preset to a non-null value so the next check can tell whether a refused open
        // wrote nullptr, and whether a successful one left a record there.
        void* info = reinterpret_cast<void*>(1);
        EXPECT_EQ(VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(cda(), &info), c.take_ownership);
        EXPECT_EQ(info == nullptr, c.take_ownership != 0);
        // After a refusal, info holds null here, so the destroy call is also exercised with the
        // value a refused open leaves behind.
        VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(info);
        info = reinterpret_cast<void*>(1);
        EXPECT_EQ(VK_GetPhysicalDriveSEDEncryptionImportForUpdate(cda(), &info), c.import);
        EXPECT_EQ(info == nullptr, c.import != 0);
        VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate(info);
        info = reinterpret_cast<void*>(1);
        EXPECT_EQ(VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(cda(), &info), c.revert);
        EXPECT_EQ(info == nullptr, c.revert != 0);
        VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate(info);
        // The controller is stopped before the next case starts a fresh one from its own
        // FirmwareState.
        StopController();
    }
}

// Every call of the three records refuses a missing controller or record.
TEST_F(ManagedSEDDrivesHost, RecordCallsRefuseAMissingArgument) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer. No
        // controller is started, and every call passes nullptr as its first argument.
        VK_BYTE (*call)();
        VK_BYTE refusal;
    } const cases[] = {
        {"take ownership: open",
         [] { return VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(nullptr, nullptr); },
         kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateInvalidArgument},
        {"import: open", [] { return VK_GetPhysicalDriveSEDEncryptionImportForUpdate(nullptr, nullptr); },
         kGetPhysicalDriveSEDEncryptionImportForUpdateInvalidArgument},
        {"revert: open", [] { return VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(nullptr, nullptr); },
         kGetPhysicalDriveSEDEncryptionRevertForUpdateInvalidArgument},
        {"take ownership: judge",
         [] { return VK_CanPhysicalDriveSEDEncryptionTakeOwnership(nullptr, kOFS1); },
         kCanPhysicalDriveSEDEncryptionTakeOwnershipInvalidArguments},
        {"import: judge", [] { return VK_CanPhysicalDriveSEDEncryptionImport(nullptr, kOFS1); },
         kCanPhysicalDriveSEDEncryptionImportInvalidInput},
        {"revert: judge", [] { return VK_CanPhysicalDriveSEDEncryptionRevert(nullptr, kOFS1); },
         kCanPhysicalDriveSEDEncryptionRevertInvalidArgument},
        {"take ownership: apply",
         [] { return VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(nullptr); },
         kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoInvalidArgument},
        {"import: apply",
         [] {
             // The foreign key and its size of 16 are valid, so the refusal is owed to the null
             // record alone.
             return VK_UpdatePhysicalDriveSEDEncryptionImportInfo(nullptr, kForeignKey.c_str(), 16, nullptr,
                                                                  0);
         },
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidArgument},
        {"revert: apply", [] { return VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(nullptr); },
         kUpdatePhysicalDriveSEDEncryptionRevertInfoInvalidArgument},
    };
    // Each refusal code is the named constant of its own function, which the table pairs with the
    // call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.refusal);
    }
}

// ---- Marking drives ----

TEST_F(ManagedSEDDrivesHost, EachRecordTestsTheDriveItMarks) {
    // Array members 9 and 10 are given OFS flags, so drive 9 is refused only for being an array
    // data drive and not for being owned.
    ASSERT_NO_FATAL_FAILURE(Start(SEDsWithArray(kSED | kOFS | kOPAL)));
    SelectionRecords records;
    ASSERT_NO_FATAL_FAILURE(Open(records));
    // These names bind by reference to the fields of records, so the records remain owned by
    // records and are destroyed when it goes out of scope.
    auto& [own, import, revert] = records;
    // Each row holds the codes from take ownership, import and revert for one drive. An OFS drive
    // may only be owned, an owned drive only reverted, and a foreign drive only imported. Absent
    // numbers (100, 383, 384 and 0xFFFF) all give 7, 2, 7.
    struct Case {
        VK_WORD pd;
        VK_BYTE take_ownership, import, revert;
    } cases[] = {
        {kOFS1, 0, 5, 3},
        {kOwnedDrive, 5, 5, 0},
        {kForeignDrive, 5, 0, 9},
        {kPlainDrive, 2, 3, 2},
        {kSMRDrive, 10, 5, 3},
        {kMultiActuator, 11, 5, 3},
        {kQualifyingDrive, 4, 5, 3},
        {9, 9, 5, 3}, // a data drive of an array
        {11, 8, 5, 8},
        {kAbsent, 7, 2, 7},
        {383, 7, 2, 7},
        {384, 7, 2, 7},
        {0xFFFF, 7, 2, 7},
    };
    // The loop only judges drives, so no drive is marked yet when the Marking table below runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pd);
        EXPECT_EQ(VK_CanPhysicalDriveSEDEncryptionTakeOwnership(own, c.pd), c.take_ownership);
        EXPECT_EQ(VK_CanPhysicalDriveSEDEncryptionImport(import, c.pd), c.import);
        EXPECT_EQ(VK_CanPhysicalDriveSEDEncryptionRevert(revert, c.pd), c.revert);
    }
    // The second marking of a drive is refused.
    struct Marking {
        const char* name;
        void* record;
        VK_BYTE (*mark)(void*, VK_WORD);
        VK_BYTE (*can)(void*, VK_WORD);
        VK_WORD pd;
        VK_BYTE marked, already, refused;
    } const markings[] = {
        {"take ownership", own, VK_DoPhysicalDriveSEDEncryptionTakeOwnership,
         VK_CanPhysicalDriveSEDEncryptionTakeOwnership, kOFS1,
         kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess,
         kCanPhysicalDriveSEDEncryptionTakeOwnershipPDNumberAlreadySet,
         kDoPhysicalDriveSEDEncryptionTakeOwnershipFailure},
        {"import", import, VK_DoPhysicalDriveSEDEncryptionImport, VK_CanPhysicalDriveSEDEncryptionImport,
         kForeignDrive, kDoPhysicalDriveSEDEncryptionImportSuccess,
         kCanPhysicalDriveSEDEncryptionImportPDAlreadySet, kDoPhysicalDriveSEDEncryptionImportFailure},
        {"revert", revert, VK_DoPhysicalDriveSEDEncryptionRevert, VK_CanPhysicalDriveSEDEncryptionRevert,
         kOwnedDrive, kDoPhysicalDriveSEDEncryptionRevertSuccess,
         kCanPhysicalDriveSEDEncryptionRevertPDAlreadyPending, kDoPhysicalDriveSEDEncryptionRevertFailure},
    };
    for (const Marking& m : markings) {
        SCOPED_TRACE(m.name);
        // Each chosen drive was judged 0 by its record in the table above, so the first marking is
        // allowed.
        EXPECT_EQ(m.mark(m.record, m.pd), m.marked);
        EXPECT_EQ(m.can(m.record, m.pd), m.already);
        EXPECT_EQ(m.mark(m.record, m.pd), m.refused);
    }
    // A refused drive is not marked in another record's map either.
    EXPECT_EQ(VK_DoPhysicalDriveSEDEncryptionRevert(revert, kForeignDrive),
              kDoPhysicalDriveSEDEncryptionRevertFailure);
    // Judging and marking touch only host-side records; nothing reaches the controller until an
    // Update call.
    EXPECT_EQ(SEDWritesReceived(), 0u);
}

// Each record is opened and applied with no drive marked.
TEST_F(ManagedSEDDrivesHost, EmptyRecordsApplyAsNoChangesAndSendNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(SEDs()));
    SelectionRecords records;
    ASSERT_NO_FATAL_FAILURE(Open(records));
    auto& [own, import, revert] = records;
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(own),
              kUpdatePhysicalDriveSEDEncryptionTakeOwnershipNoChanges);
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(revert),
              kUpdatePhysicalDriveSEDEncryptionRevertInfoNoChanges);
    // The keys are valid, so NoChanges reflects the empty drive map and not a key refusal.
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionImportInfo(import, kForeignKey.c_str(),
                                                            kForeignKey.size() + 1, nullptr, 0),
              kUpdatePhysicalDriveSEDEncryptionImportInfoNoChanges);
    EXPECT_EQ(SEDWritesReceived(), 0u);
    // There are three applies and three reinitialisations, so the count rises with each apply even
    // when that apply has nothing to send.
    EXPECT_EQ(Reinitialisations(), 3u) << "read again only at each write's entry";
}

TEST_F(ManagedSEDDrivesHost, ImportKeysAreCheckedBeforeAnythingIsSent) {
    // mode is written into identify.managed_sed_mode; 0x3 is used for every case except the one
    // named remote mode.
    struct Case {
        const char* name;
        std::uint32_t mode;
        const char* key;
        size_t key_size;
        const char* reset;
        size_t reset_size;
        VK_BYTE result;
    } cases[] = {
        {"no foreign key", 0x3, nullptr, 0, nullptr, 0,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignKey},
        {"foreign key of size 0", 0x3, "Foreign#Key-22x", 0, nullptr, 0,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignKey},
        {"reset key without a size", 0x3, "Foreign#Key-22x", 16, "Reset#Key-333yz", 0,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignResetKey},
        {"a size without a reset key", 0x3, "Foreign#Key-22x", 16, nullptr, 16,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignResetKey},
        {"foreign key failing the rule", 0x3, "weak", 5, nullptr, 0,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignKey},
        {"reset key failing the rule", 0x3, "Foreign#Key-22x", 16, "weak", 5,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignResetKey},
        {"remote mode", 0x5, "Foreign#Key-22x", 16, nullptr, 0,
         kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = SEDs();
        // The mode is set before Start so the host reads it when the controller starts.
        s.identify.managed_sed_mode = c.mode;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        void* import = nullptr;
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionImportForUpdate(cda(), &import), 0);
        // Marking succeeds in every case, so each expected refusal comes from the apply's key
        // checks.
        ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionImport(import, kForeignDrive),
                  kDoPhysicalDriveSEDEncryptionImportSuccess);
        EXPECT_EQ(
            VK_UpdatePhysicalDriveSEDEncryptionImportInfo(import, c.key, c.key_size, c.reset, c.reset_size),
            c.result);
        // No write in any case shows the keys are judged before the drive map is sent.
        EXPECT_EQ(SEDWritesReceived(), 0u);
        VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate(import);
        StopController();
    }
}

// ---- Importing every foreign SED, PSID revert ----

TEST_F(ManagedSEDDrivesHost, ImportEveryForeignSEDRefusals) {
    // The Can result is checked for each case, and the matching Do is called only for refusals.
    // The allowed cases are therefore never applied, which keeps the zero-write check true for the
    // whole table.
    struct Case {
        const char* name;
        void (*setup)(FirmwareState&);
        const char* key;
        size_t key_size;
        const char* reset;
        size_t reset_size;
        VK_BYTE result;
    } cases[] = {
        {"allowed without keys", [](FirmwareState&) {}, nullptr, 0, nullptr, 0, 0},
        {"allowed with keys", [](FirmwareState&) {}, "Foreign#Key-22x", 16, "Reset#Key-333yz", 16, 0},
        {"unsupported", [](FirmwareState& s) { s.set_page("managed_sed", {0x00}); }, nullptr, 0, nullptr, 0,
         1},
        {"mode none", [](FirmwareState& s) { s.identify.managed_sed_mode = 0; }, nullptr, 0, nullptr, 0, 2},
        {"waiting on the adapter password", [](FirmwareState& s) { s.managed_sed.status = 0x1; }, nullptr, 0,
         nullptr, 0, 7},
        {"operation in progress", [](FirmwareState& s) { s.managed_sed.status = 0x20; }, nullptr, 0, nullptr,
         0, 4},
        {"no foreign SED",
         [](FirmwareState& s) {
             // Unlike the drive-record case above, kForeign2 becomes owned rather than OFS. Either
             // way no foreign SED is left, and the result is 3.
             s.find_drive(kForeignDrive)->feature_flags = kSED | kOwned | kOPAL;
             s.find_drive(kForeign2)->feature_flags = kSED | kOwned | kOPAL;
         },
         nullptr, 0, nullptr, 0, 3},
        {"only a reset key", [](FirmwareState&) {}, nullptr, 0, "Reset#Key-333yz", 16, 5},
        {"weak foreign key", [](FirmwareState&) {}, "weak", 5, nullptr, 0, 5},
        {"reset key size without a key", [](FirmwareState&) {}, "Foreign#Key-22x", 16, nullptr, 16, 6},
        {"weak reset key", [](FirmwareState&) {}, "Foreign#Key-22x", 16, "weak", 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = SEDs();
        c.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_EQ(VK_CanImportControllerForeignSED(cda(), c.key, c.key_size, c.reset, c.reset_size),
                  c.result);
        // A refusing Can must be matched by a failing Do, so both entry points apply the same
        // checks.
        if (c.result != 0) {
            EXPECT_EQ(VK_DoImportControllerForeignSED(cda(), c.key, c.key_size, c.reset, c.reset_size),
                      kDoImportControllerForeignSEDFailure);
        }
        EXPECT_EQ(SEDWritesReceived(), 0u);
        StopController();
    }
}

TEST_F(ManagedSEDDrivesHost, PSIDRevertRefusals) {
    // Owned members make drive 9 an owned array data drive, refused with 5, while owned drive 11
    // has failed and is refused with 3.
    ASSERT_NO_FATAL_FAILURE(Start(SEDsWithArray(kSED | kOwned | kOPAL)));
    // A PSID is accepted only with a size of exactly 33 (32 characters plus terminator).
    // "PSID-with-hyphens" (size 18), "short" (size 6), a null PSID with size 12 and the real PSID
    // with size 0 all give 6. A null PSID with size 0 is judged 0.
    struct Case {
        VK_WORD pd;
        const char* psid;
        size_t size;
        VK_BYTE result;
    } cases[] = {
        {kOwnedDrive, kPSID.c_str(), kPSID.size() + 1, 0},
        {kOwnedDrive, nullptr, 0, 0}, // asked without a PSID
        {kOFS1, kPSID.c_str(), kPSID.size() + 1, 0},
        {kAbsent, kPSID.c_str(), kPSID.size() + 1, 2},
        {kPlainDrive, kPSID.c_str(), kPSID.size() + 1, 4},
        {11, kPSID.c_str(), kPSID.size() + 1, 3},
        {9, kPSID.c_str(), kPSID.size() + 1, 5},
        {kOwnedDrive, "PSID-with-hyphens", 18, 6},
        {kOwnedDrive, "short", 6, 6},
        {kOwnedDrive, nullptr, 12, 6},
        {kOwnedDrive, kPSID.c_str(), 0, 6},
        {kSMRDrive, kPSID.c_str(), kPSID.size() + 1, 8},
        {kMultiActuator, kPSID.c_str(), kPSID.size() + 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pd);
        // A null PSID is traced as "(null)" so the trace always receives text.
        SCOPED_TRACE(c.psid != nullptr ? c.psid : "(null)");
        EXPECT_EQ(VK_CanRevertPhysicalDriveSEDEncryptionPSID(cda(), c.pd, c.psid, c.size), c.result);
    }
    // The Can above judged kOwnedDrive with no PSID as 0, but the Do with the same arguments
    // fails, so a real revert needs the PSID.
    EXPECT_EQ(VK_DoRevertPhysicalDriveSEDEncryptionPSID(cda(), kOwnedDrive, nullptr, 0),
              kDoRevertPhysicalDriveSEDEncryptionPSIDFailure);
    // kSMRDrive was refused by Can with 8, and the Do refuses it too, with nothing sent.
    EXPECT_EQ(VK_DoRevertPhysicalDriveSEDEncryptionPSID(cda(), kSMRDrive, kPSID.c_str(), kPSID.size() + 1),
              kDoRevertPhysicalDriveSEDEncryptionPSIDFailure);
    EXPECT_EQ(SEDWritesReceived(), 0u);
}

// ---- SED encryption on editable arrays ----

// Array 0: logical drive 0 on OFS OPAL drives 0 and 1 with spare 2; managed SED enabled.
FirmwareState SEDArray() {
    // ManagedSEDLocal is called here without a key, unlike SEDs(). Drives 0 to 5 are all OFS OPAL
    // drives; drive 3 belongs to no logical drive and is free for a new array.
    FirmwareState s;
    ManagedSEDLocal(s);
    for (VK_WORD d = 0; d < 6; ++d) {
        s.add_drive(d).feature_flags = kSED | kOFS | kOPAL;
    }
    qvsim::FwLogicalDrive& ld = s.add_configured_drive(0, {0, 1}, 1 << 20);
    ld.fault_tolerance = 1;
    ld.spares = {2};
    // Logical drive 1 on drives 4 and 5 forms array 1. This makes array 1 the other array for the
    // shared-spare check and the array left untouched by enabling array 0.
    s.add_configured_drive(1, {4, 5}, 1 << 20);
    return s;
}

class SEDArrayHost : public ManagedSEDDrivesHost {
protected:
    // Start and the creation of the editable configuration both assert, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop on either failure.
    void StartEditing(FirmwareState s) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    }
    // The pointer is read straight from the controller's internal data. It is only usable between
    // VK_CreateEditableConfiguration and VK_DestroyEditableConfiguration.
    PEDITABLE_CONFIGURATION config() { return _VK_CDA(cda())->editable_configuration; }
};

TEST_F(SEDArrayHost, EnableRefusals) {
    // firmware edits the state before Start; staged edits the created configuration directly. The
    // staged edits reach states the firmware path cannot, such as pending controller encryption or
    // an array already flagged.
    struct Case {
        const char* name;
        void (*firmware)(FirmwareState&);
        void (*staged)(PEDITABLE_CONFIGURATION);
        VK_BYTE result;
    } cases[] = {
        {"allowed", [](FirmwareState&) {}, [](PEDITABLE_CONFIGURATION) {}, 0},
        {"controller encryption pending enabled", [](FirmwareState&) {},
         [](PEDITABLE_CONFIGURATION c) { c->flags |= kEditableConfigEncryptionEnabled; }, 3},
        {"managed SED unsupported", [](FirmwareState& s) { s.set_page("managed_sed", {0x00}); },
         [](PEDITABLE_CONFIGURATION) {}, 4},
        {"managed SED not enabled", [](FirmwareState& s) { s.identify.managed_sed_mode = 0; },
         [](PEDITABLE_CONFIGURATION) {}, 5},
        // The configuration cannot be created while the controller waits: the word it took is changed.
        {"waiting on the adapter password", [](FirmwareState&) {},
         [](PEDITABLE_CONFIGURATION c) { c->controller_sed_encryption_status |= 0x40; }, 6},
        {"already enabled", [](FirmwareState&) {},
         [](PEDITABLE_CONFIGURATION c) { c->editable_array_list[0]->flags |= kEditableArrSEDEncryption; }, 7},
        {"non-SED data drive", [](FirmwareState& s) { s.find_drive(1)->feature_flags = 0; },
         [](PEDITABLE_CONFIGURATION) {}, 8},
        {"OPAL with enterprise",
         [](FirmwareState& s) { s.find_drive(1)->feature_flags = kSED | kOFS | kEnterprise; },
         [](PEDITABLE_CONFIGURATION) {}, 9},
        {"locked SED among the spares",
         [](FirmwareState& s) { s.find_drive(2)->feature_flags = kSED | kOwned | kLocked | kOPAL; },
         [](PEDITABLE_CONFIGURATION) {}, 10},
        {"foreign SED among the data drives: the array's status is not OK",
         [](FirmwareState& s) { s.find_drive(0)->feature_flags = kSED | kOwned | kForeign | kOPAL; },
         [](PEDITABLE_CONFIGURATION) {}, 13},
        {"LU cache association", [](FirmwareState&) {},
         [](PEDITABLE_CONFIGURATION c) {
             c->editable_ld_list[0]->lu_cache_ld_number = 1;
             c->editable_ld_list[1]->lu_cache_ld_number = 0;
         },
         12},
        {"LU cache named by one side only", [](FirmwareState&) {},
         [](PEDITABLE_CONFIGURATION c) { c->editable_ld_list[0]->lu_cache_ld_number = 1; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = SEDArray();
        c.firmware(s);
        ASSERT_NO_FATAL_FAILURE(StartEditing(s));
        c.staged(config());
        EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0), c.result);
        // On a refusal the Do must fail and leave both the array's flags and logical drive 0's SED
        // flag as they were, so a refused enable stages nothing.
        if (c.result != 0) {
            const VK_WORD array_flags = config()->editable_array_list[0]->flags;
            EXPECT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), 0),
                      kDoEnableEditableArraySEDEncryptionFailure);
            EXPECT_EQ(config()->editable_array_list[0]->flags, array_flags);
            EXPECT_FALSE(config()->editable_ld_list[0]->flags & kEditableLDEnableSED);
        }
        // The configuration is destroyed before the controller stops, so the next case creates its
        // own.
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
    // A null controller is reported as having no editable configuration, not as an invalid
    // argument.
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(nullptr, 0),
              kCanEnableEditableArraySEDEncryptionNoEditableConfiguration);
}

TEST_F(SEDArrayHost, EnableWithoutConfigurationOrArray) {
    ASSERT_NO_FATAL_FAILURE(Start(SEDArray()));
    // Before any configuration is created, the same call is refused for lack of one, not for the
    // array number.
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0),
              kCanEnableEditableArraySEDEncryptionNoEditableConfiguration);
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    // SEDArray holds arrays 0 and 1, so 2 is the first number past the end. 64 and 0xFFFF are
    // refused alike.
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 2),
              kCanEnableEditableArraySEDEncryptionInvalidEditableArray);
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 64),
              kCanEnableEditableArraySEDEncryptionInvalidEditableArray);
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0xFFFF),
              kCanEnableEditableArraySEDEncryptionInvalidEditableArray);
}

TEST_F(SEDArrayHost, DedicatedSpareSharedWithAnotherArrayIsRefused) {
    FirmwareState s = SEDArray();
    // Giving logical drive 1 the same spare, drive 2, makes it a dedicated spare of both arrays.
    s.logical_drives[1].fault_tolerance = 1;
    s.logical_drives[1].spares = {2};
    ASSERT_NO_FATAL_FAILURE(StartEditing(s));
    ASSERT_EQ(VK_GetEditableArraySpareType(cda(), 0), kSpareDriveTypeDedicated);
    // The shared spare is found from either array's side, so enabling array 1 would meet the same
    // refusal.
    EXPECT_TRUE(__VK_IsDedicatedSpareSharedWithOtherArray(cda(), 0));
    EXPECT_TRUE(__VK_IsDedicatedSpareSharedWithOtherArray(cda(), 1));
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0),
              kCanEnableEditableArraySEDEncryptionHasSharedDedicatedSpare);
}

TEST_F(SEDArrayHost, EnablingAnExistingArrayMarksItsLogicalDrivesAndSendsNothing) {
    FirmwareState s = SEDArray();
    // Logical drive 2 is placed on drives 0 and 1, so array 0 holds logical drives 0 and 2; the
    // logical drive numbered 1 stays on array 1.
    s.add_configured_drive(2, {0, 1}, 1 << 19, 1 << 20); // array 0's second; logical drive 1 is array 1
    ASSERT_NO_FATAL_FAILURE(StartEditing(s));
    // The status must read OK first, because an array whose status is not OK is refused (13 in
    // EnableRefusals).
    ASSERT_EQ(VK_GetEditableArrayStatusInfo(cda(), 0), static_cast<VK_DWORD>(kArrayStatusOK));
    ASSERT_EQ(config()->editable_ld_list[2]->editable_array_number, 0);
    // Enabling sets the array flag and the SED flag of every logical drive on the array, here 0
    // and 2, and leaves array 1 and its logical drive 1 alone.
    EXPECT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), 0), kDoEnableEditableArraySEDEncryptionSuccess);
    EXPECT_TRUE(config()->editable_array_list[0]->flags & kEditableArrSEDEncryption);
    EXPECT_TRUE(config()->editable_ld_list[0]->flags & kEditableLDEnableSED);
    EXPECT_TRUE(config()->editable_ld_list[2]->flags & kEditableLDEnableSED);
    EXPECT_FALSE(config()->editable_array_list[1]->flags & kEditableArrSEDEncryption);
    EXPECT_FALSE(config()->editable_ld_list[1]->flags & kEditableLDEnableSED);
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), 0),
              kCanEnableEditableArraySEDEncryptionAlreadyEnabled);
    // The enable is only staged in the editable configuration, so nothing goes to the controller.
    EXPECT_EQ(SEDWritesReceived(), 0u);
}

// A new array is not held to a live status; its drives are. Drive addition is another editor's, so
// the fixture stages the drive as it would.
TEST_F(SEDArrayHost, NewArrayIsCheckedByItsDrivesOnly) {
    ASSERT_NO_FATAL_FAILURE(StartEditing(SEDArray()));
    // 0xFFFF is the value the create call uses for no array.
    const VK_WORD n = VK_CreateEditableArray(cda());
    ASSERT_NE(n, 0xFFFF);
    PEDITABLE_ARRAY a = config()->editable_array_list[n];
    ASSERT_TRUE(a->flags & kEditableArrNew);
    // Drive 3 is the only drive of SEDArray not used by a logical drive or as a spare.
    a->data_drives[0] = 3;
    a->data_drive_count = 1;
    // A new array is judged by common_sed_type instead of a live status. Setting bit 1 as well,
    // giving 3, is refused as containing a non-SED drive; restoring 2 allows the Do.
    a->common_sed_type = 2; // OPAL
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), n), kCanEnableEditableArraySEDEncryptionAllowed);
    a->common_sed_type = 2 | 1;
    EXPECT_EQ(VK_CanEnableEditableArraySEDEncryption(cda(), n),
              kCanEnableEditableArraySEDEncryptionContainsNonSEDDrive);
    a->common_sed_type = 2;
    EXPECT_EQ(VK_DoEnableEditableArraySEDEncryption(cda(), n), kDoEnableEditableArraySEDEncryptionSuccess);
    EXPECT_TRUE(a->flags & kEditableArrSEDEncryption);
    // Enabling the new array leaves array 0 unflagged.
    EXPECT_FALSE(config()->editable_array_list[0]->flags & kEditableArrSEDEncryption);
    EXPECT_EQ(SEDWritesReceived(), 0u);
}

// ---- Importing a foreign SED array ----

// Array 0: SED-enabled logical drive 0 on foreign drives 0 and 1 (owned under another key).
FirmwareState ForeignArray() {
    FirmwareState s = SEDArray();
    // The spare, drive 2, is made foreign as well, so the array import sees three foreign drives.
    s.find_drive(0)->feature_flags = kSED | kOwned | kForeign | kOPAL;
    s.find_drive(1)->feature_flags = kSED | kOwned | kForeign | kOPAL;
    s.find_drive(2)->feature_flags = kSED | kOwned | kForeign | kOPAL;
    // Setting this field to 0 is the case refused with 2, "first logical drive not SED-enabled".
    s.logical_drives[0].managed_sed_flags = 0x01;
    return s;
}

TEST_F(ManagedSEDDrivesHost, ImportForeignArrayRefusals) {
    // Can codes differ from the controller-wide import: unsupported gives 1, not enabled 6 and
    // waiting 8. Key faults give 4 for the foreign key and 5 for the reset key. A reset key
    // without a foreign key counts as a foreign-key fault here.
    struct Case {
        const char* name;
        void (*setup)(FirmwareState&);
        VK_WORD array;
        const char* key;
        size_t key_size;
        const char* reset;
        size_t reset_size;
        VK_BYTE result;
    } cases[] = {
        {"allowed", [](FirmwareState&) {}, 0, "Foreign#Key-22x", 16, nullptr, 0, 0},
        {"allowed without keys", [](FirmwareState&) {}, 0, nullptr, 0, nullptr, 0, 0},
        {"unsupported", [](FirmwareState& s) { s.set_page("managed_sed", {0x00}); }, 0, nullptr, 0, nullptr,
         0, 1},
        {"not enabled", [](FirmwareState& s) { s.identify.managed_sed_mode = 0; }, 0, nullptr, 0, nullptr, 0,
         6},
        {"waiting on the adapter password", [](FirmwareState& s) { s.managed_sed.status = 0x1; }, 0, nullptr,
         0, nullptr, 0, 8},
        {"first logical drive not SED-enabled",
         [](FirmwareState& s) { s.logical_drives[0].managed_sed_flags = 0; }, 0, nullptr, 0, nullptr, 0, 2},
        {"no foreign drives",
         [](FirmwareState& s) {
             // All three drives, spare included, become owned here, so the array has no foreign
             // drive (code 3).
             for (VK_WORD d = 0; d < 3; ++d) {
                 s.find_drive(d)->feature_flags = kSED | kOwned | kOPAL;
             }
         },
         0, nullptr, 0, nullptr, 0, 3},
        // No logical drive names the array: the first-drive test passes and the status word refuses.
        {"array without logical drives", [](FirmwareState&) {}, 5, nullptr, 0, nullptr, 0, 3},
        {"weak foreign key", [](FirmwareState&) {}, 0, "weak", 5, nullptr, 0, 4},
        {"reset key without a foreign key", [](FirmwareState&) {}, 0, nullptr, 0, "Reset#Key-333yz", 16, 4},
        {"weak reset key", [](FirmwareState&) {}, 0, "Foreign#Key-22x", 16, "weak", 5, 5},
        {"reset key without a size", [](FirmwareState&) {}, 0, "Foreign#Key-22x", 16, "Reset#Key-333yz", 0,
         5},
        {"every drive failed",
         [](FirmwareState& s) {
             // Failing all three drives, spare included, leaves nothing importable and gives 7.
             for (VK_WORD d : {0, 1, 2}) {
                 s.find_drive(d)->device_flags = 0x00;
             }
         },
         0, nullptr, 0, nullptr, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = ForeignArray();
        c.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_EQ(VK_CanImportForeignSEDArray(cda(), c.array, c.key, c.key_size, c.reset, c.reset_size),
                  c.result);
        // The Do, and the zero-write check, run only for refusals; the allowed cases are never
        // applied in this table.
        if (c.result != 0) {
            EXPECT_EQ(VK_DoImportForeignSEDArray(cda(), c.array, c.key, c.key_size, c.reset, c.reset_size),
                      kDoImportForeignSEDArrayFailure);
            EXPECT_EQ(SEDWritesReceived(), 0u);
        }
        StopController();
    }
    // With no controller the Do fails, even with a valid key.
    EXPECT_EQ(VK_DoImportForeignSEDArray(nullptr, 0, kForeignKey.c_str(), 16, nullptr, 0),
              kDoImportForeignSEDArrayFailure);
}

// ---- End to end: what the controller receives and what it reports afterwards ----

constexpr std::uint32_t kOwnedBit = 0x800000; // owned, in the drive word's security status

// The fault fails a kManagedSED write of the given function with EIO. Functions 8 and 6 are the
// "8:" (take ownership) and "6:" (revert) prefixes that SEDWrites() reports.
FwFault FailsSED(VK_BYTE function) {
    FwFault f;
    f.bmic = kManagedSED;
    f.function = function;
    f.write = true;
    f.err = EIO;
    return f;
}

TEST_F(ManagedSEDDrivesHost, OwnershipOfTwoDrivesThenRevertAndPSIDRevert) {
    FirmwareState s = SEDs();
    // The simulated drive is given the PSID, so the controller accepts kPSID for it later.
    s.find_drive(kOwnedDrive)->psid = kPSID;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    void* own = nullptr;
    ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(cda(), &own), 0);
    ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionTakeOwnership(own, kOFS1),
              kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess);
    ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionTakeOwnership(own, kOFS2),
              kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess);
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(own),
              kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess);
    VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(own);
    // The apply leaves the host reinitialised, so the drive words read next reflect the controller
    // after the write.
    EXPECT_TRUE(Reinitialised());
    for (VK_WORD pd : {kOFS1, kOFS2}) {
        // After the take-ownership write both drives read owned with the OFS flag cleared.
        EXPECT_EQ(DriveWord(pd) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsInOFS), kOwnedBit) << pd;
    }

    void* revert = nullptr;
    ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(cda(), &revert), 0);
    ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionRevert(revert, kOFS2),
              kDoPhysicalDriveSEDEncryptionRevertSuccess);
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(revert),
              kUpdatePhysicalDriveSEDEncryptionRevertInfoSuccess);
    VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate(revert);
    // Reverting kOFS2 clears its owned bit and sets the OFS flag again, while kOFS1 stays owned.
    EXPECT_EQ(DriveWord(kOFS2) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsInOFS),
              kPhysicalDriveEncryptionSEDIsInOFS);
    EXPECT_EQ(DriveWord(kOFS1) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsInOFS), kOwnedBit);

    // PSID revert needs no drive-selection record; it names one drive directly.
    EXPECT_EQ(VK_DoRevertPhysicalDriveSEDEncryptionPSID(cda(), kOwnedDrive, kPSID.c_str(), kPSID.size() + 1),
              kDoRevertPhysicalDriveSEDEncryptionPSIDSuccess);
    EXPECT_EQ(DriveWord(kOwnedDrive) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsInOFS),
              kPhysicalDriveEncryptionSEDIsInOFS);

    // The writes arrive in call order. Take ownership's map sets bits 0 and 1 (first byte 0x03),
    // and revert's map sets bit 1 (0x02). The PSID record is 36 bytes: the drive number as a
    // 32-bit value at 0 and the 32 PSID characters at 4.
    EXPECT_EQ(SEDWrites(),
              (std::vector<std::string>{"8:" + Map({kOFS1, kOFS2}), "6:" + Map({kOFS2}),
                                        "7:" + Record(36).u32(0, kOwnedDrive).text(4, kPSID).hex()}));
}

// A revert marked while the controller allowed it goes out only if the controller still allows it at
// the send: once it waits on its master key the apply fails with nothing sent and the drive stays
// owned; when the wait is over the same record reverts it.
TEST_F(ManagedSEDDrivesHost, ARevertIsAskedAgainstTheControllerAtTheSend) {
    ASSERT_NO_FATAL_FAILURE(Start(SEDs()));
    void* revert = nullptr;
    ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(cda(), &revert), 0);
    // The drive is marked while the status is 0, so the record holds it when the status changes
    // below.
    ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionRevert(revert, kOwnedDrive),
              kDoPhysicalDriveSEDEncryptionRevertSuccess);
    state().managed_sed.status = 0x40; // waiting on the master key
    // Requests recorded so far are cleared, so the write count that follows covers only the apply.
    host().clear_requests();
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(revert),
              kUpdatePhysicalDriveSEDEncryptionRevertInfoFailed);
    EXPECT_EQ(SEDWritesReceived(), 0u);
    EXPECT_EQ(DriveWord(kOwnedDrive) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsInOFS), kOwnedBit);

    state().managed_sed.status = 0;
    // The failed apply leaves the marking in the record, so the same record applies once the
    // status is back to 0.
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(revert),
              kUpdatePhysicalDriveSEDEncryptionRevertInfoSuccess);
    VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate(revert);
    EXPECT_EQ(SEDWrites(), std::vector<std::string>{"6:" + Map({kOwnedDrive})});
    EXPECT_EQ(DriveWord(kOwnedDrive) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsInOFS),
              kPhysicalDriveEncryptionSEDIsInOFS);
}

TEST_F(ManagedSEDDrivesHost, FailedWritesAreReported) {
    {
        FirmwareState s = SEDs();
        // Both writes fail at the controller, after the host has judged and marked the drives.
        s.faults = {FailsSED(8), FailsSED(6)};
        ASSERT_NO_FATAL_FAILURE(Start(s));
        void *own = nullptr, *revert = nullptr;
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(cda(), &own), 0);
        ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionTakeOwnership(own, kOFS1), 1);
        // A failed write is reported as the apply's failure code rather than NoChanges.
        EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(own),
                  kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoFailure);
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(cda(), &revert), 0);
        ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionRevert(revert, kOwnedDrive), 0);
        EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(revert),
                  kUpdatePhysicalDriveSEDEncryptionRevertInfoFailed);
        VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(own);
        VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate(revert);
        // The refused take ownership leaves kOFS1 without the owned bit.
        EXPECT_EQ(DriveWord(kOFS1) & kOwnedBit, 0u);
        StopController();
    }
    // A fresh controller is started with its own state, outside the block whose faults ended with
    // it.
    FirmwareState s = SEDs();
    s.find_drive(kOwnedDrive)->psid = kPSID;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    // The controller refuses a PSID that is not the drive's.
    const std::string wrong = "PSIDWRONG0123456789";
    EXPECT_EQ(VK_DoRevertPhysicalDriveSEDEncryptionPSID(cda(), kOwnedDrive, wrong.c_str(), wrong.size() + 1),
              kDoRevertPhysicalDriveSEDEncryptionPSIDFailure);
    // One PSID revert gives one reinitialisation.
    EXPECT_EQ(Reinitialisations(), 1u) << "read again only at each write's entry";
    // The refused PSID revert leaves kOwnedDrive owned.
    EXPECT_EQ(DriveWord(kOwnedDrive) & kOwnedBit, kOwnedBit);
}

TEST_F(ManagedSEDDrivesHost, ImportOneForeignDriveThenEveryOther) {
    FirmwareState s = SEDs();
    // Both foreign drives are owned under kForeignKey, so the controller accepts that key for each
    // of them.
    s.find_drive(kForeignDrive)->sed_owner_key = kForeignKey;
    s.find_drive(kForeign2)->sed_owner_key = kForeignKey;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    void* import = nullptr;
    ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionImportForUpdate(cda(), &import), 0);
    ASSERT_EQ(VK_DoPhysicalDriveSEDEncryptionImport(import, kForeignDrive),
              kDoPhysicalDriveSEDEncryptionImportSuccess);
    // The import record carries both keys, each sent as 16 bytes with its terminator.
    EXPECT_EQ(VK_UpdatePhysicalDriveSEDEncryptionImportInfo(import, kForeignKey.c_str(),
                                                            kForeignKey.size() + 1, kResetKey.c_str(),
                                                            kResetKey.size() + 1),
              kUpdatePhysicalDriveSEDEncryptionImportInfoSuccess);
    VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate(import);
    EXPECT_EQ(DriveWord(kForeignDrive) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsForeign), kOwnedBit);
    // Importing kForeignDrive through its record leaves kForeign2 still foreign.
    EXPECT_EQ(DriveWord(kForeign2) & kPhysicalDriveEncryptionSEDIsForeign,
              kPhysicalDriveEncryptionSEDIsForeign);

    // The controller-wide import needs no record and, given no reset key, sends none; only
    // kForeign2 is still foreign, so only it is named.
    EXPECT_EQ(VK_DoImportControllerForeignSED(cda(), kForeignKey.c_str(), kForeignKey.size() + 1, nullptr, 0),
              kDoImportControllerForeignSEDSuccess);
    EXPECT_EQ(DriveWord(kForeign2) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsForeign), kOwnedBit);
    // With no foreign-owned SED left, the controller-wide check refuses even without keys.
    EXPECT_EQ(VK_CanImportControllerForeignSED(cda(), nullptr, 0, nullptr, 0),
              kCanImportControllerForeignSEDNoForeignOwnedSED);

    // kForeignDrive (3) sets bit 3 of byte 0, so one is 0x08. kForeign2 (8) sets bit 0 of byte 1,
    // so eight is 0x01. Each string is placed at byte drive / 8 of the record's map.
    const std::string one(1, static_cast<char>(1u << (kForeignDrive % 8)));
    const std::string eight(1, static_cast<char>(1u << (kForeign2 % 8)));
    // Each import is a 194-byte function-10 record: a 128-byte drive map at 0, the foreign key at
    // 128 and the reset key at 160. The second record has no reset key because the call passed
    // nullptr.
    EXPECT_EQ(
        SEDWrites(),
        (std::vector<std::string>{
            "10:" +
                Record(194).text(kForeignDrive / 8, one).text(128, kForeignKey).text(160, kResetKey).hex(),
            "10:" + Record(194).text(kForeign2 / 8, eight).text(128, kForeignKey).hex()}));
}

// One request names the array's drives that have not failed, with the whole key: one of 32
// characters fills its field, no terminator before the reset key.
TEST_F(ManagedSEDDrivesHost, ForeignArrayImportNamesItsWorkingDrivesWithTheWholeKey) {
    // 32 characters fill bytes 128 to 159 exactly.
    const std::string key32 = "Foreign#Key-0123456789abcdefWXYZ";
    ASSERT_EQ(key32.size(), 32u);
    struct Case {
        const char* name;
        std::string key;
        std::optional<VK_WORD> failed;
        std::string map; // the drives imported, as the request's first byte
        VK_BYTE after;   // what an import asks afterwards
    } const cases[] = {
        {"every drive, a key of 32 characters", key32, std::nullopt, "\x07",
         kCanImportForeignSEDArrayNoForeignLogicalDrives},
        // The failed drive stays foreign, but no drive left may be imported: a repeat would name none.
        {"drive 1 failed", kForeignKey, 1, "\x05", kCanImportForeignSEDArrayNoImportableDrive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = ForeignArray();
        // All three drives get the case's key, so the controller accepts it for any drive it is
        // sent.
        for (VK_WORD d : {0, 1, 2}) {
            s.find_drive(d)->sed_owner_key = c.key;
        }
        if (c.failed) {
            s.find_drive(*c.failed)->device_flags = 0x00;
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_EQ(VK_DoImportForeignSEDArray(cda(), 0, c.key.c_str(), c.key.size() + 1, nullptr, 0),
                  kDoImportForeignSEDArraySuccess);
        EXPECT_EQ(SEDWrites(),
                  std::vector<std::string>{"10:" + Record(194).text(0, c.map).text(128, c.key).hex()});
        for (VK_WORD d : {0, 1, 2}) {
            // A drive left out stays foreign.
            if ((c.map[0] >> d) & 1) {
                EXPECT_EQ(DriveWord(d) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsForeign), kOwnedBit) << d;
            } else {
                EXPECT_EQ(DriveWord(d) & kPhysicalDriveEncryptionSEDIsForeign,
                          kPhysicalDriveEncryptionSEDIsForeign)
                    << d;
            }
        }
        // With every drive imported the array has no foreign logical drive left. With drive 1
        // failed it still has one, but nothing left to import.
        EXPECT_EQ(VK_CanImportForeignSEDArray(cda(), 0, nullptr, 0, nullptr, 0), c.after);
        EXPECT_EQ(VK_DoImportForeignSEDArray(cda(), 0, c.key.c_str(), c.key.size() + 1, nullptr, 0),
                  kDoImportForeignSEDArrayFailure);
        // The repeated Do fails without sending, so the import write stays the only one.
        EXPECT_EQ(SEDWritesReceived(), 1u);
        StopController();
    }
}

// An array import names only the drives that may still be imported: of a RAID 1 whose drive 4 was
// imported already (owned here) and whose drive 5 is a locked foreign SED, drive 5 alone; of an array
// whose spare this controller owns, its two foreign data drives. The drive import's own check refuses
// the drives left out alike. The array then reads imported, and a repeat sends nothing.
TEST_F(ManagedSEDDrivesHost, ForeignArrayImportNamesOnlyTheDrivesStillForeign) {
    struct Case {
        const char* name;
        VK_WORD array;
        std::vector<VK_WORD> foreign, owned;
        std::string map; // the drives named, as the request's first byte
    } const cases[] = {
        {"half imported", 1, {5}, {4}, "\x20"},
        {"spare owned here", 0, {0, 1}, {2}, "\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = SEDArray();
        for (VK_WORD d : c.foreign) {
            // kLocked is added so the foreign drives are locked SEDs, as in the "half imported"
            // case.
            s.find_drive(d)->feature_flags = kSED | kOwned | kForeign | kLocked | kOPAL;
            s.find_drive(d)->sed_owner_key = kForeignKey;
        }
        for (VK_WORD d : c.owned) {
            s.find_drive(d)->feature_flags = kSED | kOwned | kOPAL;
        }
        // Every logical drive is SED-enabled, so either array may be chosen for the import.
        for (qvsim::FwLogicalDrive& ld : s.logical_drives) {
            ld.managed_sed_flags = 0x01;
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        void* import = nullptr;
        ASSERT_EQ(VK_GetPhysicalDriveSEDEncryptionImportForUpdate(cda(), &import), 0);
        // The drive-import check refuses the owned drives as well, so both paths agree on which
        // drives remain importable.
        for (VK_WORD d : c.owned) {
            EXPECT_EQ(VK_CanPhysicalDriveSEDEncryptionImport(import, d),
                      kCanPhysicalDriveSEDEncryptionImportNotForeignOwnedSED)
                << d;
        }
        VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate(import);

        EXPECT_EQ(VK_CanImportForeignSEDArray(cda(), c.array, nullptr, 0, nullptr, 0),
                  kCanImportForeignSEDArrayAllowed);
        EXPECT_EQ(VK_DoImportForeignSEDArray(cda(), c.array, kForeignKey.c_str(), kForeignKey.size() + 1,
                                             nullptr, 0),
                  kDoImportForeignSEDArraySuccess);
        EXPECT_EQ(SEDWrites(),
                  std::vector<std::string>{"10:" + Record(194).text(0, c.map).text(128, kForeignKey).hex()});
        for (VK_WORD d : c.foreign) {
            EXPECT_EQ(DriveWord(d) & (kOwnedBit | kPhysicalDriveEncryptionSEDIsForeign), kOwnedBit) << d;
        }
        // After the import the array status no longer reports a foreign SED logical drive.
        EXPECT_EQ(VK_GetArrayStatusInfo(cda(), c.array) & kArrayStatusHasSEDForeignLogicalDrive, 0u);
        EXPECT_EQ(VK_CanImportForeignSEDArray(cda(), c.array, nullptr, 0, nullptr, 0),
                  kCanImportForeignSEDArrayNoForeignLogicalDrives);
        // A repeat is refused before sending, so exactly one write reaches the controller.
        EXPECT_EQ(VK_DoImportForeignSEDArray(cda(), c.array, kForeignKey.c_str(), kForeignKey.size() + 1,
                                             nullptr, 0),
                  kDoImportForeignSEDArrayFailure);
        EXPECT_EQ(SEDWritesReceived(), 1u);
        StopController();
    }
}

} // namespace

} // namespace telmar_managed_sed_drives_host_test
