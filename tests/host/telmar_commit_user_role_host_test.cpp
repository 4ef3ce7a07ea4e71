// The encrypted commit under the user role's login against a simulated controller: each staged change
// against a capability mask that grants its request and one that does not, with the Can answer and
// every 0x1E write the controller received; logins that cannot verify (an empty password) asked of no
// controller; a controller whose recovery question cannot be read shown in no mode.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "telm_encryption.h"
#include "telm_encryption_requests.h"
#include "telmar_encryption_host.h"

namespace telmar_commit_user_role_host_test {

namespace {

using namespace telmar_encryption_host;

// What the user role may always do here: change its own password, read the password status, verify
// a password, set the time. None of the staged changes below needs any of them.
constexpr VK_DWORD kUserBasics = kEncryptionUserCapabilityChangeUserPassword |
                                 kEncryptionUserCapabilityGetPasswordStatus |
                                 kEncryptionUserCapabilityVerifyPassword | kEncryptionUserCapabilitySetTime;
static_assert(kUserBasics == 0x120401);
constexpr VK_DWORD kEveryCapability = 0xFFFFFF;

constexpr VK_QWORD KeyCache(bool enable, VK_WORD interval, VK_WORD attempts) {
    return (enable ? VK_QWORD{1} << 63 : 0) | VK_QWORD{interval} << 16 | attempts;
}

void Nothing(FirmwareState&) {}

void Remote(FirmwareState& s) {
    s.identify.encryption_status = (s.identify.encryption_status & ~0x4u) | 0x8000000;
    s.encryption.key_name = "RemoteKeyName-3";
}

// Remote, its key cache on.
void KeyCacheOn(FirmwareState& s) {
    Remote(s);
    s.identify.encryption_status |= 0x400;
}

void BootPasswordSet(FirmwareState& s) {
    s.encryption.boot_password_status |= 0x1;
    s.encryption.boot_password = "Boot pw 9";
}

void BootPasswordSuspended(FirmwareState& s) {
    BootPasswordSet(s);
    s.encryption.boot_password_status |= 0x4;
}

// Local mode, enabled, both passwords, every encryption feature; logical drive 0 encrypted.
FirmwareState Base(VK_DWORD user_mask) {
    FirmwareState s = ConfiguredLocal();
    s.set_page("encryption", {0x01 | 0x40});
    s.encryption.features = {0xFF, 0xFF, 0xFF};
    s.encryption.roles = {{0, "crypto", kEveryCapability}, {1, "user", user_mask}};
    return s;
}

class CommitUserRoleHost : public EncryptionHost {
protected:
    // The functions of the 0x1E writes received since the log was cleared, in order.
    std::vector<int> WriteFunctions() {
        std::vector<int> out;
        for (const Sent& s : EncryptionCommands()) {
            if (s.write) {
                out.push_back(s.function);
            }
        }
        return out;
    }
    // Whether every 0x1E write carries the user's login: role 1 and its password.
    void ExpectUserLogin() {
        for (const Sent& s : EncryptionCommands()) {
            if (!s.write) {
                continue;
            }
            SCOPED_TRACE(s.function);
            const auto d = telmar_host::ParseHex(s.data);
            // Function 12 leads with the role; the others with the password.
            const size_t password_at = s.function == 12 ? 4 : 0, role_at = s.function == 12 ? 0 : 16;
            ASSERT_GE(d.size(), role_at + 4);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[password_at]), kUser.size()), kUser);
            EXPECT_EQ(d[password_at + kUser.size()], 0);
            EXPECT_EQ(d[role_at] | d[role_at + 1] << 8 | d[role_at + 2] << 16 | d[role_at + 3] << 24, 1);
        }
    }
};

// Each staged change the commit sends with the caller's login, against the user role: a mask without
// the change's capability is refused before anything is asked of the controller (no verification,
// no write, and a commit that sends nothing either); a mask with it, and no other capability beyond
// the basics, verifies the login once and the commit sends the change's requests with it.
TEST_F(CommitUserRoleHost, EachChangeIsSentExactlyWhenTheUserRoleMayMakeIt) {
    using Stage = std::function<VK_BYTE(PCDA)>;
    struct Row {
        const char* name;
        std::function<void(FirmwareState&)> setup;
        Stage stage;
        VK_DWORD capability; // 0: the change sends nothing and needs none
        std::vector<int> sends;
    } const rows[] = {
        {"officer password",
         Nothing,
         [](PCDA c) { return VK_SetEditableControllerEncryptionPassword(c, 0, "Officer#9"); },
         kEncryptionUserCapabilityChangeCryptoPassword,
         {12}},
        {"user password",
         Nothing,
         [](PCDA c) { return VK_SetEditableControllerEncryptionPassword(c, 1, "User#Pass9"); },
         kEncryptionUserCapabilityChangeUserPassword,
         {12}},
        {"master key",
         Nothing,
         [](PCDA c) { return VK_SetEditableControllerEncryptionKey(c, "LocalKey-10"); },
         kEncryptionUserCapabilitySetMasterKey,
         {19}},
        {"recovery question and answer",
         Nothing,
         [](PCDA c) {
             return VK_SetEditableEncryptionQuestionAndAnswer(c, "Where is it kept?", "Under the desk 7");
         },
         kEncryptionUserCapabilitySetRecoveryParams,
         {21}},
        {"boot password set",
         Nothing,
         [](PCDA c) { return VK_SetEditableEncryptionBootPassword(c, "Boot pw 10"); },
         kEncryptionUserCapabilitySetBootPassword,
         {25}},
        {"boot password removed",
         BootPasswordSet,
         [](PCDA c) { return VK_SetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordUnset); },
         kEncryptionUserCapabilityRemoveBootPassword,
         {27}},
        {"boot password suspended",
         BootPasswordSet,
         [](PCDA c) { return VK_SetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordDisabled); },
         kEncryptionUserCapabilitySuspendResumeBootPassword,
         {28}},
        {"boot password resumed",
         BootPasswordSuspended,
         [](PCDA c) { return VK_SetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordEnabled); },
         kEncryptionUserCapabilitySuspendResumeBootPassword,
         {29}},
        {"key cache",
         KeyCacheOn,
         [](PCDA c) { return VK_SetEditableEncryptionKeyCache(c, KeyCache(true, 30, 7)); },
         kEncryptionUserCapabilitySetKekCache,
         {14}},
        {"key cache set and set back",
         KeyCacheOn,
         [](PCDA c) {
             const VK_QWORD now = VK_GetControllerEncryptionKeyCacheStatus(c);
             VK_SetEditableEncryptionKeyCache(c, KeyCache(true, 30, 7));
             return VK_SetEditableEncryptionKeyCache(c, now);
         },
         0,
         {}},
        {"plaintext volumes allowed",
         Nothing,
         [](PCDA c) { return VK_AllowEditableEncryptionPlaintextVolumes(c, kTrue); },
         kEncryptionUserCapabilitySetControlEncryption,
         {13}},
    };
    for (const Row& row : rows) {
        for (const bool granted : {false, true}) {
            if (row.capability == 0 && !granted) {
                continue;
            }
            const VK_DWORD mask = granted ? kUserBasics | row.capability : kEveryCapability & ~row.capability;
            SCOPED_TRACE(std::string(row.name) + (granted ? ", granted" : ", not granted"));
            FirmwareState s = Base(mask);
            row.setup(s);
            ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_EQ(row.stage(cda()), 1);
            host().clear_requests();

            EXPECT_EQ(VK_CanCommitEncryptedEditableConfiguration(cda(), 1, kUser.c_str()),
                      granted ? kCanCommitEditableConfigurationOK
                              : kCanCommitEncryptedEditableConfigurationPermissionDenied);
            EXPECT_EQ(WriteFunctions(), granted ? std::vector<int>{20} : std::vector<int>{});
            host().clear_requests();

            EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 1, kUser.c_str()),
                      granted ? kCommitEditableConfigurationOK : kCommitEditableConfigurationCanCommitFailed);
            std::vector<int> expected;
            if (granted) {
                expected.push_back(20);
                expected.insert(expected.end(), row.sends.begin(), row.sends.end());
            }
            EXPECT_EQ(WriteFunctions(), expected);
            ExpectUserLogin();
            StopController();
        }
    }
}

// A key cache staged off on a controller whose cache is on; then the data area is read again and the
// key-cache attributes come back cut short, which the status (it takes only a whole reply) cannot
// read. The controller's cache may differ from the staged word: the commit sends it when only the
// status read is cut (the request's own read of the attributes is answered), and a refresh while they
// cannot be read asks the user role for SetKekCache.
TEST_F(CommitUserRoleHost, AKeyCacheIsSentWhenTheControllersCannotBeRead) {
    // Every read of the attributes cut short (count 0), or the next one only.
    const auto cut = [this](unsigned count) {
        FwFault f;
        f.bmic = kEncryption;
        f.function = 1;
        f.write = false;
        f.data_length = 16; // without their flags
        f.nth = 3;          // after the commit's check and its out-of-sync proof
        f.count = count;
        state().faults.push_back(f);
        VK_ReInitializeCDA(cda());
    };
    // Off staged on a controller whose cache is on: the commit sends it, and the controller's is off.
    const auto staged_off_is_sent = [this](const std::function<void()>& stage) {
        FirmwareState s = Base(kEveryCapability);
        KeyCacheOn(s);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        stage();
        host().clear_requests();
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 1, kUser.c_str()),
                  kCommitEditableConfigurationOK);
        EXPECT_EQ(WriteFunctions(), (std::vector<int>{20, 14}));
        EXPECT_EQ(state().identify.encryption_status & 0x400, 0u);
        StopController();
    };
    {
        SCOPED_TRACE("sent");
        staged_off_is_sent([&] {
            ASSERT_EQ(VK_SetEditableEncryptionKeyCache(cda(), 0), kSetEditableEncryptionKeyCacheSuccess);
            cut(1);
        });
    }
    {
        // Staged while the attributes cannot be read, the word off is no less a change.
        SCOPED_TRACE("staged while unread");
        staged_off_is_sent([&] {
            cut(0);
            ASSERT_EQ(VK_SetEditableEncryptionKeyCache(cda(), 0), kSetEditableEncryptionKeyCacheSuccess);
            state().faults.clear();
            VK_ReInitializeCDA(cda());
        });
    }
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "SetKekCache granted" : "SetKekCache not granted");
        const VK_DWORD mask = granted ? kUserBasics | kEncryptionUserCapabilitySetKekCache
                                      : kEveryCapability & ~kEncryptionUserCapabilitySetKekCache;
        FirmwareState s = Base(mask);
        KeyCacheOn(s);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_EQ(VK_SetEditableEncryptionKeyCache(cda(), 0), kSetEditableEncryptionKeyCacheSuccess);
        cut(0);
        ASSERT_EQ(VK_SetEditableEncryptionKeyCache(cda(), 0), kSetEditableEncryptionKeyCacheSuccess);
        EXPECT_EQ(VK_CanCommitEncryptedEditableConfiguration(cda(), 1, kUser.c_str()),
                  granted ? kCanCommitEditableConfigurationOK
                          : kCanCommitEncryptedEditableConfigurationPermissionDenied);
        StopController();
    }
}

// The mode changed from local: to remote the commit keeps the configuration and sends the change with
// the user's login, which needs SetControlEncryption; to express local it builds one afresh under a new
// officer, which needs nothing of the user role.
TEST_F(CommitUserRoleHost, AModeChangeAsksSetControlEncryptionOnlyWhenItIsSentWithTheLogin) {
    struct Row {
        const char* name;
        std::function<void(FirmwareState&)> setup;
        std::function<void(PCDA)> stage;
        VK_BYTE without; // the Can answer with every capability but SetControlEncryption
    } const rows[] = {
        {"local to remote", Nothing,
         [](PCDA c) {
             ASSERT_EQ(VK_ChangeEditableControllerEncryption(c, kControllerEncryptionRemote), kTrue);
             ASSERT_EQ(VK_SetEditableControllerEncryptionKey(c, "RemoteKeyName-4"),
                       kSetEditableControllerEncryptionKeyOK);
         },
         kCanCommitEncryptedEditableConfigurationPermissionDenied},
        // Express local takes no encrypted logical drive along.
        {"local to express local", [](FirmwareState& s) { s.find_configured_drive(0)->encryption_flags = 0; },
         [](PCDA c) {
             ASSERT_EQ(VK_ChangeEditableControllerEncryption(c, kControllerEncryptionExpressLocal), kTrue);
         },
         kCanCommitEditableConfigurationOK},
    };
    for (const Row& row : rows) {
        for (const bool granted : {false, true}) {
            SCOPED_TRACE(std::string(row.name) +
                         (granted ? ", every capability" : ", without SetControlEncryption"));
            const VK_DWORD mask = granted ? kEveryCapability
                                          : kEveryCapability & ~kEncryptionUserCapabilitySetControlEncryption;
            FirmwareState s = Base(mask);
            row.setup(s);
            ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
            EXPECT_EQ(VK_CanCommitEncryptedEditableConfiguration(cda(), 1, kUser.c_str()),
                      granted ? kCanCommitEditableConfigurationOK : row.without);
            StopController();
        }
    }
}

// Every Can that verifies a login answers its login failure for an empty password without asking the
// controller: no role's password is empty, and each verification sent counts towards the lockout. The
// right password on the same controller does reach the verification, so the empty one stopped there.
TEST_F(CommitUserRoleHost, AnEmptyPasswordIsNeverSentForVerification) {
    struct Row {
        const char* name;
        std::function<void(FirmwareState&)> setup;
        std::function<VK_BYTE(PCDA, const char*)> ask;
        VK_BYTE refused;
    } const rows[] = {
        {"encrypted commit, officer", Nothing,
         [](PCDA c, const char* pw) {
             VK_SetEditableEncryptionBootPassword(c, "Boot pw 10");
             return VK_CanCommitEncryptedEditableConfiguration(c, 0, pw);
         },
         kCanCommitEncryptedEditableConfigurationLoginFailed},
        {"encrypted commit, user", Nothing,
         [](PCDA c, const char* pw) {
             VK_SetEditableEncryptionBootPassword(c, "Boot pw 10");
             return VK_CanCommitEncryptedEditableConfiguration(c, 1, pw);
         },
         kCanCommitEncryptedEditableConfigurationLoginFailed},
        {"controller rekey",
         [](FirmwareState& s) {
             Remote(s);
             s.identify.encryption_status |= 0x20000;
         },
         [](PCDA c, const char* pw) { return VK_CanRekeyController(c, 1, pw); },
         kCanRekeyControllerLoginFailed},
        {"foreign key import",
         [](FirmwareState& s) {
             s.encryption.foreign_key = "ForeignKey-0042";
             s.find_configured_drive(1)->encryption_flags = 0x03;
             s.find_configured_drive(1)->unit_status = 0x14;
         },
         [](PCDA c, const char* pw) { return VK_CanImportForeignEncryptionKey(c, "ForeignKey-0042", 1, pw); },
         kCanImportForeignKeyLoginFailed},
        {"volume rekey", [](FirmwareState& s) { s.cache.battery_status = 0x1; },
         [](PCDA c, const char* pw) { return VK_CanRekeyEncryptionVolumeKey(c, 0, kTrue, 1, pw); },
         kCanRekeyEncryptionVolumeKeyLoginFailed},
        {"volatile key restore",
         [](FirmwareState& s) {
             Remote(s);
             s.find_configured_drive(0)->additional_encryption_flags = 0x3;
             s.find_configured_drive(0)->unit_status = 0x14;
         },
         [](PCDA c, const char* pw) { return VK_CanRestoreLogicalDriveVolatileKey(c, 0, 1, pw); },
         kCanRestoreLogicalDriveVolatileKeyLoginFailed},
        {"crypto erase", Nothing,
         [](PCDA c, const char* pw) { return VK_CanCryptoEraseLogicalDrive(c, 0, 1, pw); },
         kCanCryptoEraseLogicalDriveInvalidPassword},
        {"password check itself", Nothing,
         [](PCDA c, const char* pw) { return static_cast<VK_BYTE>(VK_VerifyEncryptionPassword(c, 1, pw)); },
         kFalse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState s = Base(kEveryCapability);
        row.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        host().clear_requests();
        EXPECT_EQ(row.ask(cda(), ""), row.refused);
        EXPECT_EQ(WriteFunctions(), std::vector<int>{});
        // The user's password for role 1, the officer's for role 0: the login is asked of the controller.
        const std::string& right = std::string(row.name) == "encrypted commit, officer" ? kOfficer : kUser;
        EXPECT_NE(row.ask(cda(), right.c_str()), row.refused);
        EXPECT_EQ(WriteFunctions(), std::vector<int>{20});
        StopController();
    }
}

// Express local is told from local only by the recovery question: a controller with recovery set
// whose question cannot be read answers the invalid mode, and reads in its mode once it can be read.
TEST_F(CommitUserRoleHost, ExpressLocalWithItsQuestionUnreadIsInNoMode) {
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "question read" : "question unread");
        FirmwareState s = Base(kEveryCapability);
        s.identify.encryption_status |= 0x10000;
        s.encryption.recovery_question.assign(kControllerEncryptionExpressModeQuestion,
                                              kControllerEncryptionExpressModeQuestion + 256);
        if (!readable) {
            FwFault f = Fails(3, false); // the recovery question's read
            f.count = 0;
            s.faults.push_back(f);
        }
        ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
        EXPECT_EQ(VK_GetControllerEncryption(cda()),
                  readable ? kControllerEncryptionExpressLocal : kControllerEncryptionInvalid);
        // Nothing is staged on a mode that could not be read.
        EXPECT_EQ(VK_CreateEditableConfiguration(cda()) == kCreateEditableConfigOK, readable);
        StopController();
    }
}

} // namespace

} // namespace telmar_commit_user_role_host_test
