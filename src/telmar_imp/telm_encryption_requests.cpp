// The builders of the BMIC 0x1E write requests, each filling its request from the caller's credentials
// and settings, sending it and wiping it, with no permission or credential check of its own; the
// fillers of the unlock and foreign-key import requests; the return to the factory state and the
// rekey of one logical drive built on them.
#include <cstddef>
#include <cstring>
#include <string.h>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_properties.h"
#include "telm_common.h"
#include "telm_encryption_requests.h"
#include "telm_encryption_words.h"
#include "telm_log.h"
#include "telm_private.h"

namespace telmar {
using pavlin::ByteView;
} // namespace telmar

using telmar::SendRequest;
using telmar::SendRequestWithSense;

// Nothing is written to the request when the check fails, so bCount keeps the caller's value. A
// size equal to the field's length is accepted and one byte more is refused. A null password with
// size 0 passes and yields a request that counts one volume with an empty password.
bool telmar::FillUnlockRequest(ENCRYPTION_UNLOCK_VOLUMES& request, const char* boot_password, size_t size) {
    if (size > sizeof(request.bBootPassword) || (boot_password == nullptr && size != 0)) {
        return false;
    }
    // The count is set only once the arguments have passed the check, so a true result always
    // means one volume is named.
    request.bCount = 1;
    // Only the characters the boot-password rule checked, up to the first NUL: whatever a caller's
    // buffer holds behind it never leaves. The zeroed field supplies the NUL when the size counts it.
    const size_t length = size == 0 ? 0 : strnlen(boot_password, size);
    // Skipping memcpy at length 0 keeps a null boot_password with size 0 away from memcpy, which
    // must not be given a null pointer even for zero bytes.
    if (length != 0) {
        std::memcpy(request.bBootPassword, boot_password, length);
    }
    return true;
}

// The password, the role derived from user and the key name are copied in without any check of
// their own. Any limit on the sizes is left to CopyCredential, and nothing reports to the caller
// whether the copies fit.
void telmar::FillImportRequest(ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT& request, VK_BYTE user,
                               const char* password, size_t password_size, const char* foreign_key,
                               size_t foreign_key_size) {
    CopyCredential(request.bPassword, password, password_size);
    request.dwRole = RequestRole(user);
    CopyCredential(request.bKeyName, foreign_key, foreign_key_size);
}

// ---- Request builders ----------------------------------------------------------------------------

namespace {

// Requests that begin with a login (password, role) and end with one more 32-bit field.
template <class Request>
bool SendLoginAndAction(PCDA cda, VK_DWORD function, VK_DWORD role, const char* password,
                        size_t password_size, VK_DWORD action) {
    // Request must have bPassword, dwRole and dwAction members, or the instantiation fails to
    // compile. The request is a local, so it is gone when the function returns, whether the send
    // succeeded or not.
    telmar::WipedRequest<Request> request;
    telmar::CopyCredential(request.r.bPassword, password, password_size);
    request.r.dwRole = role;
    request.r.dwAction = action;
    // The result is SendRequest's own, with no log here; each caller logs its failure.
    return SendRequest(cda, function, request.r);
}

} // namespace

VK_BOOL _VK_SetEncryptionPassword(PCDA cda, VK_DWORD role, const char* password, size_t password_size,
                                  VK_DWORD login_role, const char* login_password,
                                  size_t login_password_size) {
    // The password is checked before the controller, so a null password is logged even when cda is
    // null as well. A null cda alone returns without a log.
    if (password == nullptr) {
        TELM_LOG(1, "Missing password");
        return kFalse;
    }
    if (cda == nullptr) {
        return kFalse;
    }
    telmar::WipedRequest<ENCRYPTION_PASSWORD> request;
    telmar::CopyCredential(request.r.bNewPassword, password, password_size);
    // The same role both logs in and is the one being changed, unless a login below replaces the
    // first.
    request.r.dwMyRole = role;
    request.r.dwRoleToChange = role;
    // Without a login the request carries no password of its own: the first crypto officer's is set so.
    if (login_password != nullptr) {
        request.r.dwMyRole = login_role;
        telmar::CopyCredential(request.r.bMyPassword, login_password, login_password_size);
    }
    if (!SendRequest(cda, kEncryptionFunctionSetPassword, request.r)) {
        TELM_LOG(1, "  Set random password failed.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetEncryptionRecoveryQuestionAndAnswer(PCDA cda, VK_DWORD role, const char* password,
                                                   size_t password_size, const char* question,
                                                   size_t question_size, const char* answer,
                                                   size_t answer_size) {
    // Only cda is checked. Null or empty question and answer strings are passed straight to
    // CopyCredential.
    if (cda == nullptr) {
        return kFalse;
    }
    telmar::WipedRequest<ENCRYPTION_PASSWORD_RECOVERY_PARAMS> request;
    telmar::CopyCredential(request.r.bPassword, password, password_size);
    request.r.dwRole = role;
    telmar::CopyCredential(request.r.bQuestion, question, question_size);
    telmar::CopyCredential(request.r.bAnswer, answer, answer_size);
    if (!SendRequest(cda, kEncryptionFunctionSetRecoveryParams, request.r)) {
        TELM_LOG(1, "  Set recovery params failed.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetEncryptionBootPassword(PCDA cda, VK_DWORD role, const char* login_password,
                                      size_t login_password_size, const char* boot_password,
                                      size_t boot_password_size) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The login credentials and the new boot password share one request. The role travels with the
    // login password, not with the boot password.
    telmar::WipedRequest<ENCRYPTION_BOOT_PASSWORD> request;
    telmar::CopyCredential(request.r.bPassword, login_password, login_password_size);
    request.r.dwRole = role;
    telmar::CopyCredential(request.r.bBootPassword, boot_password, boot_password_size);
    if (!SendRequest(cda, kEncryptionFunctionSetBootPassword, request.r)) {
        TELM_LOG(1, "  Set boot password failed.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetEncryptionBootPasswordState(PCDA cda, VK_DWORD role, const char* login_password,
                                           size_t login_password_size, VK_BYTE state) {
    VK_DWORD function = 0;
    // Each of the three known states picks its own function code. Any other byte leaves function
    // at 0, which the check below refuses. For example, kEncryptionBootPasswordDisabled selects
    // the suspend function.
    switch (state) {
        case kEncryptionBootPasswordUnset:
            function = kEncryptionFunctionRemoveBootPassword;
            break;
        case kEncryptionBootPasswordDisabled:
            function = kEncryptionFunctionSuspendBootPassword;
            break;
        case kEncryptionBootPasswordEnabled:
            function = kEncryptionFunctionResumeBootPassword;
            break;
        default:
            break;
    }
    // A null cda and an unknown state end the same way, with the same log line, and nothing is
    // sent.
    if (cda == nullptr || function == 0) {
        TELM_LOG(1, "  Set boot password state failed.\n");
        return kFalse;
    }
    // Only the login is filled. bBootPassword is not set here, because each of the three functions
    // acts on the boot password already stored.
    telmar::WipedRequest<ENCRYPTION_BOOT_PASSWORD> request;
    telmar::CopyCredential(request.r.bPassword, login_password, login_password_size);
    request.r.dwRole = role;
    if (!SendRequest(cda, function, request.r)) {
        TELM_LOG(1, "  Set boot password state failed.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetEncryptionKeyCache(PCDA cda, VK_DWORD role, const char* login_password,
                                  size_t login_password_size, VK_BOOL enable_local_key_cache,
                                  VK_BOOL enable_persistent_key_cache, VK_WORD retry_attempts,
                                  VK_WORD attempt_interval_minutes) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The control word keeps the controller's other bits: read them fresh, never from the cache.
    ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES attributes = {};
    ScsiCommandSenseData sense = {};
    // Bits of a read the controller did not answer GOOD are none of its own: nothing is written back.
    if (!_VK_BMICSenseSaysDone(_VK_BMICHelperReadBufferWithSense(_VK_CDA(cda)->controller_handle,
                                                                 BMIC_ENCRYPTION,
                                                                 kEncryptionFunctionKeyCacheAttributes, 0,
                                                                 &attributes, sizeof(attributes), &sense),
                               sense)) {
        TELM_LOG(1, "  Set key cache failed on sense.\n");
        return kFalse;
    }
    const telmar::ByteView reply(&attributes, sizeof(attributes));
    // value_or(0) starts from an empty word if the view cannot yield four bytes at the flags
    // offset.
    VK_DWORD control = reply.le32(offsetof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, flags)).value_or(0);
    // The read bits survive only when the local cache is being enabled. Disabling it zeroes the
    // whole word before the persistent bit is decided. For example, with local off and persistent
    // on, the word sent is kEncryptionKeyCachePersistent alone.
    control = enable_local_key_cache ? (control | kEncryptionKeyCacheOn) : 0;
    control = enable_persistent_key_cache ? (control | kEncryptionKeyCachePersistent)
                                          : (control & ~kEncryptionKeyCachePersistent);
    telmar::WipedRequest<ENCRYPTION_LOCAL_KEK_CACHE> request;
    telmar::CopyCredential(request.r.bPassword, login_password, login_password_size);
    request.r.dwRole = role;
    request.r.dwControl = control;
    // The retry count and interval are passed as given, with no range check here.
    request.r.wRetryAttempts = retry_attempts;
    request.r.wRetryInterval = attempt_interval_minutes;
    if (!SendRequest(cda, kEncryptionFunctionSetKeyCache, request.r)) {
        TELM_LOG(1, "  Set key cache failed on set.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetEncryptionKey(PCDA cda, VK_DWORD role, const char* password, size_t password_size,
                             const char* key, size_t key_size) {
    if (cda == nullptr) {
        return kFalse;
    }
    telmar::WipedRequest<ENCRYPTION_LOCAL_KEK> request;
    telmar::CopyCredential(request.r.bPassword, password, password_size);
    request.r.dwRole = role;
    telmar::CopyCredential(request.r.bLocalKEK, key, key_size);
    if (!SendRequest(cda, kEncryptionFunctionSetLocalKek, request.r)) {
        TELM_LOG(1, "  Set local master key failed.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetIkekEncryptionKey(PCDA cda, VK_DWORD role, const char* password, size_t password_size,
                                 const char* key, size_t key_size) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The status is read before the new key is sent, so it reports whether a remote key was
    // already set. JudgeIkekStatus then weighs each poll against that earlier state.
    const bool remote_key_set =
        (VK_GetControllerEncryptionStatus(cda) & kControllerEncryptionRemoteKekSet) != 0;
    {
        telmar::WipedRequest<ENCRYPTION_IKEK> request;
        telmar::CopyCredential(request.r.bPassword, password, password_size);
        request.r.dwRole = role;
        telmar::CopyCredential(request.r.bIKEK, key, key_size);
        if (!SendRequest(cda, kEncryptionFunctionSetIkek, request.r)) {
            TELM_LOG(1, "  Set remote master key failed.\n");
            return kFalse;
        }
    }
    // With UEFI key management the controller obtains the key later, on its own.
    if (VK_ControllerSupportsUEFIKMS(cda)) {
        return kTrue;
    }
    // These stay 0 if no status read ever succeeds, and they are logged as they stand after the
    // loop.
    VK_BYTE ikek = 0, ikek_reset = 0;
    // There are at most kEncryptionIkekPolls reads. A failed read does not end the loop; it sleeps
    // and tries again. Obtained returns at once, NotFound stops polling early, and any other
    // verdict waits and polls again.
    for (unsigned poll = 0; poll < kEncryptionIkekPolls; ++poll) {
        ENCRYPTION_IKEK_STATUS status = {};
        if (_VK_BMICHelperReadBuffer(_VK_CDA(cda)->controller_handle, BMIC_ENCRYPTION,
                                     kEncryptionFunctionIkekStatus, 0, &status, sizeof(status))) {
            const telmar::IkekPoll judged = telmar::JudgeIkekStatus(telmar::ByteView(&status, sizeof(status)),
                                                                    remote_key_set, ikek, ikek_reset);
            if (judged == telmar::IkekPoll::Obtained) {
                return kTrue;
            }
            if (judged == telmar::IkekPoll::NotFound) {
                break;
            }
        }
        // The sleep also follows the last unfinished poll, so a timeout costs the full
        // kEncryptionIkekPolls times kEncryptionIkekPollMilliseconds.
        PN_Sleep(kEncryptionIkekPollMilliseconds);
    }
    TELM_LOG(1,
             "  Set remote encryption key failed; ikek_status.bIkek:%u, is_remote_kek_set:%d, "
             "ikek_status.bIkekReset:%u\n",
             ikek, remote_key_set ? 1 : 0, ikek_reset);
    return kFalse;
}

VK_BOOL _VK_SetEncryptionKeyManagementMode(PCDA cda, VK_DWORD role, VK_DWORD mode, const char* password,
                                           size_t password_size) {
    // Short-circuiting keeps a null cda away from the template. A null cda and a refused send
    // produce the same log line.
    if (cda == nullptr || !SendLoginAndAction<ENCRYPTION_SET_MODE>(cda, kEncryptionFunctionSetMode, role,
                                                                   password, password_size, mode)) {
        TELM_LOG(1, "  Set key mgmt mode failed.\n");
        return kFalse;
    }
    return kTrue;
}

VK_BOOL _VK_SetEncryptionUnlockFirmware(PCDA cda, VK_DWORD role, VK_DWORD action, const char* password,
                                        size_t password_size) {
    // The caller's action, lock or unlock, goes into dwAction unchanged. This builder does not
    // restrict its value.
    if (cda == nullptr || !SendLoginAndAction<ENCRYPTION_LOCK_FIRMWARE>(
                              cda, kEncryptionFunctionLockFirmware, role, password, password_size, action)) {
        TELM_LOG(1, "  Unlock fw failed.\n");
        return kFalse;
    }
    return kTrue;
}

// Shared by the four volume wrappers below. The logical drive number is widened into dwIndex
// without a range check, and drive_type is sent as given.
VK_BOOL __VK_RekeyDevice(PCDA cda, VK_DWORD role, VK_WORD ld_number, const char* password,
                         size_t password_size, VK_DWORD key_type, VK_DWORD drive_type) {
    if (cda == nullptr) {
        return kFalse;
    }
    telmar::WipedRequest<ENCRYPTION_REKEY> request;
    telmar::CopyCredential(request.r.bPassword, password, password_size);
    request.r.dwRole = role;
    request.r.dwKeyType = key_type;
    request.r.dwIndex = ld_number;
    request.r.dwDriveType = drive_type;
    if (!SendRequest(cda, kEncryptionFunctionRekey, request.r)) {
        TELM_LOG(1, "  Rekey device failed.\n");
        return kFalse;
    }
    return kTrue;
}

// This wrapper and the three after it differ only in the key type they pass, and each sends drive
// type 0.
VK_BOOL _VK_SetLogicalVolumeToPlainText(PCDA cda, VK_DWORD role, VK_WORD ld_number, const char* password,
                                        size_t password_size) {
    return __VK_RekeyDevice(cda, role, ld_number, password, password_size, kEncryptionRekeyToPlaintext, 0);
}

VK_BOOL _VK_SetLogicalVolumeToEncrypted(PCDA cda, VK_DWORD role, VK_WORD ld_number, const char* password,
                                        size_t password_size) {
    return __VK_RekeyDevice(cda, role, ld_number, password, password_size, kEncryptionRekeyToEncrypted, 0);
}

VK_BOOL _VK_EncodeLogicalVolume(PCDA cda, VK_DWORD role, VK_WORD ld_number, const char* password,
                                size_t password_size) {
    return __VK_RekeyDevice(cda, role, ld_number, password, password_size, kEncryptionRekeyEncode, 0);
}

VK_BOOL _VK_RekeyLogicalVolumeAndPreserveData(PCDA cda, VK_DWORD role, VK_WORD ld_number,
                                              const char* password, size_t password_size) {
    return __VK_RekeyDevice(cda, role, ld_number, password, password_size, kEncryptionRekeyPreserveData, 0);
}

// Unlike the other builders, role and password come last. The send goes through
// SendRequestWithSense, and nothing is logged on failure, so callers report their own errors.
VK_BOOL __VK_SetEncryptionDriveOptions(PCDA cda, VK_WORD ld_number, VK_WORD feature, VK_WORD option,
                                       VK_DWORD drive_type, VK_DWORD role, const char* password,
                                       size_t password_size) {
    if (cda == nullptr) {
        return kFalse;
    }
    telmar::WipedRequest<ENCRYPTION_DRIVE_FEATURES> request;
    telmar::CopyCredential(request.r.bPassword, password, password_size);
    request.r.dwRole = role;
    request.r.wFeature = feature;
    request.r.wOption = option;
    request.r.dwDriveNumber = ld_number;
    request.r.dwDriveType = drive_type;
    return SendRequestWithSense(cda, kEncryptionFunctionDriveFeatures, request.r) ? kTrue : kFalse;
}

VK_BOOL _VK_SetLogicalDriveVolatileKeys(PCDA cda, VK_DWORD role, VK_WORD ld_number, const char* password,
                                        size_t password_size, VK_BOOL volatile_key,
                                        VK_BOOL volatile_key_backup) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The live state, not the cached record: the request must only change what differs now.
    pavlin::TrackedBuffer status_reply = PN_TRACKED_ZEROED(sizeof(LOGICAL_DRIVE_STATUS));
    ScsiCommandSenseData sense = {};
    bool success = status_reply.get() != nullptr &&
                   _VK_BMICSenseSaysDone(_VK_BMICHelperReadBufferWithSense(
                                             _VK_CDA(cda)->controller_handle, BMIC_SENSE_LOGICAL_DRIVE_STATUS,
                                             0, ld_number, status_reply.get(), sizeof(LOGICAL_DRIVE_STATUS),
                                             &sense, offsetof(LOGICAL_DRIVE_STATUS, dwTotalStructureLength)),
                                         sense);
    if (!success) {
        TELM_SOFT_ASSERT("success", "Failed to get current volatile key settings for ld %u\n", ld_number);
        return kFalse;
    }
    const VK_BYTE flags = telmar::ByteView(status_reply.get(), sizeof(LOGICAL_DRIVE_STATUS))
                              .u8(offsetof(LOGICAL_DRIVE_STATUS, bAdditionalEncryptionFlags))
                              .value_or(0);
    // Bit 0 is read as the volatile key and bit 1 as its backup, the two states compared against
    // the wanted ones below.
    const bool key_now = (flags & 0x1) != 0;
    const bool backup_now = (flags & 0x2) != 0;
    const bool want_key = volatile_key != kFalse;
    const bool want_backup = volatile_key_backup != kFalse;
    // With the key off and both wanted, a single combined set-and-backup request does both. The
    // function then returns and skips the separate steps.
    if (want_key && want_backup && !key_now) {
        success = __VK_SetEncryptionDriveOptions(cda, ld_number, kEncryptionDriveFeatureVolatileKeyBackup,
                                                 kEncryptionVolatileKeySetAndBackup, 0, role, password,
                                                 password_size) != kFalse;
        if (!success) {
            TELM_SOFT_ASSERT("success", "Failed to set & backup volatile keys for ld %u\n", ld_number);
        }
        return success ? kTrue : kFalse;
    }
    // The key is toggled only when it differs. For example, with the key already on and both
    // wanted, this step and the combined one above are both skipped, and only the backup step
    // below runs.
    if (want_key != key_now) {
        success = __VK_SetEncryptionDriveOptions(cda, ld_number, kEncryptionDriveFeatureVolatileKey,
                                                 want_key ? kEncryptionVolatileKeyEnable
                                                          : kEncryptionVolatileKeyDisable,
                                                 0, role, password, password_size) != kFalse;
        if (!success) {
            TELM_SOFT_ASSERT("success", "Failed to %s volatile keys for ld %u\n",
                             want_key ? "enable" : "disable", ld_number);
        }
    }
    // The backup is changed only while the key is wanted and the key step did not fail. Disabling
    // the key therefore leaves the backup bit as the controller has it.
    if (success && want_key && want_backup != backup_now) {
        success = __VK_SetEncryptionDriveOptions(cda, ld_number, kEncryptionDriveFeatureVolatileKeyBackup,
                                                 want_backup ? kEncryptionVolatileKeyBackupEnable
                                                             : kEncryptionVolatileKeyBackupDisable,
                                                 0, role, password, password_size) != kFalse;
        if (!success) {
            TELM_SOFT_ASSERT("success", "Failed to %s volatile key backup for ld %u\n",
                             want_backup ? "enable" : "disable", ld_number);
        }
    }
    return success ? kTrue : kFalse;
}

VK_BOOL _VK_ClearEncryptionConfiguration(PCDA cda, const char* master_key, size_t master_key_size) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The lock is held across both the send and the reinitialisation, so no other user of this cda
    // sees the state between them.
    CDALock guard(cda);
    bool cleared = false;
    {
        telmar::WipedRequest<ENCRYPTION_RETURN_TO_FACTORY> request;
        // This action value is the only one this builder sends.
        request.r.dwAction = 1;
        telmar::CopyCredential(request.r.bKEK, master_key, master_key_size);
        cleared = SendRequest(cda, kEncryptionFunctionReturnToFactory, request.r);
    }
    // The cached controller data is rebuilt only after a successful clear. A refused request
    // leaves it as it was.
    if (cleared) {
        VK_ReInitializeCDA(cda);
    }
    return cleared ? kTrue : kFalse;
}

VK_BYTE __VK_RekeyEncryptionVolumeKey(PCDA cda, VK_WORD ld_number, VK_BOOL preserve_data, VK_BYTE user,
                                      const char* password, size_t password_size) {
    // The user byte is turned into a role once, and the same role serves both paths.
    const VK_DWORD role = telmar::RequestRole(user);
    // Only an exact kTrue preserves data. Any other value, including other non-zero values, takes
    // the path below. The VK_BOOL results are returned in a VK_BYTE.
    if (preserve_data == kTrue) {
        return _VK_RekeyLogicalVolumeAndPreserveData(cda, role, ld_number, password, password_size);
    }
    // Without the data: the new key alone, which the controller takes on an encrypted drive (the crypto
    // erase sends the same). Going through plaintext first would leave the drive plaintext and empty,
    // taking every later write in the clear, when the new key is then refused; this way a refusal
    // leaves the old key and its data in place.
    return _VK_SetLogicalVolumeToEncrypted(cda, role, ld_number, password, password_size);
}
