// Healing an array against a simulated controller: failed data drives replaced by listed drives,
// a degraded logical drive changed (0x54) and rebuilt, a failed one created again (0x51) with its
// label back (0x57); the checks in their order, and partial heals.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telm_config_live_array.h"

namespace telmar_heal_host_test {

namespace {

using namespace staged_host;
using qvsim::FwFault;

// Array 0: RAID 1 logical drive 0 on drives 0-2 (members 0 and 1 mirrored with 2), drive 1 failed. Array 1:
// RAID 0 logical drive 1 on drive 4, failed with it, labelled. Drives 3, 5 and 6 unassigned; drive 6 too
// small; drive 7 a spare of array 0.
FirmwareState Degraded() {
    FirmwareState st;
    AddDrives(st, 8);
    st.find_drive(6)->total_blocks = (1u << 19) + kReserved;
    st.find_drive(1)->device_flags = 0x00;
    st.find_drive(4)->device_flags = 0x00;
    auto& r5 = st.add_configured_drive(0, {0, 1}, 1u << 20);
    r5.fault_tolerance = 2;
    r5.unit_status = 3;
    r5.failed = {1};
    r5.spares = {7};
    auto& r0 = st.add_configured_drive(1, {4}, 1u << 20);
    r0.unit_status = 1;
    r0.failed = {4};
    r0.label = "Failed R0";
    return st;
}

class HealHost : public LiveConfigHost {
protected:
    const FwLogicalDrive& Drive(std::uint16_t ld) { return *state().find_configured_drive(ld); }
    std::vector<std::uint8_t> WriteOrder() {
        std::vector<std::uint8_t> out;
        for (const qvsim::BmicCdb& b : Received()) {
            if (b.write) {
                out.push_back(b.opcode);
            }
        }
        return out;
    }
};

TEST_F(HealHost, DegradedDriveRebuildsOntoTheReplacement) {
    ASSERT_NO_FATAL_FAILURE(Start(Degraded()));
    VK_WORD list[] = {3};
    ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayAllowed);
    host().clear_requests();
    EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArraySuccess);
    EXPECT_EQ(Writes(kChangeConfiguration), (std::vector<std::uint16_t>{0}));
    EXPECT_TRUE(Writes(kSetConfiguration).empty());
    EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 3}));
    EXPECT_EQ(Drive(0).spares, (std::vector<std::uint16_t>{7}));
    // Read back after the re-initialisation: the new member is rebuilding.
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageData);
    EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 0)),
              kLogicalDriveUnitStatus5Recovering);
    EXPECT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayIsTransforming);
}

TEST_F(HealHost, FailedDriveIsCreatedAgainWithItsLabel) {
    ASSERT_NO_FATAL_FAILURE(Start(Degraded()));
    VK_WORD list[] = {5};
    ASSERT_EQ(VK_CanHealArray(cda(), 1, list, 1), kCanHealArrayAllowed);
    host().clear_requests();
    EXPECT_EQ(VK_HealArray(cda(), 1, list, 1), kHealArraySuccess);
    EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(Writes(kLabel), (std::vector<std::uint16_t>{1}));
    EXPECT_TRUE(Writes(kChangeConfiguration).empty());
    EXPECT_EQ(Drive(1).members, (std::vector<std::uint16_t>{5}));
    EXPECT_EQ(Drive(1).label, "Failed R0");
    EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 1)), kLogicalDriveUnitStatusOK);
    char label[65] = {};
    EXPECT_STREQ(VK_GetLogicalDriveVolumeLabel(cda(), 1, label, sizeof(label)), "Failed R0");
}

TEST_F(HealHost, CheckAnswersInOrder) {
    FirmwareState st = Degraded();
    auto& second = st.add_configured_drive(2, {0, 1}, 1u << 20, 1u << 21);
    second.fault_tolerance = 2;
    second.unit_status = 3;
    second.failed = {1};
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    struct Case {
        const char* what;
        VK_WORD array;
        std::vector<VK_WORD> list;
        VK_BYTE reason;
    };
    const Case cases[] = {
        {"no such array", 64, {3}, kCanHealArrayInvalidArray},
        {"an unused array number", 5, {3}, kCanHealArrayNoFailedDrives},
        {"a drive twice", 0, {3, 3}, kCanHealArrayDuplicateDrivesInList},
        {"too few", 0, {}, kCanHealArrayNotEnoughReplacementDrives},
        {"too many", 0, {3, 5}, kCanHealArrayTooManyReplacementDrives},
        {"a spare", 0, {7}, kCanHealArrayDriveNotUnassigned},
        {"a data drive of another array", 0, {4}, kCanHealArrayDriveNotUnassigned},
        {"too small", 0, {6}, kCanHealArrayDriveTooSmall},
        {"beyond the controller", 0, {400}, kCanHealArrayDriveInvalid},
        {"allowed", 0, {3}, kCanHealArrayAllowed},
    };
    for (const Case& c : cases) {
        std::vector<VK_WORD> list = c.list;
        EXPECT_EQ(VK_CanHealArray(cda(), c.array, list.data(), list.size()), c.reason) << c.what;
    }
    // A refused heal writes nothing.
    host().clear_requests();
    VK_WORD twice[] = {3, 3};
    EXPECT_EQ(VK_HealArray(cda(), 0, twice, 2), kHealArrayFailedNoChanges);
    EXPECT_TRUE(WriteOrder().empty());
}

TEST_F(HealHost, NoFailedDrivesWritesNothing) {
    FirmwareState st = Degraded();
    st.add_configured_drive(2, {5}, 1u << 20);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    VK_WORD list[] = {3};
    EXPECT_EQ(VK_CanHealArray(cda(), 2, list, 1), kCanHealArrayNoFailedDrives);
    host().clear_requests();
    EXPECT_EQ(VK_HealArray(cda(), 2, list, 1), kHealArrayFailedNoChanges);
    EXPECT_TRUE(WriteOrder().empty());
}

TEST_F(HealHost, ExcludedDriveCannotReplace) {
    FirmwareState st = Degraded();
    st.find_drive(5)->block_size = 520;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_CanHealArrayWithPhysicalDrive(cda(), 0, 5), kCanHealArrayDriveNotConfigurable);
    EXPECT_EQ(VK_CanHealArrayWithPhysicalDrive(cda(), 0, 3), kCanHealArrayAllowed);
}

TEST_F(HealHost, PartialHeals) {
    // Two degraded logical drives on array 0; the second's change refused: 1, and re-read.
    FirmwareState st = Degraded();
    auto& second = st.add_configured_drive(2, {0, 1}, 1u << 20, 1u << 21);
    second.fault_tolerance = 2;
    second.unit_status = 3;
    second.failed = {1};
    FwFault f;
    f.bmic = kChangeConfiguration;
    f.write = true;
    f.nth = 2;
    f.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
    st.faults.push_back(f);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    VK_WORD list[] = {3};
    host().clear_requests();
    EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArrayFailedWithChanges);
    EXPECT_EQ(Writes(kChangeConfiguration), (std::vector<std::uint16_t>{0, 2}));
    EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 3}));
    EXPECT_EQ(Drive(2).members, (std::vector<std::uint16_t>{0, 1}));
}

// A controller describing a failed member twice (failed in the status and counted missing too, or
// failed in the status while its own record says operational) asks for replacements a mirror has no
// room for: the heal would send a RAID 1 of three or four, so it sends nothing.
TEST_F(HealHost, AHealThatWouldChangeTheMemberCountSendsNothing) {
    const struct {
        const char* name;
        bool record_operational;
    } cases[] = {
        {"failed and counted missing", false},
        {"failed, its record operational, and counted missing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = Degraded();
        st.find_drive(1)->device_flags = c.record_operational ? 0x01 : 0x00;
        st.find_configured_drive(0)->missing_drives = 1;
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        VK_WORD list[] = {3, 5};
        ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 2), kCanHealArrayAllowed);
        host().clear_requests();
        EXPECT_EQ(VK_HealArray(cda(), 0, list, 2), kHealArrayFailedNoChanges);
        EXPECT_TRUE(WriteOrder().empty());
        EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 1}));
        StopController();
    }
}

TEST_F(HealHost, DriveBeyond127WithoutExtendedMapsFailsEveryDrive) {
    FirmwareState st = Degraded();
    st.set_page("raid", {0x02, 0x04, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
    AddDrive(st, 130, kDriveBlocks);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    VK_WORD list[] = {130};
    ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayAllowed);
    host().clear_requests();
    EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArrayFailedNoChanges);
    EXPECT_TRUE(WriteOrder().empty());
    // Drive 3 fits the 128-drive map.
    VK_WORD fits[] = {3};
    EXPECT_EQ(VK_HealArray(cda(), 0, fits, 1), kHealArraySuccess);
    EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 3}));
}

// Array 0 of Degraded() also holds a failed RAID 0, logical drive 2, behind the degraded drive 0.
FirmwareState DegradedThenFailedOnOneArray() {
    FirmwareState st = Degraded();
    auto& failed = st.add_configured_drive(2, {0, 1}, 1u << 20, 1u << 21);
    failed.unit_status = 1;
    failed.failed = {1};
    failed.label = "Behind R1";
    return st;
}

// The failed drive's label (IDENTIFY LOGICAL DRIVE) cannot be read: the heal stops before it writes
// either drive of the array, rather than create the failed one again without its label. Once the
// label reads, the same heal goes through and gives it back.
TEST_F(HealHost, UnreadLabelStopsTheHealBeforeAnyWrite) {
    for (const CommandFailure& how : kReadFailures) {
        SCOPED_TRACE(how.what);
        ASSERT_NO_FATAL_FAILURE(Start(DegradedThenFailedOnOneArray()));
        if (how.cut) {
            ReportUnderruns(0x26);
        }
        FwFault label = FailEveryTime(0x10, how);
        label.device = 2;
        state().faults.push_back(label);
        VK_WORD list[] = {3};
        ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayAllowed);
        host().clear_requests();
        EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArrayFailedNoChanges);
        EXPECT_TRUE(WriteOrder().empty());
        EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 1}));
        EXPECT_EQ(Drive(2).label, "Behind R1");

        state().faults.clear();
        host().clear_requests();
        EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArraySuccess);
        EXPECT_EQ(WriteOrder(), (std::vector<std::uint8_t>{kChangeConfiguration, kSetConfiguration, kLabel}));
        EXPECT_EQ(Drive(2).members, (std::vector<std::uint16_t>{0, 3}));
        EXPECT_EQ(Drive(2).label, "Behind R1");
        StopController();
    }
}

// A logical drive's configuration (0x50) refused, once or every time, while the heal reads what it
// writes: it reads every drive of the array before it writes any, so nothing is sent and neither
// drive changes, rather than ld 0 healed and ld 2 left on the failed drive. Once it reads, the same
// heal goes through.
TEST_F(HealHost, AnUnreadConfigurationLeavesTheArrayAsItWas) {
    for (const std::uint16_t ld : {0, 2}) {
        for (const ReadRefusal& how : kReadRefusals) {
            SCOPED_TRACE("ld " + std::to_string(ld) + ", " + how.what());
            ASSERT_NO_FATAL_FAILURE(Start(DegradedThenFailedOnOneArray()));
            VK_WORD list[] = {3};
            ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayAllowed);
            if (how.failure.cut) {
                ReportUnderruns(0x26);
            }
            state().faults.push_back(RefuseRead(0x50, ld, how));
            host().clear_requests();
            EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArrayFailedNoChanges);
            EXPECT_TRUE(WriteOrder().empty());
            EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 1}));
            EXPECT_EQ(Drive(2).members, (std::vector<std::uint16_t>{0, 1}));
            EXPECT_EQ(Drive(2).unit_status, 1);

            state().faults.clear();
            host().clear_requests();
            EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArraySuccess);
            EXPECT_EQ(WriteOrder(),
                      (std::vector<std::uint8_t>{kChangeConfiguration, kSetConfiguration, kLabel}));
            EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 3}));
            EXPECT_EQ(Drive(2).members, (std::vector<std::uint16_t>{0, 3}));
            StopController();
        }
    }
}

TEST_F(HealHost, FailedPlaintextDriveOnAnEncryptingControllerNeedsALogin) {
    struct Case {
        const char* what;
        bool user_without_rekey;
        VK_BYTE user;
        const char* password;
        VK_BYTE result;
        bool verified; // the password went to the controller for verification
    };
    const Case cases[] = {
        {"no such role", false, 2, "Officer#1", kHealArrayInvalidUser, false},
        {"a user that may not rekey", true, 1, "User#2pass", kHealArrayPermissionDenied, false},
        {"wrong password", false, 0, "Officer#2", kHealArrayLoginFailed, true},
        {"no password", false, 0, nullptr, kHealArrayLoginFailed, false},
        // No role's password is empty: sent, it would only count towards the lockout.
        {"empty password", false, 0, "", kHealArrayLoginFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState st = EncryptingWithFailedPlaintext();
        if (c.user_without_rekey) {
            st.encryption.roles[1].capabilities = 0;
        }
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        VK_WORD list[] = {5};
        ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayLoginNeeded);
        host().clear_requests();
        EXPECT_EQ(VK_HealArrayWithLogin(cda(), 0, list, 1, c.user, c.password), c.result);
        EXPECT_EQ(WriteOrder(), c.verified ? std::vector<std::uint8_t>{0x1E} : std::vector<std::uint8_t>{});
        StopController();
    }
    // With the officer's login: created again, labelled, then rekeyed to plaintext.
    ASSERT_NO_FATAL_FAILURE(Start(EncryptingWithFailedPlaintext()));
    VK_WORD list[] = {5};
    host().clear_requests();
    EXPECT_EQ(VK_HealArrayWithLogin(cda(), 0, list, 1, 0, "Officer#1"), kHealArraySuccess);
    // The login's own check comes first; from the recreation on: 0x51, 0x57, then the rekey.
    std::vector<std::uint8_t> order;
    for (std::uint8_t op : WriteOrder()) {
        if (op == kSetConfiguration || !order.empty()) {
            order.push_back(op);
        }
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], kSetConfiguration);
    EXPECT_EQ(order[1], kLabel);
    EXPECT_EQ(order[2], 0x1E);
    EXPECT_EQ(Drive(1).label, "Plain R0");
    EXPECT_EQ(Drive(1).members, (std::vector<std::uint16_t>{5}));
}

// The failed drive's encryption byte decides its heal on an encrypting controller, which creates every
// drive encrypted: a drive that was plaintext (bit 0x01 clear) is rekeyed back to plaintext, which
// needs a login; one that was encrypted stays so, whatever else the byte says (waiting for its key,
// rekeying, being encoded). Beside a failed plaintext drive 2 on the same array the heal asks for the
// login all the same, and each drive is judged by its own byte.
TEST_F(HealHost, AnEncryptedVolumeStaysEncryptedThroughItsHeal) {
    struct Case {
        std::uint8_t byte;
        const char* what;
        bool to_plaintext;
    };
    const Case cases[] = {
        {0x00, "plaintext", true},
        {0x01, "encrypted", false},
        {0x03, "encrypted, waiting for its key", false},
        {0x05, "encrypted, rekey waiting", false},
        {0x09, "encrypted, rekey running", false},
        {0x11, "encrypted, encode waiting", false},
        {0x21, "encrypted, encode running", false},
    };
    for (const bool beside_plaintext : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (beside_plaintext ? ", beside a failed plaintext drive" : ""));
            FirmwareState st = EncryptingWithFailedPlaintext();
            st.find_configured_drive(1)->encryption_flags = c.byte;
            if (beside_plaintext) {
                auto& plain = st.add_configured_drive(2, {4}, 1u << 20, 1u << 20);
                plain.unit_status = 1;
                plain.failed = {4};
                plain.label = "Plain R0 b";
            }
            ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
            VK_WORD list[] = {5};
            EXPECT_EQ(VK_CanHealArray(cda(), 0, list, 1),
                      c.to_plaintext || beside_plaintext ? kCanHealArrayLoginNeeded : kCanHealArrayAllowed);
            host().clear_requests();
            EXPECT_EQ(VK_HealArrayWithLogin(cda(), 0, list, 1, 0, "Officer#1"), kHealArraySuccess);
            // From the first recreation on: 0x51 and 0x57 per drive and, only for a plaintext drive, its
            // rekey to plaintext (function 16, key type 16, the drive).
            std::vector<std::string> sent;
            bool recreated = false;
            for (const BmicWrite& w : BmicWrites()) {
                recreated = recreated || w.cdb.opcode == kSetConfiguration;
                if (!recreated) {
                    continue;
                }
                std::string text = std::to_string(w.cdb.opcode);
                if (w.cdb.opcode == 0x1E) {
                    text += "/" + std::to_string(w.cdb.detail & 0xFF);
                    if (w.data.size() >= 24) {
                        text += "/" + std::to_string(w.data[20]) + "/" + std::to_string(w.data[24]);
                    }
                }
                sent.push_back(text);
            }
            const std::string created = std::to_string(kSetConfiguration), labelled = std::to_string(kLabel);
            std::vector<std::string> expected = {created, labelled};
            if (c.to_plaintext) {
                expected.push_back("30/16/16/1");
            }
            if (beside_plaintext) {
                expected.insert(expected.end(), {created, labelled, "30/16/16/2"});
            }
            EXPECT_EQ(sent, expected);
            EXPECT_EQ(Drive(1).encryption_flags & 0x01, c.to_plaintext ? 0x00 : 0x01);
            EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 1) & kLogicalDriveEncryptionEnabled,
                      c.to_plaintext ? 0u : VK_DWORD{kLogicalDriveEncryptionEnabled});
            if (beside_plaintext) {
                EXPECT_EQ(Drive(2).encryption_flags & 0x01, 0x00);
            }
            StopController();
        }
    }
}

// A failed drive is created again and a later write of its heal is refused: its label (0x57) or, on an
// encrypting controller, its rekey to plaintext (function 16). The controller changed, so the answer
// says so, and the data area is read again: the drive no longer shows as failed, its new member shows
// as a data drive.
TEST_F(HealHost, RefusalAfterTheDriveIsCreatedAgainReportsTheChange) {
    struct Case {
        FirmwareState (*fixture)();
        VK_WORD array;
        std::uint8_t bmic;
        std::optional<std::uint8_t> function;
        CommandFailure how;
    };
    const std::vector<std::uint8_t> refused = qvsim::fixed_sense(0x05, 0x24, 0x00);
    const Case cases[] = {
        {Degraded, 1, kLabel, std::nullopt, {"label BUSY", 0x08, {}, std::nullopt}},
        {Degraded, 1, kLabel, std::nullopt, {"label CHECK CONDITION", std::nullopt, refused, std::nullopt}},
        {EncryptingWithFailedPlaintext,
         0,
         0x1E,
         16,
         {"rekey CHECK CONDITION", std::nullopt, refused, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how.what);
        ASSERT_NO_FATAL_FAILURE(Start(c.fixture()));
        ASSERT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 1)),
                  kLogicalDriveUnitStatus1Failed);
        FwFault fault = FailEveryTime(c.bmic, c.how);
        fault.function = c.function;
        fault.write = true;
        state().faults.push_back(fault);
        VK_WORD list[] = {5};
        host().clear_requests();
        EXPECT_EQ(VK_HealArrayWithLogin(cda(), c.array, list, 1, 0, "Officer#1"),
                  kHealArrayFailedWithChanges);
        EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{1}));
        EXPECT_EQ(Drive(1).members, (std::vector<std::uint16_t>{5}));
        EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 1)),
                  kLogicalDriveUnitStatusOK);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 5), kPhysicalDriveUsageData);
        StopController();
    }
}

// A controller whose drive count is not a multiple of 8 still has a map bit for its last drives: the
// configuration copy's map is rounded up to whole bytes, as the sparing and the commit round it.
TEST_F(HealHost, ReplacementPastTheLastWholeByteOfTheMap) {
    FirmwareState st = Degraded();
    st.add_drive(9);
    st.identify.max_physical_devices = 12;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    VK_WORD list[] = {9};
    ASSERT_EQ(VK_CanHealArray(cda(), 0, list, 1), kCanHealArrayAllowed);
    EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArraySuccess);
    EXPECT_EQ(Drive(0).members, (std::vector<std::uint16_t>{0, 9}));
}

// Clearing failed drives from a caller's map walks no further than the controller's drives, even
// when the caller gives no byte limit: the map here is exactly as long as 12 drives need.
TEST_F(HealHost, FailedDrivesLeaveAMapNoLongerThanTheControllersDrives) {
    FirmwareState st = Degraded();
    st.add_drive(9).device_flags = 0x00;
    st.identify.max_physical_devices = 12;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    struct Row {
        const char* name;
        size_t bytes;
        VK_BOOL changed;
        std::vector<VK_BYTE> left;
    };
    // Drives 0, 1 (failed), 4 (failed) and 9 (failed), and bits 12 to 15 that name no drive of the
    // controller.
    const std::vector<VK_BYTE> map = {0x13, 0xF2};
    const Row rows[] = {
        {"no byte limit", static_cast<size_t>(-1), kTrue, {0x01, 0xF0}},
        {"one byte", 1, kTrue, {0x01, 0xF2}},
        {"no bytes", 0, kFalse, {0x13, 0xF2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A heap block of the map's own length, so that a read past it is a fault the sanitizer sees.
        auto block = std::make_unique<VK_BYTE[]>(map.size());
        std::copy(map.begin(), map.end(), block.get());
        EXPECT_EQ(_VK_UnsetFailedPhysicalDrivesInMap(cda(), block.get(), row.bytes), row.changed);
        EXPECT_EQ(std::vector<VK_BYTE>(block.get(), block.get() + map.size()), row.left);
    }
}

} // namespace

} // namespace telmar_heal_host_test
