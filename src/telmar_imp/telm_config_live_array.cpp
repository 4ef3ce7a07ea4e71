// Immediate operations on live arrays: adding, removing and retyping the spares of an array on the
// controller, closing the gaps between its logical drives, and the spare maps of the configuration
// copies those operations send.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "pavl_tracked.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_writeback.h"
#include "telm_config_array.h"
#include "telm_config_direct.h"
#include "telm_config_geometry.h"
#include "telm_config_live_array.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_physicaldrive.h"
#include "telm_config_split_mirror.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_encryption_status.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_records.h"
#include "telm_cda_write_rule.h"

using telmar::kSpareTypeCurrent;
using telmar::live::AdapterPasswordAwaited;
using telmar::live::LiveArray;
using telmar::live::LiveOFARunning;
using telmar::staged::UnderLock;

// ---- Spares of live arrays ----
//
// Add, remove and retype the spares of an array on the controller at once: every logical drive of
// the array gets its configuration rewritten with the new spare maps (BMIC 0x51). No editable
// configuration is involved.

namespace telmar::live {

// Any result other than kFalse counts as an activation in progress. Each of the four Can… checks
// in this file tests this first, so no spare or gap edit is judged while firmware activation runs.
bool LiveOFARunning(PCDA cda) {
    return _VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse) != kFalse;
}

// A managed-SED status that could not be read counts as waiting: nothing is written on a guess.
bool AdapterPasswordAwaited(PCDA cda) {
    // Only the waiting-on-adapter-password bit is tested; other SED status bits do not block the
    // spare and gap operations that call this.
    return (telmar::CautiousSEDEncryptionStatus(cda) & kSEDStatusWaitingOnAdapterPassword) != 0;
}

// The array record of the live model, or NULL when the model cannot be built; the caller holds the lock.
const ArrayRecord* LiveArray(PCDA cda, VK_WORD array_number) {
    // The range check runs first, so an out-of-range number never causes a controller read. The
    // pointer returned points into the CDA's array_record_list, so callers read it under the same
    // lock.
    if (array_number >= kMaxArraysSupported || !VK_RequestArrayConfigurationInformation(cda)) {
        return nullptr;
    }
    return &_VK_CDA(cda)->array_record_list[array_number];
}

// Rebuilds the array model after a change and reports whether one of at most two attempts
// succeeded.
bool ModelAfterChange(PCDA cda) {
    // A failed build keeps nothing, so the second call reads the controller again.
    return VK_RequestArrayConfigurationInformation(cda) || VK_RequestArrayConfigurationInformation(cda);
}

} // namespace telmar::live

namespace {

// The bit of bMoreUnitFlags that RewriteArraySpares sets for auto-replace spares and clears for
// dedicated ones, on add and on type change.
constexpr VK_BYTE kMoreUnitFlagsAutoReplace = 0x01;

// Tests bit pd_number of the array's spare bitmap. It returns false when the model cannot be built
// or the array number is out of range, so a drive counts as a spare only when the model says so.
bool IsArraySpare(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    const ArrayRecord* array = LiveArray(cda, array_number);
    return array != nullptr && telmar::MapBit(array->spare_drive_bitmap, kDriveBitmapSize, pd_number);
}

bool IsRAID0(PCDA cda, VK_WORD ld_number) {
    return RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, ld_number)) == kRAID0;
}

// The controller's SAM setting decides, in the add and type-change checks, whether RAID 0 drives
// may take spares. VK_AddArraySpareDrive also uses it to decide whether RAID 0 drives are
// rewritten at all.
bool SAMPredictive(PCDA cda) {
    return VK_GetControllerSAM(cda) == kControllerSAMTypePredictive;
}

// Whether the array has a RAID 0 drive, and whether every drive is (an array without drives is not).
struct RAID0Census {
    bool any = false;
    // Set only when the array has at least one drive and every drive is RAID 0.
    bool all = false;
};
// The walk starts at kInvalidLDNumber and ends when the enumerator returns it again. `every`
// starts true, so `seen` keeps an empty array from counting as all RAID 0. With drives RAID 0 and
// RAID 5 the result is any=true, all=false; with no drives it is false, false.
RAID0Census ArrayRAID0(PCDA cda, VK_WORD array_number) {
    RAID0Census census;
    bool seen = false;
    bool every = true;
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        seen = true;
        if (IsRAID0(cda, ld)) {
            census.any = true;
        } else {
            every = false;
        }
    }
    census.all = seen && every;
    return census;
}

// An OK bit anywhere in the status passes. Without it, only a status of exactly
// kArrayStatusHasFailedSpareDrive passes, so a failed spare combined with any other bit is
// refused.
bool ArrayStatusAcceptsSpareEdit(VK_DWORD status) {
    return (status & kArrayStatusOK) != 0 || status == kArrayStatusHasFailedSpareDrive;
}

// Returns kInvalidPDNumber and writes 0 to usable_blocks when the array has no data drives.
// Because the comparison is strict, equal sizes keep the first drive enumerated. For sizes 500,
// 400 and 400, the second drive is returned with 400.
VK_WORD SmallestDataDrive(PCDA cda, VK_WORD array_number, VK_QWORD* usable_blocks) {
    VK_WORD smallest = kInvalidPDNumber;
    VK_QWORD smallest_blocks = 0;
    for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda, array_number, kInvalidPDNumber);
         pd != kInvalidPDNumber; pd = VK_EnumerateArrayDataDrives(cda, array_number, pd)) {
        const VK_QWORD blocks = VK_GetPhysicalDriveSize(cda, pd, kPhysicalDriveSizeUsableBlocks);
        if (smallest == kInvalidPDNumber || blocks < smallest_blocks) {
            smallest = pd;
            smallest_blocks = blocks;
        }
    }
    *usable_blocks = smallest_blocks;
    return smallest;
}

// `function` and `line` name the public caller in the assertion.
VK_BYTE CanAddArraySpareDrive(PCDA cda, VK_WORD array_number, VK_BYTE requested_spare_type, VK_WORD pd_number,
                              const char* function, int line) {
    if (LiveOFARunning(cda)) {
        return kCanAddArraySpareDriveControllerOFAActive;
    }
    if (AdapterPasswordAwaited(cda)) {
        return kCanAddArraySpareDriveWaitingOnSEDAdapterPassword;
    }
    // A model that cannot be read is reported as a status problem, before the array number is
    // checked against the controller's count.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kCanAddArraySpareDriveArrayStatusNotOK;
    }
    // The array count comes from the identify-controller buffer. If that buffer cannot be read,
    // every array number is reported as not existing.
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        array_number >= VK_GetControllerArrayCount(cda, kArrayTypeAny)) {
        return kCanAddArraySpareDriveArrayDoesNotExist;
    }
    const VK_DWORD status = VK_GetArrayStatusInfo(cda, array_number);
    if (!ArrayStatusAcceptsSpareEdit(status)) {
        return kCanAddArraySpareDriveArrayStatusNotOK;
    }
    if (VK_GetArrayType(cda, array_number) != kArrayTypeData) {
        return kCanAddArraySpareDriveNotDataArray;
    }
    const VK_DWORD counts = VK_GetArrayPhysicalDriveCounts(cda, array_number);
    // The counts word packs three byte-wide counts. For 0x00010203 there are 3 data drives, 2
    // spares and 1 transient drive. Their sum of 6 is then compared with the per-logical-drive
    // maximum, and it is refused when it reaches that maximum.
    const VK_DWORD data = counts & 0xFF;
    const VK_DWORD spares = (counts >> 8) & 0xFF;
    const VK_DWORD transient = (counts >> 16) & 0xFF;
    if (data + spares + transient >= VK_ControllerSupportsMaxPhysicalDrivesPerLogicalDriveCount(cda)) {
        return kCanAddArraySpareDriveMaxPhysicalDriveCountReached;
    }
    if (spares >= VK_ControllerSupportsMaxSpareDriveCount(cda)) {
        return kCanAddArraySpareDriveMaxSpareDriveCountReached;
    }
    if (requested_spare_type > kSpareDriveTypeDedicated) {
        return kCanAddArraySpareDriveInvalidSpareType;
    }
    // kSpareTypeCurrent resolves to the array's existing spare type, so it is refused when the
    // array has no spares yet.
    const VK_BYTE current_type = VK_GetArraySpareType(cda, array_number);
    if (requested_spare_type == kSpareTypeCurrent && current_type == kSpareDriveTypeDoesNotExist) {
        return kCanAddArraySpareDriveNoSpareTypeSet;
    }
    const VK_BYTE type = requested_spare_type == kSpareTypeCurrent ? current_type : requested_spare_type;
    if (type == kSpareDriveTypeAutoReplace && !VK_ControllerSupportsAutoReplaceSpares(cda)) {
        return kCanAddArraySpareDriveAutoReplaceSpareNotSupported;
    }
    // All spares of an array share one type. Adding a spare of another type is refused here;
    // VK_ChangeArraySpareType changes the type of the whole set instead.
    if (current_type != kSpareDriveTypeDoesNotExist && current_type != type) {
        return kCanAddArraySpareDriveCannotChangeSpareType;
    }
    // An auto-replace spare must be unassigned. A dedicated spare may also be a drive already
    // serving as a shareable standby spare for another array.
    const VK_BYTE usage = VK_GetPhysicalDriveUsageInfo(cda, pd_number);
    if (type == kSpareDriveTypeAutoReplace && usage != kPhysicalDriveUsageUnassigned) {
        return kCanAddArraySpareDriveDriveIsNotUnassigned;
    }
    if (type == kSpareDriveTypeDedicated && usage != kPhysicalDriveUsageUnassigned &&
        usage != kPhysicalDriveUsageShareableStandbySpare) {
        return kCanAddArraySpareDriveDriveIsNotUnassignedOrShareableStandby;
    }
    const VK_DWORD pd_status = VK_GetPhysicalDriveStatusInfo(cda, pd_number);
    if (pd_status & kPhysicalDriveStatusExcludeFromConfigurationBit) {
        return kCanAddArraySpareDriveDriveIsNotConfigurable;
    }
    // Without predictive SAM, an array made only of RAID 0 drives takes no spare, and one with any
    // RAID 0 drive takes no auto-replace spare. With predictive SAM, a drive already predicting
    // failure is refused instead.
    const bool predictive = SAMPredictive(cda);
    const RAID0Census raid0 = ArrayRAID0(cda, array_number);
    if (!predictive && raid0.all) {
        return kCanAddArraySpareDriveInvalidSAM;
    }
    if (!predictive && raid0.any && type == kSpareDriveTypeAutoReplace) {
        return kCanAddArraySpareDriveInvalidSpareTypeForRAID0;
    }
    if (predictive && (pd_status & kPhysicalDriveStatusPredictiveFailure)) {
        return kCanAddArraySpareDriveIsPredictiveFailure;
    }
    VK_QWORD smallest_blocks = 0;
    const VK_WORD smallest = SmallestDataDrive(cda, array_number, &smallest_blocks);
    // An array without data drives only raises the assertion. The compatibility, size and SED
    // checks below are then skipped and the remaining checks still run.
    if (smallest == kInvalidPDNumber) {
        TELM_SOFT_ASSERT_AT(function, line, "smallest_array_pd_number != 0xFFFF", "Array with no drives?\n");
    } else {
        const VK_BYTE mask = __VK_PhysicalDriveCompatibility(cda, smallest, pd_number);
        // Only a mask of 0xFF goes on to the size and SED checks. Any other value refuses the
        // drive, with the reason chosen from bits 0x08 and 0x10 as the branches below show.
        if (mask == 0xFF) {
            // The new spare must have at least as many usable blocks as the smallest data drive.
            // With data drives of 400 and 500 blocks, a 399-block drive is too small.
            if (VK_GetPhysicalDriveSize(cda, pd_number, kPhysicalDriveSizeUsableBlocks) < smallest_blocks) {
                return kCanAddArraySpareDriveTooSmall;
            }
            switch (__VK_ArrayCheckSEDRules(cda, _VK_GetArrayCommonSEDType(cda, array_number),
                                            telmar::CautiousSEDEncryptionStatus(cda), pd_number)) {
                case telmar::kSEDRuleIncompatibleType:
                    return kCanAddArraySpareDriveIncompatibleSEDType;
                case telmar::kSEDRuleInvalidState:
                    return kCanAddArraySpareDriveInvalidSEDStatus;
                default:
                    break;
            }
        } else if ((mask & 0x08) && (mask & 0x10)) {
            return kCanAddArraySpareDriveCannotMixDriveTypes;
        } else if (mask & 0x08) {
            return kCanAddArraySpareDriveIncompatibleConnectors;
        } else {
            return kCanAddArraySpareDriveIncompatibleBlockSize;
        }
    }
    // This is checked after compatibility, so a drive that is both incompatible and already a
    // spare reports the compatibility reason.
    if (IsArraySpare(cda, array_number, pd_number)) {
        return kCanAddArraySpareDriveDriveAlreadyUsedAsSpare;
    }
    if (type == kSpareDriveTypeDedicated) {
        // A state that could not be read matches none, so the spare is shared only between arrays
        // known to agree.
        const telmar::ArraySED sed = telmar::ReadArraySEDState(cda, array_number);
        // Only other arrays that hold this drive as a dedicated spare are compared. Every one of
        // them must report the same SED state as this array, and that state must be known.
        for (VK_WORD other = VK_EnumerateAllArrays(cda, kInvalidArrayNumber); other != kInvalidArrayNumber;
             other = VK_EnumerateAllArrays(cda, other)) {
            if (other == array_number || VK_GetArraySpareType(cda, other) != kSpareDriveTypeDedicated ||
                !IsArraySpare(cda, other, pd_number)) {
                continue;
            }
            const telmar::ArraySED other_sed = telmar::ReadArraySEDState(cda, other);
            if (other_sed != sed || sed == telmar::ArraySED::Unknown) {
                return kCanAddArraySpareDriveDriveInvalidSEDEncryptionState;
            }
        }
    }
    return kCanAddArraySpareDriveAllowed;
}

// Only the lock-free guards, the array status, the array type and membership in this array's spare
// bitmap are checked; removal looks at no drive counts or types.
VK_BYTE CanRemoveArraySpareDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    if (LiveOFARunning(cda)) {
        return kCanRemoveArraySpareDriveControllerOFAActive;
    }
    if (AdapterPasswordAwaited(cda)) {
        return kCanRemoveArraySpareDriveWaitingOnSEDAdapterPassword;
    }
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kCanRemoveArraySpareDriveArrayArrayStatusNotOK;
    }
    if (!ArrayStatusAcceptsSpareEdit(VK_GetArrayStatusInfo(cda, array_number))) {
        return kCanRemoveArraySpareDriveArrayArrayStatusNotOK;
    }
    if (VK_GetArrayType(cda, array_number) != kArrayTypeData) {
        return kCanRemoveArraySpareDriveNotDataArray;
    }
    if (!IsArraySpare(cda, array_number, pd_number)) {
        return kCanRemoveArraySpareDriveNotFound;
    }
    return kCanRemoveArraySpareDriveAllowed;
}

VK_BYTE CanChangeArraySpareType(PCDA cda, VK_WORD array_number, VK_BYTE spare_type) {
    if (LiveOFARunning(cda)) {
        return kCanChangeArraySpareTypeControllerOFAActive;
    }
    // Unlike the add and remove checks, this one does not consult the SED adapter-password state.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kCanChangeArraySpareTypeArrayStatusNotOK;
    }
    const VK_BYTE current_type = VK_GetArraySpareType(cda, array_number);
    if (current_type == kSpareDriveTypeDoesNotExist) {
        return kCanChangeArraySpareTypeNoSparesFound;
    }
    // An unchanged type is reported before the requested value is validated at the range check
    // below.
    if (current_type == spare_type) {
        return kCanChangeArraySpareTypeSelectedTypeAlreadySet;
    }
    if (spare_type == kSpareDriveTypeAutoReplace) {
        if (!VK_ControllerSupportsAutoReplaceSpares(cda)) {
            return kCanChangeArraySpareTypeNotSupported;
        }
        // An auto-replace spare may not be shared, so any spare bit this array has in common with
        // another array blocks the change.
        if (_VK_ArrayHasSharedSpare(cda, array_number)) {
            return kCanChangeArraySpareTypeSpareIsShared;
        }
    }
    if (spare_type != kSpareDriveTypeAutoReplace && spare_type != kSpareDriveTypeDedicated) {
        return kCanChangeArraySpareTypeInvalid;
    }
    if (spare_type == kSpareDriveTypeAutoReplace && !SAMPredictive(cda) &&
        ArrayRAID0(cda, array_number).any) {
        return kCanChangeArraySpareTypeInvalidForRAID0;
    }
    // This requires the status to be exactly OK, which is stricter than adding or removing a
    // spare, where a failed spare alone is accepted.
    if (VK_GetArrayStatusInfo(cda, array_number) != kArrayStatusOK) {
        return kCanChangeArraySpareTypeArrayStatusNotOK;
    }
    return kCanChangeArraySpareTypeAllowed;
}

// kAdd and kRemove edit the spare maps of each logical drive; kType leaves the maps alone and
// rewrites only the auto-replace flag.
enum class SpareEdit { kAdd, kRemove, kType };

// Rewrites every logical drive of the array (RAID 0 drives only when `include_raid0`): 1 all taken,
// 2 none (a record that could not be read or built sends nothing; a refused first write ends the
// walk), 3 a refusal after a drive was taken (the walk goes on). Every drive is read before the first
// write, so one busy read cannot leave the spare on some of the array's drives only. Its assertions
// name the operation at `function` and `line`.
VK_BYTE RewriteArraySpares(PCDA cda, VK_WORD array_number, SpareEdit edit, VK_WORD pd_number,
                           bool auto_replace, bool include_raid0, bool* changed, const char* function,
                           int line) {
    *changed = false;
    // When the identify buffer cannot be read, max_devices is 0. The failed-drive test then
    // matches no drive, and no spare bit is cleared for failure.
    const VK_WORD max_devices =
        VK_RequestIdentifyControllerBuffer(cda)
            ? _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported
            : 0;
    const telmar::FailedDriveTest failed = [cda, max_devices](VK_WORD pd) {
        return pd < max_devices && PHYSICAL_DRIVE_STATUS_LEVEL(VK_GetPhysicalDriveStatusInfo(cda, pd)) ==
                                       kPhysicalDriveStatusLevelFailed;
    };
    // This chooses which map layout EditSpareMaps writes into each configuration copy: the
    // extended maps at a controller-given offset, or the fixed big maps.
    const bool extended_maps = _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse;
    struct SpareStep {
        VK_WORD ld;
        // This holds the buffer from VK_GetLogicalDriveConfigurationBufferForUpdate until send()
        // releases it to VK_SetConfiguration.
        pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config;
    };
    // Steps live in a fixed array, so the walk stops at kMaxLogicalDrivesSupported drives even if
    // the enumerator yields more.
    SpareStep steps[kMaxLogicalDrivesSupported];
    size_t count = 0;
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber && count < kMaxLogicalDrivesSupported;
         ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        // VK_AddArraySpareDrive passes SAMPredictive as include_raid0, so without predictive SAM
        // the new spare is written only to the array's non-RAID 0 drives.
        if (include_raid0 || !IsRAID0(cda, ld)) {
            steps[count++].ld = ld;
        }
    }
    const auto build = [&](SpareStep& step) {
        step.config.reset(VK_GetLogicalDriveConfigurationBufferForUpdate(cda, step.ld));
        if (!step.config) {
            if (edit == SpareEdit::kRemove) {
                TELM_SOFT_ASSERT_AT(function, line, "ld_buffer != ((void *)0)",
                                    "Failed to get ld config buffer\n\n");
            } else {
                TELM_SOFT_ASSERT_AT(function, line, "ld_buffer != ((void *)0)",
                                    "Failed to get set config buffer to add spare\n");
            }
            return false;
        }
        // For kType, the maps are left as the controller returned them. Any failure of
        // EditSpareMaps means this drive's step is not built.
        if (edit != SpareEdit::kType &&
            !telmar::EditSpareMaps(*step.config, extended_maps, step.ld, pd_number, edit == SpareEdit::kAdd,
                                   failed, function, line)) {
            return false;
        }
        // Add and type change set or clear the auto-replace bit. Removal leaves bMoreUnitFlags as
        // it was read.
        if (edit != SpareEdit::kRemove) {
            if (auto_replace) {
                step.config->bMoreUnitFlags |= kMoreUnitFlagsAutoReplace;
            } else {
                step.config->bMoreUnitFlags &= static_cast<VK_BYTE>(~kMoreUnitFlagsAutoReplace);
            }
        }
        return true;
    };
    const auto send = [cda, edit](SpareStep& step) {
        const bool taken = VK_SetConfiguration(cda, step.ld, step.config.release()) != kFalse;
        // For a type change, the cached logical drive record is marked as no longer holding a
        // valid configuration, whether or not the controller took the write.
        if (edit == SpareEdit::kType) {
            _VK_CDA(cda)->ld_record_list[step.ld].flags &= ~kLDRecordConfigValid;
        }
        return taken ? telmar::live::Sent::kTaken : telmar::live::Sent::kRefused;
    };
    const auto sent = telmar::live::PrepareThenSend(std::span(steps, count), build, send,
                                                    telmar::live::AfterRefusal::kStopUnlessSomeWasTaken);
    // An empty result means nothing was sent, and it is reported as 2 with changed left false.
    if (!sent) {
        return 2;
    }
    *changed = sent->changed > 0;
    // For example, with three steps all taken the result is 1. With three steps of which one was
    // taken and the others refused, changed is true and the result is 3.
    if (sent->taken == count) {
        return 1;
    }
    return *changed ? 3 : 2;
}

} // namespace

// Returns kTrue only when at least one bit was cleared. Null arguments or an unreadable identify
// buffer give kFalse without touching the map.
VK_BOOL _VK_UnsetFailedPhysicalDrivesInMap(PCDA cda, VK_BYTE* pd_map, size_t bytes_in_map) {
    if (cda == nullptr || pd_map == nullptr || !VK_RequestIdentifyControllerBuffer(cda)) {
        return kFalse;
    }
    const VK_WORD max_devices = _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported;
    // A size of (size_t)-1 stands for "no byte limit"; the map still ends with the controller's
    // drives, so no byte past the last of them is read.
    const size_t bytes = std::min(bytes_in_map, (static_cast<size_t>(max_devices) + 7) / 8);
    const auto failed = [cda, max_devices](VK_WORD pd) {
        return pd < max_devices && PHYSICAL_DRIVE_STATUS_LEVEL(VK_GetPhysicalDriveStatusInfo(cda, pd)) ==
                                       kPhysicalDriveStatusLevelFailed;
    };
    return telmar::ClearFailedDrivesInMap(pd_map, bytes, failed) ? kTrue : kFalse;
}

// Compares this array's spare bitmap byte by byte with that of every other array and reports true
// on the first common bit. An unreadable model, or an other array that cannot be read, counts as
// not sharing.
VK_BOOL _VK_ArrayHasSharedSpare(PCDA cda, VK_WORD array_number) {
    const ArrayRecord* array = LiveArray(cda, array_number);
    if (array == nullptr) {
        return kFalse;
    }
    for (VK_WORD other = VK_EnumerateAllArrays(cda, kInvalidArrayNumber); other != kInvalidArrayNumber;
         other = VK_EnumerateAllArrays(cda, other)) {
        const ArrayRecord* other_array = LiveArray(cda, other);
        if (other == array_number || other_array == nullptr) {
            continue;
        }
        for (size_t byte = 0; byte < kDriveBitmapSize; ++byte) {
            if (array->spare_drive_bitmap[byte] & other_array->spare_drive_bitmap[byte]) {
                return kTrue;
            }
        }
    }
    return kFalse;
}

// Only a known Enabled state gives kTrue; an Unknown state gives kFalse.
VK_BOOL __VK_ArrayIsSEDEncryptionEnabled(PCDA cda, VK_WORD array_number) {
    return telmar::ReadArraySEDState(cda, array_number) == telmar::ArraySED::Enabled ? kTrue : kFalse;
}

VK_BYTE VK_CanAddArraySpareDrive(PCDA cda, VK_WORD array_number, VK_BYTE requested_spare_type,
                                 VK_WORD pd_number) {
    // __func__ and __LINE__ make assertions inside the worker name this public function.
    // kCanAddArraySpareDriveArrayDoesNotExist is the fallback result handed to UnderLock.
    return UnderLock(cda, kCanAddArraySpareDriveArrayDoesNotExist, CanAddArraySpareDrive, array_number,
                     requested_spare_type, pd_number, __func__, __LINE__);
}

VK_BYTE VK_AddArraySpareDrive(PCDA cda, VK_WORD array_number, VK_BYTE requested_spare_type,
                              VK_WORD pd_number) {
    if (cda == nullptr) {
        return kAddArraySpareDriveFailedNoChanges;
    }
    // The lock covers the array and the one drive. The check is repeated under it, so the model
    // that was judged is the one that gets rewritten.
    CDAWriteLock guard(cda, array_number, {pd_number});
    if (CanAddArraySpareDrive(cda, array_number, requested_spare_type, pd_number, __func__, __LINE__) !=
        kCanAddArraySpareDriveAllowed) {
        return kAddArraySpareDriveFailedNoChanges;
    }
    // kSpareTypeCurrent is resolved again here; the check above has already refused it for an
    // array without spares.
    const VK_BYTE type = requested_spare_type == kSpareTypeCurrent ? VK_GetArraySpareType(cda, array_number)
                                                                   : requested_spare_type;
    bool changed = false;
    const VK_BYTE result =
        RewriteArraySpares(cda, array_number, SpareEdit::kAdd, pd_number, type == kSpareDriveTypeAutoReplace,
                           SAMPredictive(cda), &changed, __func__, __LINE__);
    // Cleanup runs when any logical drive took the new maps, even if the result is 3 because
    // others refused.
    if (changed) {
        _VK_ClearBootVolume(cda, kBootableVolumeDriveTypePhysical, pd_number);
        VK_ReInitializeCDA(cda);
    }
    return result;
}

VK_BYTE VK_CanRemoveArraySpareDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    return UnderLock(cda, kCanRemoveArraySpareDriveArrayArrayStatusNotOK, CanRemoveArraySpareDrive,
                     array_number, pd_number);
}

VK_BYTE VK_RemoveArraySpareDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kRemoveArraySpareDriveFailedNoChanges;
    }
    CDAWriteLock guard(cda, array_number, {pd_number});
    if (CanRemoveArraySpareDrive(cda, array_number, pd_number) != kCanRemoveArraySpareDriveAllowed) {
        return kRemoveArraySpareDriveFailedNoChanges;
    }
    bool changed = false;
    // Every logical drive, RAID 0 included, loses the spare. auto_replace is passed as false, but
    // removal never touches the flag.
    const VK_BYTE result = RewriteArraySpares(cda, array_number, SpareEdit::kRemove, pd_number, false, true,
                                              &changed, __func__, __LINE__);
    if (changed) {
        VK_ReInitializeCDA(cda);
    }
    return result;
}

VK_BYTE VK_CanChangeArraySpareType(PCDA cda, VK_WORD array_number, VK_BYTE spare_type) {
    return UnderLock(cda, kCanChangeArraySpareTypeNoSparesFound, CanChangeArraySpareType, array_number,
                     spare_type);
}

VK_BYTE VK_ChangeArraySpareType(PCDA cda, VK_WORD array_number, VK_BYTE spare_type) {
    if (cda == nullptr) {
        return kChangeArraySpareTypeFailedNoChanges;
    }
    // No drive is named for the lock, since the spare drives are read from the model only after
    // the check.
    CDAWriteLock guard(cda, array_number, {});
    if (CanChangeArraySpareType(cda, array_number, spare_type) != kCanChangeArraySpareTypeAllowed) {
        return kChangeArraySpareTypeFailedNoChanges;
    }
    // The spares are read before the rewrite: afterwards the model no longer lists them as current.
    VK_WORD spares[kMaxPhysicalDrivesSupported];
    size_t spare_count = 0;
    for (VK_WORD pd = VK_EnumerateArraySpareDrives(cda, array_number, kInvalidPDNumber);
         pd != kInvalidPDNumber && spare_count < kMaxPhysicalDrivesSupported;
         pd = VK_EnumerateArraySpareDrives(cda, array_number, pd)) {
        spares[spare_count++] = pd;
    }
    bool changed = false;
    const VK_BYTE result =
        RewriteArraySpares(cda, array_number, SpareEdit::kType, kInvalidPDNumber,
                           spare_type == kSpareDriveTypeAutoReplace, true, &changed, __func__, __LINE__);
    // After a partial or full rewrite, the array model is marked as not built. Each former spare's
    // record loses its identify-valid and usage-assigned flags.
    if (changed) {
        _CDA* c = _VK_CDA(cda);
        c->flags[kCDAFlagsModel] &= ~kCDAModelArraysBuilt;
        for (size_t i = 0; i < spare_count; ++i) {
            c->pd_record_list[spares[i]].flags &=
                static_cast<VK_WORD>(~(kPDRecordIdentifyValid | kPDRecordUsageAssigned));
        }
    }
    return result;
}

// ---- Closing the gaps of a live array ----
//
// The logical drives of an array are moved down on its drives, in offset order, until they sit back
// to back at aligned offsets; each move is a transformation (BMIC 0x54) the controller carries out.

namespace {

// These are the status bits taken to mean that some logical drive is busy. They are consulted only
// when the status is neither exactly HasGaps nor exactly OK.
constexpr VK_DWORD kArrayStatusHasActiveLogicalDrive =
    kArrayStatusHasInitializingLogicalDrive | kArrayStatusHasRecoveringLogicalDrive |
    kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive |
    kArrayStatusHasQueuedLogicalDriveTransformation;
// Compared with the type bits of the array record's flags, selected by kArrayRecordTypeMask.
constexpr VK_BYTE kArrayRecordTypeData = 1;

VK_WORD NextByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    // The kTrue argument walks the array's drives by rising offset. Starting from kInvalidLDNumber
    // yields the first, and kInvalidLDNumber marks the end.
    return _VK_EnumerateArrayLogicalDrivesByOffset(cda, array_number, ld_number, kTrue);
}

// The packing of an array: each of its logical drives, by rising offset, goes down to the lowest
// aligned offset behind the one before it where its blocks meet none another live drive keeps on a
// member drive, whatever array the model groups that drive in; a drive with no such place below its
// own stays.
class Packing {
public:
    // members_ becomes the union of the member drives of this array's logical drives found in the
    // live layouts, and own marks those logical drives. kept_ then holds the extents that drives
    // outside own keep on those members.
    Packing(PCDA cda, VK_WORD array_number) : cda_(cda), array_(array_number) {
        const telmar::placement::Layouts live = telmar::placement::LiveLayouts(cda);
        telmar::placement::LogicalDriveNumbers own;
        for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
             ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
            if (ld < live.size() && live[ld]) {
                members_ |= live[ld]->members;
                own.set(ld);
            }
        }
        kept_ = telmar::placement::LiveExtentsKept(live, members_, own);
        alignment_ = _VK_CDA(cda)->array_record_list[array_number].alignment_size_blocks;
    }
    // Where drive `ld` goes, the one before it packed to end at `packed_end`.
    VK_QWORD Place(VK_WORD ld, VK_QWORD packed_end) const {
        const LogicalDriveRecord& record = _VK_CDA(cda_)->ld_record_list[ld];
        // Example: with packed_end 1000, a current offset of 5000 and a first free aligned offset
        // of 2048, the drive goes to 2048. If the first free offset were 6000, the min keeps it at
        // 5000, so a drive is never moved up.
        const VK_QWORD at = telmar::placement::FirstFreeOffset(
            kept_, members_, packed_end, record.physical_drive_blocks_per_drive, alignment_);
        return std::min(at, record.physical_drive_offset_block);
    }
    // The packed end of drive `ld` placed at `offset`.
    VK_QWORD End(VK_WORD ld, VK_QWORD offset) const {
        // SaturatingAdd keeps a huge offset plus size from wrapping below the offset, and the sum
        // is then moved to the array's next aligned offset.
        return VK_GetNextLogicalDriveAlignedOffset(
            cda_, array_,
            telmar::SaturatingAdd(offset, _VK_CDA(cda_)->ld_record_list[ld].physical_drive_blocks_per_drive));
    }

private:
    PCDA cda_;
    VK_WORD array_;
    telmar::placement::DriveSet members_;
    telmar::placement::KeptExtents kept_;
    // The default of 1 is replaced in the constructor by the array record's alignment.
    VK_QWORD alignment_ = 1;
};

// The first drive, by rising offset, that is not where a packed layout would put it; 0xFFFF for none.
VK_WORD FirstDriveToMove(PCDA cda, VK_WORD array_number) {
    // This uses the same Place and End walk as VK_CloseArrayGaps, so the drive it reports is the
    // first one that walk would move.
    const Packing packing(cda, array_number);
    VK_QWORD expected = 0;
    for (VK_WORD ld = NextByOffset(cda, array_number, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = NextByOffset(cda, array_number, ld)) {
        const VK_QWORD at = packing.Place(ld, expected);
        if (_VK_CDA(cda)->ld_record_list[ld].physical_drive_offset_block != at) {
            return ld;
        }
        expected = packing.End(ld, at);
    }
    return kInvalidLDNumber;
}

// `function` and `line` name the public caller in the assertion.
VK_BYTE CanCloseArrayGaps(PCDA cda, VK_WORD array_number, const char* function, int line) {
    if (LiveOFARunning(cda)) {
        return kCanCloseArrayGapsControllerOFAActive;
    }
    // Without the whole model no array number can be said to name this array, or none.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kCanCloseArrayGapsControllerStatusNotOK;
    }
    // The index must be inside the model's array list; a number beyond it is an invalid array.
    const ArrayRecord* array = LiveArray(cda, array_number);
    if (array == nullptr) {
        return kCanCloseArrayGapsInvalidArray;
    }
    if (AdapterPasswordAwaited(cda)) {
        return kCanCloseArrayGapsWaitingOnSEDAdapterPassword;
    }
    if (!(VK_ControllerSupportsTransformations(cda) & kControllerSupportsLogicalDriveMove)) {
        return kCanCloseArrayGapsNotSupported;
    }
    if (VK_IsControllerLUCacheEnabled(cda)) {
        return kCanCloseArrayGapsLUCachingEnabled;
    }
    if ((array->flags & kArrayRecordTypeMask) != kArrayRecordTypeData) {
        return kCanCloseArrayGapsNotDataArray;
    }
    const VK_DWORD status = VK_GetArrayStatusInfo(cda, array_number);
    // Only a status of exactly HasGaps is examined further. A gap combined with any other bit is
    // judged by the checks after this block.
    if (status == kArrayStatusHasGaps) {
        const VK_DWORD controller_status = VK_GetControllerStatusInfo(cda);
        if ((controller_status & kControllerStatusMask) != kControllerStatusOK) {
            return kCanCloseArrayGapsControllerStatusNotOK;
        }
        const VK_DWORD cache_status =
            (controller_status & kControllerCacheStatusMask) >> kControllerCacheStatusShift;
        if (cache_status == kControllerCacheStatusTemporarilyDisabled ||
            cache_status == kControllerCacheStatusPermanentlyDisabled) {
            return kCanCloseArrayGapsControllerCacheStatusNotOK;
        }
        const VK_WORD first = FirstDriveToMove(cda, array_number);
        // The status reports gaps, but the packing would move nothing. This is reported as an
        // array without gaps after the assertion.
        if (first == kInvalidLDNumber) {
            TELM_SOFT_ASSERT_AT(function, line, "first_impacted_ld_number != 0xFFFF",
                                "Failed to determine which ld is the start of a gap\n");
            return kCanCloseArrayGapsArrayDoesNotHaveGaps;
        }
        // Every drive from the first one to move up to the end by offset must be transformable,
        // since packing one drive can shift each drive after it.
        for (VK_WORD ld = first; ld != kInvalidLDNumber; ld = NextByOffset(cda, array_number, ld)) {
            switch (_VK_IsLogicalDriveTransformable(cda, ld)) {
                case kTransformable:
                    continue;
                case kTransformationMemoryTooSmall:
                case kTransformationFullStripeUnsafe:
                    return kCanCloseArrayGapsExceedsTransformationMemory;
                case kTransformationDataNotPreserved:
                    return kCanCloseArrayGapsDataPreservationNotAvailable;
                default:
                    return kCanCloseArrayGapsArrayStatusNotOK;
            }
        }
        return kCanCloseArrayGapsAllowed;
    }
    if (status == kArrayStatusOK) {
        return kCanCloseArrayGapsArrayDoesNotHaveGaps;
    }
    if (status & kArrayStatusHasActiveLogicalDrive) {
        return kCanCloseArrayGapsArrayHasTransformingLogicalDrive;
    }
    return kCanCloseArrayGapsArrayStatusNotOK;
}

} // namespace

VK_BYTE VK_CanCloseArrayGaps(PCDA cda, VK_WORD array_number) {
    return UnderLock(cda, kCanCloseArrayGapsInvalidArray, CanCloseArrayGaps, array_number, __func__,
                     __LINE__);
}

VK_BYTE VK_CloseArrayGaps(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kCloseArrayGapsFailedNoChanges;
    }
    CDAWriteLock guard(cda, array_number, {});
    if (CanCloseArrayGaps(cda, array_number, __func__, __LINE__) != kCanCloseArrayGapsAllowed) {
        return kCloseArrayGapsFailedNoChanges;
    }
    // Even when every drive is handled, the result stays kCloseArrayGapsSuccessButIncomplete. Only
    // a failed step replaces it.
    VK_BYTE result = kCloseArrayGapsSuccessButIncomplete;
    size_t changes = 0;
    const Packing packing(cda, array_number);
    VK_QWORD end = 0;
    for (VK_WORD ld = NextByOffset(cda, array_number, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = NextByOffset(cda, array_number, ld)) {
        const LogicalDriveRecord& record = _VK_CDA(cda)->ld_record_list[ld];
        // Place sees the packed end of the drive before it, so each move allows for the moves
        // already sent in this loop.
        const VK_QWORD packed = packing.Place(ld, end);
        bool ok = true;
        if (record.physical_drive_offset_block != packed) {
            LOGICAL_DRIVE_CONFIG* buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld);
            if (buffer == nullptr) {
                TELM_LOG(1, "Set config for ld %u failed\n", ld);
                ok = false;
            } else {
                // The 32-bit offset field saturates. For a packed offset of 0x100000000 it holds
                // 0xFFFFFFFF, while qwExtendedOffsetToData carries the full value.
                buffer->data_offset = packed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<VK_DWORD>(packed);
                buffer->qwExtendedOffsetToData = packed;
                ok = VK_ChangeConfiguration(cda, ld, buffer) != kFalse;
                if (!ok) {
                    TELM_SOFT_ASSERT("success", "Failed to reposition ld %u of array %u\n", ld, array_number);
                }
            }
        }
        if (!ok) {
            // `changes` counts every drive handled before this one, whether or not it moved, and
            // so picks between the two failure results.
            result = changes == 0 ? kCloseArrayGapsFailedNoChanges : kCloseArrayGapsFailedWithChanges;
            break;
        }
        ++changes;
        // The next drive packs behind where this one now sits, or where it stayed.
        end = packing.End(ld, packed);
    }
    // The model is rebuilt once after the walk rather than after each move.
    if (changes != 0) {
        VK_ReInitializeCDA(cda);
    }
    return result;
}

// ---- Spare maps of a configuration copy ----

namespace telmar {

// Bit i of byte b stands for drive b*8+i, least significant bit first, so byte 2 bit 3 is drive
// 19. Bits past drive 0xFFFF are never tested, because the test takes a VK_WORD. The return value
// is true when any bit was cleared.
bool ClearFailedDrivesInMap(VK_BYTE* map, size_t map_bytes, const FailedDriveTest& failed) {
    bool changed = false;
    for (size_t byte = 0; byte < map_bytes; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const size_t pd = byte * 8 + bit;
            const VK_BYTE mask = static_cast<VK_BYTE>(1u << bit);
            if ((map[byte] & mask) && pd <= 0xFFFF && failed(static_cast<VK_WORD>(pd))) {
                map[byte] &= static_cast<VK_BYTE>(~mask);
                changed = true;
            }
        }
    }
    return changed;
}

// The legacy 32-bit map is always zeroed. The chosen map is cleaned of failed drives before
// pd_number's bit is set or cleared, and any refusal returns false so the caller sends no copy.
bool EditSpareMaps(LOGICAL_DRIVE_CONFIG& config, bool extended_maps, VK_WORD ld_number, VK_WORD pd_number,
                   bool set, const FailedDriveTest& failed, const char* function, int line) {
    // Eight drives per byte of the fixed big spare map; a pd_number at or above this does not fit
    // the non-extended format.
    constexpr size_t kBigMapDrives = 8 * sizeof(config.pbBigSpareAssignmentMap);
    config.dwSpareAssignmentMap = 0;
    std::optional<pavlin::ByteSpan> map;
    if (extended_maps) {
        const size_t offset = config.wOffsetToExtendedSpareAssignmentMap;
        const VK_WORD max_devices = config.wMaximumPhysicalDevicesSupported;
        if (offset == 0 || max_devices == 0) {
            TELM_LOG(1,
                     "Ctrl missing extended spare assignment map (off:%zu) for ld %u supporting %u drives\n",
                     offset, ld_number, max_devices);
            return false;
        }
        const size_t map_bytes = ConfigMapBytes(config);
        // The offset comes from the controller: a map that would reach past the copy, or into its
        // fixed fields (this edit writes some of them itself), is not written.
        if (offset >= offsetof(LOGICAL_DRIVE_CONFIG, reserved300)) {
            map = MapSpanAt(pavlin::ByteSpan(reinterpret_cast<VK_BYTE*>(&config), sizeof(config)),
                            sizeof(config), offset, map_bytes);
        }
        if (!map) {
            TELM_LOG(1, "Extended spare assignment map (off:%zu, %zu bytes) outside the config of ld %u\n",
                     offset, map_bytes, ld_number);
            return false;
        }
        // Failed drives are dropped and the fixed big maps are zeroed before pd_number is
        // range-checked. A refusal there still leaves this copy edited, but the copy is not sent.
        ClearFailedDrivesInMap(map->data(), map->size(), failed);
        std::memset(config.pbBigSpareAssignmentMap, 0, sizeof(config.pbBigSpareAssignmentMap));
        std::memset(config.pbBigDriveAssignmentMap, 0, sizeof(config.pbBigDriveAssignmentMap));
        if (pd_number >= max_devices) {
            TELM_LOG(1, "Invalid pd number %u for extended spare assignment map for ld %u\n", pd_number,
                     ld_number);
            return false;
        }
    } else {
        if (pd_number >= kBigMapDrives) {
            TELM_SOFT_ASSERT_AT(function, line, "pd_number < 8 * sizeof(ld_buffer->pbBigSpareAssignmentMap)",
                                "Invalid pd number for big spare assignment map\n");
            return false;
        }
        map = pavlin::ByteSpan(config.pbBigSpareAssignmentMap, sizeof(config.pbBigSpareAssignmentMap));
        ClearFailedDrivesInMap(map->data(), map->size(), failed);
        // Zeroing both extended offsets means the copy names no extended maps, so only the big
        // spare map carries the assignment.
        config.wOffsetToExtendedSpareAssignmentMap = 0;
        config.wOffsetToExtendedDriveAssignmentMap = 0;
    }
    // Sets pd_number's bit when `set` is true and clears it otherwise; its result is the
    // function's result.
    return PutMapBit(*map, pd_number, set);
}

} // namespace telmar
