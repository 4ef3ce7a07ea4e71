// The controller data area's lifecycle: initialisation, identification, re-initialisation,
// re-enumeration and teardown.
#include <cstring>
#include <span>
#include <utility>

#include "ppavl_debug.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ppavl_synchronization.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_cda_internal.h"
#include "telm_log.h"
#include "telm_cda_write_rule.h"

namespace {

// The smallest IDENTIFY fixed-structure length that __VK_InitializeCDA accepts. A shorter answer
// is reported as an unsupported controller, not as a communication error.
constexpr VK_DWORD kMinimumIdentifyFixedLength = 276;

// Frees a tracked allocation that a record holds and leaves the record without it.
template <typename T> void FreeHeld(T*& held) {
    // std::exchange sets the record's field to nullptr before the owner takes the old pointer, so
    // clearing the same record twice hands over nullptr the second time.
    pavlin::TrackedPtr<T> owner(std::exchange(held, nullptr));
}

// The thresholds are tried from the largest down. A fixed length of 300 gives 4. A length of 317
// or more gives 5 only when the parameters total at least 207, and 4 otherwise. Exactly 292 gives
// 3, 290 or 291 gives 2, and anything below 290 gives 1.
VK_BYTE ChooseVersionByStructureLength(VK_DWORD fixed_length, VK_DWORD parameters_total_length) {
    if (fixed_length >= 317) {
        return parameters_total_length >= 207 ? 5 : 4;
    }
    if (fixed_length >= 293) {
        return 4;
    }
    if (fixed_length == 292) {
        return 3;
    }
    if (fixed_length >= 290) {
        return 2;
    }
    return 1;
}

} // namespace

// The byte count of the internal _CDA record, which VK_InitializeCDA zeroes in full.
size_t VK_GetCDASize(void) {
    return sizeof(_CDA);
}

// A null identify gives 1. The listed PCI vendor and device pairs win over everything else, then
// feature-page support gives 8, and only then do the structure lengths decide. For example, the
// second vendor ID with an unlisted device and no feature pages falls through to
// ChooseVersionByStructureLength.
VK_BYTE _VK_ChooseFirmwareFeatureVersion(const IDENTIFY_CONTROLLER* identify,
                                         VK_DWORD parameters_total_length, VK_BOOL feature_pages) {
    if (identify == nullptr) {
        return 1;
    }
    const VK_WORD vendor = identify->wPCIVendorID;
    const VK_WORD device = identify->wPCIDeviceID;
    if (vendor == kFirmwareFeaturePCIVendorID1 && device == kFirmwareFeaturePCIDeviceID1) {
        return 4;
    }
    if (vendor == kFirmwareFeaturePCIVendorID2) {
        if (device == kFirmwareFeaturePCIDeviceID3) {
            return 5;
        }
        if (device == kFirmwareFeaturePCIDeviceID1) {
            return 6;
        }
        if (device == kFirmwareFeaturePCIDeviceID2) {
            return 7;
        }
    }
    if (feature_pages) {
        return 8;
    }
    return ChooseVersionByStructureLength(identify->dwFixedStructureLength, parameters_total_length);
}
// The area keeps the descriptor copy, not the caller's handle. The area is zeroed before the
// signature, handle and locks are set, so nothing from an earlier use survives into
// identification.
VK_WORD VK_InitializeCDA(PCDA cda, void* controller_handle) {
    if (cda == nullptr || controller_handle == nullptr) {
        return kInitializeFailedInvalidArgument;
    }
    DeviceDescriptor copy = PN_CopyDeviceDescriptor(controller_handle);
    if (copy == nullptr) {
        return kInitializeFailedInvalidArgument;
    }
    _CDA* c = _VK_CDA(cda);
    telmar::ZeroDataArea(c, sizeof(*c));
    c->Signature = kCDASignature;
    c->controller_handle = copy;
    // Both mutexes must exist before __VK_InitializeCDA takes CDALock. When either creation fails,
    // the main lock is deleted and its field nulled before the lock error is returned.
    if (!_PN_MutexCreate(&c->lock) || !_PN_MutexCreate(&c->event_lock)) {
        _PN_MutexDelete(c->lock);
        c->lock = nullptr;
        return kInitializeFailedFailedToInitializeLocks;
    }
    return __VK_InitializeCDA(cda);
}

// Identify is tried twice, with a soft assert between the tries, before a communication error is
// returned. The feature version is chosen only after both the identify and the
// controller-parameter buffers are loaded, because it reads both.
VK_WORD __VK_InitializeCDA(PCDA cda) {
    if (cda == nullptr) {
        return kInitializeFailedInvalidArgument;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        TELM_SOFT_ASSERT("VK_RequestIdentifyControllerBuffer(cda)", "Controller ID Failed\n");
        if (!VK_RequestIdentifyControllerBuffer(cda)) {
            return kInitializeFailed | kInitializeFailedCommunicationError;
        }
    }
    // Because || short-circuits, a controller whose fixed structure is too short is never sent the
    // parameters request.
    if (c->identify_controller_buffer.dwFixedStructureLength < kMinimumIdentifyFixedLength ||
        !VK_RequestSenseControllerParametersBuffer(cda)) {
        TELM_LOG(1, "Device not a supported controller\n");
        return kInitializeFailed | kInitializeFailedControllerNotSupported;
    }
    c->controller_firmware_feature_version = _VK_ChooseFirmwareFeatureVersion(
        &c->identify_controller_buffer, c->sense_controller_parameters_buffer.dwTotalStructureLength,
        VK_ControllerFeaturePagesSupported(cda));
    // The cache status is wanted early but a controller without it still works.
    VK_RequestSenseCacheConfigStatusBuffer(cda);
    return kInitializeSucceeded;
}

// Only the first pd_records_in_use records are visited; records past that count are not touched.
void __VK_ClearPhysicalDeviceHandles(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    _CDA* c = _VK_CDA(cda);
    for (PhysicalDriveRecord& record : std::span(c->pd_record_list).first(c->pd_records_in_use)) {
        FreeHeld(record.physical_drive_handle);
    }
}

// Each record's LUN info is freed before the record is zeroed; zeroing first would lose the
// pointer and leave the allocation behind.
void __VK_ClearPhysicalDriveRecords(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    __VK_ClearPhysicalDeviceHandles(cda);
    _CDA* c = _VK_CDA(cda);
    for (PhysicalDriveRecord& record : std::span(c->pd_record_list).first(c->pd_records_in_use)) {
        FreeHeld(record.additional_lun_info);
        std::memset(&record, 0, sizeof(record));
    }
    c->pd_records_in_use = 0;
}

void __VK_ClearLogicalDriveHandles(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    _CDA* c = _VK_CDA(cda);
    for (LogicalDriveRecord& record : std::span(c->ld_record_list).first(c->ld_records_in_use)) {
        FreeHeld(record.logical_drive_handle);
    }
}

// Unlike the physical records, which are zeroed one at a time, the in-use prefix of the logical
// records is zeroed as one block after their handles are freed.
void __VK_ClearLogicalDriveRecords(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    __VK_ClearLogicalDriveHandles(cda);
    _CDA* c = _VK_CDA(cda);
    std::memset(c->ld_record_list, 0, c->ld_records_in_use * sizeof(LogicalDriveRecord));
    c->ld_records_in_use = 0;
}

// Returns 1 rather than kInitializeSucceeded. It keeps the descriptor copy, both locks, the
// editable configuration and the cached buffer bytes, so __VK_InitializeCDA can run again on the
// same area.
VK_WORD __VK_UnInitializeCDA(PCDA cda) {
    if (cda == nullptr) {
        return kInitializeFailedInvalidArgument;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    __VK_ClearPhysicalDriveRecords(cda);
    __VK_ClearLogicalDriveRecords(cda);
    std::memset(c->array_record_list, 0, c->array_records_in_use * sizeof(ArrayRecord));
    c->array_records_in_use = 0;
    std::memset(c->se_record_list, 0, c->se_records_in_use * sizeof(StorageEnclosureRecord));
    c->se_records_in_use = 0;
    // The cached bytes stay; their cleared bits make them stale.
    std::memset(c->flags, 0, sizeof(c->flags));
    return 1;
}

// The write rule's handles are released before the records are cleared. The area is then
// re-identified, and the identification result is what this returns.
VK_WORD VK_ReInitializeCDA(PCDA cda) {
    if (cda == nullptr) {
        return kInitializeFailedInvalidArgument;
    }
    CDALock guard(cda);
    telmar::write_rule::ReleaseHandles(_VK_CDA(cda));
    __VK_UnInitializeCDA(cda);
    return __VK_InitializeCDA(cda);
}

// Returns the identification error if that step fails; otherwise it returns 1, whatever the
// individual loads below return.
VK_WORD VK_ReenumerateCDA(PCDA cda) {
    if (cda == nullptr) {
        return kInitializeFailedInvalidArgument;
    }
    CDALock guard(cda);
    telmar::write_rule::ReleaseHandles(_VK_CDA(cda));
    __VK_UnInitializeCDA(cda);
    const VK_WORD result = __VK_InitializeCDA(cda);
    if (result != kInitializeSucceeded) {
        return result;
    }
    // Each load stands alone: what a controller cannot answer stays unloaded.
    VK_RequestIdentifyControllerBuffer(cda);
    VK_RequestArrayConfigurationInformation(cda);
    VK_RequestFeaturePages(cda);
    VK_RequestSenseControllerParametersBuffer(cda);
    VK_RequestSenseCacheConfigStatusBuffer(cda);
    VK_RequestLUCacheRAMInfoBuffer(cda);
    VK_RequestSenseSubsystemParametersBuffer(cda);
    VK_RequestGetPowerModeBuffer(cda);
    VK_RequestGetDefaultPowerModeBuffer(cda);
    VK_RequestSurfaceStatusBuffer(cda);
    VK_RequestEraseStatusBuffer(cda);
    VK_RequestSenseMNPStatusBuffer(cda);
    VK_RequestSenseExpansionAbilityBuffer(cda);
    VK_RequestManufacturingData(cda);
    VK_RequestRemoteVolumeRecords(cda);
    VK_RequestOnlineFirmwareActivationStatus(cda);
    VK_RequestEncryptionPasswordRecoveryQuestion(cda);
    VK_RequestEncryptionServerName(cda);
    VK_RequestEncryptionBootPasswordStatus(cda);
    VK_RequestEncryptionKeyManagerStatus(cda);
    VK_RequestEncryptionRoleAttributes(cda);
    VK_RequestEncryptionKekCacheAttributes(cda);
    VK_RequestEncryptionBootStatus(cda);
    VK_RequestEncryptionIKekStatus(cda);
    VK_RequestEncryptionFeatures(cda);
    VK_RequestManagedSEDStatus(cda);
    VK_RequestManagedSEDMasterKeyIdentifier(cda);
    VK_RequestStorageEnclosureInfo(cda);
    // Each enumeration is seeded with the invalid number and fed its own previous result. It stops
    // when the invalid number comes back.
    for (VK_WORD pd = VK_EnumerateControllerAllPhysicalDevices(cda, kInvalidDeviceNumber);
         pd != kInvalidDeviceNumber; pd = VK_EnumerateControllerAllPhysicalDevices(cda, pd)) {
        VK_RequestIdentifyPhysicalDriveBuffer(cda, pd);
    }
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        VK_RequestIdentifyLogicalDriveBuffer(cda, ld);
        VK_RequestSenseConfigurationBuffer(cda, ld);
        VK_RequestSenseLogicalDriveStatusBuffer(cda, ld);
        VK_RequestSenseOriginalConfigurationBuffer(cda, ld);
        VK_RequestLUCacheStatisticsBuffer(cda, ld);
        VK_RequestLUCacheSenseBuffer(cda, ld);
    }
    VK_RequestPhysicalDriveDescriptors(cda);
    VK_RequestLogicalDriveDescriptors(cda);
    return 1;
}

// A null area gives 1 rather than an error. The locks are deleted last because
// VK_DestroyEditableConfiguration, called before them, takes CDALock.
VK_WORD VK_UnInitializeCDA(PCDA cda) {
    if (cda == nullptr) {
        return 1;
    }
    _CDA* c = _VK_CDA(cda);
    __VK_UnInitializeCDA(cda);
    telmar::write_rule::FreeRetired(c);
    if (c->editable_configuration != nullptr) {
        VK_DestroyEditableConfiguration(cda);
    }
    FreeHeld(c->controller_handle);
    _PN_MutexDelete(c->event_lock);
    c->event_lock = nullptr;
    _PN_MutexDelete(c->lock);
    c->lock = nullptr;
    return 1;
}

// The drive and array entries are freed while the block is still intact. The block is wiped before
// it is freed, because after the free it can no longer be written.
void _VK_DestroyEditableConfiguration(PEDITABLE_CONFIGURATION editable_configuration) {
    if (editable_configuration == nullptr) {
        return;
    }
    for (PEDITABLE_LOGICAL_DRIVE& drive : editable_configuration->editable_ld_list) {
        FreeHeld(drive);
    }
    for (PEDITABLE_ARRAY& array : editable_configuration->editable_array_list) {
        FreeHeld(array);
    }
    // Staged passwords, keys, the recovery answer and the login must not outlive the configuration
    // in freed memory; the block is wiped whole, so no credential member can be missed.
    explicit_bzero(editable_configuration, sizeof(*editable_configuration));
    FreeHeld(editable_configuration);
}

// The field is set to nullptr after destruction, so a later call or VK_UnInitializeCDA finds
// nothing left to destroy.
void VK_DestroyEditableConfiguration(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (c->editable_configuration != nullptr) {
        _VK_DestroyEditableConfiguration(c->editable_configuration);
        c->editable_configuration = nullptr;
    }
}

// The range check runs before the null check and the lock, so an out-of-range number is logged
// even for a null area. An in-range number whose record is not yet in use still returns kTrue; for
// example, drive 5 with 3 records in use changes nothing.
VK_BOOL _VK_InvalidatePDRecordIDPDBuffer(PCDA cda, VK_WORD pd_number) {
    if (pd_number >= kMaxPhysicalDrivesSupported) {
        TELM_LOG(1, "Error: PD number out of range\n");
        return kFalse;
    }
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // A record never written holds no valid bit to drop.
    if (pd_number < c->pd_records_in_use) {
        c->pd_record_list[pd_number].flags &= static_cast<VK_WORD>(~kPDRecordIdentifyValid);
    }
    return kTrue;
}
