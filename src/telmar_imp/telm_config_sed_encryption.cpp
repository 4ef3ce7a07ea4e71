// Managed self-encrypting drives: the rules a master key, its identifier, the adapter password and a
// drive's PSID must pass before anything is sent; the controller settings; taking ownership of,
// importing and reverting drives; SED encryption on arrays.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string.h>

#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_bmic.h"
#include "telm_common.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_live_array.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_sed_encryption.h"
#include "telm_encryption_requests.h"
#include "telm_encryption_status.h"
#include "telm_encryption_words.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_records.h"
#include "telm_cda_write_rule.h"

namespace {

// Longest master key, master key identifier and adapter password accepted, in characters.
constexpr size_t kSEDCredentialLongest = 32;

} // namespace

// Answers a set of bits, not one verdict. Each failed rule ORs in its own bit, so a short key that
// also lacks a character class carries both. The base value is Ok in local mode and
// InvalidSEDModeConfig in any other mode; cda is not used.
VK_WORD VK_CheckSEDEncryptionMasterKey(PCDA cda, VK_BYTE sed_encryption_mode, const char* master_key,
                                       size_t master_key_size) {
    (void)cda;
    VK_WORD result = sed_encryption_mode == kControllerSEDEncryptionModeLocal
                         ? kCheckSEDEncryptionMasterKeyOk
                         : kCheckSEDEncryptionMasterKeyInvalidSEDModeConfig;
    // A null key returns at once with InvalidUnknown added, carrying no length or class bits.
    if (master_key == nullptr) {
        return result | kCheckSEDEncryptionMasterKeyInvalidUnknown;
    }
    // strnlen stops at master_key_size, so a key with no NUL in its buffer measures as the whole
    // buffer. A length of 7 is too short, 8 through 32 pass, and 33 is too long.
    const size_t length = strnlen(master_key, master_key_size);
    if (length < 8) {
        result |= kCheckSEDEncryptionMasterKeyTooShort;
    } else if (length > kSEDCredentialLongest) {
        result |= kCheckSEDEncryptionMasterKeyTooLong;
    }
    // Only the first length characters are classified. MissingBits supplies the class bits, and an
    // invalid character adds InvalidChar.
    const telmar::CredentialClasses found = telmar::ClassifyCredential(master_key, length, '!');
    result |= found.MissingBits();
    if (found.invalid) {
        result |= kCheckSEDEncryptionMasterKeyInvalidChar;
    }
    return result;
}

// An empty or null identifier answers InvalidInput alone. Otherwise the length, the mode and the
// printable test each add their own bit, so one identifier can be refused for several reasons at
// once; cda is not used.
VK_BYTE VK_CheckSEDEncryptionMasterKeyIdentifier(PCDA cda, VK_BYTE sed_encryption_mode,
                                                 const char* master_key_identifier,
                                                 size_t master_key_identifier_size) {
    (void)cda;
    const size_t length =
        master_key_identifier == nullptr ? 0 : strnlen(master_key_identifier, master_key_identifier_size);
    // One character is enough, none is not.
    if (length == 0) {
        return kCheckEncryptionMasterKeyIdentifierInvalidInput;
    }
    VK_BYTE result = kCheckEncryptionMasterKeyIdentifierOk;
    if (length > kSEDCredentialLongest) {
        result |= kCheckEncryptionMasterKeyIdentifierTooLong;
    }
    if (sed_encryption_mode != kControllerSEDEncryptionModeLocal) {
        result |= kCheckEncryptionMasterKeyIdentifierInvalidSEDEncryptionMode;
    }
    if (!telmar::PrintableText(master_key_identifier, length, ' ')) {
        result |= kCheckEncryptionMasterKeyIdentifierNonAsciiValues;
    }
    return result;
}

// The first failure answers alone for null input, size zero, too long or too short; lengths 8
// through 32 pass those tests. Past them, the class bits and InvalidChar may combine.
VK_WORD VK_CheckSEDEncryptionAdapterPassword(PCDA cda, const char* password, size_t password_size) {
    (void)cda;
    if (password == nullptr || password_size == 0) {
        return kCheckSEDEncryptionAdapterPasswordInvalidInput;
    }
    const size_t length = strnlen(password, password_size);
    if (length > kSEDCredentialLongest) {
        return kCheckSEDEncryptionAdapterPasswordFailedTooLong;
    }
    if (length <= 7) {
        return kCheckSEDEncryptionAdapterPasswordFailedTooShort;
    }
    const telmar::CredentialClasses found = telmar::ClassifyCredential(password, length, '!');
    // The class bits are shifted four places up, so a MissingBits of 0x1 answers 0x10 here.
    VK_WORD result = static_cast<VK_WORD>(found.MissingBits() << 4);
    if (found.invalid) {
        result |= kCheckSEDEncryptionAdapterPasswordFailedInvalidChar;
    }
    return result;
}

// Checks the size the caller gives, not a strnlen length. A size below
// kPhysicalDrivePSIDMinimumLength - 1 or above kPhysicalDrivePSIDBufferLength - 1 adds
// InvalidSize, and the character scan may add InvalidCharacter; both bits can be set.
VK_BYTE VK_CheckSEDEncryptionPhysicalDrivePSID(const char* psid, size_t psid_size) {
    if (psid == nullptr) {
        return kCheckSEDEncryptionPhysicalDrivePSIDInvalidArgument;
    }
    VK_BYTE result = kCheckSEDEncryptionPhysicalDrivePSIDOk;
    if (psid_size < kPhysicalDrivePSIDMinimumLength - 1 || psid_size > kPhysicalDrivePSIDBufferLength - 1) {
        result |= kCheckSEDEncryptionPhysicalDrivePSIDInvalidSize;
    }
    // Every byte of the size, a NUL included, must be a letter or a digit.
    for (size_t i = 0; i < psid_size; ++i) {
        const unsigned char c = static_cast<unsigned char>(psid[i]);
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) {
            result |= kCheckSEDEncryptionPhysicalDrivePSIDInvalidCharacter;
            // One bad character is enough; the scan stops there.
            break;
        }
    }
    return result;
}

// ---- Controller settings: the update record, its apply, unlock and disable ----------------------

namespace {

constexpr size_t kSEDField = 32;           // width of every credential field of a request
constexpr size_t kSEDText = kSEDField + 1; // the record keeps them terminated

// Timeout given to the no-buffer disable requests.
constexpr VK_DWORD kDefaultTimeout = 0;

// Bits of the record's flags, one per staged kind of change. kStagedAny is their OR: 0x1 | 0x2 |
// 0x4 | 0x8 | 0x10 = 0x1F.
constexpr VK_DWORD kStagedMode = 0x1, kStagedMasterKey = 0x2, kStagedIdentifier = 0x4,
                   kStagedAdapterPassword = 0x8, kStagedAdapterPasswordState = 0x10, kStagedAny = 0x1F;

// Bits of the controller SED word as this file reads it. The low four bits hold the mode, as
// ReadCurrentSettings and ModeNone take them.
constexpr VK_QWORD kSEDWordEnabled = 0x20, kSEDWordAdapterPassword = 0x10,
                   kSEDWordWaitingOnAdapterPassword = 0x40, kSEDWordWaitingOnMasterKey = 0x100,
                   kSEDWordInProgress = kControllerSEDEncryptionProgressMask;
// The owned security status moved to its place in a drive's encryption word. kLDSEDEnabled does
// the same for a logical drive's word.
constexpr VK_QWORD kPDOwned = static_cast<VK_QWORD>(kPhysicalDriveEncryptionSEDSecurityStatusOwned)
                              << kPhysicalDriveEncryptionSEDSecurityStatusShift;
constexpr VK_DWORD kLDSEDEnabled = static_cast<VK_DWORD>(kLogicalDriveEncryptionSEDEnabled)
                                   << kLogicalDriveSEDEncryptionStatusShift;

#pragma pack(push, 1)
// Request bodies sent through BMIC_MANAGED_SED. Packing leaves no padding, and the asserts below
// pin each layout; for example, three 32-byte fields and a DWORD make 100 bytes.
struct MANAGED_SED_ENABLE_LOCAL_KEY_MANAGER {
    char sAdapterPassword[kSEDField];
    char sMasterKey[kSEDField];
    char sMasterKeyIdentifier[kSEDField];
    VK_DWORD dwReserved;
};
struct MANAGED_SED_CHANGE_ADAPTER_PASSWORD {
    char sNewAdapterPassword[kSEDField];
    char sMasterKey[kSEDField];
};
struct MANAGED_SED_CHANGE_MASTER_KEY_AND_IDENTIFIER {
    char sMasterKey[kSEDField];
    char sNewMasterKey[kSEDField];
    char sNewMasterKeyIdentifier[kSEDField];
};
struct MANAGED_SED_UNLOCK_ADAPTER_PASSWORD {
    char sAdapterPassword[kSEDField];
};
#pragma pack(pop)
static_assert(sizeof(MANAGED_SED_ENABLE_LOCAL_KEY_MANAGER) == 100);
static_assert(offsetof(MANAGED_SED_ENABLE_LOCAL_KEY_MANAGER, sMasterKey) == 32);
static_assert(offsetof(MANAGED_SED_ENABLE_LOCAL_KEY_MANAGER, sMasterKeyIdentifier) == 64);
static_assert(offsetof(MANAGED_SED_ENABLE_LOCAL_KEY_MANAGER, dwReserved) == 96);
static_assert(sizeof(MANAGED_SED_CHANGE_ADAPTER_PASSWORD) == 64);
static_assert(offsetof(MANAGED_SED_CHANGE_ADAPTER_PASSWORD, sMasterKey) == 32);
static_assert(sizeof(MANAGED_SED_CHANGE_MASTER_KEY_AND_IDENTIFIER) == 96);
static_assert(offsetof(MANAGED_SED_CHANGE_MASTER_KEY_AND_IDENTIFIER, sNewMasterKey) == 32);
static_assert(offsetof(MANAGED_SED_CHANGE_MASTER_KEY_AND_IDENTIFIER, sNewMasterKeyIdentifier) == 64);
static_assert(sizeof(MANAGED_SED_UNLOCK_ADAPTER_PASSWORD) == 32);

// The record's text fields and telmar's own text width must agree, since CopyCredential reads
// record fields with this length.
static_assert(kSEDText == telmar::kSEDTextBytes);

// Views the opaque handle the public calls take as the record; null stays null.
SED_ENCRYPTION_UPDATE_INFO* Record(void* p) {
    return static_cast<SED_ENCRYPTION_UPDATE_INFO*>(p);
}

// A caller's text into a record field: at most 32 characters, always terminated, the rest zero.
template <size_t N> void StoreText(char (&field)[N], const char* text, size_t size) {
    static_assert(N == kSEDText);
    // The whole field is zeroed first, so no tail of an earlier, longer text survives. Example: a
    // size of 40 with 35 characters copies 32 of them and leaves byte 32 as 0. A null or empty
    // text leaves the field all zero.
    explicit_bzero(field, N);
    const size_t n = text == nullptr ? 0 : strnlen(text, size < kSEDField ? size : kSEDField);
    if (n != 0) {
        memcpy(field, text, n);
    }
}

// A null pointer, a zero size or a leading NUL counts as no text. The Can calls answer Allowed for
// it, and the Do calls then unstage.
bool Empty(const char* text, size_t size) {
    return text == nullptr || size == 0 || text[0] == '\0';
}

bool SEDSupported(PCDA cda) {
    return (VK_ControllerSupportsSEDEncryption(cda) & kControllerSEDEncryptionSupported) != 0;
}

// The existing master key an adapter-password or key change is authorised with.
VK_BYTE CheckExistingKey(const SED_ENCRYPTION_UPDATE_INFO& info, const char* key, size_t size) {
    if (key == nullptr || size == 0) {
        return kUpdateControllerSEDEncryptionNoMasterKey;
    }
    if (VK_CheckSEDEncryptionMasterKey(info.cda, info.pending_sed_config.mode, key, size) !=
        kCheckSEDEncryptionMasterKeyOk) {
        return kUpdateControllerSEDEncryptionInvalidMasterKey;
    }
    return kUpdateControllerSEDEncryptionInfoSuccess;
}

// Sends the whole request, sizeof(Request) bytes, as managed-SED function `function`. True when
// the helper answers anything but kFalse.
template <class Request> bool SendSED(PCDA cda, VK_DWORD function, Request& request) {
    return _VK_BMICHelperWriteBufferEx(_VK_CDA(cda)->controller_handle, BMIC_MANAGED_SED, function, 0, 0,
                                       &request, sizeof(request)) != kFalse;
}

// A credential a caller stages in its record field; an empty one unstages the change it stood for.
void StageCredential(SED_ENCRYPTION_UPDATE_INFO& info, char (&field)[kSEDText], VK_DWORD staged,
                     const char* text, size_t size) {
    // The text goes through StoreText, so an over-long credential is cut to 32 characters and an
    // empty one clears the staged bit.
    StoreText(field, text, size);
    if (field[0] != '\0') {
        info.flags |= staged;
    } else {
        info.flags &= ~staged;
    }
}

// Without a mode change an apply sends one request: the adapter-password change (new password or
// its state) or the master-key change, never both. Staging the one while the other is staged would
// leave it unsent under an apply that answers success, so the second is refused.
bool StagedAlone(const SED_ENCRYPTION_UPDATE_INFO& info, VK_DWORD group) {
    return (info.flags & group) != 0 && (info.flags & kStagedMode) == 0;
}

// A master key or identifier change waits for a staged adapter-password change to be applied first
// (unless the mode is staged with it), and for a controller that waits on its adapter password.
VK_BYTE AdapterPasswordInTheWay(const SED_ENCRYPTION_UPDATE_INFO& info, VK_BYTE password_pending,
                                VK_BYTE waiting_on_password, VK_BYTE allowed) {
    // Example: with only kStagedAdapterPassword set, a key change answers password_pending. With
    // kStagedMode also set, the password goes out inside the enable request along with the key, so
    // nothing is held back.
    if (StagedAlone(info, kStagedAdapterPassword | kStagedAdapterPasswordState)) {
        return password_pending;
    }
    if (info.ctrl_sed_encryption_status & kSEDWordWaitingOnAdapterPassword) {
        return waiting_on_password;
    }
    return allowed;
}

// An enabled pending adapter-password state needs a new password to send. The enable and the
// password change both refuse without one.
bool PendingAdapterPasswordMissing(const SED_ENCRYPTION_UPDATE_INFO& info) {
    return info.pending_sed_config.adapter_password_state == kControllerSEDEncryptionAdapterPasswordEnabled &&
           info.new_adapter_password[0] == '\0';
}

// Whether any drive `next` walks, from `none` until it answers `none` again, has one of `bits` in
// its encryption word.
template <class Next, class Encryption, class Bits>
VK_BOOL AnyDriveHas(PCDA cda, Next next, VK_WORD none, Encryption encryption, Bits bits) {
    // The read lock is taken here for the whole walk; a null CDA answers kFalse.
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    VK_WORD drive = none;
    while ((drive = next(cda, drive)) != none) {
        if (encryption(cda, drive) & bits) {
            return kTrue;
        }
    }
    return kFalse;
}

} // namespace

// kTrue when any controller drive's encryption word shows owned security status.
VK_BOOL _VK_ControllerHasOwnedSED(PCDA cda) {
    return AnyDriveHas(cda, VK_EnumerateControllerPhysicalDrives, kInvalidPDNumber,
                       VK_GetPhysicalDriveEncryptionInfo, kPDOwned);
}

// kTrue when any controller logical drive shows SED encryption enabled.
VK_BOOL _VK_ControllerHasSEDEnabledLD(PCDA cda) {
    return AnyDriveHas(cda, VK_EnumerateControllerLogicalDrives, kInvalidLDNumber,
                       VK_GetLogicalDriveEncryptionInfo, kLDSEDEnabled);
}

namespace {

// The controller's settings, of SED word `status`, as the record's current ones. The identifier getter
// writes nothing while managed SED is off: the identifier read before stays empty, not the one a
// record read before a disable, which the controller no longer holds.
void ReadCurrentSettings(SED_ENCRYPTION_UPDATE_INFO& info, VK_QWORD status) {
    info.ctrl_sed_encryption_status = status;
    // The mode comes from the low four bits of the word. The adapter-password state is stored as 1
    // or 0 from its bit.
    info.current_sed_config.mode = static_cast<VK_BYTE>(status & 0xF);
    info.current_sed_config.adapter_password_state = (status & kSEDWordAdapterPassword) ? 1 : 0;
    std::memset(info.current_sed_config.master_key_identifier, 0,
                sizeof(info.current_sed_config.master_key_identifier));
    VK_GetControllerSEDEncryptionMasterKeyIdentifier(info.cda, info.current_sed_config.master_key_identifier,
                                                     sizeof(info.current_sed_config.master_key_identifier));
    // Byte kSEDField is forced to NUL whatever the getter wrote, so the identifier is always
    // terminated within its kSEDText bytes.
    info.current_sed_config.master_key_identifier[kSEDField] = '\0';
}

} // namespace

// Opens a record for staging controller SED changes. The out pointer is cleared before the CDA is
// looked at, so any refusal leaves it null. Opening is refused while controller-based encryption
// is on or its crypto officer password is set, and while an SED operation runs or the controller
// waits on the master key. The record is VK_malloc'd and zeroed, and pending starts equal to
// current with nothing staged.
VK_BYTE VK_GetControllerSEDEncryptionInfoForUpdate(PCDA cda, void** sed_encryption_update_info) {
    if (sed_encryption_update_info == nullptr) {
        return kGetControllerSEDEncryptionInfoForUpdateInvalidArgument;
    }
    *sed_encryption_update_info = nullptr;
    if (cda == nullptr) {
        return kGetControllerSEDEncryptionInfoForUpdateInvalidArgument;
    }
    CDALock guard(cda);
    if (!SEDSupported(cda)) {
        return kGetControllerSEDEncryptionInfoForUpdateNotSupported;
    }
    if (VK_GetControllerEncryptionStatus(cda) &
        (kControllerEncryptionEnabled | kControllerEncryptionCryptoOfficerPasswordSet)) {
        return kGetControllerSEDEncryptionInfoForUpdateCBEEncryptionIsEnabled;
    }
    const VK_QWORD status = telmar::CautiousSEDEncryptionStatus(cda);
    if (status & (kSEDWordInProgress | kSEDWordWaitingOnMasterKey)) {
        return kGetControllerSEDEncryptionInfoForUpdateNotAllowed;
    }
    auto* info = static_cast<SED_ENCRYPTION_UPDATE_INFO*>(VK_malloc(sizeof(SED_ENCRYPTION_UPDATE_INFO)));
    if (info == nullptr) {
        return kGetControllerSEDEncryptionInfoForUpdateOutOfMemory;
    }
    memset(info, 0, sizeof(*info));
    info->cda = cda;
    ReadCurrentSettings(*info, status);
    info->pending_sed_config = info->current_sed_config;
    *sed_encryption_update_info = info;
    return kGetControllerSEDEncryptionInfoForUpdateSuccess;
}

// Wipes the whole record, staged key and password included, before freeing it; null is ignored.
void VK_DestroyControllerSEDEncryptionInfoForUpdate(void* sed_encryption_update_info) {
    if (sed_encryption_update_info == nullptr) {
        return;
    }
    explicit_bzero(sed_encryption_update_info, sizeof(SED_ENCRYPTION_UPDATE_INFO));
    VK_free(sed_encryption_update_info);
}

namespace {

// What refuses a mode of none on a controller whose SED word is `sed_status`: an owned drive waiting
// on the adapter password, or a logical drive with SED encryption on; 0 when nothing does.
VK_BYTE ModeNoneRefusal(PCDA cda, VK_QWORD sed_status) {
    if ((sed_status & kSEDWordWaitingOnAdapterPassword) && _VK_ControllerHasOwnedSED(cda)) {
        return kCanChangeControllerSEDEncryptionModeWaitingOnAdapterPassword;
    }
    if (sed_status & kSEDWordEnabled) {
        // A logical drive whose word could not be read may have it enabled.
        const telmar::LogicalDriveScan sed_ld = telmar::ScanLogicalDriveEncryption(cda, kLDSEDEnabled);
        if (sed_ld.found || sed_ld.unread) {
            return kCanChangeControllerSEDEncryptionModeHasSEDEnabledLD;
        }
    }
    return 0;
}

// Whether the controller's settings, as read now, are still those the record was opened on: another
// caller may have changed the mode, the adapter password or the master key identifier since.
bool SettingsAsOpened(const SED_ENCRYPTION_UPDATE_INFO& info, VK_QWORD sed_status) {
    SED_ENCRYPTION_UPDATE_INFO now = {};
    now.cda = info.cda;
    ReadCurrentSettings(now, sed_status);
    return now.current_sed_config.mode == info.current_sed_config.mode &&
           now.current_sed_config.adapter_password_state == info.current_sed_config.adapter_password_state &&
           std::memcmp(now.current_sed_config.master_key_identifier,
                       info.current_sed_config.master_key_identifier,
                       sizeof(now.current_sed_config.master_key_identifier)) == 0;
}

} // namespace

// Only none and local are accepted. None is checked by ModeNoneRefusal against the SED word the
// record holds, read at open or refreshed by the last successful apply; the apply asks again on a
// fresh read. Asking for the pending mode answers AlreadySet.
VK_BYTE VK_CanChangeControllerSEDEncryptionMode(void* sed_encryption_update_info,
                                                VK_BYTE sed_encryption_mode) {
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (info == nullptr || (sed_encryption_mode != kControllerSEDEncryptionModeNone &&
                            sed_encryption_mode != kControllerSEDEncryptionModeLocal)) {
        return kCanChangeControllerSEDEncryptionModeInvalidArgument;
    }
    if (sed_encryption_mode == kControllerSEDEncryptionModeNone) {
        if (const VK_BYTE refused = ModeNoneRefusal(info->cda, info->ctrl_sed_encryption_status)) {
            return refused;
        }
    }
    if (sed_encryption_mode == info->pending_sed_config.mode) {
        return kCanChangeControllerSEDEncryptionModeAlreadySet;
    }
    return kCanChangeControllerSEDEncryptionModeAllowed;
}

// Trace, for a record opened in local mode: asking for none clears every staged flag, wipes both
// credentials, zeroes pending and stages mode none. Asking for local afterwards matches the mode
// opened on, so pending is reset to current and the mode is unstaged, leaving nothing staged. For
// a record opened in none, local simply sets the pending mode and stages it.
VK_BYTE VK_DoChangeControllerSEDEncryptionMode(void* sed_encryption_update_info,
                                               VK_BYTE sed_encryption_mode) {
    if (VK_CanChangeControllerSEDEncryptionMode(sed_encryption_update_info, sed_encryption_mode) !=
        kCanChangeControllerSEDEncryptionModeAllowed) {
        return kDoChangeControllerSEDEncryptionModeFailure;
    }
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (sed_encryption_mode == kControllerSEDEncryptionModeNone) {
        info->flags = 0;
        explicit_bzero(info->new_master_key, sizeof(info->new_master_key));
        explicit_bzero(info->new_adapter_password, sizeof(info->new_adapter_password));
        memset(&info->pending_sed_config, 0, sizeof(info->pending_sed_config));
    }
    if (sed_encryption_mode == info->current_sed_config.mode) {
        // Back to the mode the record was opened on (through none, which unstaged everything): no mode
        // change, and the settings as the controller holds them, so a key goes out as a key change with
        // the existing key and the adapter password and identifier stay as they are.
        info->pending_sed_config = info->current_sed_config;
        info->flags &= ~kStagedMode;
        return kDoChangeControllerSEDEncryptionModeSuccess;
    }
    info->pending_sed_config.mode = sed_encryption_mode;
    info->flags |= kStagedMode;
    return kDoChangeControllerSEDEncryptionModeSuccess;
}

// Empty input answers Allowed here so that the Do call can unstage. A non-empty key must pass the
// master key rules of the pending mode and not meet an adapter-password conflict. The two checks
// above tell a null key given a size apart from a key given size zero.
VK_BYTE VK_CanChangeControllerSEDEncryptionMasterKey(void* sed_encryption_update_info, const char* master_key,
                                                     size_t master_key_size) {
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (info == nullptr) {
        return kCanChangeControllerSEDEncryptionMasterKeyNullUpdateInfoBuffer;
    }
    CDALock guard(info->cda);
    if (info->pending_sed_config.mode == kControllerSEDEncryptionModeNone) {
        return kCanChangeControllerSEDEncryptionMasterKeyPendingEncryptionModeNone;
    }
    if (master_key != nullptr || master_key_size != 0) {
        if (master_key == nullptr) {
            return kCanChangeControllerSEDEncryptionMasterKeyNullKey;
        }
        if (master_key_size == 0) {
            return kCanChangeControllerSEDEncryptionMasterKeyKeySizeZero;
        }
    }
    if (Empty(master_key, master_key_size)) {
        return kCanChangeControllerSEDEncryptionMasterKeyAllowed;
    }
    if (VK_CheckSEDEncryptionMasterKey(info->cda, info->pending_sed_config.mode, master_key,
                                       master_key_size) != kCheckSEDEncryptionMasterKeyOk) {
        return kCanChangeControllerSEDEncryptionMasterKeyInvalidKey;
    }
    return AdapterPasswordInTheWay(*info, kCanChangeControllerSEDEncryptionMasterKeyPendingAdapterPassword,
                                   kCanChangeControllerSEDEncryptionMasterKeyWaitingOnAdapterPassword,
                                   kCanChangeControllerSEDEncryptionMasterKeyAllowed);
}

VK_BYTE VK_DoChangeControllerSEDEncryptionMasterKey(void* sed_encryption_update_info, const char* master_key,
                                                    size_t master_key_size) {
    // A null key or a zero size fails before the check. Unstaging therefore takes a non-null key
    // whose first character is NUL, which StageCredential stores as empty.
    if (master_key == nullptr || master_key_size == 0 ||
        VK_CanChangeControllerSEDEncryptionMasterKey(sed_encryption_update_info, master_key,
                                                     master_key_size) !=
            kCanChangeControllerSEDEncryptionMasterKeyAllowed) {
        return kDoChangeControllerSEDEncryptionMasterKeyFailure;
    }
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    CDALock guard(info->cda);
    StageCredential(*info, info->new_master_key, kStagedMasterKey, master_key, master_key_size);
    return kDoChangeControllerSEDEncryptionMasterKeySuccess;
}

// Follows the master key pattern: empty input is Allowed so that the Do call can unstage. A
// non-empty identifier must pass the identifier rules and differ from the pending one, and it then
// meets the same adapter-password conflict test.
VK_BYTE VK_CanChangeControllerSEDEncryptionMasterKeyIdentifier(void* sed_encryption_update_info,
                                                               const char* master_key_identifier,
                                                               size_t master_key_identifier_size) {
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (info == nullptr) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierNullUpdateInfoBuffer;
    }
    CDALock guard(info->cda);
    if (info->pending_sed_config.mode == kControllerSEDEncryptionModeNone) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierEncryptionModeNone;
    }
    if (master_key_identifier == nullptr && master_key_identifier_size != 0) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierNullIdentifier;
    }
    if (master_key_identifier != nullptr && master_key_identifier_size == 0) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierIdentifierSizeZero;
    }
    if (Empty(master_key_identifier, master_key_identifier_size)) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierAllowed;
    }
    if (VK_CheckSEDEncryptionMasterKeyIdentifier(info->cda, info->pending_sed_config.mode,
                                                 master_key_identifier, master_key_identifier_size) !=
        kCheckEncryptionMasterKeyIdentifierOk) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierInvalidIdentifier;
    }
    // Compared within the field: the pending identifier is always terminated.
    char candidate[kSEDText];
    StoreText(candidate, master_key_identifier, master_key_identifier_size);
    if (strcmp(candidate, info->pending_sed_config.master_key_identifier) == 0) {
        return kCanChangeControllerSEDEncryptionMasterKeyIdentifierSameAsPending;
    }
    return AdapterPasswordInTheWay(
        *info, kCanChangeControllerSEDEncryptionMasterKeyIdentifierAdapterPassword,
        kCanChangeControllerSEDEncryptionMasterKeyIdentifierWaitingOnAdapterPassword,
        kCanChangeControllerSEDEncryptionMasterKeyIdentifierAllowed);
}

VK_BYTE VK_DoChangeControllerSEDEncryptionMasterKeyIdentifier(void* sed_encryption_update_info,
                                                              const char* master_key_identifier,
                                                              size_t master_key_identifier_size) {
    if (VK_CanChangeControllerSEDEncryptionMasterKeyIdentifier(
            sed_encryption_update_info, master_key_identifier, master_key_identifier_size) !=
        kCanChangeControllerSEDEncryptionMasterKeyIdentifierAllowed) {
        return kDoChangeControllerSEDEncryptionMasterKeyIdentifierFailure;
    }
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    CDALock guard(info->cda);
    // Empty input restores the identifier read from the controller and unstages it. Otherwise the
    // text, cut to 32 characters, becomes the pending identifier.
    if (Empty(master_key_identifier, master_key_identifier_size)) {
        memcpy(info->pending_sed_config.master_key_identifier, info->current_sed_config.master_key_identifier,
               kSEDText);
        info->flags &= ~kStagedIdentifier;
    } else {
        StoreText(info->pending_sed_config.master_key_identifier, master_key_identifier,
                  master_key_identifier_size);
        info->flags |= kStagedIdentifier;
    }
    return kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess;
}

// Refused while a master key or identifier change is staged without a mode change. A password
// equal to the one already staged answers AlreadyPending before its form is checked, and the
// candidate copy is wiped as soon as it has been compared. A valid password is still refused while
// the pending state is disabled.
VK_BYTE VK_CanChangeControllerSEDEncryptionAdapterPassword(void* sed_encryption_update_info,
                                                           const char* password, size_t password_size) {
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (info == nullptr) {
        return kCanChangeSEDEncryptionAdapterPasswordInvalidInput;
    }
    CDALock guard(info->cda);
    if (info->pending_sed_config.mode == kControllerSEDEncryptionModeNone) {
        return kCanChangeSEDEncryptionAdapterPasswordModeNone;
    }
    if (StagedAlone(*info, kStagedMasterKey | kStagedIdentifier)) {
        return kCanChangeSEDEncryptionAdapterPasswordMasterKeyChangePending;
    }
    // A null pointer with a size, or a pointer with size zero, is invalid. Both absent is the
    // empty case below, which unstages.
    if ((password != nullptr || password_size != 0) && (password == nullptr || password_size == 0)) {
        return kCanChangeSEDEncryptionAdapterPasswordInvalidInput;
    }
    if (Empty(password, password_size)) {
        return kCanChangeSEDEncryptionAdapterPasswordOk;
    }
    char candidate[kSEDText];
    StoreText(candidate, password, password_size);
    const bool same = strcmp(candidate, info->new_adapter_password) == 0;
    explicit_bzero(candidate, sizeof(candidate));
    if (same) {
        return kCanChangeSEDEncryptionAdapterPasswordAlreadyPending;
    }
    if (VK_CheckSEDEncryptionAdapterPassword(info->cda, password, password_size) !=
        kCheckSEDEncryptionAdapterPasswordOk) {
        return kCanChangeSEDEncryptionAdapterPasswordInvalidPassword;
    }
    if (info->pending_sed_config.adapter_password_state == kControllerSEDEncryptionAdapterPasswordDisabled) {
        return kCanChangeSEDEncryptionAdapterPasswordPendingStateIsDisabled;
    }
    return kCanChangeSEDEncryptionAdapterPasswordOk;
}

VK_BYTE VK_DoChangeControllerSEDEncryptionAdapterPassword(void* sed_encryption_update_info,
                                                          const char* password, size_t password_size) {
    if (VK_CanChangeControllerSEDEncryptionAdapterPassword(sed_encryption_update_info, password,
                                                           password_size) !=
        kCanChangeSEDEncryptionAdapterPasswordOk) {
        return kDoChangeSEDEncryptionAdapterPasswordFailure;
    }
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    CDALock guard(info->cda);
    StageCredential(*info, info->new_adapter_password, kStagedAdapterPassword, password, password_size);
    return kDoChangeSEDEncryptionAdapterPasswordSuccess;
}

// Allowed only when the pending mode is not none and the record was opened in local mode or is
// moving to it. The answer rests on the record's fields alone; no controller state is read.
VK_BYTE VK_CanChangeControllerSEDEncryptionAdapterPasswordState(void* sed_encryption_update_info,
                                                                VK_BYTE adapter_password_state) {
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (info == nullptr) {
        return kCanChangeSEDEncryptionAdapterPasswordStateInvalidInput;
    }
    if (info->pending_sed_config.mode == kControllerSEDEncryptionModeNone ||
        (info->current_sed_config.mode != kControllerSEDEncryptionModeLocal &&
         info->pending_sed_config.mode != kControllerSEDEncryptionModeLocal)) {
        return kCanChangeSEDEncryptionAdapterPasswordStateModeNone;
    }
    if (StagedAlone(*info, kStagedMasterKey | kStagedIdentifier)) {
        return kCanChangeSEDEncryptionAdapterPasswordStateMasterKeyChangePending;
    }
    if (adapter_password_state == info->pending_sed_config.adapter_password_state) {
        return kCanChangeSEDEncryptionAdapterPasswordStateSameAsPending;
    }
    return kCanChangeSEDEncryptionAdapterPasswordStateOk;
}

VK_BYTE VK_DoChangeControllerSEDEncryptionAdapterPasswordState(void* sed_encryption_update_info,
                                                               VK_BYTE adapter_password_state) {
    if (VK_CanChangeControllerSEDEncryptionAdapterPasswordState(sed_encryption_update_info,
                                                                adapter_password_state) !=
        kCanChangeSEDEncryptionAdapterPasswordStateOk) {
        return kDoChangeSEDEncryptionAdapterPasswordStateFailure;
    }
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    info->flags |= kStagedAdapterPasswordState;
    info->pending_sed_config.adapter_password_state = adapter_password_state;
    // Disabling wipes any new password text staged in the record.
    if (adapter_password_state == kControllerSEDEncryptionAdapterPasswordDisabled) {
        explicit_bzero(info->new_adapter_password, sizeof(info->new_adapter_password));
    }
    return kDoChangeSEDEncryptionAdapterPasswordStateSuccess;
}

// Fills the caller's buffer with the controller WWN followed by its product ID; an enable uses
// this when no identifier was staged. A null or too-small buffer gets a shared static empty
// string, reset each call in case a caller wrote into it. A null CDA gets the zeroed buffer.
// Example: if the WWN takes 16 characters of a 40-byte buffer, the product ID is written from
// offset 16 with 24 bytes left.
char* VK_GetSEDEncryptionDefaultMasterKeyIdentifier(PCDA cda, char* master_key_id,
                                                    size_t master_key_id_size) {
    static char empty[1] = {'\0'};
    if (master_key_id_size < kMinDefaultMasterKeyIdentifierBufferSize) {
        TELM_SOFT_ASSERT("master_key_id_size >= kMinDefaultMasterKeyIdentifierBufferSize",
                         "The buffer size of default master key identifier size must be at least %u bytes\n",
                         static_cast<unsigned>(kMinDefaultMasterKeyIdentifierBufferSize));
    }
    if (master_key_id == nullptr || master_key_id_size < kMinDefaultMasterKeyIdentifierBufferSize) {
        empty[0] = '\0';
        return empty;
    }
    memset(master_key_id, 0, master_key_id_size);
    if (cda == nullptr) {
        return master_key_id;
    }
    VK_GetControllerWWN(cda, master_key_id, master_key_id_size);
    // The last byte is forced to NUL after each getter, so strlen and the result stay inside the
    // buffer whatever the getter wrote.
    master_key_id[master_key_id_size - 1] = '\0';
    const size_t used = strlen(master_key_id);
    VK_GetControllerProductID(cda, master_key_id + used, master_key_id_size - used);
    master_key_id[master_key_id_size - 1] = '\0';
    return master_key_id;
}

namespace {

// Sends the local key manager enable with the new adapter password, the new key and the pending
// identifier. It is refused with no new key, or with the enabled state and no password. An empty
// identifier is first filled with the default one in the record itself, so the record shows what
// was sent.
VK_BYTE EnableLocalKeyManager(SED_ENCRYPTION_UPDATE_INFO& info, VK_DWORD* sent) {
    if (PendingAdapterPasswordMissing(info)) {
        return kUpdateControllerSEDEncryptionAdapterPasswordStateEnabledPasswordEmpty;
    }
    if (info.new_master_key[0] == '\0') {
        return kUpdateControllerSEDEncryptionInfoMasterKeyNotSetup;
    }
    if (info.pending_sed_config.master_key_identifier[0] == '\0') {
        VK_GetSEDEncryptionDefaultMasterKeyIdentifier(info.cda, info.pending_sed_config.master_key_identifier,
                                                      sizeof(info.pending_sed_config.master_key_identifier));
    }
    telmar::WipedRequest<MANAGED_SED_ENABLE_LOCAL_KEY_MANAGER> request;
    telmar::CopyCredential(request.r.sAdapterPassword, info.new_adapter_password, kSEDText);
    telmar::CopyCredential(request.r.sMasterKey, info.new_master_key, kSEDText);
    telmar::CopyCredential(request.r.sMasterKeyIdentifier, info.pending_sed_config.master_key_identifier,
                           kSEDText);
    *sent = kStagedAdapterPassword | kStagedMasterKey;
    return SendSED(info.cda, kManagedSEDEnableLocal, request.r) ? kUpdateControllerSEDEncryptionInfoSuccess
                                                                : kUpdateControllerSEDEncryptionInfoFailed;
}

// Authorised by the existing key. Refused before anything is sent if the state is enabled with no
// new password, or if the existing key fails its form check.
VK_BYTE ChangeAdapterPassword(SED_ENCRYPTION_UPDATE_INFO& info, const char* existing_key,
                              size_t existing_key_size, VK_DWORD* sent) {
    if (PendingAdapterPasswordMissing(info)) {
        return kUpdateControllerSEDEncryptionAdapterPasswordStateEnabledPasswordEmpty;
    }
    if (const VK_BYTE refused = CheckExistingKey(info, existing_key, existing_key_size)) {
        return refused;
    }
    telmar::WipedRequest<MANAGED_SED_CHANGE_ADAPTER_PASSWORD> request;
    telmar::CopyCredential(request.r.sNewAdapterPassword, info.new_adapter_password, kSEDText);
    telmar::CopyCredential(request.r.sMasterKey, existing_key, existing_key_size);
    *sent = kStagedAdapterPassword;
    return SendSED(info.cda, kManagedSEDChangeAdapterPassword, request.r)
               ? kUpdateControllerSEDEncryptionInfoSuccess
               : kUpdateControllerSEDEncryptionInfoFailed;
}

// Always carries the existing key; the new key and the new identifier are copied in only where
// staged. Only the new key counts as sent. A staged identifier is unstaged by SettleApplied once
// the controller reports it.
VK_BYTE ChangeMasterKey(SED_ENCRYPTION_UPDATE_INFO& info, const char* existing_key, size_t existing_key_size,
                        VK_DWORD* sent) {
    if (const VK_BYTE refused = CheckExistingKey(info, existing_key, existing_key_size)) {
        return refused;
    }
    telmar::WipedRequest<MANAGED_SED_CHANGE_MASTER_KEY_AND_IDENTIFIER> request;
    telmar::CopyCredential(request.r.sMasterKey, existing_key, existing_key_size);
    if (info.flags & kStagedMasterKey) {
        telmar::CopyCredential(request.r.sNewMasterKey, info.new_master_key, kSEDText);
        *sent = kStagedMasterKey;
    }
    if (info.flags & kStagedIdentifier) {
        telmar::CopyCredential(request.r.sNewMasterKeyIdentifier,
                               info.pending_sed_config.master_key_identifier, kSEDText);
    }
    return SendSED(info.cda, kManagedSEDChangeMasterKey, request.r)
               ? kUpdateControllerSEDEncryptionInfoSuccess
               : kUpdateControllerSEDEncryptionInfoFailed;
}

// The staged credentials an applied request carried are spent: wiped, and no longer staged.
void ForgetSentCredentials(SED_ENCRYPTION_UPDATE_INFO& info, VK_DWORD sent) {
    if (sent & kStagedMasterKey) {
        explicit_bzero(info.new_master_key, sizeof(info.new_master_key));
    }
    if (sent & kStagedAdapterPassword) {
        explicit_bzero(info.new_adapter_password, sizeof(info.new_adapter_password));
    }
    info.flags &= ~(sent & (kStagedMasterKey | kStagedAdapterPassword));
}

// After an apply, each staged setting the controller now holds is unstaged, so the same record applied
// again sends nothing that is already so.
void SettleApplied(SED_ENCRYPTION_UPDATE_INFO& info) {
    const CONTROLLER_SED_ENCRYPTION_INFO& now = info.current_sed_config;
    const CONTROLLER_SED_ENCRYPTION_INFO& pending = info.pending_sed_config;
    if (pending.mode == now.mode) {
        info.flags &= ~kStagedMode;
    }
    if (std::memcmp(pending.master_key_identifier, now.master_key_identifier,
                    sizeof(now.master_key_identifier)) == 0) {
        info.flags &= ~kStagedIdentifier;
    }
    if (pending.adapter_password_state == now.adapter_password_state) {
        info.flags &= ~kStagedAdapterPasswordState;
    }
}

} // namespace

// Applies the staged changes as one request under the write lock. A staged mode goes out alone, as
// a disable or an enable. Otherwise an adapter-password change goes out; failing that, a key or
// identifier change, both authorised by existing_master_key. Example: for a record opened in local
// mode with only a new key staged (flags 0x2), ChangeMasterKey is sent.
VK_BYTE VK_UpdateControllerSEDEncryptionInfo(void* sed_encryption_update_info,
                                             const char* existing_master_key,
                                             size_t existing_master_key_size) {
    SED_ENCRYPTION_UPDATE_INFO* info = Record(sed_encryption_update_info);
    if (info == nullptr) {
        return kUpdateControllerSEDEncryptionInfoInvalidArgument;
    }
    PCDA cda = info->cda;
    CDAWriteLock guard(cda);
    // The log shows only whether the key and password are empty, never their text; identifiers are
    // logged as text.
    TELM_FUNC_LOG(
        2,
        "SED config for update: Flags=0x%08X, NewMasterKey=%s, NewAdapterPassword=%s\n"
        "   Current SED config: Mode=%u, MasterKeyId=%s\n"
        "   Pending SED config: Mode=%u, MasterKeyId=%s\n",
        static_cast<unsigned>(info->flags), info->new_master_key[0] ? "Not Empty" : "Empty",
        info->new_adapter_password[0] ? "Not Empty" : "Empty",
        static_cast<unsigned>(info->current_sed_config.mode), info->current_sed_config.master_key_identifier,
        static_cast<unsigned>(info->pending_sed_config.mode), info->pending_sed_config.master_key_identifier);
    if ((info->flags & kStagedAny) == 0) {
        return kUpdateControllerSEDEncryptionInfoNoChanges;
    }
    const VK_QWORD status = telmar::CautiousSEDEncryptionStatus(cda);
    // A fresh SED word is read. The apply is refused while an operation runs, while the controller
    // waits on the master key, or when another caller has changed the mode, password state or
    // identifier since the record read them; staged changes are kept for a later try.
    if ((status & (kSEDWordInProgress | kSEDWordWaitingOnMasterKey)) || !SettingsAsOpened(*info, status)) {
        return kUpdateControllerSEDEncryptionInfoNotAllowed;
    }
    // ModeNoneRefusal is asked again on the fresh word, since the record's copy may be old.
    if ((info->flags & kStagedMode) && info->pending_sed_config.mode == kControllerSEDEncryptionModeNone &&
        ModeNoneRefusal(cda, status) != 0) {
        return kUpdateControllerSEDEncryptionInfoNotAllowed;
    }
    VK_BYTE result = kUpdateControllerSEDEncryptionInfoNoChanges;
    VK_DWORD sent = 0;
    if (info->flags & kStagedMode) {
        if (info->pending_sed_config.mode == kControllerSEDEncryptionModeNone) {
            result = _VK_BMICHelperNoneBufferEx(_VK_CDA(cda)->controller_handle, BMIC_MANAGED_SED,
                                                kManagedSEDDisable, 0, 0, kDefaultTimeout)
                         ? kUpdateControllerSEDEncryptionInfoSuccess
                         : kUpdateControllerSEDEncryptionInfoFailed;
        } else {
            result = EnableLocalKeyManager(*info, &sent);
        }
    } else if (info->flags & (kStagedAdapterPassword | kStagedAdapterPasswordState)) {
        result = ChangeAdapterPassword(*info, existing_master_key, existing_master_key_size, &sent);
    } else {
        result = ChangeMasterKey(*info, existing_master_key, existing_master_key_size, &sent);
    }
    if (result == kUpdateControllerSEDEncryptionInfoSuccess) {
        // A failed update keeps them staged, so the caller may apply the same record again.
        ForgetSentCredentials(*info, sent);
        VK_ReInitializeCDA(cda);
        // What it applied is the controller's now: a later apply of the same record asks against it,
        // and a setting the controller holds as staged is no longer a change.
        ReadCurrentSettings(*info, telmar::CautiousSEDEncryptionStatus(cda));
        SettleApplied(*info);
    }
    return result;
}

// Sends the disable request directly, with no record and none of the record's checks; the helper's
// answer is returned.
VK_BOOL _VK_DisableControllerSEDEncryption(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    return _VK_BMICHelperNoneBufferEx(_VK_CDA(cda)->controller_handle, BMIC_MANAGED_SED, kManagedSEDDisable,
                                      0, 0, kDefaultTimeout);
}

// Checks in order: SED supported and enabled, adapter password on, attempts remaining, controller
// actually waiting on the password, and last the password's form. Example: when the upper 32 bits
// of the adapter-password status are zero, the answer is NoUnlockAttemptsRemaining even for a
// well-formed password.
VK_BYTE VK_CanUnlockControllerWithSEDEncryption(PCDA cda, const char* adapter_password,
                                                size_t adapter_password_size) {
    if (cda == nullptr) {
        return kCanUnlockControllerWithSEDEncryptionSEDEncryptionNotSupported;
    }
    CDALock guard(cda);
    if (!SEDSupported(cda)) {
        return kCanUnlockControllerWithSEDEncryptionSEDEncryptionNotSupported;
    }
    // Unread, the wait on the adapter password reads as "not locked": no unlock is tried on a guess.
    const VK_QWORD status = VK_GetControllerSEDEncryptionStatus(cda);
    if (!(status & kSEDWordEnabled)) {
        return kCanUnlockControllerWithSEDEncryptionSEDEncryptionNotEnabled;
    }
    if (!(status & kSEDWordAdapterPassword)) {
        return kCanUnlockControllerWithSEDEncryptionSEDEncryptionAdapterPasswordNotEnabled;
    }
    if ((VK_GetSEDEncryptionAdapterPasswordStatus(cda) >> 32) == 0) {
        return kCanUnlockControllerWithSEDEncryptionSEDEncryptionNoUnlockAttemptsRemaining;
    }
    if (!(status & kSEDWordWaitingOnAdapterPassword)) {
        return kCanUnlockControllerWithSEDEncryptionNotLocked;
    }
    if (VK_CheckSEDEncryptionAdapterPassword(cda, adapter_password, adapter_password_size) !=
        kCheckSEDEncryptionAdapterPasswordOk) {
        return kCanUnlockControllerWithSEDEncryptionSEDEncryptionInvalidAdapterPassword;
    }
    return kCanUnlockControllerWithSEDEncryptionAllowed;
}

VK_BYTE VK_DoUnlockControllerWithSEDEncryption(PCDA cda, const char* adapter_password,
                                               size_t adapter_password_size) {
    if (cda == nullptr) {
        return kDoUnlockControllerWithSEDEncryptionFailed;
    }
    // The write lock spans both the check and the send. The request holding the password lives in
    // its own block, which ends before the CDA is reinitialized. A failed send leaves the CDA as
    // it was.
    CDAWriteLock guard(cda);
    if (VK_CanUnlockControllerWithSEDEncryption(cda, adapter_password, adapter_password_size) !=
        kCanUnlockControllerWithSEDEncryptionAllowed) {
        return kDoUnlockControllerWithSEDEncryptionFailed;
    }
    bool unlocked = false;
    {
        telmar::WipedRequest<MANAGED_SED_UNLOCK_ADAPTER_PASSWORD> request;
        telmar::CopyCredential(request.r.sAdapterPassword, adapter_password, adapter_password_size);
        unlocked = SendSED(cda, kManagedSEDUnlock, request.r);
    }
    if (!unlocked) {
        return kDoUnlockControllerWithSEDEncryptionFailed;
    }
    VK_ReInitializeCDA(cda);
    return kDoUnlockControllerWithSEDEncryptionOK;
}

// ---- Drive ownership, import and revert --------------------------------------------------------

namespace {

// The two waiting bits together, the locked security status moved into place in a drive word, and
// the three SMR recording kinds.
constexpr VK_QWORD kSEDWordWaiting = kSEDWordWaitingOnAdapterPassword | kSEDWordWaitingOnMasterKey;
constexpr VK_QWORD kPDLocked = static_cast<VK_QWORD>(kPhysicalDriveEncryptionSEDSecurityStatusLocked)
                               << kPhysicalDriveEncryptionSEDSecurityStatusShift;
constexpr VK_DWORD kPDSMR =
    kPhysicalDriveRecordingSMRHA | kPhysicalDriveRecordingSMRHM | kPhysicalDriveRecordingSMRDM;

// Reads the mode from the low four bits, as ReadCurrentSettings stores it.
bool ModeNone(VK_QWORD sed_status) {
    return (sed_status & 0xF) == kControllerSEDEncryptionModeNone;
}

// Usages that import, revert and PSID revert accept. Take ownership accepts only the first two.
bool UsageFree(VK_BYTE usage) {
    return usage == kPhysicalDriveUsageUnassigned || usage == kPhysicalDriveUsageHBA ||
           usage == kPhysicalDriveUsageUnconfigurable;
}

// True when no drive is marked.
bool MapEmpty(const VK_BYTE (&map)[telmar::kSEDDriveMapBytes]) {
    for (VK_BYTE b : map) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

bool Marked(const VK_BYTE (&map)[telmar::kSEDDriveMapBytes], VK_WORD pd_number) {
    return telmar::MapBit(map, sizeof(map), pd_number);
}

// Answers what PutMapBit answers; callers count or report success only on true.
bool Mark(VK_BYTE (&map)[telmar::kSEDDriveMapBytes], VK_WORD pd_number) {
    return telmar::PutMapBit(pavlin::ByteSpan(map, sizeof(map)), pd_number);
}

// A drive number the controller can have and a drive that is there.
bool ValidDrive(PCDA cda, VK_WORD pd_number) {
    return pd_number < kMaxPhysicalDrivesSupported && pd_number != kInvalidPDNumber &&
           pd_number < VK_ControllerSupportsMaxPhysicalDriveCount(cda) &&
           VK_IsPhysicalDrivePresent(cda, pd_number);
}

// For a drive that fails ValidDrive only valid is set. Every verdict tests valid first, so the
// other facts are never read.
telmar::SEDDriveFacts DriveFacts(PCDA cda, VK_WORD pd_number,
                                 const VK_BYTE (&map)[telmar::kSEDDriveMapBytes]) {
    telmar::SEDDriveFacts d;
    d.valid = ValidDrive(cda, pd_number);
    if (!d.valid) {
        return d;
    }
    d.status = VK_GetPhysicalDriveStatusInfo(cda, pd_number);
    d.usage = VK_GetPhysicalDriveUsageInfo(cda, pd_number);
    d.basic = VK_GetPhysicalDriveBasicInfo(cda, pd_number);
    d.encryption = VK_GetPhysicalDriveEncryptionInfo(cda, pd_number);
    d.marked = Marked(map, pd_number);
    return d;
}

// A master key the controller's current mode accepts; a foreign key or its reset key is checked
// against the rule of the mode the import runs under.
bool KeyAcceptable(PCDA cda, VK_QWORD sed_status, const char* key, size_t size) {
    return key != nullptr && size != 0 &&
           VK_CheckSEDEncryptionMasterKey(cda, static_cast<VK_BYTE>(sed_status & 0xF), key, size) ==
               kCheckSEDEncryptionMasterKeyOk;
}

// Each import call answers a refused foreign key, or reset key, with a code of its own.
struct ImportKeyRefusals {
    VK_BYTE key;
    VK_BYTE reset_key;
};

// The caller's code for the foreign key the controller's mode refuses, none when both pass. None
// given, none is checked; a reset key given alone makes the missing key a refused one.
std::optional<VK_BYTE> RefusedImportKey(PCDA cda, VK_QWORD sed_status, const char* key, size_t key_size,
                                        const char* reset_key, size_t reset_key_size,
                                        const ImportKeyRefusals& refusals) {
    const bool reset_given = reset_key != nullptr || reset_key_size != 0;
    // Example: with no key and a reset key given, reset_given puts the key under check.
    // KeyAcceptable fails on the null key, so the key's refusal answers, not the reset key's.
    if ((reset_given || key != nullptr || key_size != 0) && !KeyAcceptable(cda, sed_status, key, key_size)) {
        return refusals.key;
    }
    if (reset_given && !KeyAcceptable(cda, sed_status, reset_key, reset_key_size)) {
        return refusals.reset_key;
    }
    return std::nullopt;
}

// Sends one foreign-import request for the drives of `drives`, unlocked with the key and, where one
// is given, the reset key. The request, keys and all, is wiped before the controller is read again,
// which it is whether or not it took the request.
bool SendForeignImport(PCDA cda, const VK_BYTE (&drives)[telmar::kSEDDriveMapBytes], const char* key,
                       size_t key_size, const char* reset_key, size_t reset_key_size) {
    bool sent = false;
    {
        telmar::WipedRequest<MANAGED_SED_IMPORT_FOREIGN_DRIVE> request;
        memcpy(request.r.bForeignDriveBitmap, drives, sizeof(request.r.bForeignDriveBitmap));
        telmar::CopyCredential(request.r.sForeignDriveMasterKey, key, key_size);
        // The reset key is copied only when both its pointer and its size are given.
        if (reset_key != nullptr && reset_key_size != 0) {
            telmar::CopyCredential(request.r.sResetForeignDriveMasterKey, reset_key, reset_key_size);
        }
        sent = SendSED(cda, kManagedSEDImportForeign, request.r);
    }
    VK_ReInitializeCDA(cda);
    return sent;
}

// The one question every import asks of a drive before it names it: may it be imported?
bool MayBeImported(PCDA cda, VK_QWORD sed_status, VK_WORD pd_number) {
    static constexpr VK_BYTE kNoneMarked[telmar::kSEDDriveMapBytes] = {};
    return telmar::ForeignDriveVerdict(sed_status, DriveFacts(cda, pd_number, kNoneMarked)) ==
           kCanPhysicalDriveSEDEncryptionImportAllowed;
}

// Marks in `drives` every owned foreign SED of the controller that may be imported; how many.
size_t ForeignDrivesToImport(PCDA cda, VK_QWORD sed_status, VK_BYTE (&drives)[telmar::kSEDDriveMapBytes]) {
    size_t count = 0;
    VK_WORD pd = kInvalidPDNumber;
    FOREACH_FOREIGN_SED(cda, pd) {
        // A drive counts only when it was newly marked.
        if (MayBeImported(cda, sed_status, pd) && Mark(drives, pd)) {
            ++count;
        }
    }
    return count;
}

} // namespace

namespace telmar {

// The first failing test answers. The usage must be unassigned or HBA. The drive must be an SED in
// OFS with no qualification or SED operation running, not marked already, and neither SMR nor
// multi-actuator; the controller mode must not be none.
VK_BYTE TakeOwnershipVerdict(VK_QWORD sed_status, const SEDDriveFacts& d) {
    if (!d.valid) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipInvalidPDNumber;
    }
    if (d.status & kPhysicalDriveStatusFailed) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipFailedPD;
    }
    if (d.usage != kPhysicalDriveUsageUnassigned && d.usage != kPhysicalDriveUsageHBA) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipInvalidUsage;
    }
    if (!(d.encryption & kPhysicalDriveEncryptionSEDDrive)) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipPDNotSED;
    }
    if (ModeNone(sed_status)) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipSEDEncryptionModeSetToNone;
    }
    if (d.encryption & (kPhysicalDriveEncryptionSEDQualificationInProgress |
                        kPhysicalDriveEncryptionSEDIsSEDOPSInProgress)) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipSEDEncryptionOperationInProgress;
    }
    if (!(d.encryption & kPhysicalDriveEncryptionSEDIsInOFS)) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipSEDNotInOFS;
    }
    if (d.marked) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipPDNumberAlreadySet;
    }
    if (d.basic & kPDSMR) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipPDNotSupported;
    }
    if (d.basic & kPhysicalDriveIsMultiActuator) {
        return kCanPhysicalDriveSEDEncryptionTakeOwnershipPDIsMultiActuator;
    }
    return kCanPhysicalDriveSEDEncryptionTakeOwnershipAllowed;
}

// A valid drive passes when it is an owned foreign SED and the mode is not none. Usage and marks
// are not looked at here.
VK_BYTE ForeignDriveVerdict(VK_QWORD sed_status, const SEDDriveFacts& d) {
    if (!d.valid) {
        return kCanPhysicalDriveSEDEncryptionImportInvalidPDNumber;
    }
    if (ModeNone(sed_status)) {
        return kCanPhysicalDriveSEDEncryptionImportModeNone;
    }
    if (!(d.encryption & kPhysicalDriveEncryptionSEDDrive)) {
        return kCanPhysicalDriveSEDEncryptionImportNotSED;
    }
    if (!IsOwnedForeignSED(d.encryption)) {
        return kCanPhysicalDriveSEDEncryptionImportNotForeignOwnedSED;
    }
    return kCanPhysicalDriveSEDEncryptionImportAllowed;
}

// Adds two tests to the foreign one: the drive is not marked already, and its usage is free.
VK_BYTE ImportDriveVerdict(VK_QWORD sed_status, const SEDDriveFacts& d) {
    if (const VK_BYTE foreign = ForeignDriveVerdict(sed_status, d);
        foreign != kCanPhysicalDriveSEDEncryptionImportAllowed) {
        return foreign;
    }
    if (d.marked) {
        return kCanPhysicalDriveSEDEncryptionImportPDAlreadySet;
    }
    if (!UsageFree(d.usage)) {
        return kCanPhysicalDriveSEDEncryptionImportDriveIsConfigured;
    }
    return kCanPhysicalDriveSEDEncryptionImportAllowed;
}

// There is no mode test. A revert needs an SED that is not in OFS, not foreign, owned, unmarked
// and of free usage.
VK_BYTE RevertDriveVerdict(const SEDDriveFacts& d) {
    if (!d.valid) {
        return kCanPhysicalDriveSEDEncryptionRevertInvalidPhysicalDrive;
    }
    if (d.status & kPhysicalDriveStatusFailed) {
        return kCanPhysicalDriveSEDEncryptionRevertFailedPhysicalDrive;
    }
    if (!(d.encryption & kPhysicalDriveEncryptionSEDDrive)) {
        return kCanPhysicalDriveSEDEncryptionRevertDriveIsNotASED;
    }
    if (d.encryption & kPhysicalDriveEncryptionSEDIsInOFS) {
        return kCanPhysicalDriveSEDEncryptionRevertSEDAlreadyInOFSState;
    }
    if (d.encryption & kPhysicalDriveEncryptionSEDIsForeign) {
        return kCanPhysicalDriveSEDEncryptionRevertPDIsForeign;
    }
    if (!(d.encryption & kPDOwned)) {
        return kCanPhysicalDriveSEDEncryptionRevertPDNotOwned;
    }
    if (d.marked) {
        return kCanPhysicalDriveSEDEncryptionRevertPDAlreadyPending;
    }
    if (!UsageFree(d.usage)) {
        return kCanPhysicalDriveSEDEncryptionRevertPDIsConfiguredDrive;
    }
    return kCanPhysicalDriveSEDEncryptionRevertAllowed;
}

// Unlike the other verdicts, the drive need not be owned. The controller must not be busy or
// waiting, and psid_acceptable comes from the caller's PSID check. The PSID is tested after usage,
// so a configured drive answers DriveIsConfigured whatever PSID was given.
VK_BYTE PSIDRevertVerdict(VK_QWORD sed_status, const SEDDriveFacts& d, bool psid_acceptable) {
    if (!d.valid) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDInvalidPhysicalDrive;
    }
    if (d.status & kPhysicalDriveStatusFailed) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDFailedPhysicalDrive;
    }
    if (!(d.encryption & kPhysicalDriveEncryptionSEDDrive)) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDDriveIsNotASED;
    }
    if (sed_status & (kSEDWordInProgress | kSEDWordWaiting)) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDNotAllowed;
    }
    if (!UsageFree(d.usage)) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDDriveIsConfigured;
    }
    if (!psid_acceptable) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDContainsInvalidPSID;
    }
    if (d.basic & kPDSMR) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDPhysicalDriveNotSupported;
    }
    if (d.basic & kPhysicalDriveIsMultiActuator) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDPhysicalDriveMultiActuatorDrive;
    }
    return kCanRevertPhysicalDriveSEDEncryptionPSIDAllowed;
}

// True for an SED that is in OFS or owned, unless it is an owned foreign SED or locked. Used as
// the per-drive test over an array's data drives and spares.
bool HasValidSEDState(VK_QWORD drive_encryption) {
    return (drive_encryption & (kPhysicalDriveEncryptionSEDIsInOFS | kPDOwned)) != 0 &&
           !IsOwnedForeignSED(drive_encryption) && !(drive_encryption & kPDLocked);
}

} // namespace telmar

// The take-ownership, import and revert records are opened, asked about a drive, marked and
// destroyed alike. Each kind below names its record and the map in it, what in the controller's
// state refuses a new record, its verdict on one drive and its answers.

namespace {

// The templates below are instantiated on bundles like this one: codes, map accessors, refusal and
// verdict. Take ownership asks about a busy or waiting controller before mode none, while import
// and revert ask about the mode first. Verdict reads a fresh SED word on every call.
struct TakeOwnershipSelection {
    using Info = PD_SED_ENCRYPTION_TAKE_OWNERSHIP_INFO;
    static constexpr VK_BYTE kOpenSuccess = kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateSuccess;
    static constexpr VK_BYTE kOpenInvalidArgument =
        kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateInvalidArgument;
    static constexpr VK_BYTE kOpenNotSupported =
        kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateNotSupported;
    static constexpr VK_BYTE kOpenOutOfMemory =
        kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateOutOfMemory;
    static constexpr VK_BYTE kCanInvalidArgument =
        kCanPhysicalDriveSEDEncryptionTakeOwnershipInvalidArguments;
    static constexpr VK_BYTE kCanAllowed = kCanPhysicalDriveSEDEncryptionTakeOwnershipAllowed;
    static constexpr VK_BYTE kDoSuccess = kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess;
    static constexpr VK_BYTE kDoFailure = kDoPhysicalDriveSEDEncryptionTakeOwnershipFailure;
    static constexpr VK_BYTE kUpdateSuccess = kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess;
    static constexpr VK_BYTE kUpdateInvalidArgument =
        kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoInvalidArgument;
    static constexpr VK_BYTE kUpdateNoChanges = kUpdatePhysicalDriveSEDEncryptionTakeOwnershipNoChanges;
    static constexpr VK_BYTE kUpdateFailure = kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoFailure;
    static constexpr VK_DWORD kFunction = kManagedSEDTakeOwnership;

    // Request is the whole bitmap structure that is sent; Map is the byte map inside it.
    static auto& Request(Info& info) { return info.pd_list_bitmap; }
    static auto& Map(Info& info) { return info.pd_list_bitmap.bDriveMap; }
    static VK_BYTE Refusal(PCDA, VK_QWORD sed_status) {
        if (sed_status & (kSEDWordInProgress | kSEDWordWaiting)) {
            return kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateNotAllowed;
        }
        if (ModeNone(sed_status)) {
            return kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateModeNone;
        }
        return kOpenSuccess;
    }
    static VK_BYTE Verdict(Info& info, VK_WORD pd_number) {
        return telmar::TakeOwnershipVerdict(telmar::CautiousSEDEncryptionStatus(info.cda),
                                            DriveFacts(info.cda, pd_number, Map(info)));
    }
};

// Its apply takes the foreign keys as well, so VK_UpdatePhysicalDriveSEDEncryptionImportInfo sends it itself.
struct ImportSelection {
    using Info = PD_SED_ENCRYPTION_IMPORT_INFO;
    static constexpr VK_BYTE kOpenSuccess = kGetPhysicalDriveSEDEncryptionImportForUpdateSuccess;
    static constexpr VK_BYTE kOpenInvalidArgument =
        kGetPhysicalDriveSEDEncryptionImportForUpdateInvalidArgument;
    static constexpr VK_BYTE kOpenNotSupported = kGetPhysicalDriveSEDEncryptionImportForUpdateNotSupported;
    static constexpr VK_BYTE kOpenOutOfMemory = kGetPhysicalDriveSEDEncryptionImportForUpdateOutOfMemory;
    static constexpr VK_BYTE kCanInvalidArgument = kCanPhysicalDriveSEDEncryptionImportInvalidInput;
    static constexpr VK_BYTE kCanAllowed = kCanPhysicalDriveSEDEncryptionImportAllowed;
    static constexpr VK_BYTE kDoSuccess = kDoPhysicalDriveSEDEncryptionImportSuccess;
    static constexpr VK_BYTE kDoFailure = kDoPhysicalDriveSEDEncryptionImportFailure;

    static auto& Map(Info& info) { return info.import_foreign_drive.bForeignDriveBitmap; }
    // Also refuses when the controller has no foreign SED at all.
    static VK_BYTE Refusal(PCDA cda, VK_QWORD sed_status) {
        if (ModeNone(sed_status)) {
            return kGetPhysicalDriveSEDEncryptionImportForUpdateModeNone;
        }
        if (sed_status & (kSEDWordInProgress | kSEDWordWaiting)) {
            return kGetPhysicalDriveSEDEncryptionImportForUpdateNotAllowed;
        }
        if (VK_EnumerateControllerForeignSED(cda, kInvalidPDNumber) == kInvalidPDNumber) {
            return kGetPhysicalDriveSEDEncryptionImportForUpdateNoForeignSED;
        }
        return kOpenSuccess;
    }
    static VK_BYTE Verdict(Info& info, VK_WORD pd_number) {
        return telmar::ImportDriveVerdict(telmar::CautiousSEDEncryptionStatus(info.cda),
                                          DriveFacts(info.cda, pd_number, Map(info)));
    }
};

struct RevertSelection {
    using Info = PD_SED_ENCRYPTION_REVERT_INFO;
    static constexpr VK_BYTE kOpenSuccess = kGetPhysicalDriveSEDEncryptionRevertForUpdateSuccess;
    static constexpr VK_BYTE kOpenInvalidArgument =
        kGetPhysicalDriveSEDEncryptionRevertForUpdateInvalidArgument;
    static constexpr VK_BYTE kOpenNotSupported = kGetPhysicalDriveSEDEncryptionRevertForUpdateNotSupported;
    static constexpr VK_BYTE kOpenOutOfMemory = kGetPhysicalDriveSEDEncryptionRevertForUpdateOutOfMemory;
    static constexpr VK_BYTE kCanInvalidArgument = kCanPhysicalDriveSEDEncryptionRevertInvalidArgument;
    static constexpr VK_BYTE kCanAllowed = kCanPhysicalDriveSEDEncryptionRevertAllowed;
    static constexpr VK_BYTE kDoSuccess = kDoPhysicalDriveSEDEncryptionRevertSuccess;
    static constexpr VK_BYTE kDoFailure = kDoPhysicalDriveSEDEncryptionRevertFailure;
    static constexpr VK_BYTE kUpdateSuccess = kUpdatePhysicalDriveSEDEncryptionRevertInfoSuccess;
    static constexpr VK_BYTE kUpdateInvalidArgument =
        kUpdatePhysicalDriveSEDEncryptionRevertInfoInvalidArgument;
    static constexpr VK_BYTE kUpdateNoChanges = kUpdatePhysicalDriveSEDEncryptionRevertInfoNoChanges;
    static constexpr VK_BYTE kUpdateFailure = kUpdatePhysicalDriveSEDEncryptionRevertInfoFailed;
    static constexpr VK_DWORD kFunction = kManagedSEDRevert;

    static auto& Request(Info& info) { return info.drive_map; }
    static auto& Map(Info& info) { return info.drive_map.bDriveMap; }
    static VK_BYTE Refusal(PCDA, VK_QWORD sed_status) {
        if (ModeNone(sed_status)) {
            return kGetPhysicalDriveSEDEncryptionRevertForUpdateModeNone;
        }
        if (sed_status & (kSEDWordInProgress | kSEDWordWaiting)) {
            return kGetPhysicalDriveSEDEncryptionRevertForUpdateNotAllowed;
        }
        return kOpenSuccess;
    }
    static VK_BYTE Verdict(Info& info, VK_WORD pd_number) {
        return telmar::RevertDriveVerdict(DriveFacts(info.cda, pd_number, Map(info)));
    }
};

// The out pointer is nulled first, so every refusal leaves it null. The record is a zeroed
// VK_malloc block holding only the CDA pointer and an empty map.
template <class Kind> VK_BYTE OpenSelection(PCDA cda, void** record) {
    if (record == nullptr) {
        return Kind::kOpenInvalidArgument;
    }
    *record = nullptr;
    if (cda == nullptr) {
        return Kind::kOpenInvalidArgument;
    }
    CDALock guard(cda);
    if (!SEDSupported(cda)) {
        return Kind::kOpenNotSupported;
    }
    const VK_BYTE refused = Kind::Refusal(cda, telmar::CautiousSEDEncryptionStatus(cda));
    if (refused != Kind::kOpenSuccess) {
        return refused;
    }
    using Info = typename Kind::Info;
    auto* info = static_cast<Info*>(VK_malloc(sizeof(Info)));
    if (info == nullptr) {
        return Kind::kOpenOutOfMemory;
    }
    memset(info, 0, sizeof(Info));
    info->cda = cda;
    *record = info;
    return Kind::kOpenSuccess;
}

template <class Kind> VK_BYTE CanMark(void* record, VK_WORD pd_number) {
    auto* info = static_cast<typename Kind::Info*>(record);
    if (info == nullptr) {
        return Kind::kCanInvalidArgument;
    }
    // Only the verdict runs under the read lock; the map is not changed.
    CDALock guard(info->cda);
    return Kind::Verdict(*info, pd_number);
}

// Marks only a drive the verdict allows. Each kind's verdict refuses a marked drive, so marking
// the same drive twice answers kDoFailure.
template <class Kind> VK_BYTE DoMark(void* record, VK_WORD pd_number) {
    if (CanMark<Kind>(record, pd_number) != Kind::kCanAllowed) {
        return Kind::kDoFailure;
    }
    auto* info = static_cast<typename Kind::Info*>(record);
    return Mark(Kind::Map(*info), pd_number) ? Kind::kDoSuccess : Kind::kDoFailure;
}

// Whether the record may still go out as marked, asked on the picture its write entry read again:
// the controller's state refuses no such record, and each marked drive passes its check as the one
// drive the record would mark. A drive another caller has since configured, or taken, refuses it all.
template <class Kind> bool MarksStillAllowed(typename Kind::Info& info) {
    if (Kind::Refusal(info.cda, telmar::CautiousSEDEncryptionStatus(info.cda)) != Kind::kOpenSuccess) {
        return false;
    }
    // The copy has its map cleared; otherwise every marked drive would fail its own already-marked
    // test. The copy is wiped afterwards.
    typename Kind::Info unmarked = info;
    memset(Kind::Map(unmarked), 0, sizeof(Kind::Map(unmarked)));
    bool allowed = true;
    // Walks every bit of the map and stops at the first refused drive.
    for (size_t p = 0; allowed && p < 8 * telmar::kSEDDriveMapBytes; ++p) {
        const VK_WORD pd_number = static_cast<VK_WORD>(p);
        if (Marked(Kind::Map(info), pd_number)) {
            allowed = Kind::Verdict(unmarked, pd_number) == Kind::kCanAllowed;
        }
    }
    explicit_bzero(&unmarked, sizeof(unmarked));
    return allowed;
}

// The request is the record's own map; the controller is read again whether or not it took it.
template <class Kind> VK_BYTE SendMarked(void* record) {
    auto* info = static_cast<typename Kind::Info*>(record);
    if (info == nullptr) {
        return Kind::kUpdateInvalidArgument;
    }
    CDAWriteLock guard(info->cda);
    // An empty map sends nothing and answers NoChanges.
    if (MapEmpty(Kind::Map(*info))) {
        return Kind::kUpdateNoChanges;
    }
    if (!MarksStillAllowed<Kind>(*info)) {
        return Kind::kUpdateFailure;
    }
    const bool sent = SendSED(info->cda, Kind::kFunction, Kind::Request(*info));
    VK_ReInitializeCDA(info->cda);
    return sent ? Kind::kUpdateSuccess : Kind::kUpdateFailure;
}

// Wipes the record whole, then frees it; null is ignored.
template <class Kind> void DestroySelection(void* record) {
    if (record != nullptr) {
        explicit_bzero(record, sizeof(typename Kind::Info));
        VK_free(record);
    }
}

} // namespace

// Take ownership.

VK_BYTE VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(PCDA cda, void** pd_sed_take_ownership_info) {
    return OpenSelection<TakeOwnershipSelection>(cda, pd_sed_take_ownership_info);
}

VK_BYTE VK_CanPhysicalDriveSEDEncryptionTakeOwnership(void* pd_sed_take_ownership_info, VK_WORD pd_number) {
    return CanMark<TakeOwnershipSelection>(pd_sed_take_ownership_info, pd_number);
}

VK_BYTE VK_DoPhysicalDriveSEDEncryptionTakeOwnership(void* pd_sed_take_ownership_info, VK_WORD pd_number) {
    return DoMark<TakeOwnershipSelection>(pd_sed_take_ownership_info, pd_number);
}

VK_BYTE VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(void* pd_sed_take_ownership_info) {
    return SendMarked<TakeOwnershipSelection>(pd_sed_take_ownership_info);
}

void VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(void* pd_sed_take_ownership_info) {
    DestroySelection<TakeOwnershipSelection>(pd_sed_take_ownership_info);
}

// Import selected foreign drives.

VK_BYTE VK_GetPhysicalDriveSEDEncryptionImportForUpdate(PCDA cda, void** pd_sed_import_info) {
    return OpenSelection<ImportSelection>(cda, pd_sed_import_info);
}

VK_BYTE VK_CanPhysicalDriveSEDEncryptionImport(void* pd_sed_import_info, VK_WORD pd_number) {
    return CanMark<ImportSelection>(pd_sed_import_info, pd_number);
}

VK_BYTE VK_DoPhysicalDriveSEDEncryptionImport(void* pd_sed_import_info, VK_WORD pd_number) {
    return DoMark<ImportSelection>(pd_sed_import_info, pd_number);
}

// The foreign key is required, and the reset key's pointer and size must both be given or both be
// absent. Under the write lock the marks are checked again and both keys are checked against the
// current mode before the map goes out. The CDA is read again whether or not the controller took
// the request.
VK_BYTE VK_UpdatePhysicalDriveSEDEncryptionImportInfo(void* pd_sed_import_info, const char* foreign_key,
                                                      size_t foreign_key_size, const char* foreign_reset_key,
                                                      size_t foreign_reset_key_size) {
    auto* info = static_cast<PD_SED_ENCRYPTION_IMPORT_INFO*>(pd_sed_import_info);
    if (info == nullptr) {
        return kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidArgument;
    }
    if (foreign_key == nullptr || foreign_key_size == 0) {
        return kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignKey;
    }
    // Example: a reset-key pointer with size zero is refused here.
    if ((foreign_reset_key != nullptr) != (foreign_reset_key_size != 0)) {
        return kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignResetKey;
    }
    PCDA cda = info->cda;
    CDAWriteLock guard(cda);
    auto& map = ImportSelection::Map(*info);
    if (MapEmpty(map)) {
        return kUpdatePhysicalDriveSEDEncryptionImportInfoNoChanges;
    }
    if (!MarksStillAllowed<ImportSelection>(*info)) {
        return kUpdatePhysicalDriveSEDEncryptionImportInfoFailure;
    }
    if (const auto refused = RefusedImportKey(
            cda, telmar::CautiousSEDEncryptionStatus(cda), foreign_key, foreign_key_size, foreign_reset_key,
            foreign_reset_key_size,
            {.key = kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignKey,
             .reset_key = kUpdatePhysicalDriveSEDEncryptionImportInfoInvalidForeignResetKey})) {
        return *refused;
    }
    return SendForeignImport(cda, map, foreign_key, foreign_key_size, foreign_reset_key,
                             foreign_reset_key_size)
               ? kUpdatePhysicalDriveSEDEncryptionImportInfoSuccess
               : kUpdatePhysicalDriveSEDEncryptionImportInfoFailure;
}

void VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate(void* pd_sed_import_info) {
    DestroySelection<ImportSelection>(pd_sed_import_info);
}

// Revert owned drives to their factory state.

VK_BYTE VK_GetPhysicalDriveSEDEncryptionRevertForUpdate(PCDA cda, void** pd_sed_revert_info) {
    return OpenSelection<RevertSelection>(cda, pd_sed_revert_info);
}

VK_BYTE VK_CanPhysicalDriveSEDEncryptionRevert(void* pd_sed_revert_info, VK_WORD pd_number) {
    return CanMark<RevertSelection>(pd_sed_revert_info, pd_number);
}

VK_BYTE VK_DoPhysicalDriveSEDEncryptionRevert(void* pd_sed_revert_info, VK_WORD pd_number) {
    return DoMark<RevertSelection>(pd_sed_revert_info, pd_number);
}

VK_BYTE VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(void* pd_sed_revert_info) {
    return SendMarked<RevertSelection>(pd_sed_revert_info);
}

void VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate(void* pd_sed_revert_info) {
    DestroySelection<RevertSelection>(pd_sed_revert_info);
}

// Import every owned foreign SED.

VK_BYTE VK_CanImportControllerForeignSED(PCDA cda, const char* foreign_key, size_t foreign_key_size,
                                         const char* foreign_reset_key, size_t foreign_reset_key_size) {
    // Order: SED support, mode, waiting on the adapter password, operation in progress, at least
    // one importable owned foreign SED, then the keys. With no key at all, RefusedImportKey checks
    // nothing, so this can answer Allowed where the Do call refuses the missing key.
    if (cda == nullptr) {
        return kCanImportControllerForeignSEDEncryptionNotSupported;
    }
    CDALock guard(cda);
    if (!SEDSupported(cda)) {
        return kCanImportControllerForeignSEDEncryptionNotSupported;
    }
    const VK_QWORD status = telmar::CautiousSEDEncryptionStatus(cda);
    if (ModeNone(status)) {
        return kCanImportControllerForeignSEDEncryptionModeNone;
    }
    if (status & kSEDWordWaitingOnAdapterPassword) {
        return kCanImportControllerForeignSEDWaitingOnSEDAdapterPassword;
    }
    if (status & kSEDWordInProgress) {
        return kCanImportControllerForeignSEDOperationsInProgress;
    }
    VK_BYTE drives[telmar::kSEDDriveMapBytes] = {};
    if (ForeignDrivesToImport(cda, status, drives) == 0) {
        return kCanImportControllerForeignSEDNoForeignOwnedSED;
    }
    return RefusedImportKey(cda, status, foreign_key, foreign_key_size, foreign_reset_key,
                            foreign_reset_key_size,
                            {.key = kCanImportControllerForeignSEDInvalidForeignMasterKey,
                             .reset_key = kCanImportControllerForeignSEDInvalidForeignResetMasterKey})
        .value_or(kCanImportControllerForeignSEDAllowed);
}

VK_BYTE VK_DoImportControllerForeignSED(PCDA cda, const char* foreign_key, size_t foreign_key_size,
                                        const char* foreign_reset_key, size_t foreign_reset_key_size) {
    if (cda == nullptr || foreign_key == nullptr || foreign_key_size == 0) {
        return kDoImportControllerForeignSEDFailure;
    }
    CDAWriteLock guard(cda);
    if (VK_CanImportControllerForeignSED(cda, foreign_key, foreign_key_size, foreign_reset_key,
                                         foreign_reset_key_size) != kCanImportControllerForeignSEDAllowed) {
        return kDoImportControllerForeignSEDFailure;
    }
    // The drive map is rebuilt after the check, under the same write lock and from a fresh SED
    // word.
    VK_BYTE drives[telmar::kSEDDriveMapBytes] = {};
    ForeignDrivesToImport(cda, telmar::CautiousSEDEncryptionStatus(cda), drives);
    return SendForeignImport(cda, drives, foreign_key, foreign_key_size, foreign_reset_key,
                             foreign_reset_key_size)
               ? kDoImportControllerForeignSEDSuccess
               : kDoImportControllerForeignSEDFailure;
}

// PSID revert of one drive.

VK_BYTE VK_CanRevertPhysicalDriveSEDEncryptionPSID(PCDA cda, VK_WORD pd_number, const char* psid,
                                                   size_t psid_size) {
    if (cda == nullptr) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDNotSupported;
    }
    CDALock guard(cda);
    if (!SEDSupported(cda)) {
        return kCanRevertPhysicalDriveSEDEncryptionPSIDNotSupported;
    }
    // With no PSID given, psid_acceptable stays true and the drive alone is judged. A given PSID
    // is checked at its strnlen length, so NULs padding the size are not scanned as characters.
    bool psid_acceptable = true;
    if (psid != nullptr || psid_size != 0) {
        psid_acceptable = psid != nullptr && psid_size != 0 &&
                          VK_CheckSEDEncryptionPhysicalDrivePSID(psid, strnlen(psid, psid_size)) ==
                              kCheckSEDEncryptionPhysicalDrivePSIDOk;
    }
    const VK_BYTE no_map[telmar::kSEDDriveMapBytes] = {};
    return telmar::PSIDRevertVerdict(telmar::CautiousSEDEncryptionStatus(cda),
                                     DriveFacts(cda, pd_number, no_map), psid_acceptable);
}

// The PSID must be given here. dwDriveIndex is written with put_le32 at its offset in the request.
// The request holding the PSID lives in its own block, and the CDA is reinitialized only after a
// successful send.
VK_BYTE VK_DoRevertPhysicalDriveSEDEncryptionPSID(PCDA cda, VK_WORD pd_number, const char* psid,
                                                  size_t psid_size) {
    if (cda == nullptr || psid == nullptr || psid_size == 0) {
        return kDoRevertPhysicalDriveSEDEncryptionPSIDFailure;
    }
    CDAWriteLock guard(cda);
    if (VK_CanRevertPhysicalDriveSEDEncryptionPSID(cda, pd_number, psid, psid_size) !=
        kCanRevertPhysicalDriveSEDEncryptionPSIDAllowed) {
        return kDoRevertPhysicalDriveSEDEncryptionPSIDFailure;
    }
    bool sent = false;
    {
        telmar::WipedRequest<MANAGED_SED_REVERT_PSID> request;
        pavlin::ByteSpan(&request.r, sizeof(request.r))
            .put_le32(offsetof(MANAGED_SED_REVERT_PSID, dwDriveIndex), pd_number);
        telmar::CopyCredential(request.r.sPSID, psid, psid_size);
        sent = SendSED(cda, kManagedSEDRevertPSID, request.r);
    }
    if (!sent) {
        return kDoRevertPhysicalDriveSEDEncryptionPSIDFailure;
    }
    VK_ReInitializeCDA(cda);
    return kDoRevertPhysicalDriveSEDEncryptionPSIDSuccess;
}

// ---- SED encryption on arrays ------------------------------------------------------------------

namespace {

// The same SED type values _VK_GetPhysicalDriveArraySEDType answers, and the failed status bits
// that make an array import pass over a drive.
constexpr VK_BYTE kSEDTypeNone = 1, kSEDTypeOPAL = 2, kSEDTypeEnterprise = 4;
constexpr VK_DWORD kPDStatusAnyFailed = kPhysicalDriveStatusFailed | kPhysicalDriveStatusFailedDueToPSA |
                                        kPhysicalDriveStatusFailedDueToHotRemoval |
                                        kPhysicalDriveStatusFailedDueSEDQualification;

// Reads the common type stored in the staged array; it is not recomputed from the drives. The
// answer is 0 for a number that does not resolve, which makes the non-SED and mixed tests answer
// kFalse.
VK_BYTE CommonSEDType(PCDA cda, VK_WORD editable_array_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    return array != nullptr ? array->common_sed_type : 0;
}

// Walks a staged array's spares looking for pd_number.
bool SpareOf(PCDA cda, VK_WORD editable_array_number, VK_WORD pd_number) {
    VK_WORD spare = kInvalidPDNumber;
    while ((spare = VK_EnumerateEditableArraySpareDrives(cda, editable_array_number, spare)) !=
           kInvalidPDNumber) {
        if (spare == pd_number) {
            return true;
        }
    }
    return false;
}

// True when any staged logical drive of the array has an LU cache number assigned.
bool AnyStagedLUCache(PCDA cda, VK_WORD editable_array_number) {
    VK_WORD ld = kInvalidLDNumber;
    while ((ld = VK_EnumerateEditableArrayLogicalDrives(cda, editable_array_number, ld)) !=
           kInvalidLDNumber) {
        if (VK_GetEditableLogicalDriveLUCacheNumber(cda, ld) != kInvalidLDNumber) {
            return true;
        }
    }
    return false;
}

// The first failing check answers. It refuses a staged controller-based encryption, SED not
// supported or not enabled, waiting on the adapter password, SED already enabled, or a dedicated
// spare shared with another array. A new array, or one whose status is OK or only has an unlocked
// logical drive, goes on unless a logical drive has an LU cache. Then every drive must be an SED,
// of one kind, in a valid SED state.
VK_BYTE CanEnableEditableArraySED(PCDA cda, VK_WORD editable_array_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kCanEnableEditableArraySEDEncryptionNoEditableConfiguration;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return kCanEnableEditableArraySEDEncryptionInvalidEditableArray;
    }
    if (config->flags & kEditableConfigEncryptionEnabled) {
        return kCanEnableEditableArraySEDEncryptionCBEEnabled;
    }
    if (!SEDSupported(cda)) {
        return kCanEnableEditableArraySEDEncryptionNotSupported;
    }
    if (!(config->controller_sed_encryption_status & kSEDWordEnabled)) {
        return kCanEnableEditableArraySEDEncryptionNotEnabled;
    }
    if (config->controller_sed_encryption_status & kSEDWordWaitingOnAdapterPassword) {
        return kCanEnableEditableArraySEDEncryptionWaitingOnAdapterPassword;
    }
    if (array->flags & kEditableArrSEDEncryption) {
        return kCanEnableEditableArraySEDEncryptionAlreadyEnabled;
    }
    if (VK_GetEditableArraySpareType(cda, editable_array_number) == kSpareDriveTypeDedicated &&
        __VK_IsDedicatedSpareSharedWithOtherArray(cda, editable_array_number)) {
        return kCanEnableEditableArraySEDEncryptionHasSharedDedicatedSpare;
    }
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, editable_array_number);
    if ((array->flags & kEditableArrNew) || status == kArrayStatusOK ||
        status == kArrayStatusHasUnlockedLogicalDrive) {
        if (AnyStagedLUCache(cda, editable_array_number)) {
            return kCanEnableEditableArraySEDEncryptionHasDataOrLUCacheAssociation;
        }
    } else {
        return kCanEnableEditableArraySEDEncryptionArrayStatusNotOK;
    }
    if (__VK_EditableArrayHasNonSEDDrives(cda, editable_array_number)) {
        return kCanEnableEditableArraySEDEncryptionContainsNonSEDDrive;
    }
    if (__VK_EditableArrayHasMixedSEDDrives(cda, editable_array_number)) {
        return kCanEnableEditableArraySEDEncryptionMixedSEDDriveTypes;
    }
    if (__VK_EditableArrayHasInvalidSEDStatus(cda, editable_array_number)) {
        return kCanEnableEditableArraySEDEncryptionSEDStatusNotSupported;
    }
    return kCanEnableEditableArraySEDEncryptionAllowed;
}

struct ArrayDrivesToImport {
    bool working = false;    // a drive of the array has none of the failed bits
    bool importable = false; // one of those may be imported
};

// Marks in `drives` the array's data and spare drives an array import names: not failed, and each
// one that may be imported. A drive imported already, or a spare this controller owns, is left out:
// named, it would make the controller refuse the whole request.
ArrayDrivesToImport ArrayDrivesToImportInto(PCDA cda, VK_WORD array_number, VK_QWORD sed_status,
                                            VK_BYTE (&drives)[telmar::kSEDDriveMapBytes]) {
    ArrayDrivesToImport found;
    VK_WORD pd = kInvalidPDNumber;
    while ((pd = VK_EnumerateArrayPhysicalDrives(cda, array_number, pd)) != kInvalidPDNumber) {
        if (VK_GetPhysicalDriveStatusInfo(cda, pd) & kPDStatusAnyFailed) {
            continue;
        }
        found.working = true;
        // A drive counts as importable only when it was newly marked.
        if (MayBeImported(cda, sed_status, pd) && Mark(drives, pd)) {
            found.importable = true;
        }
    }
    return found;
}

// Order: SED support, controller SED enabled, not waiting, configuration read, the first logical
// drive SED-enabled, a foreign SED logical drive on the array, the keys, then the drives. An array
// with no logical drives skips the first-drive test.
VK_BYTE CanImportForeignSEDArray(PCDA cda, VK_WORD array_number, const char* foreign_key,
                                 size_t foreign_key_size, const char* foreign_reset_key,
                                 size_t foreign_reset_key_size) {
    if (!SEDSupported(cda)) {
        return kCanImportForeignSEDArraySEDEncryptionNotSupported;
    }
    const VK_QWORD status = telmar::CautiousSEDEncryptionStatus(cda);
    if (!(status & kSEDWordEnabled)) {
        return kCanImportForeignSEDArrayControllerSEDEncryptionNotEnabled;
    }
    if (status & kSEDWordWaitingOnAdapterPassword) {
        return kCanImportForeignSEDArrayWaitingOnSEDAdapterPassword;
    }
    // Asked first: a model that cannot be built has no logical drive to ask about, and a later question
    // that builds it would let the array through without its first drive's SED state.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kCanImportForeignSEDArrayNoForeignLogicalDrives;
    }
    const VK_WORD first_ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
    if (first_ld != kInvalidLDNumber && !(VK_GetLogicalDriveEncryptionInfo(cda, first_ld) & kLDSEDEnabled)) {
        return kCanImportForeignSEDArraySEDEncryptionNotEnabled;
    }
    if (!(VK_GetArrayStatusInfo(cda, array_number) & kArrayStatusHasSEDForeignLogicalDrive)) {
        return kCanImportForeignSEDArrayNoForeignLogicalDrives;
    }
    if (const auto refused = RefusedImportKey(
            cda, status, foreign_key, foreign_key_size, foreign_reset_key, foreign_reset_key_size,
            {.key = kCanImportForeignSEDArrayInvalidForeignKey,
             .reset_key = kCanImportForeignSEDArrayInvalidForeignResetKey})) {
        return *refused;
    }
    VK_BYTE drives[telmar::kSEDDriveMapBytes] = {};
    const ArrayDrivesToImport found = ArrayDrivesToImportInto(cda, array_number, status, drives);
    // Every drive failed answers FailedPhysicalDrive. Working drives with none importable answer
    // NoImportableDrive.
    if (!found.working) {
        return kCanImportForeignSEDArrayFailedPhysicalDrive;
    }
    return found.importable ? kCanImportForeignSEDArrayAllowed : kCanImportForeignSEDArrayNoImportableDrive;
}

} // namespace

VK_BOOL __VK_EditableArrayHasNonSEDDrives(PCDA cda, VK_WORD editable_array_number) {
    CDALock guard(cda);
    // The None bit is set when any drive counted into the array's common type is not an SED.
    return (CommonSEDType(cda, editable_array_number) & kSEDTypeNone) ? kTrue : kFalse;
}

// Example: a common type of 6 (OPAL and enterprise) answers kTrue. A common type of 3 answers
// kFalse here but kTrue for the non-SED test.
VK_BOOL __VK_EditableArrayHasMixedSEDDrives(PCDA cda, VK_WORD editable_array_number) {
    CDALock guard(cda);
    const VK_BYTE type = CommonSEDType(cda, editable_array_number);
    return ((type & kSEDTypeOPAL) && (type & kSEDTypeEnterprise)) ? kTrue : kFalse;
}

// Walks the data drives, then the spares; the first drive failing HasValidSEDState answers kTrue.
// A null CDA answers kFalse.
VK_BOOL __VK_EditableArrayHasInvalidSEDStatus(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    for (auto walk : {VK_EnumerateEditableArrayDataDrives, VK_EnumerateEditableArraySpareDrives}) {
        VK_WORD pd = kInvalidPDNumber;
        while ((pd = walk(cda, editable_array_number, pd)) != kInvalidPDNumber) {
            if (!telmar::HasValidSEDState(VK_GetPhysicalDriveEncryptionInfo(cda, pd))) {
                return kTrue;
            }
        }
    }
    return kFalse;
}

// For each spare of this array, walks every other staged array with dedicated spares and asks
// whether it lists the same drive. The cost grows with spares times arrays times their spares.
VK_BOOL __VK_IsDedicatedSpareSharedWithOtherArray(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    VK_WORD spare = kInvalidPDNumber;
    while ((spare = VK_EnumerateEditableArraySpareDrives(cda, editable_array_number, spare)) !=
           kInvalidPDNumber) {
        VK_WORD other = kInvalidArrayNumber;
        while ((other = VK_EnumerateEditableArrays(cda, other)) != kInvalidArrayNumber) {
            if (other != editable_array_number &&
                VK_GetEditableArraySpareType(cda, other) == kSpareDriveTypeDedicated &&
                SpareOf(cda, other, spare)) {
                return kTrue;
            }
        }
    }
    return kFalse;
}

VK_BYTE VK_CanEnableEditableArraySEDEncryption(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kCanEnableEditableArraySEDEncryptionNoEditableConfiguration;
    }
    CDALock guard(cda);
    return CanEnableEditableArraySED(cda, editable_array_number);
}

VK_BYTE VK_DoEnableEditableArraySEDEncryption(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kDoEnableEditableArraySEDEncryptionFailure;
    }
    // The lock is held across the check and the change, so the array is non-null when its flag is
    // set. Each resolvable staged logical drive is marked to enable SED, and the array is marked
    // SED-encrypted.
    CDALock guard(cda);
    if (CanEnableEditableArraySED(cda, editable_array_number) !=
        kCanEnableEditableArraySEDEncryptionAllowed) {
        return kDoEnableEditableArraySEDEncryptionFailure;
    }
    VK_WORD ld = kInvalidLDNumber;
    while ((ld = VK_EnumerateEditableArrayLogicalDrives(cda, editable_array_number, ld)) !=
           kInvalidLDNumber) {
        if (const PEDITABLE_LOGICAL_DRIVE staged = _VK_GetEditableLogicalDrive(cda, ld)) {
            staged->flags |= kEditableLDEnableSED;
        }
    }
    _VK_GetEditableArray(cda, editable_array_number)->flags |= kEditableArrSEDEncryption;
    return kDoEnableEditableArraySEDEncryptionSuccess;
}

// Read-locked wrapper; a null CDA answers NotSupported.
VK_BYTE VK_CanImportForeignSEDArray(PCDA cda, VK_WORD array_number, const char* foreign_key,
                                    size_t foreign_key_size, const char* foreign_reset_key,
                                    size_t foreign_reset_key_size) {
    if (cda == nullptr) {
        return kCanImportForeignSEDArraySEDEncryptionNotSupported;
    }
    CDALock guard(cda);
    return CanImportForeignSEDArray(cda, array_number, foreign_key, foreign_key_size, foreign_reset_key,
                                    foreign_reset_key_size);
}

// The lock is held from the check to the write, so the drives named are the ones just checked.
VK_BYTE VK_DoImportForeignSEDArray(PCDA cda, VK_WORD array_number, const char* foreign_key,
                                   size_t foreign_key_size, const char* foreign_reset_key,
                                   size_t foreign_reset_key_size) {
    if (cda == nullptr || foreign_key == nullptr || foreign_key_size == 0) {
        return kDoImportForeignSEDArrayFailure;
    }
    CDAWriteLock guard(cda);
    if (CanImportForeignSEDArray(cda, array_number, foreign_key, foreign_key_size, foreign_reset_key,
                                 foreign_reset_key_size) != kCanImportForeignSEDArrayAllowed) {
        return kDoImportForeignSEDArrayFailure;
    }
    VK_BYTE drives[telmar::kSEDDriveMapBytes] = {};
    // The map is rebuilt from a fresh SED word, so it names the drives the check just counted as
    // importable.
    ArrayDrivesToImportInto(cda, array_number, telmar::CautiousSEDEncryptionStatus(cda), drives);
    return SendForeignImport(cda, drives, foreign_key, foreign_key_size, foreign_reset_key,
                             foreign_reset_key_size)
               ? kDoImportForeignSEDArraySuccess
               : kDoImportForeignSEDArrayFailure;
}
