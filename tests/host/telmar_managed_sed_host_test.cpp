// Managed-SED controller settings against a simulated controller: the update record's refusals,
// the one 0xE8 request its apply sends (byte for byte), and what the controller reports after the
// data area is re-initialised; unlock with the adapter password.
#include <cstring>
#include <string>
#include <vector>

#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "telm_config_sed_encryption.h"
#include "telmar_encryption_host.h"

namespace telmar_managed_sed_host_test {

namespace {

using namespace telmar_encryption_host;

// The master key each Local() state starts with; applies that change settings pass it back as the
// existing key.
const std::string kKey = "SedMaster#Key1";
// Replacement key; after a key change is applied it becomes the existing key for later requests.
const std::string kNewKey = "SedMaster#Key2";
// Adapter password held by Local(true); empty in Local().
const std::string kPassword = "Adapter#Pass3";

// Managed SED supported, controller-based encryption off, four drives.
FirmwareState Supported() {
    // Managed SED is supported here, but no mode is set, so an opened record starts in mode none.
    FirmwareState s;
    s.set_page("managed_sed", {0x07});
    s.identify.encryption_status = 0;
    // Drives 0 through 3.
    for (VK_WORD d = 0; d < 4; ++d) {
        s.add_drive(d);
    }
    return s;
}

// Local mode already on with kKey and identifier "Ident-A".
FirmwareState Local(bool adapter_password = false) {
    FirmwareState s = Supported();
    // 0x8 is added only when adapter_password is true, so Local() sets 0x3 and Local(true) sets
    // 0xB.
    s.identify.managed_sed_mode = 0x3 | (adapter_password ? 0x8 : 0);
    s.managed_sed.master_key = kKey;
    s.managed_sed.adapter_password = adapter_password ? kPassword : "";
    // Copies the seven characters of "Ident-A" without a terminator.
    std::memcpy(s.managed_sed.master_key_id.data(), "Ident-A", 7);
    return s;
}

class ManagedSEDHost : public EncryptionHost {
protected:
    // Opens an update record and checks the open's result code against expect; by default that is
    // the success code.
    void* Open(VK_BYTE expect = kGetControllerSEDEncryptionInfoForUpdateSuccess) {
        // Starts as a non-null value so a refused open shows up as the call writing nullptr, which
        // the refusal test checks.
        void* info = reinterpret_cast<void*>(1);
        EXPECT_EQ(VK_GetControllerSEDEncryptionInfoForUpdate(cda(), &info), expect);
        return info;
    }
    // The staged new master key and adapter password as the update record holds them, whole, and
    // their staged bits (0x2 key, 0x8 password).
    struct Staged {
        std::string key, password;
        // Masked with 0xA, so other flag bits are ignored: a staged key alone gives 0x2, a key and
        // a password give 0xA, and a cleared record gives 0.
        VK_DWORD bits;
    };
    // Reads the fields straight from the record behind the opaque handle and keeps every byte,
    // including trailing NULs, so the values compare equal only to Padded() strings.
    static Staged StagedCredentials(void* info) {
        const auto* record = static_cast<const SED_ENCRYPTION_UPDATE_INFO*>(info);
        // Both fields are kept at their full array size, so a field that was cleared comes back as
        // all NUL bytes, not as an empty string.
        return {std::string(record->new_master_key, sizeof(record->new_master_key)),
                std::string(record->new_adapter_password, sizeof(record->new_adapter_password)),
                record->flags & 0xAu};
    }
    // Pads text with NULs to kSEDTextBytes to match a whole record field; Padded("") is
    // kSEDTextBytes zero bytes, which is what a cleared field reads as.
    static std::string Padded(const std::string& text) {
        return text + std::string(telmar::kSEDTextBytes - text.size(), '\0');
    }
    // Returns the controller's current identifier up to the first NUL; the buffer is zero-filled,
    // so a call that writes nothing yields "".
    std::string Identifier() {
        char id[40] = {};
        VK_GetControllerSEDEncryptionMasterKeyIdentifier(cda(), id, sizeof(id));
        return id;
    }
};

// Each case starts from a fresh Local() controller and changes one setting that makes the open
// fail with its own code.
TEST_F(ManagedSEDHost, OpenRefusesBesideControllerEncryptionAndDuringOperations) {
    struct Case {
        const char* name;
        void (*setup)(FirmwareState&);
        VK_BYTE code;
    } cases[] = {
        {"not supported", [](FirmwareState& s) { s.set_page("managed_sed", {0x00}); },
         kGetControllerSEDEncryptionInfoForUpdateNotSupported},
        {"controller encryption configured",
         [](FirmwareState& s) {
             s.set_page("encryption", {0x01});
             // Takes the encryption status from a configured-local state, so controller-based
             // encryption reads as enabled when the open checks it.
             s.identify.encryption_status = ConfiguredLocal().identify.encryption_status;
         },
         kGetControllerSEDEncryptionInfoForUpdateCBEEncryptionIsEnabled},
        {"taking ownership", [](FirmwareState& s) { s.managed_sed.status = 0x20; },
         kGetControllerSEDEncryptionInfoForUpdateNotAllowed},
        {"waiting on the master key", [](FirmwareState& s) { s.managed_sed.status = 0x40; },
         kGetControllerSEDEncryptionInfoForUpdateNotAllowed},
    };
    // Each case starts and stops its own controller, so no case inherits faults or state from the
    // one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = Local();
        c.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        // A refused open must also hand back nullptr, overwriting the non-null sentinel Open()
        // starts with.
        EXPECT_EQ(Open(c.code), nullptr);
        StopController();
    }
    // Runs after the loop has stopped the controller: the null-argument check is answered with no
    // controller involved.
    EXPECT_EQ(VK_GetControllerSEDEncryptionInfoForUpdate(nullptr, nullptr),
              kGetControllerSEDEncryptionInfoForUpdateInvalidArgument);
}

TEST_F(ManagedSEDHost, LocalModeWithAdapterPasswordSendsOneEnableRequestWithTheDefaultIdentifier) {
    // Supported() leaves managed SED off, so this record stages everything from mode none.
    ASSERT_NO_FATAL_FAILURE(Start(Supported()));
    void* info = Open();
    ASSERT_NE(info, nullptr);
    // Remote mode is refused outright as an argument on this record.
    EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeRemote),
              kCanChangeControllerSEDEncryptionModeInvalidArgument);
    EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone),
              kCanChangeControllerSEDEncryptionModeAlreadySet);
    // Asked before local mode is staged, the key check reports that the pending mode is still
    // none. The mode must be staged first, as the next two calls do. Lengths passed here include
    // the terminating NUL.
    EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMasterKey(info, kKey.c_str(), kKey.size() + 1),
              kCanChangeControllerSEDEncryptionMasterKeyPendingEncryptionModeNone);
    EXPECT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeLocal),
              kDoChangeControllerSEDEncryptionModeSuccess);
    EXPECT_EQ(VK_DoChangeControllerSEDEncryptionMasterKey(info, kKey.c_str(), kKey.size() + 1),
              kDoChangeControllerSEDEncryptionMasterKeySuccess);
    // A password is refused while the pending password state is disabled; the state has to be
    // turned on first.
    EXPECT_EQ(
        VK_CanChangeControllerSEDEncryptionAdapterPassword(info, kPassword.c_str(), kPassword.size() + 1),
        kCanChangeSEDEncryptionAdapterPasswordPendingStateIsDisabled);
    EXPECT_EQ(VK_DoChangeControllerSEDEncryptionAdapterPasswordState(info, 1),
              kDoChangeSEDEncryptionAdapterPasswordStateSuccess);
    // The password state on but no password yet: refused before anything is sent.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
              kUpdateControllerSEDEncryptionAdapterPasswordStateEnabledPasswordEmpty);
    // No write reached the controller, so the empty-password refusal is made on the host before
    // anything is sent.
    EXPECT_EQ(SEDWritesReceived(), 0u);
    EXPECT_EQ(
        VK_DoChangeControllerSEDEncryptionAdapterPassword(info, kPassword.c_str(), kPassword.size() + 1),
        kDoChangeSEDEncryptionAdapterPasswordSuccess);
    // No existing key is passed because the controller had no managed-SED mode to authorise
    // against.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
              kUpdateControllerSEDEncryptionInfoSuccess);
    // Sent and applied: neither credential stays in the caller's record, nor counts as staged.
    const Staged after = StagedCredentials(info);
    EXPECT_EQ(after.key, Padded(""));
    EXPECT_EQ(after.password, Padded(""));
    EXPECT_EQ(after.bits, 0u);
    // The mode and password state it made are the controller's: applied again, it has nothing to send.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
              kUpdateControllerSEDEncryptionInfoNoChanges);
    VK_DestroyControllerSEDEncryptionInfoForUpdate(info);

    // WWN 51D7B00000A1B2C0 followed by the product id.
    const std::string id = "51D7B00000A1B2C0PQ-16i Sim";
    // One enable request with a 100-byte record: the password at offset 0, the key at 32, and the
    // identifier at 64. The identifier is the default one because none was staged.
    EXPECT_EQ(SEDWrites(), std::vector<std::string>{
                               "1:" + Record(100).text(0, kPassword).text(32, kKey).text(64, id).hex()});
    // After the write, the controller's data area has been initialised again, and the status read
    // below reflects the new settings.
    EXPECT_TRUE(Reinitialised());
    const VK_QWORD sed = VK_GetControllerSEDEncryptionStatus(cda());
    EXPECT_EQ(CTRL_SED_ENCRYPTION_MODE(sed), kControllerSEDEncryptionModeLocal);
    EXPECT_EQ(CTRL_SED_ENCRYPTION_ADAPTER_PASSWORD(sed), kControllerSEDEncryptionAdapterPasswordEnabled);
    // Bit 0x20 is checked straight from the status word after the enable.
    EXPECT_TRUE(sed & 0x20);
    EXPECT_EQ(Identifier(), id);
}

TEST_F(ManagedSEDHost, KeyAndAdapterPasswordCannotBothBeStagedWithoutAModeChange) {
    // Local() has the adapter password off, so only the key and password staging rules are in
    // play.
    ASSERT_NO_FATAL_FAILURE(Start(Local()));
    void* info = Open();
    // With a new key staged, staging a password is refused because a key change is pending.
    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(), kNewKey.size() + 1),
              kDoChangeControllerSEDEncryptionMasterKeySuccess);
    EXPECT_EQ(
        VK_CanChangeControllerSEDEncryptionAdapterPassword(info, kPassword.c_str(), kPassword.size() + 1),
        kCanChangeSEDEncryptionAdapterPasswordMasterKeyChangePending);
    // The record is destroyed and a new one opened, so the second half starts with nothing staged.
    VK_DestroyControllerSEDEncryptionInfoForUpdate(info);

    info = Open();
    // Turning the password state on needs no existing password: Local() has it off.
    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionAdapterPasswordState(info, 1),
              kDoChangeSEDEncryptionAdapterPasswordStateSuccess);
    ASSERT_EQ(
        VK_DoChangeControllerSEDEncryptionAdapterPassword(info, kPassword.c_str(), kPassword.size() + 1),
        kDoChangeSEDEncryptionAdapterPasswordSuccess);
    // The reverse order: with a password staged, the key and the identifier checks are each
    // refused with their own adapter-password code.
    EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(), kNewKey.size() + 1),
              kCanChangeControllerSEDEncryptionMasterKeyPendingAdapterPassword);
    EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMasterKeyIdentifier(info, "Ident-B", 8),
              kCanChangeControllerSEDEncryptionMasterKeyIdentifierAdapterPassword);
    VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
}

// Local(true) has the password on, so turning it off is a change on a controller that already has
// a mode.
TEST_F(ManagedSEDHost, PasswordStateChangeSendsTheExistingKey) {
    ASSERT_NO_FATAL_FAILURE(Start(Local(true)));
    void* info = Open();
    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionAdapterPasswordState(info, 0),
              kDoChangeSEDEncryptionAdapterPasswordStateSuccess);
    // Turning the password state off requires the existing key. Without one the apply stops with
    // NoMasterKey.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
              kUpdateControllerSEDEncryptionNoMasterKey);
    // A 6-byte key ("short" plus NUL) is refused as invalid, and like the missing key it is
    // refused before any write.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, "short", 6),
              kUpdateControllerSEDEncryptionInvalidMasterKey);
    EXPECT_EQ(SEDWritesReceived(), 0u);
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kKey.c_str(), kKey.size() + 1),
              kUpdateControllerSEDEncryptionInfoSuccess);
    VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
    // The password-state request carries a 64-byte record with the existing key at offset 32 and
    // nothing at offset 0, because the password is being turned off.
    EXPECT_EQ(SEDWrites(), std::vector<std::string>{"2:" + Record(64).text(32, kKey).hex()});
    EXPECT_EQ(CTRL_SED_ENCRYPTION_ADAPTER_PASSWORD(VK_GetControllerSEDEncryptionStatus(cda())), 0);
    // Turning the password off leaves the controller's master key as it was.
    EXPECT_EQ(state().managed_sed.master_key, kKey);
}

// Without a mode change one apply sends one request, the adapter-password change or the key change:
// whichever is staged second is refused, in either order, so no apply answers Success with a staged
// change left unsent. The refused change goes through a second update record.
TEST_F(ManagedSEDHost, PasswordStateAndKeyChangeAreAppliedOneRecordEach) {
    // The two changes that may share a record (key, identifier) and the one that may not share
    // with them (turning the password off).
    enum Change { kKeyChange, kIdentifierChange, kPasswordOff };
    // Returns the Can check's raw code; -1 only follows a value outside the enum.
    auto can = [](void* info, Change change) -> int {
        switch (change) {
            case kKeyChange:
                return VK_CanChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(),
                                                                    kNewKey.size() + 1);
            case kIdentifierChange:
                return VK_CanChangeControllerSEDEncryptionMasterKeyIdentifier(info, "Ident-B", 8);
            case kPasswordOff:
                return VK_CanChangeControllerSEDEncryptionAdapterPasswordState(info, 0);
        }
        return -1;
    };
    // Reports only whether the Do call answered its success code.
    auto stage = [](void* info, Change change) -> bool {
        switch (change) {
            case kKeyChange:
                return VK_DoChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(),
                                                                   kNewKey.size() + 1) ==
                       kDoChangeControllerSEDEncryptionMasterKeySuccess;
            case kIdentifierChange:
                return VK_DoChangeControllerSEDEncryptionMasterKeyIdentifier(info, "Ident-B", 8) ==
                       kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess;
            case kPasswordOff:
                return VK_DoChangeControllerSEDEncryptionAdapterPasswordState(info, 0) ==
                       kDoChangeSEDEncryptionAdapterPasswordStateSuccess;
        }
        return false;
    };
    // Key change: existing key at offset 0, new key at offset 32, in a 96-byte record.
    const std::string key_request = "3:" + Record(96).text(0, kKey).text(32, kNewKey).hex();
    // Identifier change: existing key at offset 0, new identifier at offset 64, with offset 32
    // left empty.
    const std::string identifier_request = "3:" + Record(96).text(0, kKey).text(64, "Ident-B").hex();
    // Password off, authorised with the original key at offset 32.
    const std::string password_off_request = "2:" + Record(64).text(32, kKey).hex();
    // After a key change the password change is authorised with the new key.
    const std::string password_off_new_key = "2:" + Record(64).text(32, kNewKey).hex();
    struct Case {
        const char* name;
        Change first, second;
        // The Can code expected when the second change is checked while the first is staged.
        int refused;
        // The second entry is expected only after the second record's apply; SEDWrites()
        // accumulates across records on one controller.
        std::vector<std::string> requests; // the first record's, then the second's
        // The controller's master key and identifier expected once both records have applied.
        std::string key, identifier;
    };
    const Case cases[] = {
        {"key, then the password state",
         kKeyChange,
         kPasswordOff,
         kCanChangeSEDEncryptionAdapterPasswordStateMasterKeyChangePending,
         {key_request, password_off_new_key},
         kNewKey,
         "Ident-A"},
        {"identifier, then the password state",
         kIdentifierChange,
         kPasswordOff,
         kCanChangeSEDEncryptionAdapterPasswordStateMasterKeyChangePending,
         {identifier_request, password_off_request},
         kKey,
         "Ident-B"},
        {"password state, then the key",
         kPasswordOff,
         kKeyChange,
         kCanChangeControllerSEDEncryptionMasterKeyPendingAdapterPassword,
         {password_off_request, key_request},
         kNewKey,
         "Ident-A"},
        {"password state, then the identifier",
         kPasswordOff,
         kIdentifierChange,
         kCanChangeControllerSEDEncryptionMasterKeyIdentifierAdapterPassword,
         {password_off_request, identifier_request},
         kKey,
         "Ident-B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(Local(true)));
        void* info = Open();
        // The first change must stage. The second must then be refused both by its Can check and
        // by its Do call, so nothing extra is staged.
        ASSERT_TRUE(stage(info, c.first));
        EXPECT_EQ(can(info, c.second), c.refused);
        EXPECT_FALSE(stage(info, c.second));
        // The apply succeeds, sending only the first change.
        EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kKey.c_str(), kKey.size() + 1),
                  kUpdateControllerSEDEncryptionInfoSuccess);
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
        EXPECT_EQ(SEDWrites(), std::vector<std::string>{c.requests[0]});

        info = Open();
        // On a fresh record the second change checks as 0, which is the allowed result.
        ASSERT_EQ(can(info, c.second), 0);
        ASSERT_TRUE(stage(info, c.second));
        // A key change applied by the first record makes kNewKey the existing key. In the other
        // three cases kKey stays current.
        const std::string& existing = c.first == kKeyChange ? kNewKey : kKey;
        EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, existing.c_str(), existing.size() + 1),
                  kUpdateControllerSEDEncryptionInfoSuccess);
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
        EXPECT_EQ(SEDWrites(), c.requests);
        EXPECT_EQ(state().managed_sed.master_key, c.key);
        EXPECT_EQ(Identifier(), c.identifier);
        // Every case turns the password off, so it reads as off at the end whichever order was
        // used.
        EXPECT_EQ(CTRL_SED_ENCRYPTION_ADAPTER_PASSWORD(VK_GetControllerSEDEncryptionStatus(cda())), 0);
        StopController();
    }
}

// The one request an apply sends, refused or not taken: Failed, the data area not read again, the
// controller's key as it was, and the change still staged, so the same record applies once the
// controller takes it.
TEST_F(ManagedSEDHost, ApplyWhoseRequestFailsKeepsTheChangeStaged) {
    // The same failed apply is run with the two fault kinds the loop names.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "BUSY" : "CHECK CONDITION");
        FirmwareState s = Local();
        FwFault fault = busy ? NotExecuted(3, true) : Refused(3, true);
        // The fault is attached to the managed-SED command, so it hits the apply's write.
        fault.bmic = kManagedSED;
        s.faults.push_back(fault);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        void* info = Open();
        ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(), kNewKey.size() + 1),
                  kDoChangeControllerSEDEncryptionMasterKeySuccess);
        EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kKey.c_str(), kKey.size() + 1),
                  kUpdateControllerSEDEncryptionInfoFailed);
        // The failed request still counts as received, as one write.
        EXPECT_EQ(SEDWritesReceived(), 1u);
        EXPECT_EQ(Reinitialisations(), 1u) << "read again only at each write's entry";
        // The new key and its 0x2 bit stay staged after the failure, so the record is not cleared.
        EXPECT_EQ(StagedCredentials(info).key, Padded(kNewKey));
        EXPECT_EQ(StagedCredentials(info).bits, 0x2u);
        EXPECT_EQ(state().managed_sed.master_key, kKey);

        // The same record applied again succeeds: the fault does not repeat for the second
        // request, and the staged key is sent.
        EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kKey.c_str(), kKey.size() + 1),
                  kUpdateControllerSEDEncryptionInfoSuccess);
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
        EXPECT_EQ(SEDWritesReceived(), 2u);
        EXPECT_TRUE(Reinitialised());
        // Only the successful second request changes the controller's key.
        EXPECT_EQ(state().managed_sed.master_key, kNewKey);
        StopController();
    }
}

// A record that applied a disable reads back what the controller then holds, the identifier empty
// while managed SED is off, so the same record enables local mode again with a new key, under the
// default identifier or one the caller gives.
TEST_F(ManagedSEDHost, ARecordThatDisabledEnablesAgain) {
    // Expected identifier when the caller stages none.
    const std::string kDefault = "51D7B00000A1B2C0PQ-16i Sim"; // the WWN, then the product id
    const std::string kOwn = "Ident-B";
    for (const bool own_identifier : {false, true}) {
        SCOPED_TRACE(own_identifier ? "identifier given" : "default identifier");
        ASSERT_NO_FATAL_FAILURE(Start(Local()));
        void* info = Open();
        ASSERT_NE(info, nullptr);
        // Staging mode none needs no existing key, so the disable is applied with nullptr.
        ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone),
                  kDoChangeControllerSEDEncryptionModeSuccess);
        ASSERT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
                  kUpdateControllerSEDEncryptionInfoSuccess);
        EXPECT_EQ(CTRL_SED_ENCRYPTION_MODE(VK_GetControllerSEDEncryptionStatus(cda())),
                  kControllerSEDEncryptionModeNone);
        // With managed SED off, the controller reports an empty identifier.
        EXPECT_EQ(Identifier(), "");

        // The same record that applied the disable now stages local mode and a new key. It works
        // because the record was refreshed with mode none.
        ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeLocal),
                  kDoChangeControllerSEDEncryptionModeSuccess);
        ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(), kNewKey.size() + 1),
                  kDoChangeControllerSEDEncryptionMasterKeySuccess);
        // Only the own_identifier pass stages an identifier; the other pass falls back to the
        // default.
        if (own_identifier) {
            ASSERT_EQ(
                VK_DoChangeControllerSEDEncryptionMasterKeyIdentifier(info, kOwn.c_str(), kOwn.size() + 1),
                kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess);
        }
        EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
                  kUpdateControllerSEDEncryptionInfoSuccess);
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);

        const std::string& id = own_identifier ? kOwn : kDefault;
        // The disable sends "4:" with no payload. The enable's record has no password at offset 0,
        // because the password state was never turned on, then the new key at 32 and the
        // identifier at 64.
        EXPECT_EQ(SEDWrites(),
                  (std::vector<std::string>{"4:", "1:" + Record(100).text(32, kNewKey).text(64, id).hex()}));
        const VK_QWORD sed = VK_GetControllerSEDEncryptionStatus(cda());
        EXPECT_EQ(CTRL_SED_ENCRYPTION_MODE(sed), kControllerSEDEncryptionModeLocal);
        EXPECT_TRUE(sed & 0x20);
        EXPECT_EQ(Identifier(), id);
        EXPECT_EQ(state().managed_sed.master_key, kNewKey);
        StopController();
    }
}

TEST_F(ManagedSEDHost, KeyAndIdentifierChangeNeedsTheExistingKey) {
    ASSERT_NO_FATAL_FAILURE(Start(Local()));
    void* info = Open();
    // Nothing staged: the apply answers NoChanges even though the existing key is given.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kKey.c_str(), kKey.size() + 1),
              kUpdateControllerSEDEncryptionInfoNoChanges);
    // Restaging the current identifier is refused as the same as pending.
    EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMasterKeyIdentifier(info, "Ident-A", 8),
              kCanChangeControllerSEDEncryptionMasterKeyIdentifierSameAsPending);
    // A key and an identifier can be staged together on one record, unlike a key and a password
    // change.
    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(), kNewKey.size() + 1),
              kDoChangeControllerSEDEncryptionMasterKeySuccess);
    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMasterKeyIdentifier(info, "Ident-B", 8),
              kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess);
    const std::string wrong = "Wrong#Key99x";
    // The wrong existing key is sent, and the controller refuses the request, so the apply fails.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, wrong.c_str(), wrong.size() + 1),
              kUpdateControllerSEDEncryptionInfoFailed);
    // The count covers both applies made on this record so far.
    EXPECT_EQ(Reinitialisations(), 2u) << "read again only at each write's entry";
    // Refused by the controller: still staged, so the same record can be applied again.
    EXPECT_EQ(StagedCredentials(info).key, Padded(kNewKey));
    EXPECT_EQ(StagedCredentials(info).bits, 0x2u);
    // The retry with the right key succeeds, and afterwards the record's staged key and its bits
    // are cleared.
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kKey.c_str(), kKey.size() + 1),
              kUpdateControllerSEDEncryptionInfoSuccess);
    EXPECT_EQ(StagedCredentials(info).key, Padded(""));
    EXPECT_EQ(StagedCredentials(info).bits, 0u);
    VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
    // The key and the identifier changes go out together as one "3:" request, with the existing
    // key at 0, the new key at 32 and the identifier at 64.
    EXPECT_EQ(SEDWrites(), std::vector<std::string>{
                               "3:" + Record(96).text(0, kKey).text(32, kNewKey).text(64, "Ident-B").hex()});
    EXPECT_EQ(state().managed_sed.master_key, kNewKey);
    EXPECT_EQ(Identifier(), "Ident-B");
}

// Each setting of a local controller staged directly and after a round trip through none back to the
// mode the record was opened on: the round trip is no mode change, so the key, the identifier and the
// adapter password each go out as their own change, authorised with the existing key, and nothing
// else changes; without the existing key nothing is sent. The record applied once sends nothing more.
TEST_F(ManagedSEDHost, ASettingReachedByARoundTripIsGuardedAsOnTheDirectPath) {
    // Differs from kPassword, so a password change is visible in the controller state.
    const std::string new_password = "Adapter#Pass4";
    struct Setting {
        const char* name;
        bool (*stage)(void* info, const std::string& new_password);
        // The one request expected when the apply is given the existing key.
        std::string request; // with the existing key
        // Controller master key, identifier and adapter password expected after a successful
        // apply.
        std::string key, identifier, password;
    };
    const Setting settings[] = {
        {"master key",
         [](void* info, const std::string&) {
             return VK_DoChangeControllerSEDEncryptionMasterKey(info, kNewKey.c_str(), kNewKey.size() + 1) ==
                    kDoChangeControllerSEDEncryptionMasterKeySuccess;
         },
         "3:" + Record(96).text(0, kKey).text(32, kNewKey).hex(), kNewKey, "Ident-A", kPassword},
        {"identifier",
         [](void* info, const std::string&) {
             return VK_DoChangeControllerSEDEncryptionMasterKeyIdentifier(info, "Ident-B", 8) ==
                    kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess;
         },
         "3:" + Record(96).text(0, kKey).text(64, "Ident-B").hex(), kKey, "Ident-B", kPassword},
        {"adapter password",
         [](void* info, const std::string& password) {
             return VK_DoChangeControllerSEDEncryptionAdapterPassword(info, password.c_str(),
                                                                      password.size() + 1) ==
                    kDoChangeSEDEncryptionAdapterPasswordSuccess;
         },
         "2:" + Record(64).text(0, new_password).text(32, kKey).hex(), kKey, "Ident-A", new_password},
    };
    // Runs 3 settings × 2 paths × 2 key choices, so 12 runs in all, each on a fresh Local(true)
    // controller.
    for (const Setting& setting : settings) {
        for (const bool round_trip : {false, true}) {
            for (const bool existing_key : {false, true}) {
                SCOPED_TRACE(std::string(setting.name) +
                             (round_trip ? ", after none and back" : ", directly") +
                             (existing_key ? ", with the existing key" : ", without the existing key"));
                ASSERT_NO_FATAL_FAILURE(Start(Local(true)));
                void* info = Open();
                // Stages none and then local on the same record, so the pending mode ends where
                // the record started.
                if (round_trip) {
                    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone),
                              kDoChangeControllerSEDEncryptionModeSuccess);
                    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeLocal),
                              kDoChangeControllerSEDEncryptionModeSuccess);
                }
                ASSERT_TRUE(setting.stage(info, new_password));
                // Clears what the host recorded before the apply, so the write expectations below
                // cover this apply alone.
                host().clear_requests();
                const std::string key = existing_key ? kKey : std::string();
                // Without the existing key, every setting is refused with NoMasterKey, both
                // directly and after the round trip.
                EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, existing_key ? kKey.c_str() : nullptr,
                                                               existing_key ? kKey.size() + 1 : 0),
                          existing_key ? kUpdateControllerSEDEncryptionInfoSuccess
                                       : kUpdateControllerSEDEncryptionNoMasterKey);
                EXPECT_EQ(SEDWrites(), existing_key ? std::vector<std::string>{setting.request}
                                                    : std::vector<std::string>{});
                if (existing_key) {
                    // Applied once: the same record has nothing more to send.
                    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, kNewKey.c_str(), kNewKey.size() + 1),
                              kUpdateControllerSEDEncryptionInfoNoChanges);
                    EXPECT_EQ(SEDWrites(), std::vector<std::string>{setting.request});
                }
                VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
                // Without the existing key the controller keeps kKey, "Ident-A" and kPassword.
                EXPECT_EQ(state().managed_sed.master_key, existing_key ? setting.key : kKey);
                EXPECT_EQ(Identifier(), existing_key ? setting.identifier : "Ident-A");
                EXPECT_EQ(state().managed_sed.adapter_password, existing_key ? setting.password : kPassword);
                // The adapter-password state stays on in every run; none of these settings turns
                // it off.
                EXPECT_EQ(CTRL_SED_ENCRYPTION_ADAPTER_PASSWORD(VK_GetControllerSEDEncryptionStatus(cda())),
                          1);
                StopController();
            }
        }
    }
}

TEST_F(ManagedSEDHost, ModeNoneRefusedWhileOwnedDrivesWaitOrSEDVolumesExist) {
    {
        FirmwareState s = Local(true);
        // Status 0x1 is set together with a drive whose feature flags are cleared.
        s.managed_sed.status = 0x1; // waiting on the adapter password
        s.find_drive(1)->feature_flags = 0;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        void* info = Open();
        // No owned drive: the wait alone does not refuse.
        EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone),
                  kCanChangeControllerSEDEncryptionModeAllowed);
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
        StopController();
    }
    {
        FirmwareState s = Local();
        // A configured volume over drives 0 and 1 with managed_sed_flags 0x01 makes the mode-none
        // check fail with HasSEDEnabledLD.
        s.add_configured_drive(0, {0, 1}, 1 << 20).managed_sed_flags = 0x01;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        void* info = Open();
        EXPECT_EQ(VK_CanChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone),
                  kCanChangeControllerSEDEncryptionModeHasSEDEnabledLD);
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
        StopController();
    }
    // The plain Local() controller, with no waits or SED volumes, accepts the disable.
    ASSERT_NO_FATAL_FAILURE(Start(Local()));
    void* info = Open();
    ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone),
              kDoChangeControllerSEDEncryptionModeSuccess);
    EXPECT_EQ(VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0),
              kUpdateControllerSEDEncryptionInfoSuccess);
    VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
    // The disable is one "4:" request with no payload.
    EXPECT_EQ(SEDWrites(), std::vector<std::string>{"4:"});
    EXPECT_EQ(CTRL_SED_ENCRYPTION_MODE(VK_GetControllerSEDEncryptionStatus(cda())),
              kControllerSEDEncryptionModeNone);
}

TEST_F(ManagedSEDHost, UnlockWithTheAdapterPassword) {
    {
        // A controller with no status bits set reports it is not locked, so there is nothing to
        // unlock.
        ASSERT_NO_FATAL_FAILURE(Start(Local(true)));
        EXPECT_EQ(VK_CanUnlockControllerWithSEDEncryption(cda(), kPassword.c_str(), kPassword.size() + 1),
                  kCanUnlockControllerWithSEDEncryptionNotLocked);
        StopController();
    }
    {
        FirmwareState s = Local(true);
        // Status 0x1 with no attempts left is refused before any password is tried.
        s.managed_sed.status = 0x1;
        s.managed_sed.unlock_attempts_left = 0;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_EQ(VK_CanUnlockControllerWithSEDEncryption(cda(), kPassword.c_str(), kPassword.size() + 1),
                  kCanUnlockControllerWithSEDEncryptionSEDEncryptionNoUnlockAttemptsRemaining);
        StopController();
    }
    FirmwareState s = Local(true);
    s.managed_sed.status = 0x1;
    s.managed_sed.countdown_timer = 60;
    s.managed_sed.unlock_attempts_left = 3;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    const std::string wrong = "Wrong#Pass4";
    // A wrong password fails and uses up one attempt, 3 → 2.
    EXPECT_EQ(VK_DoUnlockControllerWithSEDEncryption(cda(), wrong.c_str(), wrong.size() + 1),
              kDoUnlockControllerWithSEDEncryptionFailed);
    EXPECT_EQ(state().managed_sed.unlock_attempts_left, 2);
    // The correct password unlocks with attempts still remaining.
    EXPECT_EQ(VK_DoUnlockControllerWithSEDEncryption(cda(), kPassword.c_str(), kPassword.size() + 1),
              kDoUnlockControllerWithSEDEncryptionOK);
    // After the unlock, bit 0x40 is clear in the status word.
    EXPECT_FALSE(VK_GetControllerSEDEncryptionStatus(cda()) & 0x40);
    // The expected write list holds one unlock request: a 32-byte record with the correct password
    // at offset 0.
    EXPECT_EQ(SEDWrites(), std::vector<std::string>{"5:" + Record(32).text(0, kPassword).hex()});
}

TEST_F(ManagedSEDHost, DefaultIdentifierNeedsRoomFor32Characters) {
    ASSERT_NO_FATAL_FAILURE(Start(Supported()));
    // Only the first byte is 'x'; the other 31 are zero. A 32-byte buffer is too small for the
    // default identifier here.
    char small[32] = {'x'};
    // The call returns an empty string for the short buffer.
    EXPECT_STREQ(VK_GetSEDEncryptionDefaultMasterKeyIdentifier(cda(), small, sizeof(small)), "");
    // The first byte is still 'x', so nothing was written into the caller's buffer.
    EXPECT_EQ(small[0], 'x');
}

} // namespace

} // namespace telmar_managed_sed_host_test
