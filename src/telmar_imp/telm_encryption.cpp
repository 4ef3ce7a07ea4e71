// Encryption status words and queries: the controller's controller-based encryption word, the
// encryption state of logical and physical drives from the cached encryption buffers and the record
// tables, and the decoders behind them; then the key-cache word, the role passwords' attempts and
// lockout, the verification of a role password, the role capabilities, the recovery question and the
// key manager's pending action.
#include <algorithm>
#include <cstring>
#include <string.h>

#include "pavl_bytes.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_internal.h"
#include "telm_common.h"
#include "telm_encryption.h"
#include "telm_encryption_requests.h"
#include "telm_encryption_status.h"
#include "telm_encryption_words.h"
#include "telm_features.h"
#include "telm_private.h"
#include "telm_records.h"

// Sent as the recovery question by the express-local set-up; the status word compares all 256 bytes.
const char kControllerEncryptionExpressModeQuestion[256] =
    "Express local encryption is on: the controller keeps its master key to itself, so this question is n"
    "ever put to anyone. It only tells the encryption status that the express mode was set up; change not"
    "hing here and never answer it. End of marker text......";
// The literal must fill the full 256 bytes. ReadControllerEncryptionStatus compares the recovery
// question against the whole array, so every byte of the question field takes part in the match.
static_assert(sizeof(kControllerEncryptionExpressModeQuestion) == 256);

namespace {

// One source bit of a 32-bit reply field mapped to a flag of the 64-bit status word.
struct BitMap {
    VK_DWORD from;
    VK_QWORD to;
};

// dwEncryptionStatus of IDENTIFY into the controller word.
constexpr BitMap kIdentifyBits[] = {
    {0x1, kControllerEncryptionEnabled},
    {0x4, kControllerEncryptionLocalMode},
    {0x10000, kControllerEncryptionCryptoOfficerRecoverySet},
    {0x800, kControllerEncryptionCryptoOfficerPasswordSet},
    {0x400, kControllerEncryptionKeyCacheEnabled},
    {0x1000, kControllerEncryptionUserPasswordSet},
    {0x4000, kControllerEncryptionFwLocked},
    {0x20000, kControllerEncryptionKekSet},
    {0x40000, kControllerEncryptionMissingBootPassword},
    {0x80000, kControllerEncryptionMixedVolumesEnabled},
    {0x8000000, kControllerEncryptionRemoteKekSet},
    {0x10000000, kControllerEncryptionSkipBootPassword},
    {0x100, kControllerEncryptionMasterKeyResetInProgress},
    {0x8, kControllerEncryptionSelfTestFailed},
    {0x10, kControllerEncryptionCSPNVRAMDetectFailed},
    {0x20, kControllerEncryptionRTCSRAMDetectFailed},
};

// These bits of dwBootStatus are mapped only when the boot status reports completion
// (dwCompleteStatus of 1).
constexpr BitMap kBootStatusBits[] = {
    {0x1, kControllerEncryptionBootStatusRemoteKeyRetrievalFailed},
    {0x2, kControllerEncryptionBootStatusMissingRemoteMasterKey},
    {0x4, kControllerEncryptionBootStatusMissingRemoteDriveKeys},
    {0x8, kControllerEncryptionBootStatusFailedToDecryptVolumeKey},
    {0x10, kControllerEncryptionBootStatusNeedKeyImport},
};

// dwDriveFeatureFlags (F) of a drive's identify copy into the drive word, whether or not it is an SED.
constexpr BitMap kFeatureBits[] = {
    {0x100, kPhysicalDriveEncryptionSEDQualificationInProgress},
    {0x40, kPhysicalDriveEncryptionSEDQualificationFailedLockingEnabled},
    {0x80, kPhysicalDriveEncryptionSEDQualificationFailedRangeLengthSet},
    {0x200, kPhysicalDriveEncryptionSEDIsInOFS},
    {0x400, kPhysicalDriveEncryptionSEDIsOtherwiseOwned},
    {0x1000, kPhysicalDriveEncryptionSEDIsForeign},
    {0x2000, kPhysicalDriveEncryptionSEDIsOPALSED},
    {0x4000, kPhysicalDriveEncryptionSEDIsEnterpriseSED},
    {0x8000, kPhysicalDriveEncryptionSEDIsIncompatibleSED},
    {0x10000, kPhysicalDriveEncryptionSEDIsSEDOPSInProgress},
    {0x20000, kPhysicalDriveEncryptionSEDIsLockedOut},
    {0x80000, kPhysicalDriveEncryptionSEDDataLocked},
};

// ORs the target flag of every entry whose source bit is set in value. Table order does not change
// the result, and a value with no mapped bits gives 0.
template <size_t N> VK_QWORD MapBits(VK_DWORD value, const BitMap (&table)[N]) {
    VK_QWORD word = 0;
    for (const BitMap& b : table) {
        if (value & b.from) {
            word |= b.to;
        }
    }
    return word;
}

} // namespace

namespace {

// A reading whose unread mask is all ones means no bit of its word is known. The unread mask marks
// the bits of the word that could not be determined, as opposed to bits that are known to be 0.
constexpr VK_QWORD kAllUnread = ~VK_QWORD{0};
// These three bits all come from the boot password status, so a failed read of it marks them
// unread together.
constexpr VK_QWORD kBootPasswordBits = kControllerEncryptionBootPasswordSet |
                                       kControllerEncryptionControllerLocked |
                                       kControllerEncryptionBootPasswordSuspended;

} // namespace

// Every request below runs under one CDA lock. The identify buffer's dwEncryptionStatus is the
// base of the word, and each further status request adds its own bits. A request that fails either
// leaves its bits at 0 or marks them unread, as decided case by case below.
telmar::StatusReading telmar::ReadControllerEncryptionStatus(PCDA cda) {
    if (cda == nullptr) {
        return {0, kAllUnread};
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return {0, kAllUnread};
    }
    // Asked before the support, whose answer would read a failed load as "no encryption".
    if (telmar::CapabilitiesUnread(cda)) {
        return {0, kAllUnread};
    }
    // An unsupported controller gives a word of 0 whose bits are all known, unlike the failures
    // above, which leave every bit unread.
    if (!VK_ControllerSupportsEncryption(cda)) {
        return {0, 0};
    }
    const VK_DWORD e = c->identify_controller_buffer.dwEncryptionStatus;
    VK_QWORD word = MapBits(e, kIdentifyBits);
    VK_QWORD unread = 0;
    // Only a value of 1 in bits 20 to 23 sets the corrupt flag. Other values of the field set
    // nothing.
    if (((e >> 20) & 0xF) == 1) {
        word |= kControllerEncryptionRTFCSPNVRAMCorrupt;
    }
    // Only a controller with recovery set is asked its question, and only there can it be express.
    if (e & 0x10000) {
        // A failed question read leaves only the express bit unknown. The recovery-set bit was
        // already taken from the identify data.
        if (!VK_RequestEncryptionPasswordRecoveryQuestion(cda)) {
            unread |= kControllerEncryptionExpressModeOn;
        } else if (std::memcmp(c->encryption_password_recovery_buffer.bQuestion,
                               kControllerEncryptionExpressModeQuestion,
                               sizeof(kControllerEncryptionExpressModeQuestion)) == 0) {
            word |= kControllerEncryptionExpressModeOn;
        }
    }
    if (VK_RequestEncryptionBootPasswordStatus(cda)) {
        const VK_WORD bp = c->encryption_boot_password_status_buffer.wStatus;
        word |= ((bp & 0x1) ? kControllerEncryptionBootPasswordSet : 0) |
                ((bp & 0x2) ? kControllerEncryptionControllerLocked : 0) |
                ((bp & 0x4) ? kControllerEncryptionBootPasswordSuspended : 0);
    } else if (e & 0x800) {
        // Only a configured controller can hold a boot password, so only there is its lock unknown.
        unread |= kBootPasswordBits;
    }
    // A dwCompleteStatus of 0 means not complete. A value of 1 means complete and adds the mapped
    // boot status bits. Any other value sets neither flag.
    if (VK_RequestEncryptionBootStatus(cda)) {
        const ENCRYPTION_BOOT_STATUS& bs = c->encryption_boot_status_buffer;
        if (bs.dwCompleteStatus == 0) {
            word |= kControllerEncryptionBootNotComplete;
        } else if (bs.dwCompleteStatus == 1) {
            word |= kControllerEncryptionBootComplete | MapBits(bs.dwBootStatus, kBootStatusBits);
        }
    }
    if (VK_RequestEncryptionKeyManagerStatus(cda)) {
        const ENCRYPTION_KEY_MANAGER_STATUS& km = c->encryption_key_manager_status;
        constexpr VK_QWORD kRetrieval[] = {
            kControllerEncryptionKeyRetrievalNotNeeded, kControllerEncryptionKeyRetrievalNeeded,
            kControllerEncryptionKeyRetrievalRequested, kControllerEncryptionKeyRetrievalValid};
        // Retrieval values 0 to 3 index the table. A value of 4 or more sets no retrieval flag.
        if (km.bRetrievalStatus < 4) {
            word |= kRetrieval[km.bRetrievalStatus];
        }
        // Connection flags are decoded only when retrieval is valid. For example, a
        // bConnectionStatus of 3 sets both configured-for-redundancy and no-connection.
        if (word & kControllerEncryptionKeyRetrievalValid) {
            switch (km.bConnectionStatus) {
                case 0:
                    word |= kControllerEncryptionKeyConnectionNotConfigured;
                    break;
                case 1:
                    word |= kControllerEncryptionKeyConnectionConfiguredForRedundancy |
                            kControllerEncryptionKeyConnectionIsRedundant;
                    break;
                case 2:
                    word |= kControllerEncryptionKeyConnectionConfiguredForRedundancy;
                    break;
                case 3:
                    word |= kControllerEncryptionKeyConnectionConfiguredForRedundancy |
                            kControllerEncryptionKeyConnectionNoConnection;
                    break;
                case 4:
                    word |= kControllerEncryptionKeyConnectionNotRedundant;
                    break;
                case 5:
                    word |= kControllerEncryptionKeyConnectionNoConnection;
                    break;
                default:
                    break;
            }
        }
    }
    // If the IKEK status read fails, all three fields go into the word as 0xFF rather than 0,
    // while the unread mask leaves them unmarked.
    VK_QWORD ikek = 0xFF, reset = 0xFF, controller_key = 0xFF;
    if (VK_RequestEncryptionIKekStatus(cda)) {
        ikek = c->encryption_ikek_status.bIkek;
        reset = c->encryption_ikek_status.bIkekReset;
        controller_key = c->encryption_ikek_status.bControllerKey;
    }
    word |= ikek << kControllerEncryptionIKEKStatusShift |
            reset << kControllerEncryptionIKEKResetStatusShift |
            controller_key << kControllerEncryptionIKEKControllerKeyStatusShift;
    return {word, unread};
}

// Drops the unread mask, so callers of this entry point see unknown bits as 0.
VK_QWORD VK_GetControllerEncryptionStatus(PCDA cda) {
    return telmar::ReadControllerEncryptionStatus(cda).word;
}

// Errs toward locked. A null CDA, or a boot password status that could not be read, counts the
// same as a locked controller.
bool telmar::ControllerLockedOrUnread(PCDA cda) {
    const StatusReading status = ReadControllerEncryptionStatus(cda);
    return (status.word & kControllerEncryptionControllerLocked) ||
           !status.Knows(kControllerEncryptionControllerLocked);
}

telmar::StatusReading telmar::ReadLogicalDriveEncryptionInfo(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return {0, kAllUnread};
    }
    CDALock guard(cda);
    // Whether the word rests on the drive's status at all is itself unknown then.
    if (telmar::CapabilitiesUnread(cda)) {
        return {0, kAllUnread};
    }
    // If the sense request fails, the word is unknown only when one of the encryption features
    // could have put bits into it. Otherwise a 0 is already certain.
    if (!VK_RequestSenseLogicalDriveStatusBuffer(cda, ld_number)) {
        // Without either feature the word is 0 whatever the drive's status says.
        const bool rests_on_status =
            VK_ControllerSupportsEncryption(cda) || (VK_ControllerSupportsSEDEncryption(cda) & 0x1);
        return {0, rests_on_status ? kAllUnread : 0};
    }
    return {_VK_GetLogicalDriveEncryptionInfo(cda, ld_number), 0};
}

// The array's first logical drive stands for the whole array. An array with no logical drives is
// Disabled, and a drive whose word could not be read gives Unknown.
telmar::ArraySED telmar::ReadArraySEDState(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return ArraySED::Disabled;
    }
    CDALock guard(cda);
    const VK_WORD first = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
    if (first == kInvalidLDNumber) {
        return ArraySED::Disabled;
    }
    const StatusReading drive = ReadLogicalDriveEncryptionInfo(cda, first);
    if (!drive.Read()) {
        return ArraySED::Unknown;
    }
    return (drive.word >> kLogicalDriveSEDEncryptionStatusShift) & kLogicalDriveEncryptionSEDEnabled
               ? ArraySED::Enabled
               : ArraySED::Disabled;
}

// found is set if any drive's word shares a bit with bits. unread is set if the configuration or
// any single drive could not be read. The loop visits every drive even after a match, so unread
// covers them all.
telmar::LogicalDriveScan telmar::ScanLogicalDriveEncryption(PCDA cda, VK_DWORD bits) {
    LogicalDriveScan scan;
    if (cda == nullptr) {
        return scan;
    }
    CDALock guard(cda);
    // A model that could not be built whole walks no drive, yet every drive may be one of `bits`.
    scan.unread = VK_RequestArrayConfigurationInformation(cda) == kFalse;
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        const StatusReading drive = ReadLogicalDriveEncryptionInfo(cda, ld);
        scan.unread = scan.unread || !drive.Read();
        scan.found = scan.found || (drive.word & bits) != 0;
    }
    return scan;
}

// Takes no lock and indexes ld_record_list directly, so ld_number must lie within that list.
// VK_GetLogicalDriveEncryptionInfo checks the range and that the record exists before calling.
VK_DWORD _VK_GetLogicalDriveEncryptionInfo(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr || !VK_RequestSenseLogicalDriveStatusBuffer(cda, ld_number)) {
        return 0;
    }
    LogicalDriveRecord& record = _VK_CDA(cda)->ld_record_list[ld_number];
    const CDA_LOGICAL_DRIVE_STATUS& status = record.sense_logical_drive_status_buffer;
    VK_DWORD word = 0;
    if (VK_ControllerSupportsEncryption(cda)) {
        if (status.bEncryptionFlags & kLogicalDriveEncryptionEnabled) {
            // For a drive that both exists and has the LU cache role, only the enabled flag is
            // reported. Any other drive gets the low six bits of bEncryptionFlags.
            const bool lu_cache = (record.flags & (kLDRecordExists | kLDRecordRoleLUCache)) ==
                                  (kLDRecordExists | kLDRecordRoleLUCache);
            word |= lu_cache ? kLogicalDriveEncryptionEnabled : (status.bEncryptionFlags & 0x3F);
        }
        // The additional flags byte is read only when the drive status's fixed length is at least
        // 1052 bytes. Shorter statuses leave every volatile-key bit at 0.
        if (status.dwFixedStructureLength >= 1052) {
            const VK_BYTE more = status.bAdditionalEncryptionFlags;
            if (more & 0x1) {
                word |= kLogicalDriveEncryptionVolatileKeyEnabled << kLogicalDriveEncryptionVolatileKeyShift;
            }
            if (more & 0x2) {
                word |= kLogicalDriveEncryptionVolatileKeyBackupEnabled
                        << kLogicalDriveEncryptionVolatileKeyShift;
            }
            // Bits 2 to 4 carry the progress value. Values 1 to 4 become 2 to 5, so 0x0C gives
            // progress 3 and a status of 4. Values 0 and 5 to 7 become NoOp.
            const VK_BYTE progress = static_cast<VK_BYTE>((more & 0x1C) >> 2);
            const VK_DWORD key_status =
                progress >= 1 && progress <= 4 ? progress + 1u : kLogicalDriveEncryptionVolatileKeyStatusNoOp;
            word |= key_status << kLogicalDriveEncryptionVolatileKeyStatusShift;
        }
    }
    // Bit 0 of the SED support answer gates this part of the word. The low two bits of
    // bManagedSEDVolumeFlags land in the SED field, and the foreign flag is added when any drive
    // of the array is an owned foreign SED.
    if (VK_ControllerSupportsSEDEncryption(cda) & 0x1) {
        word |= static_cast<VK_DWORD>(status.bManagedSEDVolumeFlags & 0x3)
                << kLogicalDriveSEDEncryptionStatusShift;
        if (__VK_IsLogicalDriveArraySEDForeign(cda, &record)) {
            word |= static_cast<VK_DWORD>(kLogicalDriveEncryptionSEDForeign)
                    << kLogicalDriveSEDEncryptionStatusShift;
        }
    }
    return word;
}

VK_DWORD VK_GetLogicalDriveEncryptionInfo(PCDA cda, VK_WORD ld_number) {
    // Rejects numbers outside the record list before the lock is taken. Inside the lock, the
    // configuration must load and the record must exist, otherwise the result is 0.
    if (cda == nullptr || ld_number >= kMaxLogicalDrivesSupported) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestArrayConfigurationInformation(cda) ||
        !(_VK_CDA(cda)->ld_record_list[ld_number].flags & kLDRecordExists)) {
        return 0;
    }
    return _VK_GetLogicalDriveEncryptionInfo(cda, ld_number);
}

// Walks physical drive slots up to the smaller of the controller's reported maximum and the
// library's maximum. It returns true at the first data or spare drive of the array that
// IsOwnedForeignSED accepts.
VK_BOOL __VK_IsLogicalDriveArraySEDForeign(PCDA cda, LogicalDriveRecord* ld_record) {
    if (cda == nullptr || ld_record == nullptr || ld_record->array_number >= kMaxArraysSupported ||
        !VK_RequestIdentifyControllerBuffer(cda)) {
        return kFalse;
    }
    const _CDA* c = _VK_CDA(cda);
    const ArrayRecord& array = c->array_record_list[ld_record->array_number];
    const size_t devices = std::min<size_t>(c->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                                            kMaxPhysicalDrivesSupported);
    for (size_t p = 0; p < devices; ++p) {
        if ((telmar::MapBit(array.data_drive_bitmap, kDriveBitmapSize, p) ||
             telmar::MapBit(array.spare_drive_bitmap, kDriveBitmapSize, p)) &&
            telmar::IsOwnedForeignSED(VK_GetPhysicalDriveEncryptionInfo(cda, static_cast<VK_WORD>(p)))) {
            return kTrue;
        }
    }
    return kFalse;
}

VK_UINT64 VK_GetPhysicalDriveEncryptionInfo(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return 0;
    }
    CDALock guard(cda);
    // Bit 0 of the SED support answer gates every drive bit. Without it, or without the drive's
    // identify data, the word is 0.
    if (!(VK_ControllerSupportsSED(cda) & 0x1) || !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return 0;
    }
    const CDA_PHYSICAL_DRIVE_STATUS& id =
        _VK_CDA(cda)->pd_record_list[pd_number].identify_physical_drive_buffer;
    const VK_DWORD f = id.dwDriveFeatureFlags;
    VK_QWORD word = MapBits(f, kFeatureBits);
    if (id.dwMiscDriveFlags & 0x2) {
        word |= kPhysicalDriveEncryptionContainsEncryptedLogicalDrives;
    }
    // Bit 0x1 marks an SED. Only then are the locked (0x20) and owned (0x800) bits placed in the
    // security status field. The feature bits above are mapped for every drive.
    if (f & 0x1) {
        word |= kPhysicalDriveEncryptionSEDDrive;
        VK_QWORD security = 0;
        security |= (f & 0x20) ? kPhysicalDriveEncryptionSEDSecurityStatusLocked : 0;
        security |= (f & 0x800) ? kPhysicalDriveEncryptionSEDSecurityStatusOwned : 0;
        word |= security << kPhysicalDriveEncryptionSEDSecurityStatusShift;
    }
    return word;
}

// ---- Key cache, passwords, roles, recovery question, key manager ---------------------------------

namespace telmar {

using pavlin::ByteView;

// Writes the raw ikek and ikek_reset values to the caller even when the result is Undecided. A
// reply too short to hold a byte reads it as 0. When no key name is being replaced, both the
// controller key and the IKEK must be Obtained.
IkekPoll JudgeIkekStatus(ByteView reply, bool remote_key_set, VK_BYTE& ikek, VK_BYTE& ikek_reset) {
    ikek = reply.u8(offsetof(ENCRYPTION_IKEK_STATUS, bIkek)).value_or(0);
    ikek_reset = reply.u8(offsetof(ENCRYPTION_IKEK_STATUS, bIkekReset)).value_or(0);
    const VK_BYTE controller_key = reply.u8(offsetof(ENCRYPTION_IKEK_STATUS, bControllerKey)).value_or(0);
    if (remote_key_set) {
        // Replacing a key name: the reset status decides, or the key status when no reset applies.
        if (ikek_reset == kControllerEncryptionIKEKStatusObtained ||
            (ikek_reset == kControllerEncryptionIKEKStatusNotApplicable &&
             ikek == kControllerEncryptionIKEKStatusObtained)) {
            return IkekPoll::Obtained;
        }
        return ikek_reset == kControllerEncryptionIKEKStatusNotFound ? IkekPoll::NotFound
                                                                     : IkekPoll::Undecided;
    }
    if (controller_key == kControllerEncryptionIKEKStatusObtained &&
        ikek == kControllerEncryptionIKEKStatusObtained) {
        return IkekPoll::Obtained;
    }
    return ikek == kControllerEncryptionIKEKStatusNotFound ? IkekPoll::NotFound : IkekPoll::Undecided;
}

// Bit 0 of dwSupportedBits gates the whole word, including the enabled flag taken from IDENTIFY.
// Bits 1 and 2 each gate one 16-bit retry field, and bit 0x2 of flags marks the persistent cache.
VK_QWORD DecodeKeyCacheStatus(ByteView attributes, VK_DWORD encryption_status) {
    const VK_DWORD supported =
        attributes.le32(offsetof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, dwSupportedBits)).value_or(0);
    if (!(supported & 0x1)) {
        return 0;
    }
    VK_QWORD word = 0;
    if (supported & 0x2) {
        word |= static_cast<VK_QWORD>(
                    attributes.le16(offsetof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, wCurrentRetryAttempts))
                        .value_or(0))
                << kControllerEncryptionKeyCacheStatusRetryAttemptsShift;
    }
    if (supported & 0x4) {
        word |= static_cast<VK_QWORD>(
                    attributes.le16(offsetof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, wCurrentRetryInterval))
                        .value_or(0))
                << kControllerEncryptionKeyCacheStatusRetryIntervalShift;
    }
    if (attributes.le32(offsetof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, flags)).value_or(0) & 0x2) {
        word |= kControllerEncryptionPersistentKeyCacheEnabledMask;
    }
    if (encryption_status & kIdentifyEncryptionKeyCacheOn) {
        word |= kControllerEncryptionKeyCacheStatusEnabledMask;
    }
    return word;
}

// The entry is chosen by the role number. If either field lies beyond the buffer, the whole result
// is 0, not half a word.
VK_QWORD DecodePasswordStatus(ByteView statuses, VK_BYTE user) {
    if (user > kControllerEncryptionCryptoUser) {
        return 0;
    }
    const size_t entry =
        offsetof(ENCRYPTION_PASSWORD_STATUSES, roles) + user * sizeof(ENCRYPTION_PASSWORD_STATUS);
    const auto attempts = statuses.le32(entry + offsetof(ENCRYPTION_PASSWORD_STATUS, dwAttemptsRemaining));
    const auto lockout =
        statuses.le32(entry + offsetof(ENCRYPTION_PASSWORD_STATUS, dwLockoutSecondsRemaining));
    if (!attempts || !lockout) {
        return 0;
    }
    return static_cast<VK_QWORD>(*attempts) << kVerifyPasswordAttemptsRemainingBitShift |
           static_cast<VK_QWORD>(*lockout) << kVerifyPasswordLockoutSecondsRemainingBitShift;
}

VK_DWORD DecodeUserCapabilities(ByteView role_attributes, VK_BYTE user) {
    // The entry is picked by the role number, not found by bRoleValue.
    const size_t entry =
        offsetof(ENCRYPTION_ROLE_ATTRIBUTES, roleAttrs) + user * sizeof(ENCRYPTION_ROLE_ATTRIBUTE);
    return role_attributes.le32(entry + offsetof(ENCRYPTION_ROLE_ATTRIBUTE, dwSupportedDetailField))
        .value_or(0);
}

} // namespace telmar

namespace {

// The BMIC_ENCRYPTION function number that ReadEncryptionPasswordStatus reads directly into a
// local buffer.
constexpr VK_DWORD kEncryptionFunctionPasswordStatuses = 9;

// Passwords can be checked only when a crypto officer password is set and express mode is off.
bool PasswordsUsable(VK_QWORD status) {
    return (status & kControllerEncryptionCryptoOfficerPasswordSet) &&
           !(status & kControllerEncryptionExpressModeOn);
}

// The crypto officer is always allowed. The crypto user is allowed only while the
// set-user-password feature is enabled.
bool RoleAllowed(PCDA cda, VK_BYTE user) {
    return user == kControllerEncryptionCryptoOfficer ||
           (user == kControllerEncryptionCryptoUser &&
            (VK_GetControllerEncryptionEnabledFeatures(cda) & kEncryptionFeatureSetUserPassword));
}

} // namespace

telmar::StatusReading telmar::ReadEncryptionKeyCacheStatus(PCDA cda) {
    if (cda == nullptr) {
        return {0, kAllUnread};
    }
    CDALock guard(cda);
    // No encryption support gives a known 0. A failed attributes or identify request leaves the
    // whole word unknown.
    if (!VK_ControllerSupportsEncryption(cda)) {
        return {0, 0};
    }
    if (!VK_RequestEncryptionKekCacheAttributes(cda) || !VK_RequestIdentifyControllerBuffer(cda)) {
        return {0, kAllUnread};
    }
    const _CDA* c = _VK_CDA(cda);
    return {telmar::DecodeKeyCacheStatus(telmar::ByteView(&c->encryption_key_cache_attributes,
                                                          sizeof(c->encryption_key_cache_attributes)),
                                         c->identify_controller_buffer.dwEncryptionStatus),
            0};
}

// Any unread bit discards the whole word.
std::optional<VK_QWORD> telmar::ReadKeyCache(PCDA cda) {
    const telmar::StatusReading now = telmar::ReadEncryptionKeyCacheStatus(cda);
    return now.Read() ? std::optional<VK_QWORD>(now.word) : std::nullopt;
}

std::optional<VK_QWORD> telmar::ReadKeyCacheThatCounts(PCDA cda) {
    if (const std::optional<VK_QWORD> word = telmar::ReadKeyCache(cda)) {
        return word;
    }
    if (cda == nullptr) {
        return std::nullopt;
    }
    // The attributes say how the cache works, not whether it is on: IDENTIFY's bit alone may say off.
    CDALock guard(cda);
    if (VK_RequestIdentifyControllerBuffer(cda) &&
        !(_VK_CDA(cda)->identify_controller_buffer.dwEncryptionStatus & kIdentifyEncryptionKeyCacheOn)) {
        return VK_QWORD{0};
    }
    return std::nullopt;
}

VK_QWORD VK_GetControllerEncryptionKeyCacheStatus(PCDA cda) {
    return telmar::ReadEncryptionKeyCacheStatus(cda).word;
}

// Counts the physical drives of every array that holds at least one encrypted logical drive. The
// break stops after the first encrypted drive found, so each array is counted once, using the low
// byte of its drive counts.
VK_DWORD VK_GetControllerEncryptionPhysicalDriveCount(PCDA cda) {
    VK_DWORD count = 0;
    if (cda == nullptr) {
        return count;
    }
    for (VK_WORD array = VK_EnumerateAllArrays(cda, kInvalidArrayNumber); array != kInvalidArrayNumber;
         array = VK_EnumerateAllArrays(cda, array)) {
        for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array, kInvalidLDNumber);
             ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array, ld)) {
            if (VK_GetLogicalDriveEncryptionInfo(cda, ld) & kLogicalDriveEncryptionEnabled) {
                count += VK_GetArrayPhysicalDriveCounts(cda, array) & 0xFF;
                break;
            }
        }
    }
    return count;
}

telmar::StatusReading telmar::ReadEncryptionPasswordStatus(PCDA cda, VK_BYTE user) {
    // A null CDA or an out-of-range role gives a known 0, not an unread one.
    if (cda == nullptr || user > kControllerEncryptionCryptoUser) {
        return {0, 0};
    }
    CDALock guard(cda);
    const StatusReading status = ReadControllerEncryptionStatus(cda);
    // Both the password-set bit and the express bit must be known before PasswordsUsable can be
    // trusted.
    if (!status.Knows(kControllerEncryptionCryptoOfficerPasswordSet | kControllerEncryptionExpressModeOn)) {
        return {0, kAllUnread};
    }
    if (!PasswordsUsable(status.word)) {
        return {0, 0};
    }
    // Attempts and lockout change with every try: read afresh, never cached.
    ENCRYPTION_PASSWORD_STATUSES statuses = {};
    if (!_VK_BMICHelperReadBuffer(_VK_CDA(cda)->controller_handle, BMIC_ENCRYPTION,
                                  kEncryptionFunctionPasswordStatuses, 0, &statuses, sizeof(statuses))) {
        return {0, kAllUnread};
    }
    return {DecodePasswordStatus(ByteView(&statuses, sizeof(statuses)), user), 0};
}

VK_QWORD VK_GetEncryptionPasswordStatus(PCDA cda, VK_BYTE user) {
    return telmar::ReadEncryptionPasswordStatus(cda, user).word;
}

VK_BOOL VK_VerifyEncryptionPasswordSafe(PCDA cda, VK_BYTE user, const char* password, size_t password_size) {
    if (cda == nullptr || password == nullptr || password_size == 0) {
        return kFalse;
    }
    CDALock guard(cda);
    // strnlen stops at password_size, so an unterminated buffer is never read past that size.
    const size_t length = strnlen(password, password_size);
    // A controller that may be in express mode has no password to verify: nothing is sent.
    const telmar::StatusReading status = telmar::ReadControllerEncryptionStatus(cda);
    // No role's password is empty: one sent would only count as a wrong attempt towards lockout.
    if (length == 0 || !RoleAllowed(cda, user) || length > kEncryptionPasswordFieldSize ||
        !status.Knows(kControllerEncryptionCryptoOfficerPasswordSet | kControllerEncryptionExpressModeOn) ||
        !PasswordsUsable(status.word)) {
        return kFalse;
    }
    // The password must not outlive the command in this stack frame: the request wipes itself.
    telmar::WipedRequest<ENCRYPTION_VERIFY_PASSWORD> request;
    // Copies exactly length bytes into a request that starts zeroed, so the password field is
    // padded with zeros after the password.
    telmar::CopyCredential(request.r.bPassword, password, length);
    // Converts the library's role number into the value the request carries.
    request.r.dwRole = telmar::RequestRole(user);
    ScsiCommandSenseData sense = {};
    const VK_BOOL sent = _VK_BMICHelperWriteBufferWithSense(_VK_CDA(cda)->controller_handle, BMIC_ENCRYPTION,
                                                            kEncryptionFunctionVerifyPassword, 0, &request.r,
                                                            sizeof(request.r), &sense);
    // The controller answers a wrong password with CHECK CONDITION; a busy one has checked nothing.
    return _VK_BMICSenseSaysDone(sent, sense) ? kTrue : kFalse;
}

VK_BOOL VK_VerifyEncryptionPassword(PCDA cda, VK_BYTE user, const char* password) {
    // Passing strlen + 1 lets strnlen find the terminator. An empty string gives a length of 0 and
    // is refused without sending anything.
    return VK_VerifyEncryptionPasswordSafe(cda, user, password,
                                           password != nullptr ? std::strlen(password) + 1 : 0);
}

VK_DWORD VK_GetEncryptionUserCapabilities(PCDA cda, VK_BYTE user) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // The role is checked the same way as for verification. The role attributes are then decoded
    // for that role number.
    if (!RoleAllowed(cda, user) || !VK_RequestEncryptionRoleAttributes(cda)) {
        return 0;
    }
    const _CDA* c = _VK_CDA(cda);
    return telmar::DecodeUserCapabilities(
        telmar::ByteView(&c->encryption_role_attributes_buffer, sizeof(c->encryption_role_attributes_buffer)),
        user);
}

const char* VK_GetEncryptionRecoveryQuestion(PCDA cda, char* question_buffer, size_t buffer_size) {
    if (question_buffer == nullptr || buffer_size == 0) {
        return question_buffer;
    }
    // The buffer is zeroed first, so every early return and failed read hands back an empty
    // string.
    std::memset(question_buffer, 0, buffer_size);
    const size_t question_size = sizeof(ENCRYPTION_PASSWORD_RECOVERY::bQuestion);
    // The question may fill all 256 bytes: only a buffer with room for its NUL as well gets it.
    if (buffer_size <= question_size || cda == nullptr) {
        return question_buffer;
    }
    CDALock guard(cda);
    if ((VK_GetControllerEncryptionEnabledFeatures(cda) & kEncryptionFeaturePasswordRecovery) &&
        VK_RequestEncryptionPasswordRecoveryQuestion(cda)) {
        std::memcpy(question_buffer, _VK_CDA(cda)->encryption_password_recovery_buffer.bQuestion,
                    question_size);
    }
    return question_buffer;
}

VK_BOOL _VK_ControllerHasEncryptedLogicalDriveWithMissingKey(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        // Only the low byte of the status info holds the unit status compared here. The first
        // match ends the walk.
        if ((VK_GetLogicalDriveStatusInfo(cda, ld) & 0xFF) ==
            kLogicalDriveUnitStatus20EncryptedVolumeWithoutKey) {
            return kTrue;
        }
    }
    return kFalse;
}

VK_DWORD VK_GetControllerEncryptionKMSAction(PCDA cda) {
    if (cda == nullptr) {
        return kGetControllerEncryptionKMSActionNone;
    }
    CDALock guard(cda);
    MANAGED_SED_KMS_STATUS kms = {};
    // A failed status read returns None, which looks the same as having no pending action.
    if (!VK_RequestCBEKMSStatus(cda, &kms)) {
        return kGetControllerEncryptionKMSActionNone;
    }
    return kms.dwKMSAction;
}
