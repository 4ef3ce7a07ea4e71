// The encryption operations that act on the controller and its logical drives at once, each behind the
// check of whether it is allowed: clearing the configuration, rekeying the controller, an array or a
// logical drive, importing a foreign key, resetting a password with the recovery answer, rescanning
// the remote keys, unlocking the controller, restoring a volatile key and the crypto erase.
#include <algorithm>
#include <cstring>
#include <string.h>

#include "pavl_bytes.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_encryption_requests.h"
#include "telm_encryption_status.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_oper_logicaldrive.h"
#include "telm_private.h"
#include "telm_private_utils.h"
#include "telm_cda_write_rule.h"

// ---- Direct operations on the controller ---------------------------------------------------------

namespace {

using telmar::SendRequest;
using telmar::SendRequestWithSense;
using telmar::StatusReading;
using telmar::StringSize;

// Short names for the bits tested through StatusReading::Knows; kBootPasswordBits gathers the two
// bits the unlock check needs to have read.
constexpr VK_QWORD kExpress = kControllerEncryptionExpressModeOn;
constexpr VK_QWORD kLocked = kControllerEncryptionControllerLocked;
constexpr VK_QWORD kBootPasswordBits = kControllerEncryptionBootPasswordSet | kLocked;

// The rules take 16-bit sizes; a larger size is still bounded by the rule's own longest length.
VK_WORD RuleSize(size_t size) {
    // Clamps to 65,535: a 70,000-byte size becomes 0xFFFF, still far above any field length, so a
    // rule reports too long instead of seeing the wrapped value 4,464.
    return static_cast<VK_WORD>(std::min<size_t>(size, 0xFFFF));
}

bool OfaRunning(PCDA cda) {
    // Any answer other than kFalse counts as an online firmware activation in progress, which each
    // Can check here refuses.
    return _VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse) != kFalse;
}

bool FeatureEnabled(PCDA cda, VK_QWORD feature) {
    return (VK_GetControllerEncryptionEnabledFeatures(cda) & feature) != 0;
}

bool RoleCan(PCDA cda, VK_BYTE user, VK_DWORD capability) {
    // A user above kControllerEncryptionCryptoUser is refused without asking for capabilities, so
    // the lookup only sees roles in range.
    return user <= kControllerEncryptionCryptoUser &&
           (VK_GetEncryptionUserCapabilities(cda, user) & capability) != 0;
}

// The login step of the permission checks: a NULL password asks nothing and passes; an empty one
// is refused with `empty_code`; a wrong one with `wrong_code`.
VK_BYTE CheckLogin(PCDA cda, VK_BYTE user, const char* password, size_t password_size, VK_BYTE empty_code,
                   VK_BYTE wrong_code) {
    // Returns 1 for a pass, the value each caller compares with its own Allowed code. A NULL
    // password lets the Can checks answer without a login; the action functions refuse NULL
    // through HasCredential first.
    if (password == nullptr) {
        return 1;
    }
    if (password_size == 0) {
        return empty_code;
    }
    return VK_VerifyEncryptionPasswordSafe(cda, user, password, password_size) ? 1 : wrong_code;
}

bool HasCredential(const char* text, size_t size) {
    // An action needs a real credential: NULL or a size of 0 fails before any check or request.
    return text != nullptr && size != 0;
}

VK_BYTE UnitStatus(PCDA cda, VK_WORD ld_number) {
    // The unit status is the low byte of the status info; 0 is the only value the volume rekey and
    // crypto erase checks accept.
    return static_cast<VK_BYTE>(VK_GetLogicalDriveStatusInfo(cda, ld_number) & 0xFF);
}

VK_BYTE DriveType(PCDA cda, VK_WORD ld_number) {
    return static_cast<VK_BYTE>(VK_GetLogicalDriveBasicInfo(cda, ld_number) & kLogicalDriveTypeMask);
}

// Whether the LU cache drive in front of `ld_number` has failed (false without one).
bool LUCacheFailed(PCDA cda, VK_WORD ld_number) {
    const VK_WORD cache = VK_GetLogicalDriveLUCacheNumber(cda, ld_number);
    // kInvalidLDNumber means no cache drive, which counts as not failed.
    return cache != kInvalidLDNumber && UnitStatus(cda, cache) == kLogicalDriveUnitStatus1Failed;
}

} // namespace

VK_BYTE VK_CanClearEncryptionConfigurationSafe(PCDA cda, const char* master_key, size_t master_key_size) {
    if (cda == nullptr) {
        return kCanClearEncryptionConfigurationNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsEncryption(cda)) {
        return kCanClearEncryptionConfigurationNotSupported;
    }
    if (OfaRunning(cda)) {
        return kCanClearEncryptionConfigurationControllerOFAActive;
    }
    // The scan of all drives runs first, but its findings are weighed only after the configured
    // test, so an unconfigured controller reports NotConfigured even while drives rekey.
    bool encrypted = false, rekeying = false, encoding = false;
    // A model that could not be built whole walks no drive: every drive counts as unread.
    bool unread = VK_RequestArrayConfigurationInformation(cda) == kFalse;
    // The loop never stops early: each drive adds to the flags, so one encrypted drive among many
    // is enough to set `encrypted`.
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        const StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld);
        const VK_DWORD word = static_cast<VK_DWORD>(drive.word);
        // Once unread, it stays so for the rest of the walk.
        unread = unread || !drive.Read();
        encrypted = encrypted || (word & kLogicalDriveEncryptionEnabled);
        rekeying =
            rekeying || (word & (kLogicalDriveEncryptionReKeyWait | kLogicalDriveEncryptionReKeyRunning));
        encoding =
            encoding || (word & (kLogicalDriveEncryptionEncodeWait | kLogicalDriveEncryptionEncodeRunning));
    }
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanClearEncryptionConfigurationNotConfigured;
    }
    // A rekey or encode under way blocks the clear with or without a key.
    if (rekeying || encoding) {
        return kCanClearEncryptionConfigurationEncodeOrRekeyInProgress;
    }
    // A drive whose status could not be read may be encrypted, and may be rekeying or encoding,
    // which no key overrides.
    if (unread) {
        // Without a key, an unread drive answers as if encrypted drives exist; with one, as if a
        // rekey or encode were running, since no key can clear that.
        return master_key == nullptr ? kCanClearEncryptionConfigurationLogicalDrivesExist
                                     : kCanClearEncryptionConfigurationEncodeOrRekeyInProgress;
    }
    // Encrypted drives demand a key, and a key is refused when no drive is encrypted: with no
    // encrypted drive and key "abc" the result is InvalidKey before any size or rule check.
    if (encrypted && master_key == nullptr) {
        return kCanClearEncryptionConfigurationLogicalDrivesExist;
    }
    if (!encrypted && master_key != nullptr) {
        return kCanClearEncryptionConfigurationInvalidKey;
    }
    // The size test comes only after the encrypted test, so a non-NULL key of size 0 on a
    // controller with encrypted drives gives InvalidKeySize.
    if (master_key != nullptr && master_key_size == 0) {
        return kCanClearEncryptionConfigurationInvalidKeySize;
    }
    if (master_key == nullptr) {
        return kCanClearEncryptionConfigurationAllowed;
    }
    // Express-local keeps its key to itself, so no key can prove the caller knows it.
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || !reading.Knows(kExpress) ||
        VK_CheckEncryptionMasterKey(cda, static_cast<VK_BYTE>(CTRL_ENCRYPTION_MODE(status)), master_key,
                                    RuleSize(master_key_size)) != kCheckEncryptionMasterKeyOk) {
        return kCanClearEncryptionConfigurationInvalidKey;
    }
    return kCanClearEncryptionConfigurationAllowed;
}

VK_BOOL VK_ClearEncryptionConfigurationSafe(PCDA cda, const char* master_key, size_t master_key_size) {
    CDAWriteLock guard(cda);
    // The permission check and the clear run under the same write guard, and the clear is reached
    // only on Allowed; the specific refusal code is not passed on, only kFalse.
    if (VK_CanClearEncryptionConfigurationSafe(cda, master_key, master_key_size) !=
        kCanClearEncryptionConfigurationAllowed) {
        return kFalse;
    }
    return _VK_ClearEncryptionConfiguration(cda, master_key, master_key_size);
}

VK_BYTE VK_CanClearEncryptionConfiguration(PCDA cda, const char* master_key) {
    // The plain form takes the size from StringSize and keeps every check of the sized form.
    return VK_CanClearEncryptionConfigurationSafe(cda, master_key, StringSize(master_key));
}

VK_BOOL VK_ClearEncryptionConfiguration(PCDA cda, const char* master_key) {
    return VK_ClearEncryptionConfigurationSafe(cda, master_key, StringSize(master_key));
}

VK_BYTE VK_CanRekeyControllerSafe(PCDA cda, VK_BYTE user, const char* password, size_t password_size) {
    if (cda == nullptr) {
        return kCanRekeyControllerEncryptionNotConfigured;
    }
    CDALock guard(cda);
    // Only a remote key manager can rekey the controller; the checks that need no password come
    // first, the login next, then the per-drive scan.
    if (OfaRunning(cda)) {
        return kCanRekeyControllerOFAActive;
    }
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanRekeyControllerEncryptionNotConfigured;
    }
    // Express-local, local, or an express bit that could not be read all count as no remote key
    // manager.
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || CTRL_ENCRYPTION_IS_LOCAL(status) ||
        !reading.Knows(kExpress)) {
        return kCanRekeyControllerNotRemoteKeyManager;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanRekeyControllerEncryptionNotEnabled;
    }
    if (!FeatureEnabled(cda, kEncryptionFeatureDriveRekey)) {
        return kCanRekeyControllerNotEnabled;
    }
    if (!RoleCan(cda, user, kEncryptionUserCapabilityRekey)) {
        return kCanRekeyControllerPermissionDenied;
    }
    // A missing boot password locks the rekey out even when everything else allows it.
    if (status & kControllerEncryptionMissingBootPassword) {
        return kCanRekeyControllerLockout;
    }
    // A logical drive whose status cannot be read may be an encrypted one in any state: counted as the
    // failed one it may be, before the login, so nothing is verified or sent.
    if (telmar::ScanLogicalDriveEncryption(cda, 0).unread) {
        return kCanRekeyControllerEncryptedLogicalDriveFailed;
    }
    // The loop runs only while `code` is Allowed, so a failed login returns at once without
    // walking the drives, and the first drive with a problem stops the walk.
    VK_BYTE code = CheckLogin(cda, user, password, password_size, kCanRekeyControllerInvalidPasswordSize,
                              kCanRekeyControllerLoginFailed);
    bool encrypted = false;
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber);
         code == kCanRekeyControllerAllowed && ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        const VK_DWORD word = VK_GetLogicalDriveEncryptionInfo(cda, ld);
        if (!(word & kLogicalDriveEncryptionEnabled)) {
            continue;
        }
        encrypted = true;
        const VK_BYTE unit = UnitStatus(cda, ld);
        const VK_BYTE type = DriveType(cda, ld);
        const VK_WORD cache = VK_GetLogicalDriveLUCacheNumber(cda, ld);
        // Per encrypted drive the else-if order picks the single reason: a failed drive that is
        // also a split mirror reports Failed.
        if (unit == kLogicalDriveUnitStatus1Failed) {
            code = kCanRekeyControllerEncryptedLogicalDriveFailed;
        } else if (unit == kLogicalDriveUnitStatus18RPIInProgress) {
            code = kCanRekeyControllerEncryptedLogicalDriveIsInitializing;
        } else if (type == kLogicalDriveTypeSplitMirrorSetPrimary ||
                   type == kLogicalDriveTypeSplitMirrorSetBackup ||
                   type == kLogicalDriveTypeSplitMirrorSetBackupOrphan) {
            code = kCanRekeyControllerEncryptedLogicalDriveIsSplitMirror;
        } else if (LUCacheFailed(cda, ld)) {
            code = kCanRekeyControllerEncryptedLogicalDriveHasFailedCachingVolume;
        } else if (cache == kInvalidLDNumber && VOLATILE_KEY_ENABLED(word)) {
            code = kCanRekeyControllerEncryptedLogicalDriveHasVolatileKeys;
        }
    }
    // A controller with no encrypted drive passes every test yet has nothing to rekey.
    if (code == kCanRekeyControllerAllowed && !encrypted) {
        return kCanRekeyControllerNoEncryptedLogicalDrives;
    }
    return code;
}

VK_BYTE VK_RekeyControllerSafe(PCDA cda, VK_BYTE user, const char* password, size_t password_size) {
    CDAWriteLock guard(cda);
    // HasCredential comes first: a NULL password, which the Can check lets through without a
    // login, fails here.
    if (!HasCredential(password, password_size) ||
        VK_CanRekeyControllerSafe(cda, user, password, password_size) != kCanRekeyControllerAllowed) {
        return kRekeyControllerFailed;
    }
    const VK_BOOL rekeyed = __VK_RekeyDevice(cda, telmar::RequestRole(user), 0, password, password_size,
                                             kEncryptionRekeyController, 0);
    // The model is reread whether or not the rekey succeeded, so later calls see the controller as
    // it is after the attempt.
    VK_ReInitializeCDA(cda);
    return rekeyed ? kRekeyControllerOK : kRekeyControllerFailed;
}

VK_BYTE VK_CanRekeyController(PCDA cda, VK_BYTE user, const char* password) {
    return VK_CanRekeyControllerSafe(cda, user, password, StringSize(password));
}

VK_BYTE VK_RekeyController(PCDA cda, VK_BYTE user, const char* password) {
    return VK_RekeyControllerSafe(cda, user, password, StringSize(password));
}

VK_BYTE VK_CanImportForeignEncryptionKeySafe(PCDA cda, const char* foreign_key, size_t foreign_key_size,
                                             VK_BYTE user, const char* password, size_t password_size) {
    // The user is checked before the cda, so an out-of-range user reports InvalidUser even with a
    // NULL cda.
    if (user > kControllerEncryptionCryptoUser) {
        return kCanImportForeignKeyInvalidUser;
    }
    if (cda == nullptr) {
        return kCanImportForeignKeyEncryptionNotConfigured;
    }
    CDALock guard(cda);
    if (OfaRunning(cda)) {
        return kCanImportForeignKeyControllerOFAActive;
    }
    if (!FeatureEnabled(cda, kEncryptionFeatureImportForeignKeys)) {
        return kCanImportForeignKeyNotEnabled;
    }
    if (!RoleCan(cda, user, kEncryptionUserCapabilityForeignLocalKekImport)) {
        return kCanImportForeignKeyPermissionDenied;
    }
    // A controller that may be express-local is no local key manager, one that may be locked is
    // locked: refused before the login, so nothing is verified or sent.
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    if (!reading.Knows(kExpress)) {
        return kCanImportForeignKeyNotLocalKeyManager;
    }
    if (!reading.Knows(kLocked)) {
        return kCanImportForeignKeyControllerLockout;
    }
    // The login runs before the key and mode checks, so a wrong password is reported even when the
    // key would also be refused.
    const VK_BYTE login =
        CheckLogin(cda, user, password, password_size, kCanImportForeignKeyInvalidPasswordSize,
                   kCanImportForeignKeyLoginFailed);
    if (login != kCanImportForeignKeyAllowed) {
        return login;
    }
    const VK_QWORD status = reading.word;
    // A NULL key passes the Can check, which then judges only the controller and the login; the
    // import itself requires a key.
    if (foreign_key != nullptr && foreign_key_size == 0) {
        return kCanImportForeignKeyInvalidForeignKeySize;
    }
    // The foreign key must pass the master-key rule of the controller's current mode; for a mode
    // the rule does not know it returns its invalid-config code, which gives InvalidKey here.
    if (foreign_key != nullptr &&
        VK_CheckEncryptionMasterKey(cda, static_cast<VK_BYTE>(CTRL_ENCRYPTION_MODE(status)), foreign_key,
                                    RuleSize(foreign_key_size)) != kCheckEncryptionMasterKeyOk) {
        return kCanImportForeignKeyInvalidKey;
    }
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanImportForeignKeyEncryptionNotConfigured;
    }
    // Remote and express-local controllers cannot import: only the local mode passes.
    if (!CTRL_ENCRYPTION_IS_LOCAL(status)) {
        return kCanImportForeignKeyNotLocalKeyManager;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanImportForeignKeyEncryptionNotEnabled;
    }
    if (status & kLocked) {
        return kCanImportForeignKeyControllerLockout;
    }
    if (status & kControllerEncryptionSelfTestFailed) {
        return kCanImportForeignKeyControllerFailedSelfTest;
    }
    // The first drive waiting for its key makes the import allowed; with none, no drive is offline
    // for want of a key.
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        if (VK_GetLogicalDriveEncryptionInfo(cda, ld) & kLogicalDriveEncryptionKeyWait) {
            return kCanImportForeignKeyAllowed;
        }
    }
    return kCanImportForeignKeyNoLogicalDrivesOffline;
}

VK_BYTE VK_ImportForeignEncryptionKeySafe(PCDA cda, const char* foreign_key, size_t foreign_key_size,
                                          VK_BYTE user, const char* password, size_t password_size) {
    // A NULL password has its own code and is refused before the lock is taken.
    if (password == nullptr) {
        return kImportForeignEncryptionKeyFailedNullPassword;
    }
    if (!HasCredential(foreign_key, foreign_key_size)) {
        return kImportForeignEncryptionKeyFailed;
    }
    CDAWriteLock guard(cda);
    if (VK_CanImportForeignEncryptionKeySafe(cda, foreign_key, foreign_key_size, user, password,
                                             password_size) != kCanImportForeignKeyAllowed) {
        return kImportForeignEncryptionKeyFailed;
    }
    bool imported = false;
    {
        // The request lives only inside these braces, ending before the model is reinitialised.
        telmar::WipedRequest<ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT> request;
        telmar::FillImportRequest(request.r, user, password, password_size, foreign_key, foreign_key_size);
        imported = SendRequestWithSense(cda, kEncryptionFunctionImportForeignKey, request.r);
    }
    // The model is reread after the attempt whether or not it succeeded.
    VK_ReInitializeCDA(cda);
    return imported ? kImportForeignEncryptionKeyOK : kImportForeignEncryptionKeyFailed;
}

VK_BYTE VK_CanImportForeignEncryptionKey(PCDA cda, const char* foreign_key, VK_BYTE user,
                                         const char* password) {
    return VK_CanImportForeignEncryptionKeySafe(cda, foreign_key, StringSize(foreign_key), user, password,
                                                StringSize(password));
}

VK_BYTE VK_ImportForeignEncryptionKey(PCDA cda, const char* foreign_key, VK_BYTE user, const char* password) {
    return VK_ImportForeignEncryptionKeySafe(cda, foreign_key, StringSize(foreign_key), user, password,
                                             StringSize(password));
}

VK_BYTE VK_CanResetEncryptionPasswordSafe(PCDA cda, const char* answer, size_t answer_size,
                                          const char* new_password, size_t new_password_size) {
    if (cda == nullptr) {
        return kCanResetEncryptionPasswordEncryptionNotSupported;
    }
    CDALock guard(cda);
    if (OfaRunning(cda)) {
        return kCanResetEncryptionPasswordControllerOFAActive;
    }
    if (!VK_ControllerSupportsEncryption(cda)) {
        return kCanResetEncryptionPasswordEncryptionNotSupported;
    }
    if (!FeatureEnabled(cda, kEncryptionFeaturePasswordRecovery)) {
        return kCanResetEncryptionPasswordNotEnabled;
    }
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanResetEncryptionPasswordEncryptionNotConfigured;
    }
    // The recovery bit must be set before the answer is even checked.
    if (!(status & kControllerEncryptionCryptoOfficerRecoverySet)) {
        return kCanResetEncryptionPasswordEncryptionRecoveryNotSet;
    }
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || !reading.Knows(kExpress)) {
        return kCanResetEncryptionPasswordExpressEncryption;
    }
    // A NULL answer is refused not here but by the answer rule, whose unknown-invalid code turns
    // into InvalidAnswer; a 15-character answer gives TooShort and the same InvalidAnswer.
    if (answer != nullptr && answer_size == 0) {
        return kCanResetEncryptionPasswordInvalidAnswerSize;
    }
    if (VK_CheckEncryptionRecoveryAnswer(cda, answer, RuleSize(answer_size)) != kCheckRecoveryAnswerOk) {
        return kCanResetEncryptionPasswordInvalidAnswer;
    }
    // A NULL new password lets a caller test the answer alone; the reset itself needs both.
    if (new_password == nullptr) {
        return kCanResetEncryptionPasswordAllowed;
    }
    if (new_password_size == 0) {
        return kCanResetEncryptionPasswordInvalidPasswordSize;
    }
    if (VK_CheckEncryptionPassword(cda, new_password, RuleSize(new_password_size)) !=
        kCheckEncryptionPasswordOk) {
        return kCanResetEncryptionPasswordInvalidPassword;
    }
    return kCanResetEncryptionPasswordAllowed;
}

VK_BOOL VK_ResetEncryptionPasswordSafe(PCDA cda, const char* answer, size_t answer_size,
                                       const char* new_password, size_t new_password_size) {
    // Both credentials must be present with nonzero sizes before the lock is taken.
    if (!HasCredential(answer, answer_size) || !HasCredential(new_password, new_password_size)) {
        return kFalse;
    }
    CDAWriteLock guard(cda);
    if (VK_CanResetEncryptionPasswordSafe(cda, answer, answer_size, new_password, new_password_size) !=
        kCanResetEncryptionPasswordAllowed) {
        return kFalse;
    }
    bool reset = false;
    {
        telmar::WipedRequest<ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK> request;
        telmar::CopyCredential(request.r.bAnswer, answer, answer_size);
        telmar::CopyCredential(request.r.bNewPassword, new_password, new_password_size);
        reset = SendRequestWithSense(cda, kEncryptionFunctionCheckRecoveryParams, request.r);
    }
    // Only the failure is logged; the model is reread either way.
    if (!reset) {
        TELM_LOG(1, "Password recovery failed.\n");
    }
    VK_ReInitializeCDA(cda);
    return reset ? kTrue : kFalse;
}

VK_BYTE VK_CanResetEncryptionPassword(PCDA cda, const char* answer, const char* new_password) {
    return VK_CanResetEncryptionPasswordSafe(cda, answer, StringSize(answer), new_password,
                                             StringSize(new_password));
}

VK_BOOL VK_ResetEncryptionPassword(PCDA cda, const char* answer, const char* new_password) {
    return VK_ResetEncryptionPasswordSafe(cda, answer, StringSize(answer), new_password,
                                          StringSize(new_password));
}

VK_BYTE VK_CanRescanEncryptionRemoteKeys(PCDA cda) {
    if (cda == nullptr) {
        return kCanRescanEncryptionRemoteKeysEncryptionNotConfigured;
    }
    // A rescan needs a configured, enabled, unlocked remote key manager that passed its self-test
    // and lacks UEFI KMS support; the order of the checks picks which refusal is reported.
    CDALock guard(cda);
    if (OfaRunning(cda)) {
        return kCanRescanEncryptionRemoteKeysControllerOFAActive;
    }
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanRescanEncryptionRemoteKeysEncryptionNotConfigured;
    }
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || CTRL_ENCRYPTION_IS_LOCAL(status) ||
        !reading.Knows(kExpress)) {
        return kCanRescanEncryptionRemoteKeysRemoteKeysNotConfigured;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanRescanEncryptionRemoteKeysEncryptionNotEnabled;
    }
    // A lock bit that could not be read counts as locked.
    if ((status & kLocked) || !reading.Knows(kLocked)) {
        return kCanRescanEncryptionRemoteKeysControllerLocked;
    }
    if (status & kControllerEncryptionSelfTestFailed) {
        return kCanRescanEncryptionRemoteKeysControllerFailedSelfTest;
    }
    if (VK_ControllerSupportsUEFIKMS(cda)) {
        return kCanRescanEncryptionRemoteKeysNotSupportedWithUEFIKMS;
    }
    return kCanRescanEncryptionRemoteKeysAllowed;
}

VK_BOOL VK_RescanEncryptionRemoteKeys(PCDA cda) {
    CDAWriteLock guard(cda);
    if (VK_CanRescanEncryptionRemoteKeys(cda) != kCanRescanEncryptionRemoteKeysAllowed) {
        return kFalse;
    }
    ENCRYPTION_RESCAN_KEYS request = {};
    // The send's result decides the return, and the model is reread either way.
    const bool rescanned = SendRequestWithSense(cda, kEncryptionFunctionRescanKeys, request);
    VK_ReInitializeCDA(cda);
    return rescanned ? kTrue : kFalse;
}

VK_BYTE VK_CanUnlockController(PCDA cda, const char* boot_password, size_t boot_password_size) {
    if (cda == nullptr) {
        return kCanUnlockControllerEncryptionNotSupported;
    }
    CDALock guard(cda);
    // The three readings are taken before the support and feature checks, and every later check
    // uses these same readings.
    const VK_DWORD controller_status = VK_GetControllerStatusInfo(cda);
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    const StatusReading password_reading =
        telmar::ReadEncryptionPasswordStatus(cda, kControllerEncryptionCryptoOfficer);
    const VK_QWORD password_status = password_reading.word;
    if (!VK_ControllerSupportsEncryption(cda)) {
        return kCanUnlockControllerEncryptionNotSupported;
    }
    if (!FeatureEnabled(cda, kEncryptionFeatureBootPassword)) {
        return kCanUnlockControllerBootPasswordNotSupported;
    }
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanUnlockControllerEncryptionNotConfigured;
    }
    if (OfaRunning(cda)) {
        return kCanUnlockControllerOFAActive;
    }
    // The lock and the attempts left decide the unlock: unread, they leave the status unknown.
    if (CONTROLLER_STATUS(controller_status) != kControllerStatusOK || !reading.Knows(kBootPasswordBits) ||
        !password_reading.Read()) {
        return kCanUnlockControllerControllerStatusNotOK;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanUnlockControllerEncryptionNotEnabled;
    }
    if (!(status & kControllerEncryptionBootPasswordSet)) {
        return kCanUnlockControllerBootPasswordNotSet;
    }
    if (!(status & kControllerEncryptionControllerLocked)) {
        return kCanUnlockControllerControllerNotLocked;
    }
    // No attempts left refuses before the password is even measured.
    if (VERIFY_PASSWORD_ATTEMPTS_REMAINING(password_status) == 0) {
        return kCanUnlockControllerNoUnlockAttemptsRemaining;
    }
    // The measured length, not the buffer size, goes to the boot-password rule, which takes its
    // size as the length: "secret123" in a 64-byte buffer measures 9 and passes the 8-to-32 bound;
    // NULL measures 0, and the rule's NULL code turns into InvalidBootPassword.
    const VK_WORD length =
        boot_password == nullptr
            ? 0
            : RuleSize(strnlen(boot_password, std::min<size_t>(boot_password_size, 0xFFFF)));
    if (VK_CheckEncryptionBootPassword(cda, boot_password, length) != kCheckBootPasswordOk) {
        return kCanUnlockControllerInvalidBootPassword;
    }
    return kCanUnlockControllerAllowed;
}

VK_BYTE VK_DoUnlockController(PCDA cda, const char* boot_password, size_t boot_password_size) {
    // The request has room for 3,968 bytes; anything longer is refused before the copy.
    if (boot_password_size > kEncryptionUnlockFieldSize) {
        return kDoUnlockControllerFailed;
    }
    CDAWriteLock guard(cda);
    // The size bound was checked before the lock, so an oversized buffer never reaches the check
    // or the copy.
    if (VK_CanUnlockController(cda, boot_password, boot_password_size) != kCanUnlockControllerAllowed) {
        return kDoUnlockControllerFailed;
    }
    bool unlocked = false;
    {
        telmar::WipedRequest<ENCRYPTION_UNLOCK_VOLUMES> request;
        // If the request cannot be filled nothing is sent.
        unlocked = telmar::FillUnlockRequest(request.r, boot_password, boot_password_size) &&
                   SendRequest(cda, kEncryptionFunctionUnlockVolumes, request.r);
    }
    // A failed unlock returns without reinitialising the model, unlike a successful one.
    if (!unlocked) {
        return kDoUnlockControllerFailed;
    }
    VK_ReInitializeCDA(cda);
    return kDoUnlockControllerOK;
}

// ---- Direct operations on logical drives ---------------------------------------------------------

namespace {

// A logical drive the array model knows.
bool ValidLogicalDrive(PCDA cda, VK_WORD ld_number) {
    // The short-circuit order matters: the number is bounded before the record list is indexed,
    // and the list is read only after the model was fetched.
    return ld_number < kMaxLogicalDrivesSupported && VK_RequestArrayConfigurationInformation(cda) &&
           (_VK_CDA(cda)->ld_record_list[ld_number].flags & kLDRecordExists);
}

// A rekey that loses the data runs as a transformation: without a charged backup power source the
// controller needs memory of its own (or powerless transformations) to carry it.
bool PowerlessTransformationPossible(PCDA cda) {
    // A charged backup power source is enough on its own; the sense buffer is then not read.
    if (VK_GetControllerBackupPowerSourceStatus(cda) == kControllerBackupPowerSourcePresentAndCharged) {
        return true;
    }
    if (!VK_RequestSenseExpansionAbilityBuffer(cda)) {
        return false;
    }
    const pavlin::ByteView reply(&_VK_CDA(cda)->sense_expansion_ability_buffer,
                                 sizeof(SENSE_EXPANSION_ABILITY));
    // An unreadable field counts as 0, so either a nonzero expansion memory size or a set 0x20
    // support flag allows the transformation.
    return reply.le32(offsetof(SENSE_EXPANSION_ABILITY, dwExpansionMemorySize)).value_or(0) != 0 ||
           (reply.le32(offsetof(SENSE_EXPANSION_ABILITY, dwSupportFlags)).value_or(0) & 0x20) != 0;
}

} // namespace

// Checks run from the controller-wide ones to the drive's own state and end with the login, so the
// password is verified only when everything else allows the rekey.
VK_BYTE VK_CanRekeyEncryptionVolumeKeySafe(PCDA cda, VK_WORD ld_number, VK_BOOL preserve_data, VK_BYTE user,
                                           const char* password, size_t password_size) {
    if (cda == nullptr) {
        return kCanRekeyEncryptionVolumeKeyEncryptionInvalidLogicalDrive;
    }
    CDALock guard(cda);
    if (OfaRunning(cda)) {
        return kCanRekeyEncryptionVolumeKeyControllerOFAActive;
    }
    if (!ValidLogicalDrive(cda, ld_number)) {
        return kCanRekeyEncryptionVolumeKeyEncryptionInvalidLogicalDrive;
    }
    if (!FeatureEnabled(cda, kEncryptionFeatureDataRekey)) {
        return kCanRekeyEncryptionVolumeKeyNotEnabled;
    }
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanRekeyEncryptionVolumeKeyEncryptionNotConfigured;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanRekeyEncryptionVolumeKeyEncryptionNotEnabled;
    }
    // An express bit that could not be read counts as express-local, and below a lock bit that
    // could not be read counts as locked.
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || !reading.Knows(kExpress)) {
        return kCanRekeyEncryptionVolumeKeyLocalExpressEncryption;
    }
    if ((status & kLocked) || !reading.Knows(kLocked)) {
        return kCanRekeyEncryptionVolumeKeyControllerLocked;
    }
    const StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld_number);
    if (!drive.Read()) {
        return kCanRekeyEncryptionVolumeKeyLogicalDriveStatusNotOK;
    }
    const VK_DWORD word = static_cast<VK_DWORD>(drive.word);
    if (!(word & kLogicalDriveEncryptionEnabled)) {
        return kCanRekeyEncryptionVolumeKeyLogicalDriveNotEncrypted;
    }
    if (VOLATILE_KEY_ENABLED(word)) {
        return kCanRekeyEncryptionVolumeKeyVolatileKeysEnabled;
    }
    // Only data logical drives can be rekeyed.
    if (DriveType(cda, ld_number) != kLogicalDriveTypeData) {
        return kCanRekeyEncryptionVolumeKeyNotDataArray;
    }
    if (LUCacheFailed(cda, ld_number)) {
        return kCanRekeyEncryptionVolumeKeyLUCacheLogicalDriveStatusNotOK;
    }
    // Any nonzero unit status blocks the rekey.
    if (UnitStatus(cda, ld_number) != 0) {
        return kCanRekeyEncryptionVolumeKeyLogicalDriveStatusNotOK;
    }
    const VK_DWORD controller_status = VK_GetControllerStatusInfo(cda);
    const VK_BYTE cache_status = CACHE_STATUS(controller_status);
    // The cache status matters only when data is preserved, and then an unconfigured cache is
    // accepted too; without preserve_data any cache status passes.
    if (preserve_data && cache_status != kControllerCacheStatusOK &&
        cache_status != kControllerCacheStatusNotConfigured) {
        return kCanRekeyEncryptionVolumeKeyControllerCacheStatusNotOK;
    }
    if (CONTROLLER_STATUS(controller_status) != kControllerStatusOK) {
        return kCanRekeyEncryptionVolumeKeyControllerStatusNotOK;
    }
    // Checked whatever preserve_data is.
    if (!PowerlessTransformationPossible(cda)) {
        return kCanRekeyEncryptionVolumeKeyPowerlessTransformationNotSupported;
    }
    // The user range is checked this late, so a bad user on an unhealthy drive reports the drive's
    // problem first.
    if (user > kControllerEncryptionCryptoUser) {
        return kCanRekeyEncryptionVolumeKeyInvalidUser;
    }
    if (!RoleCan(cda, user, kEncryptionUserCapabilityRekey)) {
        return kCanRekeyEncryptionVolumeKeyPermissionDenied;
    }
    // The login is the last step; its pass value 1 is the Allowed code returned to the caller.
    return CheckLogin(cda, user, password, password_size, kCanRekeyEncryptionVolumeKeyInvalidPasswordSize,
                      kCanRekeyEncryptionVolumeKeyLoginFailed);
}

VK_BYTE VK_RekeyEncryptionVolumeKeySafe(PCDA cda, VK_WORD ld_number, VK_BOOL preserve_data, VK_BYTE user,
                                        const char* password, size_t password_size) {
    CDAWriteLock guard(cda);
    if (!HasCredential(password, password_size) ||
        VK_CanRekeyEncryptionVolumeKeySafe(cda, ld_number, preserve_data, user, password, password_size) !=
            kCanRekeyEncryptionVolumeKeyAllowed) {
        return kRekeyEncryptionVolumeKeyFailed;
    }
    const VK_BYTE rekeyed =
        __VK_RekeyEncryptionVolumeKey(cda, ld_number, preserve_data, user, password, password_size);
    // The model is reread after the attempt either way.
    VK_ReInitializeCDA(cda);
    return rekeyed ? kRekeyEncryptionVolumeKeyOK : kRekeyEncryptionVolumeKeyFailed;
}

VK_BYTE VK_CanRekeyEncryptionVolumeKey(PCDA cda, VK_WORD ld_number, VK_BOOL preserve_data, VK_BYTE user,
                                       const char* password) {
    return VK_CanRekeyEncryptionVolumeKeySafe(cda, ld_number, preserve_data, user, password,
                                              StringSize(password));
}

VK_BYTE VK_RekeyEncryptionVolumeKey(PCDA cda, VK_WORD ld_number, VK_BOOL preserve_data, VK_BYTE user,
                                    const char* password) {
    return VK_RekeyEncryptionVolumeKeySafe(cda, ld_number, preserve_data, user, password,
                                           StringSize(password));
}

VK_BYTE VK_CanRekeyArrayEncryptionVolumeKeySafe(PCDA cda, VK_WORD array_number, VK_BOOL preserve_data,
                                                VK_BYTE user, const char* password, size_t password_size) {
    if (cda == nullptr) {
        return kCanRekeyArrayEncryptionVolumeKeyInvalidArray;
    }
    CDALock guard(cda);
    if (OfaRunning(cda)) {
        return kCanRekeyArrayEncryptionVolumeKeyControllerOFAActive;
    }
    // The array number is bounded by total_array_count only after the model was fetched.
    if (!VK_RequestArrayConfigurationInformation(cda) || array_number >= _VK_CDA(cda)->total_array_count) {
        return kCanRekeyArrayEncryptionVolumeKeyInvalidArray;
    }
    VK_BYTE code = kCanRekeyArrayEncryptionVolumeKeyAllowed;
    bool encrypted = false;
    // Each encrypted drive gets the full single-drive check, whose code is returned as is; the
    // walk goes on only while that code equals the array's Allowed value, and the password is
    // verified once per encrypted drive.
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         code == kCanRekeyArrayEncryptionVolumeKeyAllowed && ld != kInvalidLDNumber;
         ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        const StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld);
        // A drive whose status cannot be read stops the walk, whether or not it is encrypted.
        if (!drive.Read()) {
            code = kCanRekeyArrayEncryptionVolumeKeyLogicalDriveStatusNotOK;
        } else if (drive.word & kLogicalDriveEncryptionEnabled) {
            encrypted = true;
            code = VK_CanRekeyEncryptionVolumeKeySafe(cda, ld, preserve_data, user, password, password_size);
        }
    }
    // An array with no encrypted drive has nothing to rekey.
    if (code == kCanRekeyArrayEncryptionVolumeKeyAllowed && !encrypted) {
        return kCanRekeyArrayEncryptionVolumeKeyNoEncryptedLogicalDrives;
    }
    return code;
}

VK_BYTE VK_RekeyArrayEncryptionVolumeKeySafe(PCDA cda, VK_WORD array_number, VK_BOOL preserve_data,
                                             VK_BYTE user, const char* password, size_t password_size) {
    CDAWriteLock guard(cda);
    if (!HasCredential(password, password_size) ||
        VK_CanRekeyArrayEncryptionVolumeKeySafe(cda, array_number, preserve_data, user, password,
                                                password_size) != kCanRekeyArrayEncryptionVolumeKeyAllowed) {
        return kRekeyArrayEncryptionVolumeKeyFailed;
    }
    // Drives rekeyed before a failure stay rekeyed; the ones after it are not tried.
    VK_BYTE rekeyed = kTrue;
    // Only the encrypted drives are rekeyed, in enumeration order.
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         rekeyed && ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        if (VK_GetLogicalDriveEncryptionInfo(cda, ld) & kLogicalDriveEncryptionEnabled) {
            rekeyed = __VK_RekeyEncryptionVolumeKey(cda, ld, preserve_data, user, password, password_size);
        }
    }
    // Reread after the walk, even when it stopped at a failure.
    VK_ReInitializeCDA(cda);
    return rekeyed ? kRekeyArrayEncryptionVolumeKeyOK : kRekeyArrayEncryptionVolumeKeyFailed;
}

VK_BYTE VK_CanRekeyArrayEncryptionVolumeKey(PCDA cda, VK_WORD array_number, VK_BOOL preserve_data,
                                            VK_BYTE user, const char* password) {
    return VK_CanRekeyArrayEncryptionVolumeKeySafe(cda, array_number, preserve_data, user, password,
                                                   StringSize(password));
}

VK_BYTE VK_RekeyArrayEncryptionVolumeKey(PCDA cda, VK_WORD array_number, VK_BOOL preserve_data, VK_BYTE user,
                                         const char* password) {
    return VK_RekeyArrayEncryptionVolumeKeySafe(cda, array_number, preserve_data, user, password,
                                                StringSize(password));
}

VK_BYTE VK_CanRestoreLogicalDriveVolatileKeySafe(PCDA cda, VK_WORD ld_number, VK_BYTE user,
                                                 const char* password, size_t password_size) {
    if (cda == nullptr) {
        return kCanRestoreLogicalDriveVolatileKeyInvalidLogicalDrive;
    }
    CDALock guard(cda);
    if (OfaRunning(cda)) {
        return kCanRestoreLogicalDriveVolatileKeyControllerOFAActive;
    }
    // Role and read checks come before the login, the mode and drive-state checks after it.
    if (!ValidLogicalDrive(cda, ld_number)) {
        return kCanRestoreLogicalDriveVolatileKeyInvalidLogicalDrive;
    }
    if (user > kControllerEncryptionCryptoUser) {
        return kCanRestoreLogicalDriveVolatileKeyInvalidUser;
    }
    if (!RoleCan(cda, user, kEncryptionUserCapabilitySetDEKStorage)) {
        return kCanRestoreLogicalDriveVolatileKeyPermissionDenied;
    }
    // A controller that may be express-local has no remote key manager, and a drive whose status
    // cannot be read cannot be shown to need its key restored: refused before the login, so nothing
    // is verified or sent.
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    if (!reading.Knows(kExpress)) {
        return kCanRestoreLogicalDriveVolatileKeyNoRemoteKeyManager;
    }
    const StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld_number);
    if (!drive.Read()) {
        return kCanRestoreLogicalDriveVolatileKeyLogicalDriveNotEncrypted;
    }
    // Both an empty password and a wrong one give LoginFailed here; there is no separate size
    // code.
    const VK_BYTE login =
        CheckLogin(cda, user, password, password_size, kCanRestoreLogicalDriveVolatileKeyLoginFailed,
                   kCanRestoreLogicalDriveVolatileKeyLoginFailed);
    if (login != kCanRestoreLogicalDriveVolatileKeyAllowed) {
        return login;
    }
    if (DriveType(cda, ld_number) != kLogicalDriveTypeData) {
        return kCanRestoreLogicalDriveVolatileKeyNotData;
    }
    if (!FeatureEnabled(cda, kEncryptionFeatureVolatileKeys)) {
        return kCanRestoreLogicalDriveVolatileKeyNotSupported;
    }
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanRestoreLogicalDriveVolatileKeyEncryptionNotConfigured;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanRestoreLogicalDriveVolatileKeyEncryptionNotEnabled;
    }
    // Known express-local or local modes are refused after the login; an unread express bit was
    // already refused before it.
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || CTRL_ENCRYPTION_IS_LOCAL(status)) {
        return kCanRestoreLogicalDriveVolatileKeyNoRemoteKeyManager;
    }
    const VK_DWORD word = static_cast<VK_DWORD>(drive.word);
    if (!(word & kLogicalDriveEncryptionEnabled)) {
        return kCanRestoreLogicalDriveVolatileKeyLogicalDriveNotEncrypted;
    }
    // The drive must use volatile keys and keep a backup of them, must be encrypted without its
    // key, and must have no volatile-key operation running.
    if (!VOLATILE_KEY_ENABLED(word)) {
        return kCanRestoreLogicalDriveVolatileKeyNotConfigured;
    }
    if (!VOLATILE_KEY_BACKUP_ENABLED(word)) {
        return kCanRestoreLogicalDriveVolatileKeyMissingBackup;
    }
    if (UnitStatus(cda, ld_number) != kLogicalDriveUnitStatus20EncryptedVolumeWithoutKey) {
        return kCanRestoreLogicalDriveVolatileKeyRestoreNotRequired;
    }
    if (VOLATILE_KEY_STATUS(word) != kLogicalDriveEncryptionVolatileKeyStatusNoOp) {
        return kCanRestoreLogicalDriveVolatileKeyOpInProgress;
    }
    return kCanRestoreLogicalDriveVolatileKeyAllowed;
}

VK_BOOL VK_RestoreLogicalDriveVolatileKeySafe(PCDA cda, VK_WORD ld_number, VK_BYTE user, const char* password,
                                              size_t password_size) {
    CDAWriteLock guard(cda);
    if (!HasCredential(password, password_size) ||
        VK_CanRestoreLogicalDriveVolatileKeySafe(cda, ld_number, user, password, password_size) !=
            kCanRestoreLogicalDriveVolatileKeyAllowed) {
        return kFalse;
    }
    // The restore goes through the drive-options request with the volatile-key-backup feature set
    // to restore, in the caller's role.
    const VK_BOOL restored = __VK_SetEncryptionDriveOptions(
        cda, ld_number, kEncryptionDriveFeatureVolatileKeyBackup, kEncryptionVolatileKeyBackupRestore, 0,
        telmar::RequestRole(user), password, password_size);
    VK_ReInitializeCDA(cda);
    // The result is the request's, though the model was reread first.
    return restored;
}

VK_BYTE VK_CanRestoreLogicalDriveVolatileKey(PCDA cda, VK_WORD ld_number, VK_BYTE user,
                                             const char* password) {
    return VK_CanRestoreLogicalDriveVolatileKeySafe(cda, ld_number, user, password, StringSize(password));
}

VK_BOOL VK_RestoreLogicalDriveVolatileKey(PCDA cda, VK_WORD ld_number, VK_BYTE user, const char* password) {
    return VK_RestoreLogicalDriveVolatileKeySafe(cda, ld_number, user, password, StringSize(password));
}

VK_BYTE VK_CanCryptoEraseLogicalDriveSafe(PCDA cda, VK_WORD ld_number, VK_BYTE user, const char* password,
                                          size_t password_size) {
    if (cda == nullptr) {
        return kCanCryptoEraseLogicalDriveInvalidLogicalDrive;
    }
    CDALock guard(cda);
    // The controller-wide checks run first, the drive and array state next, and the login last.
    if (OfaRunning(cda)) {
        return kCanCryptoEraseLogicalDriveControllerOFAActive;
    }
    if (!ValidLogicalDrive(cda, ld_number)) {
        return kCanCryptoEraseLogicalDriveInvalidLogicalDrive;
    }
    if (user > kControllerEncryptionCryptoUser) {
        return kCanCryptoEraseLogicalDriveInvalidUser;
    }
    if (!FeatureEnabled(cda, kEncryptionFeatureCryptoErase)) {
        return kCanCryptoEraseLogicalDriveNotEnabled;
    }
    const StatusReading reading = telmar::ReadControllerEncryptionStatus(cda);
    const VK_QWORD status = reading.word;
    if (!CTRL_ENCRYPTION_IS_CONFIGURED(status)) {
        return kCanCryptoEraseLogicalDriveEncryptionNotConfigured;
    }
    if (!(status & kControllerEncryptionEnabled)) {
        return kCanCryptoEraseLogicalDriveEncryptionNotEnabled;
    }
    if (CTRL_ENCRYPTION_IS_EXPRESS_LOCAL(status) || !reading.Knows(kExpress)) {
        return kCanCryptoEraseLogicalDriveInExpressLocalMode;
    }
    const StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld_number);
    if (!drive.Read()) {
        return kCanCryptoEraseLogicalDriveLogicalDriveStatusNotOK;
    }
    const VK_DWORD word = static_cast<VK_DWORD>(drive.word);
    // A drive waiting for its key is reported offline before the encryption-state test.
    if (word & kLogicalDriveEncryptionKeyWait) {
        return kCanCryptoEraseLogicalDriveLogicalDriveIsOffline;
    }
    // Encrypted and nothing else: no key wait, no rekey and no encode under way.
    if (LOGICAL_DRIVE_ENCRYPTION_STATUS(word) != kLogicalDriveEncryptionEnabled) {
        return kCanCryptoEraseLogicalDriveLogicalDriveNotEncrypted;
    }
    // A lock bit that could not be read counts as locked.
    if ((status & kLocked) || !reading.Knows(kLocked)) {
        return kCanCryptoEraseLogicalDriveControllerLockout;
    }
    if (UnitStatus(cda, ld_number) != 0) {
        return kCanCryptoEraseLogicalDriveLogicalDriveStatusNotOK;
    }
    // Three states of the drive's array also block the erase: a failed data drive, a drive being
    // erased, or one initializing.
    const VK_DWORD array_status = VK_GetArrayStatusInfo(cda, VK_GetLogicalDriveArray(cda, ld_number));
    if (array_status == kArrayStatusHasFailedDataDrive ||
        array_status == kArrayStatusHasErasingLogicalDrive ||
        array_status == kArrayStatusHasInitializingLogicalDrive) {
        return kCanCryptoEraseLogicalDriveArrayStatusNotOK;
    }
    if (VOLATILE_KEY_ENABLED(word)) {
        return kCanCryptoEraseLogicalDriveVolatileKeysEnabled;
    }
    if (DriveType(cda, ld_number) != kLogicalDriveTypeData) {
        return kCanCryptoEraseLogicalDriveNotDataLogicalDrive;
    }
    if (!RoleCan(cda, user, kEncryptionUserCapabilityRekey)) {
        return kCanCryptoEraseLogicalDriveUserPermissionDenied;
    }
    // A wrong password here gives InvalidPassword, an empty one InvalidPasswordSize.
    return CheckLogin(cda, user, password, password_size, kCanCryptoEraseLogicalDriveInvalidPasswordSize,
                      kCanCryptoEraseLogicalDriveInvalidPassword);
}

VK_BOOL VK_CryptoEraseLogicalDriveSafe(PCDA cda, VK_WORD ld_number, VK_BYTE user, const char* password,
                                       size_t password_size) {
    CDAWriteLock guard(cda);
    if (!HasCredential(password, password_size) ||
        VK_CanCryptoEraseLogicalDriveSafe(cda, ld_number, user, password, password_size) !=
            kCanCryptoEraseLogicalDriveAllowed) {
        return kFalse;
    }
    // The host must not read the drive while its key changes under it.
    if (!_VK_HideLogicalDrive(cda, ld_number)) {
        // If the drive cannot be hidden the erase is not attempted.
        TELM_SOFT_ASSERT("success", "Failed to hide ld %u before crypto erase\n", ld_number);
        return kFalse;
    }
    // The erase is the request that sets the logical volume to encrypted, in the caller's role.
    const VK_BOOL erased =
        _VK_SetLogicalVolumeToEncrypted(cda, telmar::RequestRole(user), ld_number, password, password_size);
    if (!erased) {
        TELM_SOFT_ASSERT("success", "Failed to crypto-erase ld %u\n", ld_number);
    }
    // Unhiding is tried even after a failed erase; if it fails the result is false even when the
    // erase succeeded, and unlike the other actions no reinitialisation of the model follows.
    if (!_VK_UnhideLogicalDrive(cda, ld_number)) {
        TELM_LOG(1, "Failed to unhide ld %u after crypto erase\n", ld_number);
        return kFalse;
    }
    return erased;
}

VK_BYTE VK_CanCryptoEraseLogicalDrive(PCDA cda, VK_WORD ld_number, VK_BYTE user, const char* password) {
    // The plain form takes the size from StringSize and keeps every check of the sized form.
    return VK_CanCryptoEraseLogicalDriveSafe(cda, ld_number, user, password, StringSize(password));
}

VK_BOOL VK_CryptoEraseLogicalDrive(PCDA cda, VK_WORD ld_number, VK_BYTE user, const char* password) {
    return VK_CryptoEraseLogicalDriveSafe(cda, ld_number, user, password, StringSize(password));
}
