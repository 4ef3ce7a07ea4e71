// Managed self-encrypting drives: the controller's managed-SED status word, its master key
// identifier, the adapter password status, and the owned foreign SEDs with their key identifiers.
#include <cstddef>
#include <cstring>

#include "pavl_bytes.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_common.h"
#include "telm_encryption_status.h"
#include "telm_encryption_words.h"
#include "telm_features.h"
#include "telm_private.h"

namespace telmar {

VK_QWORD DecodeSEDEncryptionStatus(VK_DWORD mode_status, std::optional<VK_DWORD> sed_status) {
    // Bit 0 of the mode status is the enabled bit; when it is clear the result is ModeNone, and
    // `sed_status` is ignored even if present.
    if (!(mode_status & 0x1)) {
        return kControllerSEDEncryptionModeNone;
    }
    VK_QWORD word = static_cast<VK_QWORD>(kControllerSEDEncryptionStatusEnabled)
                    << kControllerSEDEncryptionStatusShift;
    // Local (bit 1) is tested before remote (bit 2), so local wins when the controller sets both.
    if (mode_status & 0x2) {
        word |= kControllerSEDEncryptionModeLocal;
    } else if (mode_status & 0x4) {
        word |= kControllerSEDEncryptionModeRemote;
    }
    if (mode_status & 0x8) {
        word |= static_cast<VK_QWORD>(kControllerSEDEncryptionAdapterPasswordEnabled)
                << kControllerSEDEncryptionPasswordEnabledShift;
    }
    // `sed_status` is absent when the status dword could not be read; the word then carries only
    // the enabled, mode and password bits.
    if (sed_status) {
        struct Map {
            VK_DWORD from;
            VK_QWORD to;
            int shift;
        };
        // The first three status bits land under the status shift and the other five under the
        // progress shift. Status bits not in this table add nothing.
        static constexpr Map kMap[] = {
            {0x1, kControllerSEDEncryptionStatusWaitingOnAdapterPassword,
             kControllerSEDEncryptionStatusShift},
            {0x8, kControllerSEDEncryptionStatusForeignSEDPresent, kControllerSEDEncryptionStatusShift},
            {0x40, kControllerSEDEncryptionStatusWaitingOnMasterKey, kControllerSEDEncryptionStatusShift},
            {0x2, kControllerSEDEncryptionUnlockImportInProgress, kControllerSEDEncryptionProgressShift},
            {0x4, kControllerSEDEncryptionRekeyInProgress, kControllerSEDEncryptionProgressShift},
            {0x10, kControllerSEDEncryptionSecuringLogicalDriveInProgress,
             kControllerSEDEncryptionProgressShift},
            {0x20, kControllerSEDEncryptionTakingOwnershipInProgress, kControllerSEDEncryptionProgressShift},
            {0x200, kControllerSEDEncryptionRevertSEDDisablementInProgress,
             kControllerSEDEncryptionProgressShift},
        };
        // Entries are ORed independently, so a status with 0x1 and 0x4 set yields both
        // WaitingOnAdapterPassword and RekeyInProgress.
        for (const Map& m : kMap) {
            if (*sed_status & m.from) {
                word |= m.to << m.shift;
            }
        }
    }
    return word;
}

// Reads the countdown and the attempts left at their struct offsets. When the reply is too short
// for either field, the reads come back empty and the result is 0.
VK_QWORD DecodeAdapterPasswordStatus(pavlin::ByteView reply) {
    const auto countdown = reply.le32(offsetof(MANAGED_SED_ADAPTER_PASSWORD_STATUS, dwCountdownTimer));
    const auto attempts = reply.u8(offsetof(MANAGED_SED_ADAPTER_PASSWORD_STATUS, bUnlockAttemptsLeft));
    if (!countdown || !attempts) {
        return 0;
    }
    // Packs both values into one word at their own shifts.
    return static_cast<VK_QWORD>(*countdown) << kSEDEncryptionAdapterPasswordStatusCountDownTimerShift |
           static_cast<VK_QWORD>(*attempts) << kSEDEncryptionAdapterPasswordStatusAttemptsLeftShift;
}

} // namespace telmar

namespace {

// Function code sent with BMIC_MANAGED_SED to read one drive's foreign key identifiers.
constexpr VK_DWORD kManagedSEDFunctionForeignKeyIdentifier = 3;
constexpr size_t kKeyIdentifierLength = 32;

// The reply buffers are sized from these structs, and the reset identifier is read directly after
// the 32-byte key identifier, so these asserts pin that layout.
static_assert(sizeof(MANAGED_SED_ADAPTER_PASSWORD_STATUS) == 6);
static_assert(sizeof(MANAGED_SED_FOREIGN_KEY_IDENTIFIER) == 64);
static_assert(offsetof(MANAGED_SED_FOREIGN_KEY_IDENTIFIER, bResetForeignKeyIdentifier) ==
              kKeyIdentifierLength);

bool SEDEncryptionSupported(PCDA cda) {
    return (VK_ControllerSupportsSEDEncryption(cda) & kControllerSEDEncryptionSupported) != 0;
}

constexpr VK_QWORD kSEDEnabled = static_cast<VK_QWORD>(kControllerSEDEncryptionStatusEnabled)
                                 << kControllerSEDEncryptionStatusShift;
constexpr VK_QWORD kSEDAdapterPasswordEnabled =
    static_cast<VK_QWORD>(kControllerSEDEncryptionAdapterPasswordEnabled)
    << kControllerSEDEncryptionPasswordEnabledShift;
// An unread mask with every bit set: nothing in the word is known.
constexpr VK_QWORD kAllUnread = ~VK_QWORD{0};
// The states that refuse every change: waiting on the adapter password and the master key, every
// operation in progress.
constexpr VK_QWORD kSEDRefusingFields =
    (static_cast<VK_QWORD>(kControllerSEDEncryptionStatusWaitingOnAdapterPassword |
                           kControllerSEDEncryptionStatusWaitingOnMasterKey)
     << kControllerSEDEncryptionStatusShift) |
    kControllerSEDEncryptionProgressMask;
// What the status dword fills in: those and the foreign-SED bit.
constexpr VK_QWORD kSEDStatusFields =
    kSEDRefusingFields | static_cast<VK_QWORD>(kControllerSEDEncryptionStatusForeignSEDPresent)
                             << kControllerSEDEncryptionStatusShift;

} // namespace

// Returns the status word together with a mask of the bits whose value could not be learned, so
// callers can tell a known 0 from an unread one. A null CDA reports every bit unread.
telmar::StatusReading telmar::ReadSEDEncryptionStatus(PCDA cda) {
    if (cda == nullptr) {
        return {0, kAllUnread};
    }
    CDALock guard(cda);
    // Asked before the support, whose answer would read a failed load as "no managed SED".
    if (telmar::CapabilitiesUnread(cda)) {
        return {0, kAllUnread};
    }
    // An unsupported controller is a known answer: word 0 with nothing unread.
    if (!SEDEncryptionSupported(cda)) {
        return {0, 0};
    }
    const _CDA* c = _VK_CDA(cda);
    const VK_DWORD mode_status = c->identify_controller_buffer.dwManagedSEDModeStatus;
    std::optional<VK_DWORD> sed_status;
    VK_QWORD unread = 0;
    // Only an enabled controller is asked its status, so only there can the status fields be unknown.
    if (mode_status & 0x1) {
        // A failed status request still decodes the mode bits from the identify buffer. Only the
        // fields the status dword would fill are marked unread.
        if (VK_RequestManagedSEDStatus(cda)) {
            // A copy, not a reference: the field of the packed record may sit at any address.
            const VK_DWORD status = c->managed_sed_status_buffer.dwStatus;
            sed_status = status;
        } else {
            unread = kSEDStatusFields;
        }
    }
    return {DecodeSEDEncryptionStatus(mode_status, sed_status), unread};
}

// Drops the unread mask, so unread bits read as 0 here.
VK_QWORD VK_GetControllerSEDEncryptionStatus(PCDA cda) {
    return telmar::ReadSEDEncryptionStatus(cda).word;
}

// When the reading is not whole, every refusing state is added to the word. A caller that checks
// for refusal then treats an unknown status as refusing.
VK_QWORD telmar::CautiousSEDEncryptionStatus(PCDA cda) {
    const StatusReading status = ReadSEDEncryptionStatus(cda);
    return status.Read() ? status.word : status.word | kSEDRefusingFields;
}

char* VK_GetControllerSEDEncryptionMasterKeyIdentifier(PCDA cda, char* key_identifier,
                                                       size_t key_identifier_size) {
    // The buffer must exceed 32 bytes to hold the identifier plus a terminator. A smaller or null
    // buffer is returned untouched.
    if (cda == nullptr || key_identifier == nullptr || key_identifier_size <= kKeyIdentifierLength) {
        return key_identifier;
    }
    CDALock guard(cda);
    // Only an enabled controller whose master-key request succeeds has the buffer cleared and
    // filled. Otherwise it is returned as the caller gave it.
    if ((VK_GetControllerSEDEncryptionStatus(cda) & kSEDEnabled) &&
        VK_RequestManagedSEDMasterKeyIdentifier(cda)) {
        // Clearing the whole buffer first leaves at least one zero byte after the 32 copied bytes,
        // because the size check guarantees more than 32.
        std::memset(key_identifier, 0, key_identifier_size);
        std::memcpy(key_identifier, _VK_CDA(cda)->managed_sed_master_key_id_buffer.bMasterKeyIdentifier,
                    kKeyIdentifierLength);
    }
    return key_identifier;
}

telmar::StatusReading telmar::ReadSEDAdapterPasswordStatus(PCDA cda) {
    if (cda == nullptr) {
        return {0, 0};
    }
    CDALock guard(cda);
    const StatusReading sed = ReadSEDEncryptionStatus(cda);
    // Both the enabled bit and the password-enabled bit must be known. If either is unread, the
    // whole result is reported unread rather than guessed.
    if (!sed.Knows(kSEDEnabled | kSEDAdapterPasswordEnabled)) {
        return {0, kAllUnread};
    }
    // A known disabled state, or a known absence of the adapter password, is a definite 0.
    if (!SEDEncryptionSupported(cda) || !(sed.word & kSEDEnabled) ||
        !(sed.word & kSEDAdapterPasswordEnabled)) {
        return {0, 0};
    }
    // The reply is zeroed and sized to the 6-byte struct, so DecodeAdapterPasswordStatus finds
    // both fields in range.
    VK_BYTE reply[sizeof(MANAGED_SED_ADAPTER_PASSWORD_STATUS)] = {};
    // A failed request gives an unread result, not a zero status.
    if (!VK_RequestManagedSEDAdapterPasswordStatus(cda, reply, sizeof(reply))) {
        return {0, kAllUnread};
    }
    return {DecodeAdapterPasswordStatus(pavlin::ByteView(reply, sizeof(reply))), 0};
}

VK_QWORD VK_GetSEDEncryptionAdapterPasswordStatus(PCDA cda) {
    return telmar::ReadSEDAdapterPasswordStatus(cda).word;
}

// Continues after `pd_number` with the physical-drive enumerator and returns the first owned
// foreign SED it meets. It returns kInvalidPDNumber when the enumerator runs out or SED encryption
// is unsupported.
VK_WORD VK_EnumerateControllerForeignSED(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    if (!SEDEncryptionSupported(cda)) {
        return kInvalidPDNumber;
    }
    VK_WORD pd = pd_number;
    while ((pd = VK_EnumerateControllerPhysicalDrives(cda, pd)) != kInvalidPDNumber) {
        if (telmar::IsOwnedForeignSED(VK_GetPhysicalDriveEncryptionInfo(cda, pd))) {
            return pd;
        }
    }
    return kInvalidPDNumber;
}

char* VK_GetForeignSEDKeyIdentifier(PCDA cda, VK_WORD pd_number, char* foreign_key_identifier,
                                    size_t foreign_key_identifier_size, char* foreign_reset_key_identifier,
                                    size_t foreign_reset_key_identifier_size) {
    // Both buffers must exceed 32 bytes. On this early return neither buffer is touched.
    if (cda == nullptr || foreign_key_identifier == nullptr || foreign_reset_key_identifier == nullptr ||
        foreign_key_identifier_size <= kKeyIdentifierLength ||
        foreign_reset_key_identifier_size <= kKeyIdentifierLength) {
        return foreign_key_identifier;
    }
    CDALock guard(cda);
    // Both buffers are cleared before any further check, so every later refusal returns them as
    // empty strings.
    std::memset(foreign_key_identifier, 0, foreign_key_identifier_size);
    std::memset(foreign_reset_key_identifier, 0, foreign_reset_key_identifier_size);
    // The bound on `pd_number` comes before pd_record_list is indexed below. The identify request
    // ensures the record's flags have been loaded.
    if (pd_number >= kMaxPhysicalDrivesSupported || !SEDEncryptionSupported(cda) ||
        !telmar::IsOwnedForeignSED(VK_GetPhysicalDriveEncryptionInfo(cda, pd_number)) ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return foreign_key_identifier;
    }
    _CDA* c = _VK_CDA(cda);
    constexpr VK_WORD kDrivePresent = kPDRecordDrive | kPDRecordPresent;
    // The drive bit and the present bit must both be set in the record.
    if ((c->pd_record_list[pd_number].flags & kDrivePresent) != kDrivePresent) {
        return foreign_key_identifier;
    }
    VK_BYTE reply[sizeof(MANAGED_SED_FOREIGN_KEY_IDENTIFIER)] = {};
    // Reads the 64-byte foreign-key reply for this drive. On failure both buffers stay zeroed.
    if (_VK_BMICHelperReadBufferEx(c->controller_handle, BMIC_MANAGED_SED,
                                   kManagedSEDFunctionForeignKeyIdentifier, pd_number, 0, reply,
                                   sizeof(reply))) {
        const pavlin::ByteView view(reply, sizeof(reply));
        // Copies exactly 32 bytes into each buffer. The terminator comes from the earlier memset,
        // since each buffer is larger than 32.
        view.copy_to(offsetof(MANAGED_SED_FOREIGN_KEY_IDENTIFIER, bForeignKeyIdentifier),
                     foreign_key_identifier, kKeyIdentifierLength);
        view.copy_to(offsetof(MANAGED_SED_FOREIGN_KEY_IDENTIFIER, bResetForeignKeyIdentifier),
                     foreign_reset_key_identifier, kKeyIdentifierLength);
    }
    return foreign_key_identifier;
}
