// The properties of a staged logical drive: its initialisation method, accelerator, label and lock,
// and its sizes with the bounds a new or extended drive may take.
#include <cstring>

#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_logicaldrive_properties.h"
#include "telm_config_lucache.h"
#include "telm_config_staged.h"
#include "telm_encryption_status.h"
#include "telm_log.h"

using telmar::ld::IsNew;
using telmar::ld::kLabelSize;
using telmar::ld::ReadStagedDrive;
using telmar::ldprops::ArrayOf;
using telmar::ldprops::SizeContext;
using telmar::staged::EditAllowed;
using telmar::staged::StagedAnswer;

// ---- Initialisation method, accelerator, label and lock ----

namespace telmar::ldprops {

// Returns 0 when the label text is acceptable, else a CanSetEditableLogicalDriveLabel code. The
// whole buffer is scanned, not just the text before the first zero. Example with a 4-byte buffer:
// "AB\0\0" passes, "A\0B\0" fails as an invalid character, and "\0\0\0\0" fails as an invalid
// label.
VK_BYTE CheckLabelText(const char* label, size_t buffer_size) {
    const pavlin::ByteView bytes(label, buffer_size);
    // With no zero byte anywhere, every byte of the buffer counts as text and must be printable.
    const size_t length = bytes.find(0).value_or(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const VK_BYTE b = *bytes.u8(i);
        // Printable ASCII up to the first zero byte, nothing but zeros after it.
        if (i < length ? (b < 32 || b > 126) : b != 0) {
            return kCanSetEditableLogicalDriveLabelInvalidCharacter;
        }
    }
    // The character scan runs first, so an empty label with stray bytes after its zero is reported
    // as an invalid character, not as an empty label.
    return length == 0 ? kCanSetEditableLogicalDriveLabelInvalidLabel : 0;
}

// editable_array_number means something only while kEditableLDArraySet is set. Without that bit
// this gives NULL, and it can also be NULL when the lookup finds no staged array of that number.
PEDITABLE_ARRAY ArrayOf(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    return (ld.flags & kEditableLDArraySet) ? _VK_GetEditableArray(cda, ld.editable_array_number) : nullptr;
}

} // namespace telmar::ldprops

namespace {

// Tests a bit of the array's common drive type mask, so one SSD bit is enough for the array to
// count as an SSD array.
bool IsSSDArray(const EDITABLE_ARRAY& array) {
    return (array.common_drive_type & kPhysicalDriveTypeSSD) != 0;
}

// Parity levels can take rapid parity initialisation without the controller's all-RAID capability.
bool IsParityInitRAID(VK_BYTE raid_level) {
    return raid_level == kRAID5 || raid_level == kRAID50 || raid_level == kRAID6 || raid_level == kRAID60;
}

// Reads the drive's unit status from the controller, not from the staged copy, so it only means
// something for drives that already exist.
VK_BYTE LiveUnitStatus(PCDA cda, VK_WORD ld_number) {
    return LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, ld_number));
}

// Rapid parity initialisation counts as initialising both while it runs and while it is queued.
bool Initializing(VK_BYTE unit_status) {
    return unit_status == kLogicalDriveUnitStatus18RPIInProgress ||
           unit_status == kLogicalDriveUnitStatus19RPIQueued;
}

// What the accelerator check needs of the controller cache: a board with memory.
bool ControllerCachePresent(PCDA cda) {
    // If the cache status cannot be read, the controller is treated as having no cache.
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        return false;
    }
    const CACHE_CONFIG_STATUS& status = _VK_CDA(cda)->sense_cache_config_status_buffer;
    return status.bBoardPresent != 0 && status.wTotalMemorySize != 0;
}

} // namespace

// Answers from the feature pages when the controller has them, else from the identify-controller
// buffer. On the identify path, all three conditions must hold: the first flag bit, a fixed
// structure length above the minimum, and the extra flag bit.
VK_BOOL _VK_AllRAIDRapidInitializationSupported(PCDA cda) {
    constexpr VK_BYTE kBackgroundAllRAIDRapidInit = 0x1;
    constexpr VK_DWORD kIdentifyAllRAIDRapidInit = 0x100000;
    constexpr VK_DWORD kIdentifyAllRAIDRapidInitExtra = 0x40000;
    constexpr VK_DWORD kIdentifyMinimumFixedLength = 286;
    // Checked before _VK_CDA is used on the handle.
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    // When feature pages are supported, a failed page request gives FALSE and the identify buffer
    // is not consulted.
    if (VK_ControllerFeaturePagesSupported(cda)) {
        return VK_RequestFeaturePages(cda) &&
                       (c->sense_feature.page_background.bFlags2 & kBackgroundAllRAIDRapidInit)
                   ? kTrue
                   : kFalse;
    }
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kFalse;
    }
    const IDENTIFY_CONTROLLER& id = c->identify_controller_buffer;
    return (id.dwYetMoreControllerFlags & kIdentifyAllRAIDRapidInit) &&
                   id.dwFixedStructureLength > kIdentifyMinimumFixedLength &&
                   (id.dwExtraControllerFlags & kIdentifyAllRAIDRapidInitExtra)
               ? kTrue
               : kFalse;
}

namespace {

// The order of the checks decides which reason is returned. For example, a locked drive whose
// array is missing reports LDIsLocked, and a drive that is itself an LU cache but has no RAID
// level reports NoRAIDLevelSet.
VK_BYTE CanSetEditableLogicalDriveInitializationMethod(PCDA cda, VK_WORD editable_ld_number,
                                                       VK_BYTE initialization_method) {
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanSetEditableLogicalDriveInitializationMethodControllerStatusNotOK;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // No staged drive: nothing has an array yet.
    if (ld == nullptr) {
        return kCanSetEditableLogicalDriveInitializationMethodNoArraySet;
    }
    if (ld->flags & kEditableLDLocked) {
        return kCanSetEditableLogicalDriveInitializationMethodLDIsLocked;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, *ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveInitializationMethodNoArraySet;
    }
    if (!(ld->flags & kEditableLDRAIDSet)) {
        return kCanSetEditableLogicalDriveInitializationMethodNoRAIDLevelSet;
    }
    if (ld->flags & kEditableLDLUCache) {
        return kCanSetEditableLogicalDriveInitializationMethodNotAllowedForLUCache;
    }
    // A drive that has an LU cache attached is refused as well as a drive that is one.
    if (ld->lu_cache_ld_number != kInvalidLDNumber) {
        return kCanSetEditableLogicalDriveInitializationMethodLUCacheConfigured;
    }
    switch (initialization_method) {
        case kLogicalDriveInitializationMethodDefault:
            return kCanSetEditableLogicalDriveInitializationMethodOK;
        // OPO needs controller support, an SSD array that is not NVMe, and an array holding at
        // most one logical drive. An SSD array with a count of 2 gets NotFirstLDInArray.
        case kLogicalDriveInitializationMethodOPO:
            if (!VK_ControllerSupportsOPO(cda)) {
                return kCanSetEditableLogicalDriveInitializationMethodOPONotSupported;
            }
            if (!IsSSDArray(*array)) {
                return kCanSetEditableLogicalDriveInitializationMethodDriveTypeNotSSD;
            }
            if (__VK_IsNVMEArray(cda, array)) {
                return kCanSetEditableLogicalDriveInitializationMethodNotAllowedForNVMeArray;
            }
            if (array->logical_drive_count > 1) {
                return kCanSetEditableLogicalDriveInitializationMethodNotFirstLDInArray;
            }
            return kCanSetEditableLogicalDriveInitializationMethodOK;
        case kLogicalDriveInitializationMethodRapidParityInit:
            // Controller support is always needed. RAID 5, 50, 6 and 60 need nothing more, while
            // any other level also needs all-RAID rapid initialisation. Example: RAID 1 on a
            // controller with rapid initialisation but without the all-RAID capability gets
            // RPINotSupported.
            if (!VK_ControllerSupportsRapidInitialization(cda) ||
                (!IsParityInitRAID(ld->RAID_level) && !_VK_AllRAIDRapidInitializationSupported(cda))) {
                return kCanSetEditableLogicalDriveInitializationMethodRPINotSupported;
            }
            return kCanSetEditableLogicalDriveInitializationMethodOK;
        default:
            // Both bits at once, or any other value, names no method.
            return kCanSetEditableLogicalDriveInitializationMethodNotAllowed;
    }
}

} // namespace

// Passes the check above, with its arguments and the NoEditableConfigCreated code, to
// StagedAnswer.
VK_BYTE VK_CanSetEditableLogicalDriveInitializationMethod(PCDA cda, VK_WORD editable_ld_number,
                                                          VK_BYTE initialization_method) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveInitializationMethodNoEditableConfigCreated,
                        CanSetEditableLogicalDriveInitializationMethod, editable_ld_number,
                        initialization_method);
}

// The lock is taken before the check, so the check and the write below see the same staged data.
// Any refusal becomes FailedUnknown, and a caller who needs the reason must call
// VK_CanSetEditableLogicalDriveInitializationMethod.
VK_BYTE VK_SetEditableLogicalDriveInitializationMethod(PCDA cda, VK_WORD editable_ld_number,
                                                       VK_BYTE initialization_method) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveInitializationMethodOK,
                     VK_CanSetEditableLogicalDriveInitializationMethod, editable_ld_number,
                     initialization_method)) {
        return kSetEditableLogicalDriveInitializationMethodFailedUnknown;
    }
    // No NULL test here: an OK from the check required the staged drive to exist.
    _VK_GetEditableLogicalDrive(cda, editable_ld_number)->logical_drive_initialization_method =
        initialization_method;
    return kSetEditableLogicalDriveInitializationMethodOK;
}

// Gives kLogicalDriveAcceleratorUnknown without a data area or without a staged drive of that
// number.
VK_BYTE VK_GetEditableLogicalDriveAccelerator(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(cda, editable_ld_number, VK_BYTE{kLogicalDriveAcceleratorUnknown},
                           [](const EDITABLE_LOGICAL_DRIVE& ld) { return ld.logical_drive_accelerator; });
}

namespace {

// Unlike the initialisation-method check, a missing drive is reported before the controller status
// is looked at.
VK_BYTE CanSetEditableLogicalDriveAccelerator(PCDA cda, VK_WORD editable_ld_number, VK_BYTE accelerator) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (ld == nullptr) {
        return kCanSetEditableLogicalDriveAcceleratorLogicalDriveNotCreated;
    }
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanSetEditableLogicalDriveAcceleratorLogicalControllerStatusNotOK;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, *ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveAcceleratorNoArraySet;
    }
    // Either role in an LU cache, being one or having one, blocks any accelerator change.
    if ((ld->flags & kEditableLDLUCache) || ld->lu_cache_ld_number != kInvalidLDNumber) {
        return kCanSetEditableLogicalDriveAcceleratorLUCacheEnabled;
    }
    const bool io_bypass = accelerator == kLogicalDriveAcceleratorIOBypass;
    const bool array_bypass = (array->flags & kEditableArrIOBypass) != 0;
    const bool several = array->logical_drive_count > 1;
    // On an array already flagged for IO bypass that holds several drives, moving a drive to None
    // or controller cache is refused.
    if ((accelerator == kLogicalDriveAcceleratorNone ||
         accelerator == kLogicalDriveAcceleratorControllerCache) &&
        array_bypass && several) {
        return kCanSetEditableLogicalDriveAcceleratorArrayUsesIOBypass;
    }
    // Refused as unsupported: controller cache without a cache board that has memory, IO bypass
    // without controller support, and any value other than None, controller cache or IO bypass.
    if ((accelerator == kLogicalDriveAcceleratorControllerCache && !ControllerCachePresent(cda)) ||
        (io_bypass && !VK_ControllerSupportsIOBypass(cda)) ||
        (accelerator != kLogicalDriveAcceleratorNone &&
         accelerator != kLogicalDriveAcceleratorControllerCache && !io_bypass)) {
        return kCanSetEditableLogicalDriveAcceleratorUnsupported;
    }
    // IO bypass needs an SSD array when the drive is alone on its array or the array is already in
    // IO-bypass mode. Example: the only drive of a hard-disk array gets DriveTypeNotSSD.
    if (io_bypass && (!several || array_bypass) && !IsSSDArray(*array)) {
        return kCanSetEditableLogicalDriveAcceleratorDriveTypeNotSSD;
    }
    // With several drives on an array not yet flagged for IO bypass, IO bypass is refused as not
    // the first drive.
    if (io_bypass && several && !array_bypass) {
        return kCanSetEditableLogicalDriveAcceleratorNotTheFirstLDInArray;
    }
    // Asking for the accelerator the drive already has is refused, so a repeated set returns
    // AlreadySet rather than OK.
    if (ld->logical_drive_accelerator == accelerator) {
        return kCanSetEditableLogicalDriveAcceleratorAlreadySet;
    }
    if (array->flags & kEditableArrSplitMirror) {
        return kCanSetEditableLogicalDriveAcceleratorSplitMirrorVolume;
    }
    // These checks need the live drive and array state, so they are skipped for drives that exist
    // only in the staged configuration.
    if (!IsNew(*ld)) {
        const VK_DWORD array_status = _VK_GetEditableArrayStatusForChecks(cda, ld->editable_array_number);
        // Transforming or rekeying drives on the array block only a move to IO bypass, while a
        // recovering drive blocks every change.
        if (io_bypass && (array_status &
                          (kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive))) {
            return kCanSetEditableLogicalDriveAcceleratorArrayHasTransformingLogicalDrive;
        }
        if (array_status & kArrayStatusHasRecoveringLogicalDrive) {
            return kCanSetEditableLogicalDriveAcceleratorArrayHasRecoveringLogicalDrive;
        }
        const VK_BYTE unit = LiveUnitStatus(cda, editable_ld_number);
        if (unit == kLogicalDriveUnitStatus1Failed ||
            unit == kLogicalDriveUnitStatus30SEDQualificationFailed) {
            return kCanSetEditableLogicalDriveAcceleratorLogicalDriveStatusNotOK;
        }
        // An initialising drive cannot be moved to IO bypass or away from it, but it can change
        // between None and controller cache.
        if (Initializing(unit) &&
            (io_bypass || ld->logical_drive_accelerator == kLogicalDriveAcceleratorIOBypass)) {
            return kCanSetEditableLogicalDriveAcceleratorInitializingLogicalDrive;
        }
    }
    return kCanSetEditableLogicalDriveAcceleratorOK;
}

} // namespace

VK_BYTE VK_CanSetEditableLogicalDriveAccelerator(PCDA cda, VK_WORD editable_ld_number, VK_BYTE accelerator) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveAcceleratorNoEditableConfigCreated,
                        CanSetEditableLogicalDriveAccelerator, editable_ld_number, accelerator);
}

// As with the other setters, the check and the write run under one lock, and every refusal is
// returned as FailedUnknown.
VK_BYTE VK_SetEditableLogicalDriveAccelerator(PCDA cda, VK_WORD editable_ld_number, VK_BYTE accelerator) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveAcceleratorOK, VK_CanSetEditableLogicalDriveAccelerator,
                     editable_ld_number, accelerator)) {
        return kSetEditableLogicalDriveAcceleratorFailedUnknown;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    ld->logical_drive_accelerator = accelerator;
    // The commit rewrites the accelerator only where IO bypass comes or goes; a new drive gets its
    // accelerator when it is created.
    if (!IsNew(*ld) && (LOGICAL_DRIVE_ACCELERATOR(VK_GetLogicalDriveBasicInfo(cda, editable_ld_number)) ==
                            kLogicalDriveAcceleratorIOBypass ||
                        accelerator == kLogicalDriveAcceleratorIOBypass)) {
        // Example: a live drive whose controller accelerator is controller cache, staged to IO
        // bypass, gets the flag. The same drive staged from controller cache to None does not.
        ld->flags |= kEditableLDAcceleratorChanged;
    }
    // Every accepted change marks the configuration's cache settings, whether or not the drive is
    // new.
    _VK_GetEditableConfiguration(cda)->flags |= kEditableConfigCacheConfig;
    return kSetEditableLogicalDriveAcceleratorOK;
}

// The soft asserts report a NULL or short buffer but do not stop the function. The same conditions
// are returned as codes only once a configuration is known to exist. The buffer must be larger
// than the label field, so even a full label is followed by at least one zero.
VK_BYTE VK_GetEditableLogicalDriveLabel(PCDA cda, VK_WORD editable_ld_number, char* drive_label_buffer,
                                        size_t buffer_size) {
    if (drive_label_buffer == nullptr) {
        TELM_SOFT_ASSERT("drive_label_buffer != NULL", "Destination for ld volume label NULL\n");
    }
    if (buffer_size <= kLabelSize) {
        TELM_SOFT_ASSERT("buffer_size > sizeof(((LogicalDriveRecord*)0)->identify_logical_drive_buffer."
                         "sVolumeLabel)",
                         "Destination for ld volume label not large enough\n");
    }
    // Tested before CDALock is built on the handle.
    if (cda == nullptr) {
        return kGetEditableLogicalDriveLabelNoEditableConfigCreated;
    }
    CDALock guard(cda);
    if (_VK_GetEditableConfiguration(cda) == nullptr) {
        return kGetEditableLogicalDriveLabelNoEditableConfigCreated;
    }
    if (drive_label_buffer == nullptr) {
        return kGetEditableLogicalDriveLabelNullBuffer;
    }
    if (buffer_size <= kLabelSize) {
        return kGetEditableLogicalDriveLabelBufferTooSmall;
    }
    // The buffer is cleared before the drive lookup, so a caller told there is no drive still gets
    // an empty string.
    std::memset(drive_label_buffer, 0, buffer_size);
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // No staged drive of that number: there is no label to give, as without a configuration.
    if (ld == nullptr) {
        return kGetEditableLogicalDriveLabelNoEditableConfigCreated;
    }
    // Exactly the stored field is copied, and the bytes beyond it stay zero from the memset.
    std::memcpy(drive_label_buffer, ld->logical_drive_label, kLabelSize);
    return kGetEditableLogicalDriveLabelOK;
}

namespace {

// Here buffer_size is the number of bytes that will be copied into the drive's label field. It
// must be between 1 and the field size; unlike the getter, no room for a trailing zero is
// required.
VK_BYTE CanSetEditableLogicalDriveLabel(PCDA cda, VK_WORD editable_ld_number, const char* drive_label,
                                        size_t buffer_size) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (ld == nullptr) {
        return kCanSetEditableLogicalDriveLabelInvalidLogicalDrive;
    }
    if (drive_label == nullptr || buffer_size == 0) {
        return kCanSetEditableLogicalDriveLabelInvalidLabel;
    }
    if (!(ld->flags & kEditableLDArraySet)) {
        return kCanSetEditableLogicalDriveLabelNoArraySet;
    }
    if (ld->flags & kEditableLDLUCache) {
        return kCanSetEditableLogicalDriveLabelNotAllowedForLUCache;
    }
    if (buffer_size > kLabelSize) {
        return kCanSetEditableLogicalDriveLabelLabelTooLong;
    }
    // The initialising test reads the live status, so it applies only to drives that already
    // exist.
    if (!IsNew(*ld) && Initializing(LiveUnitStatus(cda, editable_ld_number))) {
        return kCanSetEditableLogicalDriveLabelInitializingLogicalDrive;
    }
    // Only data drives take labels.
    if (VK_GetEditableLogicalDriveType(cda, editable_ld_number) != kLogicalDriveTypeData) {
        return kCanSetEditableLogicalDriveLabelNotADataDrive;
    }
    // The text check covers all buffer_size bytes, and its own code is passed on unchanged.
    const VK_BYTE text = telmar::ldprops::CheckLabelText(drive_label, buffer_size);
    return text != 0 ? text : kCanSetEditableLogicalDriveLabelOK;
}

} // namespace

VK_BYTE VK_CanSetEditableLogicalDriveLabel(PCDA cda, VK_WORD editable_ld_number, const char* drive_label,
                                           size_t buffer_size) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveLabelNoEditableConfigCreated,
                        CanSetEditableLogicalDriveLabel, editable_ld_number, drive_label, buffer_size);
}

VK_BYTE VK_SetEditableLogicalDriveLabel(PCDA cda, VK_WORD editable_ld_number, const char* drive_label,
                                        size_t buffer_size) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveLabelOK, VK_CanSetEditableLogicalDriveLabel,
                     editable_ld_number, drive_label, buffer_size)) {
        return kSetEditableLogicalDriveLabelFailedUnknown;
    }
    // The lookup is repeated after EditAllowed, and NULL is still answered with FailedUnknown.
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (ld == nullptr) {
        return kSetEditableLogicalDriveLabelFailedUnknown;
    }
    // The whole field is cleared first, so a shorter label leaves no bytes of the old one.
    // Example: "ARRAY01" replaced by "AB\0" (size 3) leaves "AB" followed by zeros.
    std::memset(ld->logical_drive_label, 0, kLabelSize);
    std::memcpy(ld->logical_drive_label, drive_label, buffer_size);
    // Clearing kEditableLDLabelUnchanged marks the label as edited.
    ld->flags &= ~kEditableLDLabelUnchanged;
    return kSetEditableLogicalDriveLabelOK;
}

namespace {

// An already locked drive is reported before any missing setting, and a missing staged drive is
// reported as NoArraySet.
VK_BYTE CanLockEditableLogicalDrive(PCDA cda, VK_WORD editable_ld_number) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // No staged drive: nothing has an array yet.
    if (ld == nullptr) {
        return kCanLockEditableLogicalDriveNoArraySet;
    }
    if (ld->flags & kEditableLDLocked) {
        return kCanLockEditableLogicalDriveAlreadyLocked;
    }
    if (!(ld->flags & kEditableLDArraySet)) {
        return kCanLockEditableLogicalDriveNoArraySet;
    }
    if (!(ld->flags & kEditableLDRAIDSet)) {
        return kCanLockEditableLogicalDriveNoRAIDLevelSet;
    }
    if (!(ld->flags & kEditableLDStripSizeSet)) {
        return kCanLockEditableLogicalDriveNoStripSizeSet;
    }
    if (!(ld->flags & kEditableLDSizeSet)) {
        return kCanLockEditableLogicalDriveNoSizeSet;
    }
    // An LU-cache drive can be locked only once it names the drive it caches and has a non-zero
    // policy.
    if ((ld->flags & kEditableLDLUCache) &&
        (ld->lu_cache_ld_number == kInvalidLDNumber || ld->lu_cache_policy == 0)) {
        return kCanLockEditableLogicalDriveNoCachingLogicalDriveSet;
    }
    return kCanLockEditableLogicalDriveOK;
}

} // namespace

VK_BYTE VK_CanLockEditableLogicalDrive(PCDA cda, VK_WORD editable_ld_number) {
    return StagedAnswer(cda, kCanLockEditableLogicalDriveNoEditableConfigCreated, CanLockEditableLogicalDrive,
                        editable_ld_number);
}

VK_BYTE VK_LockEditableLogicalDrive(PCDA cda, VK_WORD editable_ld_number) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanLockEditableLogicalDriveOK, VK_CanLockEditableLogicalDrive,
                     editable_ld_number)) {
        return kLockEditableLogicalDriveFailedUnknown;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // If no accelerator was chosen, IO bypass is tried first and controller cache second. The
    // second call's answer is not checked, so if both are refused the accelerator stays Unknown
    // and locking still goes on.
    if (ld->logical_drive_accelerator == kLogicalDriveAcceleratorUnknown &&
        VK_SetEditableLogicalDriveAccelerator(cda, editable_ld_number, kLogicalDriveAcceleratorIOBypass) !=
            kSetEditableLogicalDriveAcceleratorOK) {
        VK_SetEditableLogicalDriveAccelerator(cda, editable_ld_number,
                                              kLogicalDriveAcceleratorControllerCache);
    }
    // When this is the only drive on its array and ends up with IO bypass, the array is flagged
    // for IO bypass. Later accelerator checks on that array then see it as being in IO-bypass
    // mode.
    const PEDITABLE_ARRAY array = ArrayOf(cda, *ld);
    if (array != nullptr && array->logical_drive_count == 1 &&
        ld->logical_drive_accelerator == kLogicalDriveAcceleratorIOBypass) {
        array->flags |= kEditableArrIOBypass;
    }
    // The flag is set only after the accelerator step. Once it is set, the initialisation-method
    // and lock checks refuse this drive.
    ld->flags |= kEditableLDLocked;
    return kLockEditableLogicalDriveOK;
}

// ---- Sizes ----
//
// The sizes of a staged logical drive and the bounds a new or extended drive may take: the array's
// free space through the RAID geometry, then the LU-cache limits for drives that take part in one.

VK_BYTE VK_GetEditableLogicalDriveSize(PCDA cda, VK_WORD editable_ld_number, VK_BYTE size_type,
                                       VK_QWORD* drive_size) {
    // Cleared first, so every failure path leaves 0 in the output.
    if (drive_size != nullptr) {
        *drive_size = 0;
    }
    if (cda == nullptr) {
        return kGetEditableLogicalDriveSizeNoEditableConfigCreated;
    }
    CDALock guard(cda);
    // A NULL output pointer is answered with the same code as a missing configuration.
    if (_VK_GetEditableConfiguration(cda) == nullptr || drive_size == nullptr) {
        return kGetEditableLogicalDriveSizeNoEditableConfigCreated;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // No staged drive: nothing has an array yet.
    if (ld == nullptr) {
        return kGetEditableLogicalDriveSizeNoArraySet;
    }
    // The block size is answered before the array, RAID and strip checks, so it is available for a
    // drive that has no array yet.
    if (size_type == kLogicalDriveBlockSizeBytes) {
        *drive_size = ld->block_size_bytes;
        return kGetEditableLogicalDriveSizeOK;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, *ld);
    if (array == nullptr) {
        return kGetEditableLogicalDriveSizeNoArraySet;
    }
    if (!(ld->flags & kEditableLDRAIDSet)) {
        return kGetEditableLogicalDriveSizeNoRAIDLevelSet;
    }
    if (!(ld->flags & kEditableLDStripSizeSet)) {
        return kGetEditableLogicalDriveSizeNoStripSizeSet;
    }
    // The bounds below are worked out from the usable drive count, which is derived from the
    // array's data drives, the RAID level and the parity groups.
    const SizeContext s{
        cda, *ld, *array,
        __VK_GetUsableDriveCount(array->data_drive_count, ld->RAID_level, ld->num_parity_groups),
        array->common_block_size};
    // The bounds are converted to bytes with the array's common block size, while the drive's own
    // size and strip size use the drive's block_size_bytes.
    const VK_WORD block = array->common_block_size;
    switch (size_type) {
        // Only the drive's actual size needs kEditableLDSizeSet; the strip size and the bounds do
        // not. Example: 2048 blocks of 512 bytes give 1048576 bytes, and a product that overflows
        // saturates at the largest value.
        case kLogicalDriveSizeBlocks:
        case kLogicalDriveSizeBytes:
            if (!(ld->flags & kEditableLDSizeSet)) {
                return kGetEditableLogicalDriveSizeNoSizeSet;
            }
            *drive_size = size_type == kLogicalDriveSizeBlocks
                              ? ld->drive_size_blocks
                              : telmar::SaturatingMul(ld->drive_size_blocks, ld->block_size_bytes);
            break;
        case kLogicalDriveStripSizeBlocks:
            *drive_size = ld->strip_size_blocks;
            break;
        case kLogicalDriveStripSizeBytes:
            *drive_size = telmar::SaturatingMul(ld->strip_size_blocks, ld->block_size_bytes);
            break;
        case kLogicalDriveSizeMaxCreatableSizeBytes:
            *drive_size = telmar::SaturatingMul(s.MaxCreatable(), block);
            break;
        case kLogicalDriveSizeMaxCreatableSizeBlocks:
            *drive_size = s.MaxCreatable();
            break;
        // The maximum creatable size is converted into the blocks it uses on each drive, for the
        // drive's strip size and the usable drive count.
        case kLogicalDriveSizeMaxCreatableSizeBlocksPerDrive:
            *drive_size = __VK_GetLogicalDriveUsageBlocks(s.MaxCreatable(), ld->strip_size_blocks, s.usable);
            break;
        case kLogicalDriveSizeMinCreatableSizeBlocks:
            *drive_size = s.MinCreatable();
            break;
        case kLogicalDriveSizeMinCreatableSizeBytes:
            *drive_size = telmar::SaturatingMul(s.MinCreatable(), block);
            break;
        case kLogicalDriveSizeMaxResizeableSizeBytes:
            *drive_size = telmar::SaturatingMul(s.MaxResizeable(), block);
            break;
        case kLogicalDriveSizeMaxResizeableSizeBlocks:
            *drive_size = s.MaxResizeable();
            break;
        case kLogicalDriveSizeMinResizeableSizeBytes:
            *drive_size = telmar::SaturatingMul(s.MinResizeable(), block);
            break;
        case kLogicalDriveSizeMinResizeableSizeBlocks:
            *drive_size = s.MinResizeable();
            break;
        // An unknown size_type is answered with the no-configuration code and leaves 0 in the
        // output.
        default:
            return kGetEditableLogicalDriveSizeNoEditableConfigCreated;
    }
    return kGetEditableLogicalDriveSizeOK;
}
