// No credential outlives the step that sent it: after each step that carries passwords, keys or
// answers to a simulated controller, the stack the step ran on holds none of them. The stack below
// the test's frame is zeroed first, so whatever is found there afterwards was left by the step
// (its request buffers, its copies of the staged credentials, the builders' frames).
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/bytes.h"
#include "qvsim/fw_state.h"
#include "telm_config_commit.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"

namespace telmar_credential_wipe_host_test {

namespace {

using namespace telmar_encryption_host;

// Far deeper than any step with the simulated controller under it goes.
constexpr size_t kStackBytes = 1u << 20;

// Zeroes the stack below the caller's frame.
__attribute__((noinline, no_sanitize_address)) void ZeroStackBelowCaller() {
    unsigned char pad[kStackBytes];
    std::memset(pad, 0, sizeof(pad));
    // The stores must happen although nothing reads them.
    asm volatile("" : : "r"(pad) : "memory");
}

struct Secret {
    const char* text;
    size_t size;
};

// One bit per secret that still lies in the stack below the caller's frame. Plain loops and no
// calls: a call would write its own frame over the bytes to be searched.
__attribute__((noinline, no_sanitize_address)) unsigned StackBelowCallerHolds(const Secret* secrets,
                                                                              size_t count) {
    const auto* top = static_cast<const volatile unsigned char*>(__builtin_frame_address(0));
    // The zeroed region, short of a page for the frames of the zeroing and of this search.
    const volatile unsigned char* low = top - kStackBytes + 4096;
    unsigned found = 0;
    for (size_t s = 0; s < count; ++s) {
        const auto* text = reinterpret_cast<const unsigned char*>(secrets[s].text);
        const size_t size = secrets[s].size;
        for (const volatile unsigned char* p = low; p + size <= top && !(found & (1u << s)); ++p) {
            size_t i = 0;
            while (i < size && p[i] == text[i]) {
                ++i;
            }
            if (i == size) {
                found |= 1u << s;
            }
        }
    }
    return found;
}

// Each longer than 15 characters: the simulated controller copies what it receives into strings on
// its own stack, which keep up to 15 characters inline, and those frames lie in the searched region.
const std::string kNewOfficer = "Fresh#Officer123";
const std::string kNewUser = "Fresh#User34abcd";
const std::string kMasterKey = "MasterKeyNo-5678";
const std::string kAnswer = "Answer for the wipe test 9";
const std::string kBootPassword = "Boot#wipe42 and more";
const std::string kAdapterPassword = "Adapter#Wipe56-and-more";
const std::string kSEDKey = "SedWipe#Key78-and-more";
const std::string kLoginOfficer = "Login#Officer-01";
const std::string kLoginUser = "Login#User-02abc";

// Configured for local encryption, the two roles' passwords of full length.
FirmwareState Configured() {
    FirmwareState s = ConfiguredLocal();
    s.updates.passwords = {kLoginOfficer, kLoginUser};
    return s;
}

class CredentialWipeHost : public EncryptionHost {
protected:
    struct Case {
        const char* name;
        FirmwareState firmware;
        std::function<void()> stage;   // before the stack is zeroed
        std::function<bool()> step;    // true when the step did what it should
        std::vector<std::string> held; // what the step carried to the controller
    };

    // Runs the step on a zeroed stack and fails for each credential it left there; each one must
    // have reached the controller, or the case proves nothing.
    void Expect(Case& c) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(c.firmware));
        if (c.stage) {
            c.stage();
        }
        std::vector<Secret> secrets;
        for (const std::string& s : c.held) {
            secrets.push_back({s.data(), s.size()});
        }
        host().clear_requests();
        ZeroStackBelowCaller();
        const bool done = c.step();
        const unsigned left = StackBelowCallerHolds(secrets.data(), secrets.size());
        EXPECT_TRUE(done);
        for (size_t i = 0; i < c.held.size(); ++i) {
            EXPECT_TRUE(Sent(c.held[i])) << c.held[i];
            EXPECT_FALSE(left & (1u << i)) << c.held[i] << " left on the stack";
        }
        StopController();
    }

    // Whether any request's data carried `text`.
    bool Sent(const std::string& text) {
        const std::string hex =
            qvsim::hex_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        for (const auto& r : host().requests(telmar_host::kNode)) {
            if (r.op == "ioctl" && r.decoded.contains("data_out") &&
                r.decoded["data_out"].get<std::string>().find(hex) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    PEDITABLE_CONFIGURATION config() { return _VK_CDA(cda())->editable_configuration; }
};

TEST_F(CredentialWipeHost, EncryptionStepsLeaveNoCredentialOnTheStack) {
    FirmwareState locked = Configured();
    locked.encryption.boot_password = kBootPassword;
    locked.encryption.boot_password_status = 0x3;
    FirmwareState recovery = Configured();
    recovery.identify.encryption_status |= 0x10000;
    recovery.encryption.recovery_question.assign(256, 'Q');
    recovery.encryption.recovery_answer = kAnswer;

    std::vector<Case> cases = {
        {"first set-up: every credential of the configuration step",
         Unconfigured(),
         [&] {
             ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
             PEDITABLE_CONFIGURATION c = config();
             c->encryption = kControllerEncryptionLocal;
             c->flags |= kEditableConfigEncryptionMode | kEditableConfigCryptoOfficerPassword |
                         kEditableConfigMasterKey | kEditableConfigUserPassword |
                         kEditableConfigRecoveryQuestion | kEditableConfigBootPassword;
             std::strcpy(c->encryption_password[0], kNewOfficer.c_str());
             std::strcpy(c->encryption_password[1], kNewUser.c_str());
             std::strcpy(c->encryption_key, kMasterKey.c_str());
             std::strcpy(c->encryption_question, "Which rack holds the spare controller?");
             std::strcpy(c->encryption_answer, kAnswer.c_str());
             std::strcpy(c->encryption_boot_password, kBootPassword.c_str());
         },
         [&] { return __VK_CommitEditableEncryptionConfiguration(cda()) == 0; },
         {kNewOfficer, kNewUser, kMasterKey, kAnswer, kBootPassword}},
        {"the whole encrypted commit with its login",
         Configured(),
         [&] {
             ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
             config()->flags |= kEditableConfigBootPassword;
             std::strcpy(config()->encryption_boot_password, kBootPassword.c_str());
         },
         [&] {
             return VK_CommitEncryptedEditableConfiguration(cda(), 0, kLoginOfficer.c_str()) ==
                    kCommitEditableConfigurationOK;
         },
         {kLoginOfficer, kBootPassword}},
        {"password verification",
         Configured(),
         {},
         [&] {
             return VK_VerifyEncryptionPasswordSafe(cda(), 1, kLoginUser.c_str(), kLoginUser.size() + 1) !=
                    kFalse;
         },
         {kLoginUser}},
        {"unlock with the boot password",
         locked,
         {},
         [&] {
             return VK_DoUnlockController(cda(), kBootPassword.c_str(), kBootPassword.size() + 1) ==
                    kDoUnlockControllerOK;
         },
         {kBootPassword}},
        {"crypto erase",
         Configured(),
         {},
         [&] { return VK_CryptoEraseLogicalDrive(cda(), 0, 0, kLoginOfficer.c_str()) != kFalse; },
         {kLoginOfficer}},
        {"password reset with the recovery answer",
         recovery,
         {},
         [&] { return VK_ResetEncryptionPassword(cda(), kAnswer.c_str(), kNewOfficer.c_str()) != kFalse; },
         {kAnswer, kNewOfficer}},
    };
    for (Case& c : cases) {
        Expect(c);
    }
}

TEST_F(CredentialWipeHost, ManagedSEDStepsLeaveNoCredentialOnTheStack) {
    FirmwareState supported;
    supported.set_page("managed_sed", {0x07});
    supported.identify.encryption_status = 0;
    supported.add_drive(0);
    FirmwareState waiting = supported;
    ManagedSEDLocal(waiting, kSEDKey);
    waiting.identify.managed_sed_mode = 0x3 | 0x8;
    waiting.managed_sed.adapter_password = kAdapterPassword;
    waiting.managed_sed.status = 0x1;

    void* info = nullptr;
    std::vector<Case> cases = {
        {"local mode with an adapter password",
         supported,
         [&] {
             ASSERT_EQ(VK_GetControllerSEDEncryptionInfoForUpdate(cda(), &info),
                       kGetControllerSEDEncryptionInfoForUpdateSuccess);
             ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeLocal),
                       kDoChangeControllerSEDEncryptionModeSuccess);
             ASSERT_EQ(VK_DoChangeControllerSEDEncryptionMasterKey(info, kSEDKey.c_str(), kSEDKey.size() + 1),
                       kDoChangeControllerSEDEncryptionMasterKeySuccess);
             ASSERT_EQ(VK_DoChangeControllerSEDEncryptionAdapterPasswordState(info, 1),
                       kDoChangeSEDEncryptionAdapterPasswordStateSuccess);
             ASSERT_EQ(VK_DoChangeControllerSEDEncryptionAdapterPassword(info, kAdapterPassword.c_str(),
                                                                         kAdapterPassword.size() + 1),
                       kDoChangeSEDEncryptionAdapterPasswordSuccess);
         },
         [&] {
             const bool ok = VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0) ==
                             kUpdateControllerSEDEncryptionInfoSuccess;
             VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
             return ok;
         },
         {kSEDKey, kAdapterPassword}},
        {"unlock with the adapter password",
         waiting,
         {},
         [&] {
             return VK_DoUnlockControllerWithSEDEncryption(cda(), kAdapterPassword.c_str(),
                                                           kAdapterPassword.size() + 1) ==
                    kDoUnlockControllerWithSEDEncryptionOK;
         },
         {kAdapterPassword}},
    };
    for (Case& c : cases) {
        Expect(c);
    }
}

} // namespace

} // namespace telmar_credential_wipe_host_test
