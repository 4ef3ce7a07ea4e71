// The encryption switches (plaintext volumes, enable, disable) changed on a configured controller, in
// local and remote mode, staged through the editing calls and committed with the officer's login,
// against a simulated controller: the switches travel in the key-manager request, a master-key request
// goes out only with a key staged and never empty, and when the first key-manager request is refused
// the disable after it is withheld, so the controller keeps both switches and the bits say so.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "telm_encryption_requests.h"
#include "telmar_encryption_host.h"

namespace telmar_commit_encryption_switches_host_test {

namespace {

using namespace telmar_encryption_host;

constexpr VK_UINT64 kSettings = kEditableConfigurationCommitErrorEncryptionSettings;
constexpr VK_UINT64 kDisable = kEditableConfigurationCommitErrorEncryptionDisable;

const std::string kLocalKey = "LocalMasterKey-01";
const std::string kRemoteKey = "RemoteKeyName-3";

// Both drives plaintext (no encrypted drive stands in the way of disabling), every feature.
FirmwareState Controller(bool remote, bool enabled) {
    FirmwareState s = ConfiguredLocal();
    s.set_page("encryption", {0x01 | 0x40});
    s.encryption.features = {0xFF, 0xFF, 0xFF};
    s.find_configured_drive(0)->encryption_flags = 0;
    if (remote) {
        s.identify.encryption_status = (s.identify.encryption_status & ~0x4u) | 0x8000000;
        s.encryption.key_name = kRemoteKey;
    }
    if (!enabled) {
        s.identify.encryption_status &= ~0x1u;
    }
    return s;
}

struct Change {
    const char* name;
    bool enabled_before;
    std::optional<bool> toggle; // the enable switch staged
    bool allow_plaintext;       // plaintext volumes staged allowed
};
const Change kChanges[] = {
    {"plaintext", true, std::nullopt, true},
    {"enable", false, true, false},
    {"disable", true, false, false},
    {"disable with plaintext", true, false, true},
};

class CommitEncryptionSwitchesHost : public EncryptionHost {
protected:
    // The 0x1E writes after the login check: "19:key", "10:key name" or "13:action".
    std::vector<std::string> SettingWrites() {
        std::vector<std::string> out;
        for (const Sent& s : EncryptionCommands()) {
            if (!s.write || s.function == int(kEncryptionFunctionVerifyPassword)) {
                continue;
            }
            const auto data = telmar_host::ParseHex(s.data);
            std::string text = std::to_string(s.function) + ":";
            if (s.function == 13 && data.size() >= 24) {
                text += std::to_string(data[20] | data[21] << 8 | data[22] << 16 | data[23] << 24);
            } else if ((s.function == 19 || s.function == 10) && data.size() > 20) {
                for (size_t i = 20; i < data.size() && data[i] != 0; ++i) {
                    text += static_cast<char>(data[i]);
                }
            }
            out.push_back(text);
        }
        return out;
    }
};

TEST_F(CommitEncryptionSwitchesHost, ASwitchReachesTheControllerAloneAndNothingFollowsARefusal) {
    for (const bool remote : {false, true}) {
        for (const bool own_key : {false, true}) {
            for (const Change& c : kChanges) {
                for (const bool refused : {false, true}) {
                    SCOPED_TRACE(std::string(remote ? "remote, " : "local, ") +
                                 (own_key ? "own key staged, " : "no key staged, ") + c.name +
                                 (refused ? ", first key-manager request refused" : ""));
                    FirmwareState s = Controller(remote, c.enabled_before);
                    if (refused) {
                        s.faults.push_back(Refused(13, true));
                    }
                    ASSERT_NO_FATAL_FAILURE(Start(s));
                    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
                    const std::string& key = remote ? kRemoteKey : kLocalKey;
                    if (own_key) {
                        ASSERT_EQ(VK_SetEditableControllerEncryptionKey(cda(), key.c_str()),
                                  kSetEditableControllerEncryptionKeyOK);
                    }
                    if (c.toggle) {
                        ASSERT_EQ(VK_ToggleEditableControllerEncryption(cda(), *c.toggle ? kTrue : kFalse),
                                  kToggleEditableControllerEncryptionOK);
                    }
                    if (c.allow_plaintext) {
                        ASSERT_EQ(VK_AllowEditableEncryptionPlaintextVolumes(cda(), kTrue),
                                  kAllowPlaintextSuccess);
                    }
                    host().clear_requests();
                    const VK_BYTE result =
                        VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str());

                    // The settings step: the key only when staged, then the mode with the switches
                    // wanted; the disable step: the mode without enable.
                    const unsigned mode = remote ? 0 : 2;
                    const unsigned plaintext = c.allow_plaintext ? 4 : 0;
                    std::vector<std::string> expected;
                    if (own_key) {
                        expected.push_back((remote ? "10:" : "19:") + key);
                    }
                    const bool disabling = c.toggle == false;
                    const bool settings = c.allow_plaintext || c.toggle == true;
                    if (settings) {
                        expected.push_back("13:" + std::to_string(mode | plaintext | 1));
                    }
                    if (disabling && !(settings && refused)) {
                        expected.push_back("13:" + std::to_string(mode | plaintext));
                    }
                    EXPECT_EQ(SettingWrites(), expected);

                    VK_UINT64 bits = 0;
                    if (refused) {
                        bits = settings ? kSettings | (disabling ? kDisable : 0) : kDisable;
                    }
                    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), bits);
                    EXPECT_EQ(result, bits != 0 ? kCommitEditableConfigurationFailedAdditionalErrors
                                                : kCommitEditableConfigurationOK);

                    // What the controller holds: every switch changed, or none; the key as it was.
                    const bool enabled_after =
                        refused ? c.enabled_before : c.toggle.value_or(c.enabled_before);
                    const bool plaintext_after = !refused && c.allow_plaintext;
                    const VK_QWORD status = FreshStatus();
                    EXPECT_EQ((status & kControllerEncryptionEnabled) != 0, enabled_after);
                    EXPECT_EQ((status & kControllerEncryptionMixedVolumesEnabled) != 0, plaintext_after);
                    EXPECT_EQ(remote ? state().encryption.key_name : state().encryption.master_key, key);
                    StopController();
                }
            }
        }
    }
}

} // namespace

} // namespace telmar_commit_encryption_switches_host_test
