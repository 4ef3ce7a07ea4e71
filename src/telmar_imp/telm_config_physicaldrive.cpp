// Physical drives in the staged configuration: the per-drive configuration facts that population
// copies, the staged drive list and its usage, and the self-encrypting-drive types of drives and
// live arrays.
#include <algorithm>

#include "ppavl_debug.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_writeback.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_physicaldrive.h"
#include "telm_encryption_status.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_cda_write_rule.h"

namespace {

// SED type bits. Each drive reduces to exactly one of them, so an OR over several drives shows
// which kinds an array holds. The same three values are used by the array SED checks of the SED
// encryption code.
constexpr VK_BYTE kSEDTypeNone = 1;
constexpr VK_BYTE kSEDTypeOPAL = 2;
constexpr VK_BYTE kSEDTypeEnterprise = 4;

} // namespace

// Copies the five configuration facts field by field; any other member of the destination is left
// as it was.
void _VK_CopyPhysicalDriveConfigInformation(PhysicalDriveConfigInformation* destination,
                                            const PhysicalDriveConfigInformation* source) {
    destination->config_usage_info = source->config_usage_info;
    destination->physical_block_size_bytes = source->physical_block_size_bytes;
    destination->logical_block_size_bytes = source->logical_block_size_bytes;
    destination->total_size_blocks = source->total_size_blocks;
    destination->usable_size_blocks = source->usable_size_blocks;
}

// An identify buffer that cannot be read gives 0. That puts every staged drive number out of
// range, so the usage call answers 0 and enumeration finds nothing.
VK_WORD _VK_GetEditablePhysicalDriveLimit(PCDA cda) {
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    // The controller may count more devices than the staged list and the drive maps hold.
    return std::min<VK_WORD>(_VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                             kMaxPhysicalDrivesSupported);
}

// Fills editable_pd_list from the controller's drive records, one slot per drive number. Only
// drives reporting SSD or HDD, and not flagged for exclusion, are copied. Nothing is written into
// any other slot, so it keeps what it held. VK_EnumerateEditablePhysicalDrives skips any slot
// whose usable size is zero.
void _VK_PopulateEditablePhysicalDrives(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration) {
    _CDA* c = _VK_CDA(cda);
    for (VK_WORD pd = VK_EnumerateControllerPhysicalDrives(cda, kInvalidPDNumber); pd != kInvalidPDNumber;
         pd = VK_EnumerateControllerPhysicalDrives(cda, pd)) {
        // A number past the list has no slot. The walk ends here rather than skipping it, so any
        // drive the enumerator gives after it is not copied either.
        if (pd >= kMaxPhysicalDrivesSupported) {
            break;
        }
        const VK_DWORD basic = VK_GetPhysicalDriveBasicInfo(cda, pd);
        // A drive whose basic info has neither the SSD nor the HDD bit, or whose status carries
        // the exclude bit, gets no slot written.
        if (!(basic & (kPhysicalDriveTypeSSD | kPhysicalDriveTypeHDD)) ||
            (VK_GetPhysicalDriveStatusInfo(cda, pd) & kPhysicalDriveStatusExcludeFromConfigurationBit)) {
            continue;
        }
        _VK_CopyPhysicalDriveConfigInformation(&editable_configuration->editable_pd_list[pd],
                                               &c->pd_record_list[pd].pd_config_information);
    }
}

// Answers 0 for a null CDA, for no staged configuration, and for a number at or past the drive
// limit. Otherwise it answers the usage byte copied at population. The lock keeps the staged
// configuration steady during the read.
VK_BYTE VK_GetEditablePhysicalDriveUsageInfo(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || pd_number >= _VK_GetEditablePhysicalDriveLimit(cda)) {
        return 0;
    }
    return config->editable_pd_list[pd_number].config_usage_info;
}

// Walks staged drives by number: pass the previous answer to get the next one; kInvalidPDNumber is
// the answer once no drive is left. A slot counts only when its usable size is nonzero.
VK_WORD VK_EnumerateEditablePhysicalDrives(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kInvalidPDNumber;
    }
    const VK_WORD limit = _VK_GetEditablePhysicalDriveLimit(cda);
    // The sum is cast back to VK_WORD before it widens to size_t, so it wraps within VK_WORD: a
    // start at that type's largest value begins the scan at slot 0, and any other start begins one
    // past it.
    for (size_t p = static_cast<VK_WORD>(pd_number + 1); p < limit; ++p) {
        if (config->editable_pd_list[p].usable_size_blocks != 0) {
            return static_cast<VK_WORD>(p);
        }
    }
    return kInvalidPDNumber;
}

// Reduces a drive's encryption word to one SED type. Non-SED drives and incompatible SEDs are
// kSEDTypeNone. A drive flagged both enterprise and OPAL answers enterprise, since that test comes
// first. An SED flagged as neither is also kSEDTypeNone.
VK_BYTE _VK_GetPhysicalDriveArraySEDType(VK_UINT64 pd_encryption_info) {
    if (!(pd_encryption_info & kPhysicalDriveEncryptionSEDDrive) ||
        (pd_encryption_info & kPhysicalDriveEncryptionSEDIsIncompatibleSED)) {
        return kSEDTypeNone;
    }
    if (pd_encryption_info & kPhysicalDriveEncryptionSEDIsEnterpriseSED) {
        return kSEDTypeEnterprise;
    }
    if (pd_encryption_info & kPhysicalDriveEncryptionSEDIsOPALSED) {
        return kSEDTypeOPAL;
    }
    return kSEDTypeNone;
}

// ORs the SED types of a live array's drives. No drives gives 0; one OPAL drive and one non-SED
// drive give 2 | 1 = 3.
VK_BYTE _VK_GetArrayCommonSEDType(PCDA cda, VK_WORD array_number) {
    VK_BYTE type = 0;
    for (VK_WORD pd = VK_EnumerateArrayPhysicalDrives(cda, array_number, kInvalidPDNumber);
         pd != kInvalidPDNumber; pd = VK_EnumerateArrayPhysicalDrives(cda, array_number, pd)) {
        type |= _VK_GetPhysicalDriveArraySEDType(VK_GetPhysicalDriveEncryptionInfo(cda, pd));
    }
    return type;
}

// ---- Drive compatibility, SED rules and clearing a drive's configuration metadata ----

namespace {

// Bits of the compatibility mask. A mismatch clears its bit; the three high bits are never
// cleared.
constexpr VK_BYTE kCompatRecording = 0x01;
constexpr VK_BYTE kCompatMedia = 0x02;
constexpr VK_BYTE kCompatInterface = 0x04;
constexpr VK_BYTE kCompatBlockSize = 0x08;
constexpr VK_BYTE kCompatBootConnector = 0x10;

// Bits of the controller and drive SED words. The asserts tie the two security-status bits to the
// shifted definitions of the encryption headers.
constexpr VK_QWORD kSEDEncryptionEnabled = 0x20;
constexpr VK_QWORD kSEDSecurityLocked = 0x400000;
constexpr VK_QWORD kSEDSecurityOwned = 0x800000;
static_assert(kSEDSecurityLocked == static_cast<VK_QWORD>(kPhysicalDriveEncryptionSEDSecurityStatusLocked)
                                        << kPhysicalDriveEncryptionSEDSecurityStatusShift);
static_assert(kSEDSecurityOwned == static_cast<VK_QWORD>(kPhysicalDriveEncryptionSEDSecurityStatusOwned)
                                       << kPhysicalDriveEncryptionSEDSecurityStatusShift);

constexpr VK_DWORD kDriveOwnedByAnotherParty = 0x400; // identify dwDriveFeatureFlags
constexpr VK_DWORD kControllerSupportsSEDBit = 0x1;
constexpr VK_DWORD kClearDriveMetadata = 2; // CLEAR_CONTROLLER_CONFIG action bit

// True only for a drive number in range whose identify buffer can be read and whose record carries
// the boot-connector flag. A drive that cannot be read counts as off the boot connector.
bool OnBootConnector(PCDA cda, VK_WORD pd_number) {
    return pd_number < kMaxPhysicalDrivesSupported && VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number) &&
           (_VK_CDA(cda)->pd_record_list[pd_number].flags & kPDRecordBootConnector) != 0;
}

} // namespace

// Starts from 0xFF and clears one bit for each property of the drive that differs from the given
// common values. For example, a drive matching everything but its block size gives 0xFF & ~0x08 =
// 0xF7. Only a full match leaves 0xFF.
VK_BYTE __VK_PhysicalDriveCompat(PCDA cda, VK_WORD pd_number, VK_DWORD common_drive_type,
                                 VK_QWORD common_blocksize, VK_BOOL boot_connector) {
    const VK_DWORD info = VK_GetPhysicalDriveBasicInfo(cda, pd_number);
    VK_BYTE mask = 0xFF;
    if ((info & kPhysicalDriveRecordingMask) != (common_drive_type & kPhysicalDriveRecordingMask)) {
        mask &= static_cast<VK_BYTE>(~kCompatRecording);
    }
    if ((info & kPhysicalDriveMediaMask) != (common_drive_type & kPhysicalDriveMediaMask)) {
        mask &= static_cast<VK_BYTE>(~kCompatMedia);
    }
    if ((info & kPhysicalDriveInterfaceMask) != (common_drive_type & kPhysicalDriveInterfaceMask)) {
        mask &= static_cast<VK_BYTE>(~kCompatInterface);
    }
    if (VK_GetPhysicalDriveSize(cda, pd_number, kPhysicalDriveBlockSizeBytes) != common_blocksize) {
        mask &= static_cast<VK_BYTE>(~kCompatBlockSize);
    }
    // Any VK_BOOL other than kFalse counts as true, so boot_connector is turned into a bool before
    // it is compared with the drive's placement.
    if (OnBootConnector(cda, pd_number) != (boot_connector != kFalse)) {
        mask &= static_cast<VK_BYTE>(~kCompatBootConnector);
    }
    return mask;
}

// Uses the second drive's basic info, block size and boot-connector placement as the reference
// values the first drive is compared against.
VK_BYTE __VK_PhysicalDriveCompatibility(PCDA cda, VK_WORD pd_number1, VK_WORD pd_number2) {
    return __VK_PhysicalDriveCompat(cda, pd_number1, VK_GetPhysicalDriveBasicInfo(cda, pd_number2),
                                    VK_GetPhysicalDriveSize(cda, pd_number2, kPhysicalDriveBlockSizeBytes),
                                    OnBootConnector(cda, pd_number2) ? kTrue : kFalse);
}

// Answers kSEDRuleFits whenever the controller word lacks the encryption-enabled bit, whatever the
// drive. Otherwise the drive must be a compatible SED of exactly array_common_sed_type. Because
// that is an equality test, a common type that ORs two kinds (for example 3) matches no drive.
VK_BYTE __VK_ArrayCheckSEDRules(PCDA cda, VK_BYTE array_common_sed_type, VK_QWORD ctrl_sed_encrypt_status,
                                VK_WORD pd_number) {
    if (!(ctrl_sed_encrypt_status & kSEDEncryptionEnabled)) {
        return telmar::kSEDRuleFits;
    }
    const VK_UINT64 info = VK_GetPhysicalDriveEncryptionInfo(cda, pd_number);
    if ((info & kPhysicalDriveEncryptionSEDIsIncompatibleSED) ||
        _VK_GetPhysicalDriveArraySEDType(info) != array_common_sed_type) {
        return telmar::kSEDRuleIncompatibleType;
    }
    // State refusals: an owned foreign SED, a drive that is locked out or owned otherwise, or one
    // whose security status is locked.
    const bool foreign_owned = (info & kPhysicalDriveEncryptionSEDDrive) &&
                               (info & kPhysicalDriveEncryptionSEDIsForeign) && (info & kSEDSecurityOwned);
    if (foreign_owned ||
        (info & (kPhysicalDriveEncryptionSEDIsLockedOut | kPhysicalDriveEncryptionSEDIsOtherwiseOwned)) ||
        (info & kSEDSecurityLocked)) {
        return telmar::kSEDRuleInvalidState;
    }
    return telmar::kSEDRuleFits;
}

namespace {

// The checks run in order and the first failure answers, so an active online firmware activation
// hides every other reason. Only a drive that passes them all and whose status shows it masked
// with invalid configuration metadata is Allowed; otherwise the answer is NoCCM.
VK_BYTE CanClearPhysicalDriveCCM(PCDA cda, VK_WORD pd_number) {
    if (_VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse)) {
        return kCanClearPhysicalDriveCCMControllerOFAActive;
    }
    if (!VK_RequestArrayConfigurationInformation(cda) || pd_number >= kMaxPhysicalDrivesSupported ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return kCanClearPhysicalDriveCCMInvalidTarget;
    }
    if (!VK_ControllerSupportsClearConfigurationBMIC(cda)) {
        return kCanClearPhysicalDriveCCMNotSupported;
    }
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanClearPhysicalDriveCCMControllerLocked;
    }
    // On a controller whose SED support bit is set, a drive that the identify data shows as owned
    // by another party is refused.
    if ((VK_ControllerSupportsSED(cda) & kControllerSupportsSEDBit) &&
        (_VK_CDA(cda)->pd_record_list[pd_number].identify_physical_drive_buffer.dwDriveFeatureFlags &
         kDriveOwnedByAnotherParty)) {
        return kCanClearPhysicalDriveCCMSEDIsOtherwiseOwned;
    }
    return (VK_GetPhysicalDriveStatusInfo(cda, pd_number) & kPhysicalDriveStatusMaskedWithInvalidCCM)
               ? kCanClearPhysicalDriveCCMAllowed
               : kCanClearPhysicalDriveCCMNoCCM;
}

} // namespace

// Read-locked wrapper around the check; a null CDA answers InvalidTarget.
VK_BYTE VK_CanClearPhysicalDriveCCM(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kCanClearPhysicalDriveCCMInvalidTarget;
    }
    CDALock guard(cda);
    return CanClearPhysicalDriveCCM(cda, pd_number);
}

VK_BOOL VK_ClearPhysicalDriveCCM(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The write lock names this drive and is held across both the check and the clear, so the
    // clear never goes out on an earlier answer.
    CDAWriteLock guard(cda, {pd_number});
    if (CanClearPhysicalDriveCCM(cda, pd_number) != kCanClearPhysicalDriveCCMAllowed) {
        return kFalse;
    }
    const VK_BOOL cleared = VK_ClearConfiguration(cda, kClearDriveMetadata, pd_number, kTrue);
    // The CDA is reinitialized whatever the clear answered, so later reads of the drive see the
    // controller's state after the request.
    VK_ReInitializeCDA(cda);
    return cleared;
}

// ---- Staged arrays: compatibility, SED types and IO bypass ----

namespace {

// How many entries data_drives holds; counts read from a staged array are clamped to it.
constexpr size_t kArrayDriveCapacity = sizeof(EDITABLE_ARRAY::data_drives) / sizeof(VK_WORD);

// OR of the SED types of a staged list's drives, those `skip` answers true for left out.
template <typename Skip> VK_BYTE ListSEDType(PCDA cda, const VK_WORD* list, VK_WORD count, Skip skip) {
    VK_BYTE type = 0;
    // A count larger than the capacity is clamped, so at most kArrayDriveCapacity entries are
    // read.
    for (size_t i = 0; i < std::min<size_t>(count, kArrayDriveCapacity); ++i) {
        if (!skip(list[i])) {
            type |= _VK_GetPhysicalDriveArraySEDType(VK_GetPhysicalDriveEncryptionInfo(cda, list[i]));
        }
    }
    return type;
}

// The first failing check answers, in the order written. Turning bypass off skips the SSD test.
// The failed, transforming, recovering and initializing tests apply only to arrays already on the
// controller, not to ones new in the staged configuration.
VK_BYTE CanSetEditableArrayIOBypass(PCDA cda, VK_WORD editable_array_number, VK_BOOL toggle) {
    if (_VK_GetEditableConfiguration(cda) == nullptr) {
        return kCanSetEditableArrayIOBypassNoEditableConfigCreated;
    }
    // Numbers past the 64 slots are refused here rather than read past the list.
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return kCanSetEditableArrayIOBypassInvalidArray;
    }
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanSetEditableArrayIOBypassControllerStatusNotOK;
    }
    const bool on = toggle != kFalse;
    // Asking for the state the array already has is refused before anything else about the array
    // is looked at.
    if (((array->flags & kEditableArrIOBypass) != 0) == on) {
        return kCanSetEditableArrayIOBypassAlreadySet;
    }
    if (array->flags & kEditableArrLUCache) {
        return kCanSetEditableArrayIOBypassLUCachingArray;
    }
    if (!VK_ControllerSupportsIOBypass(cda)) {
        return kCanSetEditableArrayIOBypassNotSupported;
    }
    if (array->data_drive_count == 0) {
        return kCanSetEditableArrayIOBypassNoDataDrives;
    }
    if (on && !_VK_IsSSDArray(cda, array)) {
        return kCanSetEditableArrayIOBypassDriveTypeNotSSD;
    }
    if (array->flags & kEditableArrSplitMirror) {
        return kCanSetEditableArrayIOBypassNotDataArray;
    }
    // Any staged logical drive of the array with an LU cache assigned refuses. A number the staged
    // configuration does not resolve is passed over, and the count is clamped to the array's
    // slots.
    for (size_t i = 0; i < std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
         ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
        if (ld != nullptr && ld->lu_cache_ld_number != kInvalidLDNumber) {
            return kCanSetEditableArrayIOBypassLUCacheConfigured;
        }
    }
    if (!(array->flags & kEditableArrNew)) {
        const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, editable_array_number);
        if (status & kArrayStatusHasFailedLogicalDrive) {
            return kCanSetEditableArrayIOBypassHasFailedLogicalDrive;
        }
        if (status & (kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive)) {
            return kCanSetEditableArrayIOBypassHasTransformingLogicalDrive;
        }
        if (status & kArrayStatusHasRecoveringLogicalDrive) {
            return kCanSetEditableArrayIOBypassHasRecoveringLogicalDrive;
        }
        if (status & kArrayStatusHasInitializingLogicalDrive) {
            return kCanSetEditableArrayIOBypassHasInitializingLogicalDrive;
        }
    }
    return kCanSetEditableArrayIOBypassOK;
}

} // namespace

namespace telmar {

// Examples: 0xFF is kNone. 0xF7 (block size cleared) is kBlockSize, whatever else is cleared. 0xFB
// (interface cleared) keeps the boot-connector bit and reads as kMixedDriveTypes. 0xEF (boot
// connector cleared, block size kept) reads as kConnectors.
CompatMismatch ReadCompatMask(VK_BYTE mask) {
    if (mask == 0xFF) {
        return CompatMismatch::kNone;
    }
    if (!(mask & kCompatBlockSize)) {
        return CompatMismatch::kBlockSize;
    }
    return (mask & kCompatBootConnector) ? CompatMismatch::kMixedDriveTypes : CompatMismatch::kConnectors;
}

} // namespace telmar

// The answer is 0 for an array number that does not resolve. It is 0xFF when the array has no data
// drives yet, since there is nothing to compare against. Otherwise it is the drive's mask against
// the array's stored common type, block size and boot-connector flag.
VK_BYTE __VK_EditableArrayPhysicalDriveCompatibility(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return 0;
    }
    if (array->data_drive_count == 0) {
        return 0xFF;
    }
    return __VK_PhysicalDriveCompat(cda, pd_number, array->common_drive_type, array->common_block_size,
                                    (array->flags & kEditableArrBootConnector) ? kTrue : kFalse);
}

VK_BYTE _VK_GetEditableArrayCommonSEDType(PCDA cda, VK_WORD editable_array_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    // No drive is left out: the data drives' types and the spares' types are ORed together.
    const auto keep = [](VK_WORD) { return false; };
    return static_cast<VK_BYTE>(ListSEDType(cda, array->data_drives, array->data_drive_count, keep) |
                                ListSEDType(cda, array->spare_drives, array->spare_drive_count, keep));
}

// Counts only data drives, minus any in pd_list. _VK_InDeviceList answers size_t(-1) for a drive
// that is not listed, so only listed drives are skipped.
VK_BYTE __VK_GetEditableArrayCommonSEDTypeAfterRemovingPD(PCDA cda, VK_WORD editable_array_number,
                                                          const VK_WORD* pd_list, size_t pd_list_size) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    return ListSEDType(cda, array->data_drives, array->data_drive_count, [&](VK_WORD pd) {
        return _VK_InDeviceList(pd_list, pd, pd_list_size) != static_cast<size_t>(-1);
    });
}

// Only data drives are counted, and the one equal to editable_array_pd_number is left out.
VK_BYTE __VK_GetEditableArrayCommonSEDTypeAfterSwappingPD(PCDA cda, VK_WORD editable_array_number,
                                                          VK_WORD editable_array_pd_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    return ListSEDType(cda, array->data_drives, array->data_drive_count,
                       [&](VK_WORD pd) { return pd == editable_array_pd_number; });
}

// Negative, zero or positive as the first number is below, equal to or above the second. Both
// numbers are widened to int before the subtraction.
int compare_ld_numbers_by_value(const void* a, const void* b) {
    return static_cast<int>(*static_cast<const VK_WORD*>(a)) -
           static_cast<int>(*static_cast<const VK_WORD*>(b));
}

// Tests the array's stored common drive type for the SSD bit. A null array answers kFalse, and the
// CDA is not used.
VK_BOOL _VK_IsSSDArray(PCDA, PEDITABLE_ARRAY editable_array) {
    return editable_array != nullptr && (editable_array->common_drive_type & kPhysicalDriveTypeSSD) ? kTrue
                                                                                                    : kFalse;
}

// Read-locked wrapper; a null CDA answers NoEditableConfigCreated.
VK_BYTE VK_CanSetEditableArrayIOBypass(PCDA cda, VK_WORD editable_array_number, VK_BOOL toggle) {
    if (cda == nullptr) {
        return kCanSetEditableArrayIOBypassNoEditableConfigCreated;
    }
    CDALock guard(cda);
    return CanSetEditableArrayIOBypass(cda, editable_array_number, toggle);
}

VK_BYTE VK_SetEditableArrayIOBypass(PCDA cda, VK_WORD editable_array_number, VK_BOOL toggle) {
    if (cda == nullptr) {
        return kSetEditableArrayIOBypassFailedUnknown;
    }
    // The lock is held across the check and the change, so the array the check resolved is still
    // there and cannot be null below. Any refusal is reported as FailedUnknown; the specific
    // reason only goes to the log.
    CDALock guard(cda);
    const VK_BYTE can = CanSetEditableArrayIOBypass(cda, editable_array_number, toggle);
    TELM_LOG(3, "%s(%p, %u, %d):%u\n", __func__, cda, editable_array_number, static_cast<int>(toggle), can);
    if (can != kCanSetEditableArrayIOBypassOK) {
        return kSetEditableArrayIOBypassFailedUnknown;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    const bool on = toggle != kFalse;
    // Each resolvable staged logical drive of the array gets the matching accelerator and the
    // changed flag, clamped to the array's logical-drive slots.
    for (size_t i = 0; i < std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
         ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
        if (ld != nullptr) {
            ld->logical_drive_accelerator =
                static_cast<VK_BYTE>(on ? kLogicalDriveAcceleratorIOBypass : kLogicalDriveAcceleratorNone);
            ld->flags |= kEditableLDAcceleratorChanged;
        }
    }
    array->flags =
        static_cast<VK_WORD>(on ? array->flags | kEditableArrIOBypass : array->flags & ~kEditableArrIOBypass);
    _VK_GetEditableConfiguration(cda)->flags |= kEditableConfigCacheConfig;
    return kSetEditableArrayIOBypassOK;
}
