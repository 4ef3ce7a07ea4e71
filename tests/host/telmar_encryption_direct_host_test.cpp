// Direct encryption operations against a simulated controller: the permission codes in the order
// they are tested, what each action sends (and that a refused one sends nothing), the
// re-initialisation afterwards and what the controller reports then.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "telm_encryption.h"
#include "telmar_encryption_host.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_encryption_direct_host_test {

namespace {

using namespace telmar_encryption_host;

using Setup = std::function<void(FirmwareState&)>;

// One row of a code table: a name shown by SCOPED_TRACE, a setup applied to a copy of the base
// state before the controller starts, a question asked through the started controller's handle,
// and the exact code that question must return.
struct CodeCase {
    const char* name;
    // Runs on a fresh copy for each row, so one row's changes never reach the next.
    Setup setup;
    std::function<VK_BYTE(PCDA)> ask;
    VK_BYTE code;
};

// Remote key management: no local-mode bit, a key name set.
void Remote(FirmwareState& s) {
    // Only bit 0x4 is cleared and two others are set; every other bit of the status survives. The
    // volatile-key test puts 0x4 back to get a refusal for having no remote key manager.
    s.identify.encryption_status = (s.identify.encryption_status & ~0x4u) | 0x8000000 | 0x20000;
    // The key name is stored as well as the status bits; the local base state is not shown to
    // carry one.
    s.encryption.key_name = "RemoteKeyName-3";
}

// Logical drive 0 encrypted and online on a controller whose backup power is charged.
FirmwareState Rekeyable() {
    // Starts from the same state the code tables use, so only the backup power differs.
    FirmwareState s = ConfiguredLocal();
    // The volume rekey table's "no charged power" row sets this back to 0 to get the
    // powerless-transformation refusal, so the rekey tests need the 0x1 here to pass that check.
    s.cache.battery_status = 0x1;
    return s;
}

// Adds the table runner to the shared encryption host; every test below uses this fixture.
class EncryptionDirectHost : public EncryptionHost {
protected:
    // Asks each case's question on a controller of its own and compares the code.
    void ExpectCodes(const std::vector<CodeCase>& cases, const FirmwareState& base = ConfiguredLocal()) {
        // Each row gets its own Start and StopController, so a code depends only on the base state
        // and that row's setup. A fatal failure in Start returns from the whole loop and skips the
        // remaining rows.
        for (const CodeCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Copied by value: the setup edits this copy, never the caller's base.
            FirmwareState s = base;
            c.setup(s);
            ASSERT_NO_FATAL_FAILURE(Start(s));
            // A failed comparison does not stop the loop; the remaining rows are still asked.
            EXPECT_EQ(c.ask(cda()), c.code);
            // Stops the controller before the next row starts another on its own state.
            StopController();
        }
    }
};

// ---- Clear to the factory state ---------------------------------------------------------------------

TEST_F(EncryptionDirectHost, ClearNeedsTheMasterKeyExactlyWhenEncryptedDrivesExist) {
    // Seventeen characters; the size 18 passed with it counts the terminating NUL.
    const std::string key = "LocalMasterKey-01";
    // Builds a question for the Safe variant with an explicit size; a nullptr key with size 0
    // means that no key is offered.
    auto with = [](const char* k, size_t size) {
        return [k, size](PCDA cda) { return VK_CanClearEncryptionConfigurationSafe(cda, k, size); };
    };
    // With drive 0's flags cleared no encrypted drive is left, which is what decides whether a key
    // is demanded.
    auto plaintext = [](FirmwareState& s) { s.find_configured_drive(0)->encryption_flags = 0; };
    // Read together, the rows show a key is required exactly when an encrypted drive exists
    // ("encrypted drive, no key"), while offering one when none exists is refused as an invalid
    // key. A non-null key of size 0 gets the size code rather than the key code, and express local
    // mode refuses even the right key.
    ExpectCodes({
        {"no encryption", [](FirmwareState& s) { s.set_page("encryption", {0x00}); }, with(nullptr, 0),
         kCanClearEncryptionConfigurationNotSupported},
        {"not configured", [](FirmwareState& s) { s.identify.encryption_status = 0; }, with(nullptr, 0),
         kCanClearEncryptionConfigurationNotConfigured},
        {"rekey running", [](FirmwareState& s) { s.find_configured_drive(0)->encryption_flags = 0x09; },
         with(key.c_str(), 18), kCanClearEncryptionConfigurationEncodeOrRekeyInProgress},
        {"encrypted drive, no key", [](FirmwareState&) {}, with(nullptr, 0),
         kCanClearEncryptionConfigurationLogicalDrivesExist},
        {"no encrypted drive, a key", plaintext, with(key.c_str(), 18),
         kCanClearEncryptionConfigurationInvalidKey},
        {"no encrypted drive, no key", plaintext, with(nullptr, 0), kCanClearEncryptionConfigurationAllowed},
        {"key of size 0", [](FirmwareState&) {}, with(key.c_str(), 0),
         kCanClearEncryptionConfigurationInvalidKeySize},
        {"key breaking the rule", [](FirmwareState&) {}, with("short", 6),
         kCanClearEncryptionConfigurationInvalidKey},
        {"express local, a valid key", ExpressModeOn, with(key.c_str(), 18),
         kCanClearEncryptionConfigurationInvalidKey},
        {"the key", [](FirmwareState&) {}, with(key.c_str(), 18), kCanClearEncryptionConfigurationAllowed},
    });

    // A single controller now carries the wrong-key, right-key and repeat calls in order.
    ASSERT_NO_FATAL_FAILURE(Start(ConfiguredLocal()));
    // A key of the right form that is not the controller's: sent, refused, nothing changes.
    EXPECT_FALSE(VK_ClearEncryptionConfiguration(cda(), "LocalMasterKey-99"));
    // The refused clear still reads the data area again once, and only once.
    EXPECT_EQ(Reinitialisations(), 1u) << "read again only at each write's entry";
    // The wrong key left the controller configured.
    EXPECT_TRUE(CTRL_ENCRYPTION_IS_CONFIGURED(VK_GetControllerEncryptionStatus(cda())));
    // Drops the earlier requests so Writes(18) sees only the next call.
    host().clear_requests();
    EXPECT_TRUE(VK_ClearEncryptionConfiguration(cda(), key.c_str()));
    // Only the writes with function 18 are collected; exactly one must go out for a successful
    // clear.
    const auto writes = Writes(18);
    ASSERT_EQ(writes.size(), 1u);
    // An 88-byte record with the value 1 at offset 0 and the key text from offset 4.
    EXPECT_EQ(writes[0], Record(88).u32(0, 1).text(4, key).hex());
    EXPECT_TRUE(Reinitialised());
    // After the clear the low 16 bits of the encryption status read zero.
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()) & 0xFFFF, 0u);
    // Refused: nothing goes out.
    host().clear_requests();
    // The controller is no longer configured, so this clear is refused like the "not configured"
    // row.
    EXPECT_FALSE(VK_ClearEncryptionConfiguration(cda(), key.c_str()));
    // The refusal happens before any write of any function.
    EXPECT_EQ(AllWrites(), 0u);
}

// ---- Controller rekey, foreign key import, password reset, rescan ------------------------------------

TEST_F(EncryptionDirectHost, ControllerRekeyNeedsARemoteKeyManagerAndALogin) {
    // Binds the user index and password into a question for VK_CanRekeyController.
    auto can = [](VK_BYTE user, const char* pw) {
        return [user, pw](PCDA cda) { return VK_CanRekeyController(cda, user, pw); };
    };
    // The officer password, used with user 0; user 1 pairs with kUser in the action below.
    const char* co = kOfficer.c_str();
    // The "role without rekey" row passes user 1 with the officer's password and still gets
    // PermissionDenied rather than LoginFailed, so the role check comes before the login. Setups
    // use the comma operator, so Remote runs first and the second change is applied on top of it.
    ExpectCodes({
        {"local", [](FirmwareState&) {}, can(0, co), kCanRekeyControllerNotRemoteKeyManager},
        {"not configured", [](FirmwareState& s) { s.identify.encryption_status = 0; }, can(0, co),
         kCanRekeyControllerEncryptionNotConfigured},
        {"not enabled", [](FirmwareState& s) { Remote(s), s.identify.encryption_status &= ~0x1u; },
         can(0, co), kCanRekeyControllerEncryptionNotEnabled},
        {"role without rekey", [](FirmwareState& s) { Remote(s), s.encryption.roles[1].capabilities = 0; },
         can(1, co), kCanRekeyControllerPermissionDenied},
        {"missing boot password",
         [](FirmwareState& s) { Remote(s), s.identify.encryption_status |= 0x40000; }, can(0, co),
         kCanRekeyControllerLockout},
        {"empty password", Remote, [](PCDA cda) { return VK_CanRekeyControllerSafe(cda, 0, "x", 0); },
         kCanRekeyControllerInvalidPasswordSize},
        {"wrong password", Remote, can(0, "Wrong#pw1"), kCanRekeyControllerLoginFailed},
        {"failed encrypted drive",
         [](FirmwareState& s) { Remote(s), s.find_configured_drive(0)->unit_status = 1; }, can(0, co),
         kCanRekeyControllerEncryptedLogicalDriveFailed},
        {"volatile keys",
         [](FirmwareState& s) { Remote(s), s.find_configured_drive(0)->additional_encryption_flags = 1; },
         can(0, co), kCanRekeyControllerEncryptedLogicalDriveHasVolatileKeys},
        {"no encrypted drive",
         [](FirmwareState& s) { Remote(s), s.find_configured_drive(0)->encryption_flags = 0; }, can(0, co),
         kCanRekeyControllerNoEncryptedLogicalDrives},
        {"allowed", Remote, can(0, co), kCanRekeyControllerAllowed},
    });

    FirmwareState s = ConfiguredLocal();
    Remote(s);
    // Remote key management, the only mode the table allows a rekey in.
    ASSERT_NO_FATAL_FAILURE(Start(s));
    // A NULL password asks the controller nothing and may be allowed; the action then sends nothing.
    EXPECT_EQ(VK_CanRekeyController(cda(), 0, nullptr), kCanRekeyControllerAllowed);
    // Although the question allows a NULL password, the action fails with it.
    EXPECT_EQ(VK_RekeyController(cda(), 0, nullptr), kRekeyControllerFailed);
    // The failing action sent no write at all.
    EXPECT_EQ(AllWrites(), 0u);
    EXPECT_EQ(VK_RekeyController(cda(), 1, kUser.c_str()), kRekeyControllerOK);
    // One 32-byte function-16 record: the password at offset 0, at offset 16 the value 1 matching
    // the user argument, and 1 at offset 20.
    EXPECT_EQ(Writes(16), std::vector<std::string>{Record(32).text(0, kUser).u32(16, 1).u32(20, 1).hex()});
    // The simulator counts exactly one controller rekey.
    EXPECT_EQ(state().encryption.controller_rekeys, 1u);
    EXPECT_TRUE(Reinitialised());
}

// Drive 1 is put in the state the "allowed" row needs; without it the "nothing waits" row gets
// NoLogicalDrivesOffline.
TEST_F(EncryptionDirectHost, ForeignKeyImportReachesTheDrivesWaitingForIt) {
    auto waiting = [](FirmwareState& s) {
        // The simulator accepts only this key; "ForeignKey-0043" below is the same form and is
        // refused.
        s.encryption.foreign_key = "ForeignKey-0042";
        auto& ld = *s.find_configured_drive(1);
        // Flags 0x03 on drive 1; crypto erase refuses drive 0 with these flags as "waiting for its
        // key".
        ld.encryption_flags = 0x03;
        ld.unit_status = 0x14;
    };
    // Binds key, user and password into a question for VK_CanImportForeignEncryptionKey.
    auto can = [](const char* key, VK_BYTE user, const char* pw) {
        return [key, user, pw](PCDA cda) { return VK_CanImportForeignEncryptionKey(cda, key, user, pw); };
    };
    const char* co = kOfficer.c_str();
    // "Foreign" has 7 characters against the accepted key's 15 and is refused as an invalid key;
    // user 2 is refused outright, while users 0 and 1 are both used elsewhere in this file.
    ExpectCodes({
        {"user 2", waiting, can("ForeignKey-0042", 2, co), kCanImportForeignKeyInvalidUser},
        {"wrong password", waiting, can("ForeignKey-0042", 0, "Wrong#pw1"), kCanImportForeignKeyLoginFailed},
        {"key too short", waiting, can("Foreign", 0, co), kCanImportForeignKeyInvalidKey},
        {"remote", [&](FirmwareState& s) { waiting(s), Remote(s); }, can("ForeignKey-0042", 0, co),
         kCanImportForeignKeyNotLocalKeyManager},
        {"self-test failed", [&](FirmwareState& s) { waiting(s), s.identify.encryption_status |= 0x8; },
         can("ForeignKey-0042", 0, co), kCanImportForeignKeyControllerFailedSelfTest},
        {"nothing waits", [](FirmwareState&) {}, can("ForeignKey-0042", 0, co),
         kCanImportForeignKeyNoLogicalDrivesOffline},
        {"allowed", waiting, can("ForeignKey-0042", 0, co), kCanImportForeignKeyAllowed},
    });

    FirmwareState s = ConfiguredLocal();
    waiting(s);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    // A NULL password has its own failure code here, unlike the plain Failed of the controller
    // rekey.
    EXPECT_EQ(VK_ImportForeignEncryptionKey(cda(), "ForeignKey-0042", 0, nullptr),
              kImportForeignEncryptionKeyFailedNullPassword);
    // Not even the login goes out: no encryption command at all.
    EXPECT_TRUE(EncryptionCommands().empty());
    // The wrong key is answered with CHECK CONDITION; the data area is read afresh either way.
    EXPECT_EQ(VK_ImportForeignEncryptionKey(cda(), "ForeignKey-0043", 0, co),
              kImportForeignEncryptionKeyFailed);
    EXPECT_TRUE(Reinitialised());
    host().clear_requests();
    // Logs in as user 1 with kUser this time.
    EXPECT_EQ(VK_ImportForeignEncryptionKey(cda(), "ForeignKey-0042", 1, kUser.c_str()),
              kImportForeignEncryptionKeyOK);
    EXPECT_EQ(Writes(23), std::vector<std::string>{
                              Record(52).text(0, kUser).u32(16, 1).text(20, "ForeignKey-0042").hex()});
    EXPECT_TRUE(Reinitialised());
    // Once the key is accepted, drive 1 no longer reports that it is waiting for a key.
    EXPECT_FALSE(VK_GetLogicalDriveEncryptionInfo(cda(), 1) & kLogicalDriveEncryptionKeyWait);
}

TEST_F(EncryptionDirectHost, PasswordResetWithTheRecoveryAnswer) {
    // Sets status bit 0x10000 and stores a question and answer; without this setup the first row
    // gets RecoveryNotSet.
    auto recovery = [](FirmwareState& s) {
        s.identify.encryption_status |= 0x10000;
        const std::string question = "Where was the first controller?";
        // The question is a 256-byte zero-filled field with the text copied to its start.
        s.encryption.recovery_question.assign(256, 0);
        std::copy(question.begin(), question.end(), s.encryption.recovery_question.begin());
        s.encryption.recovery_answer = "In a rack, row 17";
    };
    // Binds answer and password into a question for VK_CanResetEncryptionPassword.
    auto can = [](const char* answer, const char* pw) {
        return [answer, pw](PCDA cda) { return VK_CanResetEncryptionPassword(cda, answer, pw); };
    };
    // A NULL answer and the too-short "Row 17" both give InvalidAnswer, but a NULL password is
    // allowed at this stage. The all-lower-case "newofficer" is refused while "NewOfficer#7"
    // passes.
    ExpectCodes({
        {"no recovery question", [](FirmwareState&) {}, can("In a rack, row 17", "NewOfficer#7"),
         kCanResetEncryptionPasswordEncryptionRecoveryNotSet},
        {"express", [&](FirmwareState& s) { recovery(s), ExpressModeOn(s); },
         can("In a rack, row 17", "NewOfficer#7"), kCanResetEncryptionPasswordExpressEncryption},
        {"short answer", recovery, can("Row 17", "NewOfficer#7"), kCanResetEncryptionPasswordInvalidAnswer},
        {"NULL answer", recovery, can(nullptr, "NewOfficer#7"), kCanResetEncryptionPasswordInvalidAnswer},
        {"weak password", recovery, can("In a rack, row 17", "newofficer"),
         kCanResetEncryptionPasswordInvalidPassword},
        {"NULL password", recovery, can("In a rack, row 17", nullptr), kCanResetEncryptionPasswordAllowed},
        {"allowed", recovery, can("In a rack, row 17", "NewOfficer#7"), kCanResetEncryptionPasswordAllowed},
    });

    FirmwareState s = ConfiguredLocal();
    recovery(s);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    // Captures the log so the failure message below can be counted.
    TelmarLogCapture log;
    // An answer that does not match; the reset fails.
    EXPECT_FALSE(VK_ResetEncryptionPassword(cda(), "In a tower, row 9", "NewOfficer#7"));
    // The failure is logged exactly once.
    EXPECT_EQ(TelmarLogCapture::Count(": Password recovery failed.\n"), 1u);
    EXPECT_TRUE(Reinitialised());
    // The refused reset left the officer password unchanged in the simulator.
    EXPECT_EQ(state().updates.passwords.crypto_officer, kOfficer);
    host().clear_requests();
    EXPECT_TRUE(VK_ResetEncryptionPassword(cda(), "In a rack, row 17", "NewOfficer#7"));
    EXPECT_EQ(Writes(22), std::vector<std::string>{
                              Record(80).text(0, "In a rack, row 17").text(64, "NewOfficer#7").hex()});
    // The new password now verifies for user 0.
    EXPECT_TRUE(VK_VerifyEncryptionPassword(cda(), 0, "NewOfficer#7"));
}

TEST_F(EncryptionDirectHost, RescanOfRemoteKeysOnlyWithoutUEFIKeyManagement) {
    // Local key management gives RemoteKeysNotConfigured. Status 0x3 is the value the unlock rows
    // use for a locked controller, and an "encryption" page of {0x81} refuses the rescan for UEFI
    // key management.
    ExpectCodes({
        {"local", [](FirmwareState&) {}, VK_CanRescanEncryptionRemoteKeys,
         kCanRescanEncryptionRemoteKeysRemoteKeysNotConfigured},
        {"locked", [](FirmwareState& s) { Remote(s), s.encryption.boot_password_status = 0x3; },
         VK_CanRescanEncryptionRemoteKeys, kCanRescanEncryptionRemoteKeysControllerLocked},
        {"UEFI key management", [](FirmwareState& s) { Remote(s), s.set_page("encryption", {0x81}); },
         VK_CanRescanEncryptionRemoteKeys, kCanRescanEncryptionRemoteKeysNotSupportedWithUEFIKMS},
        {"remote", Remote, VK_CanRescanEncryptionRemoteKeys, kCanRescanEncryptionRemoteKeysAllowed},
    });
    FirmwareState s = ConfiguredLocal();
    Remote(s);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    EXPECT_TRUE(VK_RescanEncryptionRemoteKeys(cda()));
    // The rescan is one 512-byte function-24 record with no field set.
    EXPECT_EQ(Writes(24), std::vector<std::string>{Record(512).hex()});
    // The simulator counts exactly one rescan.
    EXPECT_EQ(state().encryption.rescans, 1u);
    EXPECT_TRUE(Reinitialised());
}

// ---- Unlock with the boot password ----------------------------------------------------------------

TEST_F(EncryptionDirectHost, UnlockOnlyALockedControllerAndNeverBeyondTheField) {
    // Builds a setup that stores the boot password with the given status: the table pairs 0 with
    // "not set", 0x1 with "not locked" and 0x3 with locked.
    auto boot = [](VK_WORD status) {
        return [status](FirmwareState& s) {
            s.encryption.boot_password = "Boot pw 9";
            s.encryption.boot_password_status = status;
        };
    };
    // The size is measured with strlen, so it never counts the terminating NUL; nullptr gives size
    // 0.
    auto can = [](const char* pw) {
        return
            [pw](PCDA cda) { return VK_CanUnlockController(cda, pw, pw == nullptr ? 0 : std::strlen(pw)); };
    };
    // The "no attempts left" row is locked (0x3), but a zero count for entry 0 is refused before
    // the password is checked; "Boot" has 4 characters against the accepted 9.
    ExpectCodes({
        {"no boot password", boot(0), can("Boot pw 9"), kCanUnlockControllerBootPasswordNotSet},
        {"not locked", boot(0x1), can("Boot pw 9"), kCanUnlockControllerControllerNotLocked},
        {"no attempts left", [&](FirmwareState& s) { boot(0x3)(s), s.encryption.attempts_remaining[0] = 0; },
         can("Boot pw 9"), kCanUnlockControllerNoUnlockAttemptsRemaining},
        {"too short", boot(0x3), can("Boot"), kCanUnlockControllerInvalidBootPassword},
        {"allowed", boot(0x3), can("Boot pw 9"), kCanUnlockControllerAllowed},
    });

    FirmwareState s = ConfiguredLocal();
    boot(0x3)(s);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    // More than the 3,968-byte field: refused before anything is copied or sent.
    const std::string huge = std::string("Boot pw 9") + std::string(3960, '\0');
    EXPECT_EQ(VK_DoUnlockController(cda(), huge.data(), huge.size()), kDoUnlockControllerFailed);
    EXPECT_EQ(AllWrites(), 0u);
    // The right length but the wrong password: the controller refuses it.
    EXPECT_EQ(VK_DoUnlockController(cda(), "Boot pw 8", 9), kDoUnlockControllerFailed);
    // The simulator reports 4 attempts left after the refused unlock.
    EXPECT_EQ(state().encryption.attempts_remaining[0], 4u);
    host().clear_requests();
    // The rule checks up to the first NUL, and only that much goes out: not the bytes behind it
    // that the size still counts.
    const char behind_nul[] = "Boot pw 9\0Behind#NUL";
    EXPECT_EQ(VK_DoUnlockController(cda(), behind_nul, sizeof(behind_nul)), kDoUnlockControllerOK);
    EXPECT_EQ(Writes(26),
              std::vector<std::string>{Record(3969).text(0, std::string(1, '\x01') + "Boot pw 9").hex()});
    EXPECT_TRUE(Reinitialised());
    // After the unlock and the read that follows it, the locked bit is clear.
    EXPECT_FALSE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionControllerLocked);
}

// ---- Volume rekey, restore and crypto erase --------------------------------------------------------

TEST_F(EncryptionDirectHost, VolumeRekeySendsOneRequest) {
    // Binds drive and keep-data flag; every question logs in as user 0 with the officer password.
    auto can = [](VK_WORD ld, VK_BOOL keep) {
        return [ld, keep](PCDA cda) {
            return VK_CanRekeyEncryptionVolumeKey(cda, ld, keep, 0, kOfficer.c_str());
        };
    };
    // Drive 5 does not exist, and drive 1 is plaintext in the base state. LoginFailed needs the
    // right password to be the only thing wrong, so every other check passes on the Rekeyable base
    // given as the second argument.
    ExpectCodes(
        {
            {"no such drive", [](FirmwareState&) {}, can(5, kTrue),
             kCanRekeyEncryptionVolumeKeyEncryptionInvalidLogicalDrive},
            {"express", ExpressModeOn, can(0, kTrue), kCanRekeyEncryptionVolumeKeyLocalExpressEncryption},
            {"plaintext drive", [](FirmwareState&) {}, can(1, kTrue),
             kCanRekeyEncryptionVolumeKeyLogicalDriveNotEncrypted},
            {"drive degraded", [](FirmwareState& s) { s.find_configured_drive(0)->unit_status = 3; },
             can(0, kTrue), kCanRekeyEncryptionVolumeKeyLogicalDriveStatusNotOK},
            {"no charged power, no expansion memory",
             [](FirmwareState& s) {
                 s.cache.battery_status = 0;
                 s.expansion.memory_kib = 0;
                 // Support flags are set along with the empty expansion memory; only the three
                 // changes together are shown to give this refusal.
                 s.expansion.support_flags = 0x0F;
             },
             can(0, kTrue), kCanRekeyEncryptionVolumeKeyPowerlessTransformationNotSupported},
            {"wrong password", [](FirmwareState&) {},
             [](PCDA cda) { return VK_CanRekeyEncryptionVolumeKey(cda, 0, kTrue, 0, "Wrong#pw1"); },
             kCanRekeyEncryptionVolumeKeyLoginFailed},
            {"allowed", [](FirmwareState&) {}, can(0, kTrue), kCanRekeyEncryptionVolumeKeyAllowed},
        },
        Rekeyable());

    // key_types lists the value expected at offset 20 of each function-16 write, in order.
    struct Case {
        const char* name;
        VK_BOOL preserve_data;
        bool first_fails;
        std::vector<VK_DWORD> key_types;
        VK_BYTE result;
    } const cases[] = {
        {"keeping the data", kTrue, false, {2}, kRekeyEncryptionVolumeKeyOK},
        {"without the data: a new key, never plaintext on the way",
         kFalse,
         false,
         {8},
         kRekeyEncryptionVolumeKeyOK},
        {"2 counts as not kept", 2, false, {8}, kRekeyEncryptionVolumeKeyOK},
        {"the one request fails", kFalse, true, {8}, kRekeyEncryptionVolumeKeyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = Rekeyable();
        // The injected fault answers the function-16 request, so the one rekey write still goes
        // out but fails.
        if (c.first_fails) {
            s.faults.push_back(Fails(16, true));
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_EQ(VK_RekeyEncryptionVolumeKey(cda(), 0, c.preserve_data, 0, kOfficer.c_str()), c.result);
        std::vector<std::string> expected;
        for (VK_DWORD type : c.key_types) {
            // User 0 and drive 0 leave offsets 16 and 24 unset; only the password and the key type
            // are written.
            expected.push_back(Record(32).text(0, kOfficer).u32(20, type).hex());
        }
        EXPECT_EQ(Writes(16), expected);
        // The data is read again whether the rekey succeeded or not.
        EXPECT_TRUE(Reinitialised());
        StopController();
    }
    // A NULL password sends nothing.
    ASSERT_NO_FATAL_FAILURE(Start(Rekeyable()));
    EXPECT_EQ(VK_CanRekeyEncryptionVolumeKey(cda(), 0, kTrue, 0, nullptr),
              kCanRekeyEncryptionVolumeKeyAllowed);
    // As with the controller rekey, a question that allows NULL does not make the action succeed.
    EXPECT_EQ(VK_RekeyEncryptionVolumeKey(cda(), 0, kTrue, 0, nullptr), kRekeyEncryptionVolumeKeyFailed);
    // Passes if either no encryption command or no write went out.
    EXPECT_TRUE(EncryptionCommands().empty() || AllWrites() == 0u);
}

TEST_F(EncryptionDirectHost, ArrayRekeyCoversTheArraysEncryptedDrives) {
    FirmwareState s = Rekeyable();
    // A second encrypted drive on array 0, behind logical drive 0.
    s.add_configured_drive(2, {0, 1}, 1 << 20, 1 << 20).encryption_flags = 0x01;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    const char* co = kOfficer.c_str();
    // Array 1 holds no encrypted drive and array 2 does not exist; each gets its own code.
    EXPECT_EQ(VK_CanRekeyArrayEncryptionVolumeKey(cda(), 1, kTrue, 0, co),
              kCanRekeyArrayEncryptionVolumeKeyNoEncryptedLogicalDrives);
    EXPECT_EQ(VK_CanRekeyArrayEncryptionVolumeKey(cda(), 2, kTrue, 0, co),
              kCanRekeyArrayEncryptionVolumeKeyInvalidArray);
    host().clear_requests();
    EXPECT_EQ(VK_RekeyArrayEncryptionVolumeKey(cda(), 0, kTrue, 0, co), kRekeyArrayEncryptionVolumeKeyOK);
    // One function-16 write for each encrypted drive on array 0, drive 0 then drive 2, both with
    // type 2 and the drive number at offset 24.
    EXPECT_EQ(Writes(16),
              (std::vector<std::string>{Record(32).text(0, kOfficer).u32(20, 2).u32(24, 0).hex(),
                                        Record(32).text(0, kOfficer).u32(20, 2).u32(24, 2).hex()}));
}

// A rekey without the data whose new key is refused leaves each drive encrypted under its old key, its
// data readable: the same call is not refused as "not encrypted" afterwards, and goes through.
TEST_F(EncryptionDirectHost, ARefusedRekeyWithoutTheDataKeepsTheOldKey) {
    // Three ways for the controller to answer function 16; each is tried against each call.
    struct Refusal {
        const char* name;
        FwFault fault;
    } const refusals[] = {
        {"CHECK CONDITION", Refused(16, true)},
        {"BUSY", NotExecuted(16, true)},
        {"errno", Fails(16, true, EIO)},
    };
    struct Call {
        const char* name;
        std::function<VK_BYTE(PCDA)> can;
        std::function<VK_BYTE(PCDA)> rekey;
        // The volume call rekeys only drive 0; the array call rekeys drives 0 and 2.
        std::vector<VK_WORD> rekeyed; // the drives a call that goes through gives a new key
    } const calls[] = {
        {"volume",
         [](PCDA c) { return VK_CanRekeyEncryptionVolumeKey(c, 0, kFalse, 0, kOfficer.c_str()); },
         [](PCDA c) { return VK_RekeyEncryptionVolumeKey(c, 0, kFalse, 0, kOfficer.c_str()); },
         {0}},
        {"array",
         [](PCDA c) { return VK_CanRekeyArrayEncryptionVolumeKey(c, 0, kFalse, 0, kOfficer.c_str()); },
         [](PCDA c) { return VK_RekeyArrayEncryptionVolumeKey(c, 0, kFalse, 0, kOfficer.c_str()); },
         {0, 2}},
    };
    // Different patterns on the two drives show which drive's data changed.
    const std::vector<std::uint8_t> data0(512, 0x3C), data2(512, 0xC3);
    // Compares the block at LBA 5 with the given data; a drive with no such block reads as false.
    auto holds = [&](VK_WORD n, const std::vector<std::uint8_t>& data) {
        for (const qvsim::FwBlock& b : state().find_configured_drive(n)->blocks) {
            if (b.lba == 5) {
                return b.data == data;
            }
        }
        return false;
    };
    // Type 8, the rekey that keeps no data, with the drive number at offset 24.
    auto new_key = [](VK_WORD n) { return Record(32).text(0, kOfficer).u32(20, 8).u32(24, n).hex(); };
    for (const Call& call : calls) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(call.name) + ", " + refusal.name);
            FirmwareState s = Rekeyable();
            // A second encrypted drive on array 0, behind logical drive 0; each holds its own data.
            s.add_configured_drive(2, {0, 1}, 1 << 20, 1 << 20).encryption_flags = 0x01;
            s.find_configured_drive(0)->blocks.push_back({5, data0});
            s.find_configured_drive(2)->blocks.push_back({5, data2});
            // Injected once for function 16; the retry below goes through, so only the first
            // request meets it.
            s.faults.push_back(refusal.fault);
            ASSERT_NO_FATAL_FAILURE(Start(s));
            EXPECT_EQ(call.rekey(cda()), kRekeyEncryptionVolumeKeyFailed);
            // The array's rekey stops at its first refused drive.
            EXPECT_EQ(Writes(16), std::vector<std::string>{new_key(0)});
            for (const VK_WORD n : {0, 2}) {
                // Both drives keep the 0x01 flags they started with.
                EXPECT_EQ(state().find_configured_drive(n)->encryption_flags, 0x01) << n;
            }
            EXPECT_TRUE(holds(0, data0));
            EXPECT_TRUE(holds(2, data2));

            // The controller still reports drive 0 as encrypted, so nothing reads it as plaintext.
            EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 0) & kLogicalDriveEncryptionEnabled,
                      VK_DWORD{kLogicalDriveEncryptionEnabled});
            // The retry's question is allowed, not refused as "not encrypted".
            EXPECT_EQ(call.can(cda()), kCanRekeyEncryptionVolumeKeyAllowed);
            host().clear_requests();
            EXPECT_EQ(call.rekey(cda()), kRekeyEncryptionVolumeKeyOK);
            std::vector<std::string> sent;
            for (const VK_WORD n : call.rekeyed) {
                sent.push_back(new_key(n));
            }
            // Each drive of call.rekeyed gets one write, in the listed order.
            EXPECT_EQ(Writes(16), sent);
            // Drive 0's data no longer matches after a rekey that keeps no data.
            EXPECT_FALSE(holds(0, data0));
            // Drive 2's data survives only for the volume call, which leaves drive 2 alone.
            EXPECT_EQ(holds(2, data2), call.rekeyed.size() == 1);
            // The new key leaves drive 0's flags at 0x01.
            EXPECT_EQ(state().find_configured_drive(0)->encryption_flags, 0x01);
            StopController();
        }
    }
}

TEST_F(EncryptionDirectHost, VolatileKeyRestoreOnlyForADriveWaitingForItsKey) {
    // Remote management, additional flags 0x3 and unit status 0x14 on drive 0: each row below
    // changes one of the three.
    auto restorable = [](FirmwareState& s) {
        Remote(s);
        auto& ld = *s.find_configured_drive(0);
        ld.additional_encryption_flags = 0x3;
        ld.unit_status = 0x14;
    };
    // User 0 with the officer password on drive 0.
    auto can = [](PCDA cda) { return VK_CanRestoreLogicalDriveVolatileKey(cda, 0, 0, kOfficer.c_str()); };
    // Setting 0x4 again undoes the bit Remote cleared; additional flags 1 in place of 0x3 mean no
    // backup, and unit status 0 means the drive is online, so no restore is needed.
    ExpectCodes({
        {"local", [&](FirmwareState& s) { restorable(s), s.identify.encryption_status |= 0x4; }, can,
         kCanRestoreLogicalDriveVolatileKeyNoRemoteKeyManager},
        {"no backup",
         [&](FirmwareState& s) {
             restorable(s), s.find_configured_drive(0)->additional_encryption_flags = 1;
         },
         can, kCanRestoreLogicalDriveVolatileKeyMissingBackup},
        {"online", [&](FirmwareState& s) { restorable(s), s.find_configured_drive(0)->unit_status = 0; }, can,
         kCanRestoreLogicalDriveVolatileKeyRestoreNotRequired},
        {"allowed", restorable, can, kCanRestoreLogicalDriveVolatileKeyAllowed},
    });
    FirmwareState s = ConfiguredLocal();
    restorable(s);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    EXPECT_TRUE(VK_RestoreLogicalDriveVolatileKey(cda(), 0, 0, kOfficer.c_str()));
    EXPECT_EQ(Writes(34),
              std::vector<std::string>{Record(32).text(0, kOfficer).u16(20, 1).u16(22, 1).u32(24, 0).hex()});
    EXPECT_TRUE(Reinitialised());
    // After the restore drive 0's status low byte reads 0, the value of the "online" row.
    EXPECT_EQ(VK_GetLogicalDriveStatusInfo(cda(), 0) & 0xFF, 0u);
}

TEST_F(EncryptionDirectHost, CryptoEraseHidesRekeysAndUnhides) {
    auto can = [](PCDA cda) { return VK_CanCryptoEraseLogicalDrive(cda, 0, 0, kOfficer.c_str()); };
    // Adds physical drive 4 and marks member 1 of drive 0 as failed; with active_spare, drive 4
    // also becomes its active spare.
    auto failed_member = [](bool active_spare) {
        return [active_spare](FirmwareState& s) {
            s.add_drive(4);
            auto& ld = *s.find_configured_drive(0);
            ld.failed = {1};
            if (active_spare) {
                ld.spares = {4};
                ld.active_spares = {4};
            }
        };
    };
    // Flags 0x09, which the clear test names "rekey running", are refused here as not encrypted,
    // and 0x03 as offline. A failed member alone fails the array check, but one covered by an
    // active spare is allowed.
    ExpectCodes({
        {"rekey running (0x09)",
         [](FirmwareState& s) { s.find_configured_drive(0)->encryption_flags = 0x09; }, can,
         kCanCryptoEraseLogicalDriveLogicalDriveNotEncrypted},
        {"waiting for its key", [](FirmwareState& s) { s.find_configured_drive(0)->encryption_flags = 0x03; },
         can, kCanCryptoEraseLogicalDriveLogicalDriveIsOffline},
        {"failed data drive alone", failed_member(false), can, kCanCryptoEraseLogicalDriveArrayStatusNotOK},
        {"failed data drive and active spare", failed_member(true), can, kCanCryptoEraseLogicalDriveAllowed},
        {"express", ExpressModeOn, can, kCanCryptoEraseLogicalDriveInExpressLocalMode},
        {"allowed", [](FirmwareState&) {}, can, kCanCryptoEraseLogicalDriveAllowed},
    });

    for (bool rekey_fails : {false, true}) {
        SCOPED_TRACE(rekey_fails ? "rekey fails" : "rekey succeeds");
        FirmwareState s = ConfiguredLocal();
        if (rekey_fails) {
            // Fails only the function-16 rekey; the login and the other writes still go through.
            s.faults.push_back(Fails(16, true));
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        TelmarLogCapture log;
        // The erase returns kTrue only when the rekey succeeds.
        EXPECT_EQ(VK_CryptoEraseLogicalDrive(cda(), 0, 0, kOfficer.c_str()), rekey_fails ? kFalse : kTrue);
        // The login is checked first; unhidden whatever the rekey gave.
        EXPECT_EQ(WriteSequence(), (std::vector<std::string>{"1E/20", "51", "1E/16", "51"}));
        // The erase rekeys with type 8, the rekey that keeps no data.
        EXPECT_EQ(Writes(16), std::vector<std::string>{Record(32).text(0, kOfficer).u32(20, 8).hex()});
        // The failed erase logs this assertion message exactly once; the successful one logs
        // nothing.
        EXPECT_EQ(TelmarLogCapture::Count("Assertion 'success' failed: Failed to crypto-erase ld 0\n"),
                  rekey_fails ? 1u : 0u);
        StopController();
    }
}

// ---- A command the controller did not execute ------------------------------------------------------

// Each request answered with a status that says the controller never took it (no sense, no change on
// the controller) fails its operation; the same run answered GOOD succeeds, so the answer is what
// decides. A wrong password must never read as verified because the controller was busy.
TEST_F(EncryptionDirectHost, RequestTheControllerDidNotTakeFailsItsOperation) {
    struct Case {
        const char* name;
        std::function<void(FirmwareState&)> setup;
        // The function of the 0x1E write that gets the injected status.
        VK_BYTE function; // of the 0x1E write answered so
        std::function<bool(PCDA)> succeeded;
        // Checked only for a non-zero status: it must show the controller state the operation
        // would have changed is as before.
        std::function<bool(PCDA)> undone; // what the controller reports afterwards
    };
    // A one-character question is enough; only the status bit and a stored answer matter here.
    auto recovery = [](FirmwareState& s) {
        s.identify.encryption_status |= 0x10000;
        s.encryption.recovery_question.assign(256, 0);
        s.encryption.recovery_question[0] = 'Q';
        s.encryption.recovery_answer = "In a rack, row 17";
    };
    auto locked = [](FirmwareState& s) {
        s.encryption.boot_password = "Boot pw 9";
        s.encryption.boot_password_status = 0x3;
    };
    // Crypto erase and verification have no lasting state to check, so their undone checks are
    // simply true. An unlock must leave the controller locked after a fresh read, and a reset must
    // leave the old officer password verifying.
    const std::vector<Case> cases = {
        {"crypto erase, its rekey", [](FirmwareState&) {}, 16,
         [](PCDA c) { return VK_CryptoEraseLogicalDrive(c, 0, 0, kOfficer.c_str()) != kFalse; },
         [](PCDA) { return true; }},
        {"password verification", [](FirmwareState&) {}, 20,
         [](PCDA c) { return VK_VerifyEncryptionPassword(c, 0, kOfficer.c_str()) != kFalse; },
         [](PCDA) { return true; }},
        {"unlock", locked, 26,
         [](PCDA c) { return VK_DoUnlockController(c, "Boot pw 9", 9) == kDoUnlockControllerOK; },
         [](PCDA c) {
             VK_ReInitializeCDA(c);
             return (VK_GetControllerEncryptionStatus(c) & kControllerEncryptionControllerLocked) != 0;
         }},
        {"password reset", recovery, 22,
         [](PCDA c) { return VK_ResetEncryptionPassword(c, "In a rack, row 17", "NewOfficer#7") != kFalse; },
         [](PCDA c) { return VK_VerifyEncryptionPassword(c, 0, kOfficer.c_str()) != kFalse; }},
    };
    for (const Case& c : cases) {
        // 0x00 is the GOOD baseline; each other status is injected as a request the controller did
        // not execute.
        for (int status : {0x00, 0x08, 0x18, 0x28, 0x30, 0x40}) {
            SCOPED_TRACE(std::string(c.name) + ", status " + std::to_string(status));
            FirmwareState s = ConfiguredLocal();
            c.setup(s);
            // For GOOD no fault is pushed, so the same run must succeed.
            if (status != 0) {
                s.faults.push_back(NotExecuted(c.function, true, static_cast<VK_BYTE>(status)));
            }
            ASSERT_NO_FATAL_FAILURE(Start(s));
            // Success exactly when the answer was GOOD, whatever the operation.
            EXPECT_EQ(c.succeeded(cda()), status == 0);
            // Exactly one write of that function: a status saying the request was not taken never
            // leads to a resend.
            EXPECT_EQ(Writes(c.function).size(), 1u); // sent once, never again
            if (status != 0) {
                // Reads the controller back to show the refused request changed nothing.
                EXPECT_TRUE(c.undone(cda()));
            }
            StopController();
        }
    }
}

} // namespace

} // namespace telmar_encryption_direct_host_test
