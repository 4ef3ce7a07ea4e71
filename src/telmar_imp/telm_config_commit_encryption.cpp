// The encryption commit steps: the pending encryption settings, disabling encryption, the
// per-logical-drive encryption requests (plaintext rekey, encoding, volatile keys) and enabling
// managed SED encryption on existing logical drives.
#include <cstddef>
#include <cstring>
#include <optional>

#include "pavl_bytes.h"
#include "ppavl_debug.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_properties.h"
#include "telm_common.h"
#include "telm_config_commit.h"
#include "telm_config_editable.h"
#include "telm_config_encryption.h"
#include "telm_config_logicaldrive.h"
#include "telm_encryption.h"
#include "telm_encryption_requests.h"
#include "telm_log.h"
#include "telm_private.h"

using telmar::commit::kPendingEncryptionChanges;

// Commit steps: encryption --------------------------------------------------------------------------
//
// The pending encryption settings become 0x1E requests (and one managed-SED request) at fixed points
// of the commit. Each step answers 0 or its commit-error bit and never stops the commit.

namespace {

// The cached buffers the status word is built from and that the configuration step changes.
constexpr VK_DWORD kEncryptionStatusBuffers =
    kCDAValidIdentifyController | kCDAValidEncryptionRecoveryQuestion |
    kCDAValidEncryptionBootPasswordStatus | kCDAValidEncryptionKeyManagerStatus |
    kCDAValidEncryptionRoleAttributes;
static_assert(kEncryptionStatusBuffers == 0x1E1);

constexpr VK_QWORD kSEDEncryptionEnabled = static_cast<VK_QWORD>(kControllerSEDEncryptionStatusEnabled)
                                           << kControllerSEDEncryptionStatusShift;

// Key-manager mode value of function 13.
constexpr VK_DWORD kModeRemote = 0;
constexpr VK_DWORD kModeLocal = 2;
constexpr VK_DWORD kModeEnable = 1;
constexpr VK_DWORD kModePlaintextAllowed = 4;

// The login field is always sent at its full 17 bytes; the builders cut it to the 16 of the field.
constexpr size_t kSessionPasswordSize = sizeof(EDITABLE_ENCRYPTION_LOGIN_SESSION::password);
static_assert(kSessionPasswordSize == 17);

// Sizes the random credentials of express-local mode are generated into.
constexpr size_t kExpressPasswordSize = 13;
constexpr size_t kExpressAnswerSize = 33;
constexpr size_t kExpressKeyNameSize = 15;

// Sizes the staged credentials are sent with.
constexpr size_t kStagedKeySize = 64;
constexpr size_t kStagedAnswerSize = 65;
constexpr size_t kStagedBootPasswordSize = 33;
constexpr size_t kExpressQuestionSize = 256;
constexpr size_t kStagedQuestionSize = 257;

// The credentials the configuration step sends, wiped whichever way the step ends.
struct StepCredentials {
    char officer_password[17] = {};
    char key[64] = {};
    char answer[65] = {};
    const char* question = nullptr;
    size_t question_size = 0;
    StepCredentials() = default;
    StepCredentials(const StepCredentials&) = delete;
    StepCredentials& operator=(const StepCredentials&) = delete;
    ~StepCredentials() {
        explicit_bzero(officer_password, sizeof(officer_password));
        explicit_bzero(key, sizeof(key));
        explicit_bzero(answer, sizeof(answer));
    }
};

VK_DWORD SessionRole(const PEDITABLE_CONFIGURATION config) {
    return telmar::RequestRole(config->session.user);
}

void SetSessionPassword(PEDITABLE_CONFIGURATION config, const char (&password)[17]) {
    static_assert(sizeof(password) == sizeof(config->session.password));
    std::memcpy(config->session.password, password, sizeof(config->session.password));
}

void ClearEncryptionStatusBuffers(PCDA cda) {
    _VK_CDA(cda)->flags[0] &= ~kEncryptionStatusBuffers;
}

// One request of the configuration step: the progress line, the request, the failure line.
bool Send(bool (*request)(PCDA, PEDITABLE_CONFIGURATION, const StepCredentials&), PCDA cda,
          PEDITABLE_CONFIGURATION config, const StepCredentials& creds, const char* progress,
          const char* failure, int line) {
    TELM_LOG_AT(2, __FILE__, line, "%s\n", progress);
    const bool ok = request(cda, config, creds);
    if (!ok) {
        TELM_SOFT_ASSERT_AT("__VK_CommitEditableEncryptionConfiguration", line, "success", "%s\n", failure);
    }
    return ok;
}

bool ClearForNewMode(PCDA cda, const char* failure, int line) {
    const bool ok = _VK_ClearEncryptionConfiguration(cda, nullptr, 0) != kFalse;
    if (!ok) {
        TELM_SOFT_ASSERT_AT("__VK_CommitEditableEncryptionConfiguration", line, "success", "%s\n", failure);
    }
    return ok;
}

// Express-local credentials: a random password, answer and key name, and the marker question. False
// when the random source fails; then nothing may be sent.
bool ExpressCredentials(PCDA cda, StepCredentials& creds) {
    if (__VK_GenerateRandomPassword(cda, creds.officer_password, kExpressPasswordSize) == nullptr ||
        __VK_GenerateRandomAnswer(creds.answer, kExpressAnswerSize) == nullptr ||
        __VK_GenerateRandomKeyname(creds.key, kExpressKeyNameSize) == nullptr) {
        return false;
    }
    creds.question = kControllerEncryptionExpressModeQuestion;
    creds.question_size = kExpressQuestionSize;
    return true;
}

void StagedCredentials(PEDITABLE_CONFIGURATION config, StepCredentials& creds) {
    std::memcpy(creds.officer_password, config->encryption_password[0], sizeof(creds.officer_password));
    std::memcpy(creds.key, config->encryption_key, sizeof(creds.key));
    std::memcpy(creds.answer, config->encryption_answer, sizeof(creds.answer));
    creds.question = config->encryption_question;
    creds.question_size = kStagedQuestionSize;
}

// One request of the boot-password and key-cache plan; whether it went through.
bool SendBootPasswordOrKeyCache(PCDA cda, PEDITABLE_CONFIGURATION config, const StepCredentials& creds,
                                telmar::encryption::BootPasswordAndKeyCacheRequest request) {
    using Request = telmar::encryption::BootPasswordAndKeyCacheRequest;
    switch (request) {
        case Request::kBootPassword:
            return Send(
                [](PCDA c, PEDITABLE_CONFIGURATION cfg, const StepCredentials&) {
                    return _VK_SetEncryptionBootPassword(c, SessionRole(cfg), cfg->session.password,
                                                         kSessionPasswordSize, cfg->encryption_boot_password,
                                                         kStagedBootPasswordSize) != kFalse;
                },
                cda, config, creds, "Setting encryption boot password",
                "Failed to set encryption boot password", __LINE__);
        case Request::kState:
            return Send(
                [](PCDA c, PEDITABLE_CONFIGURATION cfg, const StepCredentials&) {
                    return _VK_SetEncryptionBootPasswordState(c, SessionRole(cfg), cfg->session.password,
                                                              kSessionPasswordSize,
                                                              cfg->encryption_boot_password_state) != kFalse;
                },
                cda, config, creds, "Setting encryption boot password state",
                "Failed to set encryption boot password state", __LINE__);
        case Request::kKeyCache:
            return Send(
                [](PCDA c, PEDITABLE_CONFIGURATION cfg, const StepCredentials&) {
                    const VK_QWORD cache = cfg->encryption_key_cache_state;
                    return _VK_SetEncryptionKeyCache(c, SessionRole(cfg), cfg->session.password,
                                                     kSessionPasswordSize, (cache >> 63) & 1 ? kTrue : kFalse,
                                                     (cache >> 62) & 1 ? kTrue : kFalse,
                                                     static_cast<VK_WORD>(cache & 0xFFFF),
                                                     static_cast<VK_WORD>((cache >> 16) & 0xFFFF)) != kFalse;
                },
                cda, config, creds, "Setting encryption key cache", "Failed to set encryption key cache",
                __LINE__);
    }
    return false;
}

} // namespace

VK_UINT64 __VK_CommitEditableEncryptionConfiguration(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || !(config->flags & kPendingEncryptionChanges)) {
        return 0;
    }
    const VK_QWORD status = VK_GetControllerEncryptionStatus(cda);
    bool configured = (status & kControllerEncryptionCryptoOfficerPasswordSet) != 0;
    // Whether the step builds a configuration from nothing: on an unconfigured controller, or once it
    // has cleared the one in place for another mode. A failure then clears the half-made one again.
    bool fresh = !configured;
    bool success = true;

    if (config->encryption == kControllerEncryptionNone) {
        VK_UINT64 result = 0;
        if ((config->flags & kEditableConfigEncryptionMode) &&
            !telmar::commit::EncryptionClearMayGoOut(cda)) {
            result = kEditableConfigurationCommitErrorClearEncryption;
        } else if (config->flags & kEditableConfigEncryptionMode) {
            TELM_LOG(2, "Clearing encryption configuration\n");
            if (!_VK_ClearEncryptionConfiguration(cda, nullptr, 0)) {
                TELM_LOG(1, "Failed to clear encryption");
                result = kEditableConfigurationCommitErrorClearEncryption;
            }
        }
        ClearEncryptionStatusBuffers(cda);
        return result;
    }

    // Every choice below rests on whether the controller is configured, which IDENTIFY says: one that
    // cannot be read must not pass for "not configured", which would set new credentials over a
    // configuration in place and clear it again when that fails.
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        TELM_LOG(1, "Encryption status could not be read: encryption settings not sent\n");
        ClearEncryptionStatusBuffers(cda);
        return kEditableConfigurationCommitErrorEncryptionSettings;
    }
    const VK_DWORD changes = config->flags;
    const bool settings_changed =
        (changes & kEditableConfigEncryptionMode) || (changes & kEditableConfigAllowPlaintext) ||
        ((changes & kEditableConfigEncryptionToggle) && (changes & kEditableConfigEncryptionEnabled));
    const bool remote = config->encryption == kControllerEncryptionRemote;

    StepCredentials creds;
    if (config->encryption == kControllerEncryptionExpressLocal) {
        if (!ExpressCredentials(cda, creds)) {
            // Clearing or setting anything now would leave the controller with credentials nobody holds.
            TELM_SOFT_ASSERT("success", "Failed to generate express credentials\n");
            ClearEncryptionStatusBuffers(cda);
            return kEditableConfigurationCommitErrorEncryptionSettings;
        }
        if (configured && !(status & kControllerEncryptionExpressModeOn)) {
            if (!telmar::commit::EncryptionClearMayGoOut(cda)) {
                ClearEncryptionStatusBuffers(cda);
                return kEditableConfigurationCommitErrorEncryptionSettings;
            }
            TELM_LOG(2, "Clearing existing local/remote encryption\n");
            success = ClearForNewMode(cda, "Failed to clear existing local/remote encryption", __LINE__);
            configured = false;
            fresh = success;
        }
        if (!(changes & kEditableConfigRecoveryQuestion)) {
            TELM_SOFT_ASSERT("queue_change_q_and_a", "Failed the QA bit is not set for Local Express\n");
        }
    } else {
        StagedCredentials(config, creds);
        // A key staged, and one for a configuration made from nothing, goes out in the master-key
        // request; without one its field would be empty, so nothing of the step is sent.
        if (creds.key[0] == '\0' && ((changes & kEditableConfigMasterKey) || !configured ||
                                     (status & kControllerEncryptionExpressModeOn))) {
            TELM_LOG(1, "No encryption master key staged: encryption settings not sent\n");
            ClearEncryptionStatusBuffers(cda);
            return kEditableConfigurationCommitErrorEncryptionSettings;
        }
        if (status & kControllerEncryptionExpressModeOn) {
            if (!telmar::commit::EncryptionClearMayGoOut(cda)) {
                ClearEncryptionStatusBuffers(cda);
                return kEditableConfigurationCommitErrorEncryptionSettings;
            }
            TELM_LOG(1, "Clearing existing local/express encryption\n");
            success = ClearForNewMode(cda, "Failed to clear existing local/express encryption", __LINE__);
            configured = false;
            fresh = success;
        }
    }

    using Creds = const StepCredentials&;
    if (success && ((changes & kEditableConfigCryptoOfficerPassword) || !configured)) {
        const bool login = configured;
        TELM_LOG(2, "Setting crypto officer password\n");
        success = _VK_SetEncryptionPassword(cda, 0, creds.officer_password, sizeof(creds.officer_password),
                                            login ? SessionRole(config) : 0,
                                            login ? config->session.password : nullptr,
                                            login ? kSessionPasswordSize : 0) != kFalse;
        if (!success) {
            TELM_SOFT_ASSERT("success", "Failed to set crypto officer password\n");
        } else if (!login || SessionRole(config) == 0) {
            // The session logs in with the new officer password only once the controller holds it: a
            // refused clear leaves the caller's login standing, a refused password leaves none to take.
            config->session.user = 0;
            SetSessionPassword(config, creds.officer_password);
        }
    }
    // The switches travel in the key-manager request below. A configured controller keeps its key, and
    // without one staged the field is empty: sent, it would replace the key with nothing or be refused
    // and hold back the switch it came with.
    if (success && ((changes & kEditableConfigMasterKey) || !configured)) {
        success = Send(
            [](PCDA c, PEDITABLE_CONFIGURATION cfg, Creds cr) {
                auto set = cfg->encryption == kControllerEncryptionRemote ? _VK_SetIkekEncryptionKey
                                                                          : _VK_SetEncryptionKey;
                return set(c, SessionRole(cfg), cfg->session.password, kSessionPasswordSize, cr.key,
                           kStagedKeySize) != kFalse;
            },
            cda, config, creds, "Setting encryption master key", "Failed to set encryption key", __LINE__);
    }
    if (success && settings_changed) {
        VK_DWORD mode = remote ? kModeRemote : kModeLocal;
        if (changes & kEditableConfigPlaintextAllowed) {
            mode |= kModePlaintextAllowed;
        }
        if (!configured || (status & kControllerEncryptionEnabled) ||
            (changes & kEditableConfigEncryptionEnabled)) {
            mode |= kModeEnable;
        }
        TELM_LOG(2, "Setting encryption key manager and settings\n");
        success = _VK_SetEncryptionKeyManagementMode(cda, SessionRole(config), mode, config->session.password,
                                                     kSessionPasswordSize) != kFalse;
        if (!success) {
            TELM_SOFT_ASSERT("success", "Failed to set encryption key manager and settings\n");
        }
    }
    if (success && (changes & kEditableConfigUserPassword)) {
        TELM_LOG(2, "Setting user password\n");
        success = _VK_SetEncryptionPassword(cda, 1, config->encryption_password[1], kSessionPasswordSize,
                                            SessionRole(config), config->session.password,
                                            kSessionPasswordSize) != kFalse;
        if (!success) {
            TELM_SOFT_ASSERT("success", "Failed to set encryption user password\n");
        } else if (SessionRole(config) == 1) {
            SetSessionPassword(config, config->encryption_password[1]);
        }
    }
    if (success && (changes & kEditableConfigRecoveryQuestion)) {
        success = Send(
            [](PCDA c, PEDITABLE_CONFIGURATION cfg, Creds cr) {
                return _VK_SetEncryptionRecoveryQuestionAndAnswer(
                           c, SessionRole(cfg), cfg->session.password, kSessionPasswordSize, cr.question,
                           cr.question_size, cr.answer, kStagedAnswerSize) != kFalse;
            },
            cda, config, creds, "Setting encryption recovery q&a", "Failed to set encryption recovery q&a",
            __LINE__);
    }
    if (success && (changes & kEditableConfigFirmwareLock)) {
        success = Send(
            [](PCDA c, PEDITABLE_CONFIGURATION cfg, Creds) {
                const VK_DWORD action = (cfg->flags & kEditableConfigFirmwareLocked) ? 0 : 1;
                return _VK_SetEncryptionUnlockFirmware(c, SessionRole(cfg), action, cfg->session.password,
                                                       kSessionPasswordSize) != kFalse;
            },
            cda, config, creds, "Setting encryption FW lock", "Failed to set encryption FW lock", __LINE__);
    }
    // A persistent key cache never stands without a boot password: the plan orders the requests so
    // that a refused one stops the one that needs it, and sends none of them into a state that leaves
    // the cache unguarded.
    const telmar::encryption::BootPasswordAndKeyCachePlan plan =
        success ? telmar::encryption::PlanBootPasswordAndKeyCache(cda, *config)
                : telmar::encryption::BootPasswordAndKeyCachePlan{};
    if (plan.unguarded) {
        TELM_LOG(1, "A persistent key cache would stand without a boot password: boot password and key "
                    "cache not sent\n");
        success = false;
    }
    for (size_t i = 0; success && i < plan.count; ++i) {
        success = SendBootPasswordOrKeyCache(cda, config, creds, plan.requests[i]);
    }

    VK_UINT64 result = 0;
    if (!success) {
        // A half-made configuration would lock the controller behind credentials only partly set,
        // which for express local nobody holds once this step returns. A refused clear before it
        // changed nothing, so the configuration in place stays.
        if (fresh && !_VK_ClearEncryptionConfiguration(cda, nullptr, 0)) {
            TELM_LOG(1, "Failed to clear the half-made encryption configuration\n");
        }
        result = kEditableConfigurationCommitErrorEncryptionSettings;
    }
    ClearEncryptionStatusBuffers(cda);
    return result;
}

VK_UINT64 __VK_CommitEditableEncryptionDisable(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || !(config->flags & kEditableConfigEncryptionToggle) ||
        (config->flags & kEditableConfigEncryptionEnabled)) {
        return 0;
    }
    if (config->encryption != kControllerEncryptionLocal &&
        config->encryption != kControllerEncryptionRemote) {
        TELM_SOFT_ASSERT("cda->editable_configuration->encryption == 0x02 || "
                         "cda->editable_configuration->encryption == 0x03",
                         "Invalid call to disable invalid key manager\n");
        return 0;
    }
    TELM_LOG(2, "Disabling encryption\n");
    VK_DWORD mode = config->encryption == kControllerEncryptionRemote ? kModeRemote : kModeLocal;
    if (config->flags & kEditableConfigPlaintextAllowed) {
        mode |= kModePlaintextAllowed;
    }
    if (!_VK_SetEncryptionKeyManagementMode(cda, SessionRole(config), mode, config->session.password,
                                            kSessionPasswordSize)) {
        TELM_LOG(1, "Failed to disable encryption\n");
        return kEditableConfigurationCommitErrorEncryptionDisable;
    }
    return 0;
}

namespace {

// A per-drive step: every staged logical drive in number order that `selects`, one request each with
// the session login; a failed drive is logged and the walk goes on. A step that acts on the drive's key
// (`needs_encrypted`) sends nothing for a drive left plaintext and answers its bit for it.
struct DriveStep {
    bool (*selects)(PCDA, const EDITABLE_LOGICAL_DRIVE&);
    VK_BOOL (*request)(PCDA, VK_DWORD role, const EDITABLE_LOGICAL_DRIVE&, const char* password, size_t size);
    void (*progress)(VK_WORD ld); // logs the drive's progress line
    void (*failure)(VK_WORD ld);  // logs its failure line
    VK_UINT64 error;
    bool needs_encrypted = false;
    // A step staged for the staged mode sends nothing until the controller is in it: while it reads as
    // holding another mode (the mode change staged beside it refused, the controller keeping the one
    // the caller was leaving), none (a set-up refused and cleared) or cannot be read. Its login would
    // name credentials the controller does not hold, or its request would act under the configuration
    // the caller was leaving, which could then not be left.
    bool needs_staged_mode = false;
};

// Whether the controller is in the staged mode now, one that encrypts, as the commit made it; IDENTIFY
// is read again, the settings step having dropped it. The encryption steps of existing drives ask it
// before they send. A mode change whose settings step was refused is not made, whatever mode the
// controller reads as: a refused set-up whose clean-up clear was refused too leaves it reading as the
// staged mode, under credentials and a key nobody staged.
bool InStagedMode(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    const VK_BYTE mode = VK_GetControllerEncryption(cda);
    return mode != kControllerEncryptionInvalid && mode != kControllerEncryptionNone &&
           mode == config.encryption && telmar::commit::StagedModeChangeTaken(cda, config);
}

// One drive's request of a step, with its progress and failure lines; whether it went through.
bool SendDriveRequest(PCDA cda, EDITABLE_CONFIGURATION& config, const DriveStep& step,
                      const EDITABLE_LOGICAL_DRIVE& drive) {
    step.progress(drive.ld_number);
    if (!step.request(cda, SessionRole(&config), drive, config.session.password, kSessionPasswordSize)) {
        step.failure(drive.ld_number);
        return false;
    }
    return true;
}

VK_UINT64 RunDriveStep(PCDA cda, const DriveStep& step) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return 0;
    }
    VK_UINT64 result = 0;
    std::optional<bool> in_mode;
    for (VK_WORD ld = VK_EnumerateEditableLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateEditableLogicalDrives(cda, ld)) {
        const PEDITABLE_LOGICAL_DRIVE drive = _VK_GetEditableLogicalDrive(cda, ld);
        if (drive == nullptr || !step.selects(cda, *drive)) {
            continue;
        }
        if (step.needs_staged_mode && !in_mode) {
            in_mode = InStagedMode(cda, *config);
        }
        if (step.needs_staged_mode && !*in_mode) {
            TELM_LOG(1, "Controller not in the staged encryption mode: ld %u not sent\n", ld);
            result = step.error;
            continue;
        }
        if (telmar::commit::Withheld(cda, ld)) {
            // The number names another drive on the controller, or none: a request would act on it.
            TELM_LOG(1, "Ld %u not on the controller as staged: not sent\n", ld);
            result = step.error;
            continue;
        }
        if (step.needs_encrypted && (drive->flags & telmar::commit::kCommitLDLeftPlaintext)) {
            TELM_LOG(1, "Ld %u left plaintext: not sent\n", ld);
            result = step.error;
            continue;
        }
        if (!SendDriveRequest(cda, *config, step, *drive)) {
            result = step.error;
        }
    }
    return result;
}

bool Has(const EDITABLE_LOGICAL_DRIVE& ld, VK_QWORD bits) {
    return (ld.flags & bits) != 0;
}

VK_BOOL ToPlainText(PCDA cda, VK_DWORD role, const EDITABLE_LOGICAL_DRIVE& ld, const char* pw, size_t size) {
    return _VK_SetLogicalVolumeToPlainText(cda, role, ld.ld_number, pw, size);
}
VK_BOOL ToEncrypted(PCDA cda, VK_DWORD role, const EDITABLE_LOGICAL_DRIVE& ld, const char* pw, size_t size) {
    return _VK_SetLogicalVolumeToEncrypted(cda, role, ld.ld_number, pw, size);
}
VK_BOOL Encode(PCDA cda, VK_DWORD role, const EDITABLE_LOGICAL_DRIVE& ld, const char* pw, size_t size) {
    return _VK_EncodeLogicalVolume(cda, role, ld.ld_number, pw, size);
}
VK_BOOL VolatileKeys(PCDA cda, VK_DWORD role, const EDITABLE_LOGICAL_DRIVE& ld, const char* pw, size_t size) {
    return _VK_SetLogicalDriveVolatileKeys(cda, role, ld.ld_number, pw, size,
                                           Has(ld, kEditableLDVolatileKey) ? kTrue : kFalse,
                                           Has(ld, kEditableLDVolatileKeyBackup) ? kTrue : kFalse);
}

} // namespace

VK_UINT64 __VK_CommitPlaintextNewLogicalDrives(PCDA cda) {
    static constexpr DriveStep step{
        .selects =
            [](PCDA, const EDITABLE_LOGICAL_DRIVE& ld) {
                return Has(ld, kEditableLDNewDrive) && !Has(ld, kEditableLDEncrypted);
            },
        .request = ToPlainText,
        .progress = [](VK_WORD ld) { TELM_LOG(2, "Rekey ld %u as plaintext\n", ld); },
        .failure = [](VK_WORD ld) { TELM_LOG(1, "Failed to rekey ld %u as plaintext\n", ld); },
        .error = kEditableConfigurationCommitErrorRekeyToPlainText,
    };
    return RunDriveStep(cda, step);
}

namespace {

// Whether the controller holds `drive` encrypted once encoding it without its data was asked for: the
// one new key sent, or none needed.
bool EncodedWithoutData(PCDA cda, EDITABLE_CONFIGURATION& config, const DriveStep& step,
                        const EDITABLE_LOGICAL_DRIVE& drive) {
    const VK_WORD ld = drive.ld_number;
    if (telmar::commit::Withheld(cda, ld)) {
        TELM_LOG(1, "Ld %u not on the controller as staged: not sent\n", ld);
        return false;
    }
    // Encoding drops the drive's data: a drive whose state cannot be read may be encrypted already.
    if (!VK_RequestSenseLogicalDriveStatusBuffer(cda, ld)) {
        TELM_LOG(1, "Encryption state of ld %u could not be read: not encoded\n", ld);
        return false;
    }
    return (VK_GetLogicalDriveEncryptionInfo(cda, ld) & kLogicalDriveEncryptionEnabled) != 0 ||
           SendDriveRequest(cda, config, step, drive);
}

} // namespace

VK_UINT64 __VK_CommitEncodeExistingLogicalDrivesWithoutPreservingData(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || config->encryption == kControllerEncryptionNone) {
        return 0;
    }
    static constexpr DriveStep step{
        .selects =
            [](PCDA, const EDITABLE_LOGICAL_DRIVE& ld) {
                // Only a drive the caller staged for it: one encrypted all along is no encode, even
                // when its state cannot be read now.
                return !Has(ld, kEditableLDNewDrive) && Has(ld, kEditableLDEncrypted) &&
                       Has(ld, kEditableLDEncodeStaged) && !Has(ld, kEditableLDPreserveData);
            },
        .request = ToEncrypted,
        .progress = [](VK_WORD ld) { TELM_LOG(2, "Encode (w/o preserving data) ld %u\n", ld); },
        .failure = [](VK_WORD ld) { TELM_LOG(1, "Failed to encode ld %u\n", ld); },
        .error = kEditableConfigurationCommitErrorEncodeLogicalDrives,
    };
    bool staged = false;
    for (VK_WORD ld = VK_EnumerateEditableLogicalDrives(cda, kInvalidLDNumber);
         ld != kInvalidLDNumber && !staged; ld = VK_EnumerateEditableLogicalDrives(cda, ld)) {
        const PEDITABLE_LOGICAL_DRIVE drive = _VK_GetEditableLogicalDrive(cda, ld);
        staged = drive != nullptr && step.selects(cda, *drive);
    }
    if (!staged) {
        return 0;
    }
    // The encryption step before this one dropped IDENTIFY: a mode that cannot be read again is not
    // "none", which would leave the drives staged for encryption plaintext with the commit answering OK,
    // nor a mode that encrypts, which would send keys on a guess. A mode read as none (the set-up staged
    // with these drives refused) or as another than the staged one (the mode change refused) encodes
    // nothing either, and the drives are marked so that no key follows for them.
    const VK_BYTE mode = VK_GetControllerEncryption(cda);
    const bool encodes = InStagedMode(cda, *config);
    if (mode == kControllerEncryptionInvalid) {
        TELM_LOG(1, "Encryption status could not be read: no ld encoded\n");
    } else if (mode == kControllerEncryptionNone) {
        TELM_LOG(1, "Encryption is not on: no ld encoded\n");
    } else if (!encodes) {
        TELM_LOG(1, "Controller not in the staged encryption mode: no ld encoded\n");
    }
    VK_UINT64 result = 0;
    for (VK_WORD ld = VK_EnumerateEditableLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateEditableLogicalDrives(cda, ld)) {
        const PEDITABLE_LOGICAL_DRIVE drive = _VK_GetEditableLogicalDrive(cda, ld);
        if (drive == nullptr || !step.selects(cda, *drive)) {
            continue;
        }
        // This step answers for the drive's new key in this commit, whatever happens below.
        drive->flags |= telmar::commit::kCommitLDKeyed;
        if (!encodes || !EncodedWithoutData(cda, *config, step, *drive)) {
            drive->flags |= telmar::commit::kCommitLDLeftPlaintext;
            result = step.error;
        }
    }
    return result;
}

VK_UINT64 __VK_CommitLogicalDriveVolatileKeys(PCDA cda) {
    static constexpr DriveStep step{
        .selects = [](PCDA,
                      const EDITABLE_LOGICAL_DRIVE& ld) { return Has(ld, kEditableLDVolatileKeyChanged); },
        .request = VolatileKeys,
        .progress = [](VK_WORD ld) { TELM_LOG(2, "Setting volatile keys for ld %u\n", ld); },
        .failure = [](VK_WORD ld) { TELM_LOG(1, "Failed to set volatile keys for ld %u\n", ld); },
        .error = kEditableConfigurationCommitErrorVolatileKeys,
        .needs_encrypted = true,
        .needs_staged_mode = true,
    };
    return RunDriveStep(cda, step);
}

VK_UINT64 __VK_CommitTransformEncodeEditableLogicalDrives(PCDA cda) {
    static constexpr DriveStep step{
        .selects = [](PCDA, const EDITABLE_LOGICAL_DRIVE& ld) { return Has(ld, kEditableLDTransformEncode); },
        .request = Encode,
        .progress = [](VK_WORD ld) { TELM_LOG(2, "Encoding ld %u\n", ld); },
        .failure = [](VK_WORD ld) { TELM_LOG(1, "Failed to encode ld %u\n", ld); },
        .error = kEditableConfigurationCommitErrorTransformEncodeLogicalDrives,
        .needs_staged_mode = true,
    };
    return RunDriveStep(cda, step);
}

VK_UINT64 __VK_CommitDestructiveEncodeEditableLogicalDrives(PCDA cda) {
    static constexpr DriveStep step{
        // A drive the encode without its data answered for already has its one new key, or its bit.
        .selects =
            [](PCDA, const EDITABLE_LOGICAL_DRIVE& ld) {
                return Has(ld, kEditableLDDestructiveEncode) && !Has(ld, telmar::commit::kCommitLDKeyed);
            },
        .request = ToEncrypted,
        .progress = [](VK_WORD ld) { TELM_LOG(2, "Rekeying ld %u\n", ld); },
        .failure = [](VK_WORD ld) { TELM_LOG(1, "Failed to rekey ld %u\n", ld); },
        .error = kEditableConfigurationCommitErrorDestructiveEncodeLogicalDrives,
        .needs_staged_mode = true,
    };
    return RunDriveStep(cda, step);
}

VK_UINT64 __VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(PCDA cda) {
    if (_VK_GetEditableConfiguration(cda) == nullptr) {
        return 0;
    }
    MANAGED_SED_SECURE_VOLUME request{};
    bool any = false;
    for (VK_WORD ld = VK_EnumerateEditableLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateEditableLogicalDrives(cda, ld)) {
        const PEDITABLE_LOGICAL_DRIVE drive = _VK_GetEditableLogicalDrive(cda, ld);
        if (drive == nullptr || ld >= 8 * sizeof(request.bVolumeBitmap) ||
            !telmar::commit::NamedInSEDEnable(*drive)) {
            continue;
        }
        pavlin::ByteSpan(request.bVolumeBitmap, sizeof(request.bVolumeBitmap))
            .put8(ld / 8, static_cast<VK_BYTE>(request.bVolumeBitmap[ld / 8] | (1u << (ld % 8))));
        any = true;
    }
    if (!any) {
        return 0;
    }
    // The managed-SED mode lives in IDENTIFY, which the steps before this one may have dropped: one
    // that cannot be read again is not "off", which would leave the staged drives unprotected and the
    // commit answering OK.
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        TELM_LOG(1, "Managed SED status could not be read: SED encryption not enabled on existing lds\n");
        return kEditableConfigurationCommitErrorLogicalDriveSEDEncryption;
    }
    if ((VK_GetControllerSEDEncryptionStatus(cda) & kSEDEncryptionEnabled) == 0) {
        return 0;
    }
    if (!_VK_BMICHelperWriteBufferEx(_VK_CDA(cda)->controller_handle, BMIC_MANAGED_SED,
                                     kManagedSEDSecureVolume, 0, 0, &request, sizeof(request))) {
        TELM_LOG(1, "Enabling SED encryption on existing logical drives failed\n");
        return kEditableConfigurationCommitErrorLogicalDriveSEDEncryption;
    }
    return 0;
}
