// The condition of an array: its status word, built from its logical drives and drives, the health
// derived from it, and the roll-up over the health of everything in the array.
#include <algorithm>
#include <cstddef>

#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_config_geometry.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_logicaldrive.h"
#include "telm_private.h"
#include "telm_records.h"

namespace {

// Bit of wExtraDeviceFlags tested on data drives below.
constexpr VK_WORD kExtraFlagErasing = 0x10; // wExtraDeviceFlags: offline for an erase
// The logical-drive encryption info carries the SED rekey or unlock flag in its upper 16 bits, so
// the flag is shifted up to test it.
constexpr VK_DWORD kRekeyUnlockInProgress =
    static_cast<VK_DWORD>(kLogicalDriveEncryptionSEDRekeyUnlockInProgress) << 16;
// All three parts must be present (SED drive, foreign, security status owned). The tests below
// compare the masked bits with the whole constant.
constexpr VK_UINT64 kOwnedForeignSED = kPhysicalDriveEncryptionSEDDrive |
                                       kPhysicalDriveEncryptionSEDIsForeign |
                                       (static_cast<VK_UINT64>(kPhysicalDriveEncryptionSEDSecurityStatusOwned)
                                        << kPhysicalDriveEncryptionSEDSecurityStatusShift);

// A bit past the 48-byte map reads as false through MapBit.
bool Bit(const VK_BYTE (&map)[kDriveBitmapSize], size_t n) {
    return telmar::MapBit(map, kDriveBitmapSize, n);
}

bool AnyBit(const VK_BYTE (&map)[kDriveBitmapSize]) {
    return std::any_of(std::begin(map), std::end(map), [](VK_BYTE b) { return b != 0; });
}

// Bits that the logical drives of the array contribute; `end` receives the end of the last extent.
VK_DWORD LogicalDriveBits(PCDA cda, const ArrayRecord& array, VK_QWORD* end) {
    VK_DWORD word = 0;
    VK_QWORD e = 0;
    // Clamped to the table's capacity, so the index, offset and block arrays are never read past
    // it.
    const VK_WORD count = std::min<VK_WORD>(array.ld_count, kMaxLogicalDrivesSupported);
    // Blocks another array's logical drive keeps on a shared drive are no gap of this one.
    telmar::placement::DriveSet members;
    // The member set is built from the data-drive bitmap, one entry per slot the set holds.
    for (size_t p = 0; p < members.size(); ++p) {
        members[p] = Bit(array.data_drive_bitmap, p);
    }
    telmar::placement::LogicalDriveNumbers own;
    // Collects this array's own logical-drive numbers, skipping any beyond the set.
    // LiveExtentsKept can then separate other arrays' extents on the shared drives from this
    // array's.
    for (VK_WORD k = 0; k < count; ++k) {
        if (array.ld_index_array[k] < own.size()) {
            own.set(array.ld_index_array[k]);
        }
    }
    const telmar::placement::KeptExtents kept =
        telmar::placement::LiveExtentsKept(telmar::placement::LiveLayouts(cda), members, own);
    // Walks the logical drives in list order; gap detection assumes each extent is compared
    // against the end of the one before it.
    for (VK_WORD k = 0; k < count; ++k) {
        const VK_WORD ld = array.ld_index_array[k];
        const VK_BYTE unit = LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, ld));
        const VK_DWORD encryption = VK_GetLogicalDriveEncryptionInfo(cda, ld);
        word |= _VK_GetCommonArrayLogicalDriveUnitStatus(unit);
        // An encrypted volume with encryption off counts as offline on top of the common mapping.
        // The volatile-key check applies only when that case does not.
        if (unit == kLogicalDriveUnitStatus24EncryptedVolumeEncryptionOff) {
            word |= kArrayStatusHasOfflineLogicalDrive;
        } else if (VOLATILE_KEY_ENABLED(encryption) &&
                   VOLATILE_KEY_STATUS(encryption) != kLogicalDriveEncryptionVolatileKeyStatusNoOp) {
            word |= kArrayStatusHasLogicalDriveWithVolatileKeyOp;
        }
        if (encryption & kRekeyUnlockInProgress) {
            word |= kArrayStatusHasSEDRekeyUnlockInProgress;
        }
        // Only a drive of an LU cache pair has a cache to flush; asking the others would send a read
        // that fails, and so is never cached, on every call.
        const VK_DWORD flags = ld < kMaxLogicalDrivesSupported ? _VK_CDA(cda)->ld_record_list[ld].flags : 0;
        if ((flags & (kLDRecordLUCacheBits | kLDRecordRoleLUCache)) &&
            LU_CACHE_STATE(VK_GetLogicalDriveLUCacheStatusInfo(cda, ld)) == kLUCacheStateFlushing) {
            word |= kArrayStatusHasFlushingLogicalDrive;
        }
        // Unsigned throughout: an extent that starts before the previous end is an overlap, not a
        // huge gap.
        const VK_QWORD s = array.ld_offset_array[k];
        const VK_QWORD blocks = array.ld_blocks_per_drive_array[k];
        // PastKept first moves `e` over blocks other arrays' logical drives keep on the member
        // drives, so those blocks do not count as a gap of this array.
        e = telmar::placement::PastKept(kept, members, e, array.alignment_size_blocks, s);
        // An overlap (`s` below `e`, e.g. e = 1000 and s = 800) is flagged with the gap bit too.
        // Otherwise GapBelow decides whether the space from `e` up to `s` is a gap.
        if (s < e || telmar::placement::GapBelow(kept, members, e, s, blocks, array.alignment_size_blocks)) {
            word |= kArrayStatusHasGaps;
        }
        // Saturates instead of wrapping, so a huge offset plus its size stays at the maximum
        // rather than becoming a small end.
        e = telmar::SaturatingAdd(s, blocks);
    }
    *end = e;
    return word;
}

VK_DWORD DriveBits(PCDA cda, const ArrayRecord& array, VK_QWORD end) {
    _CDA* c = _VK_CDA(cda);
    // Walks no further than both the controller's reported maximum and the record table allow.
    const size_t limit = std::min<size_t>(c->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                                          kMaxPhysicalDrivesSupported);
    VK_DWORD word = 0;
    for (size_t p = 0; p < limit; ++p) {
        const VK_WORD pd = static_cast<VK_WORD>(p);
        const bool data = Bit(array.data_drive_bitmap, p);
        const bool spare = Bit(array.spare_drive_bitmap, p);
        const PhysicalDriveRecord& r = c->pd_record_list[p];
        // An erasing data drive is reported as erasing only. The else keeps it from also being
        // counted as failed.
        if (data && VK_RequestIdentifyPhysicalDriveBuffer(cda, pd) &&
            (r.identify_physical_drive_buffer.wExtraDeviceFlags & kExtraFlagErasing)) {
            word |= kArrayStatusHasErasingDataDrive;
        } else if (Bit(array.failed_drive_bitmap, p)) {
            // A failed drive in the spare map counts as a failed spare. Any other failed drive,
            // even one in neither map, counts as a failed data drive.
            word |= spare ? kArrayStatusHasFailedSpareDrive : kArrayStatusHasFailedDataDrive;
        }
        // A spare whose usable size is below the end of the last extent cannot cover the array's
        // logical drives, so it is flagged invalid.
        if (spare && VK_RequestIdentifyPhysicalDriveBuffer(cda, pd) &&
            r.pd_config_information.usable_size_blocks < end) {
            word |= kArrayStatusHasInvalidSpare;
        }
        if ((data || spare) &&
            (VK_GetPhysicalDriveEncryptionInfo(cda, pd) & kOwnedForeignSED) == kOwnedForeignSED) {
            word |= kArrayStatusHasSEDForeignLogicalDrive;
        }
    }
    return word;
}

} // namespace

// Maps a logical drive's unit status code to the one array bit it implies. Any code not listed,
// including 0, contributes nothing.
VK_DWORD _VK_GetCommonArrayLogicalDriveUnitStatus(VK_BYTE ld_unit_status) {
    switch (ld_unit_status) {
        case 1:
        case 30:
            return kArrayStatusHasFailedLogicalDrive;
        case 3:
            return kArrayStatusHasDegradedLogicalDrive;
        case 4:
        case 5:
            return kArrayStatusHasRecoveringLogicalDrive;
        case 10:
        case 12:
            return kArrayStatusHasTransformingLogicalDrive;
        case 11:
        case 20:
        case 31:
            return kArrayStatusHasOfflineLogicalDrive;
        case 15:
            return kArrayStatusHasErasingLogicalDrive;
        case 18:
        case 19:
            return kArrayStatusHasInitializingLogicalDrive;
        case 22:
        case 23:
        case 25:
        case 26:
            return kArrayStatusHasRekeyingLogicalDrive;
        case 28:
        case 29:
            return kArrayStatusHasLogicalDriveHasSEDStatus;
        default:
            return 0;
    }
}

VK_DWORD VK_GetArrayStatusInfo(PCDA cda, VK_WORD array_number) {
    // An out-of-range array number gives 0, the same value as a failed read.
    if (cda == nullptr || array_number >= kMaxArraysSupported) {
        return 0;
    }
    CDALock guard(cda);
    // Both the controller identity and the array configuration must load. Otherwise 0 marks the
    // word as unread.
    if (!VK_RequestIdentifyControllerBuffer(cda) || !VK_RequestArrayConfigurationInformation(cda)) {
        return 0;
    }
    const ArrayRecord& array = _VK_CDA(cda)->array_record_list[array_number];
    VK_QWORD end = 0;
    // The logical drives are read first because DriveBits needs the end of the last extent to
    // judge spares.
    VK_DWORD word = LogicalDriveBits(cda, array, &end);
    word |= DriveBits(cda, array, end);
    // Drives the array misses count as failed data drives even though no bitmap names them.
    if (array.missing_drive_count != 0) {
        word |= kArrayStatusHasFailedDataDrive;
    }
    if (AnyBit(array.active_spare_drive_bitmap)) {
        word |= kArrayStatusHasActiveSpare;
    }
    if (array.logical_block_size_bytes != 512 && array.logical_block_size_bytes != 4096) {
        word |= kArrayStatusUnsupportedBlockSizeForRAIDConfiguration;
    }
    // An array with no bit set reports kArrayStatusOK, which keeps 0 free to mean unread.
    return word != 0 ? word : kArrayStatusOK;
}

VK_BYTE VK_GetArrayHealth(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kArrayHealthUnknown;
    }
    CDALock guard(cda);
    const VK_DWORD word = VK_GetArrayStatusInfo(cda, array_number);
    // A word of 0 was not read: no bit of it says the array is healthy.
    if (word == 0) {
        return kArrayHealthUnknown;
    }
    // Critical bits are tested before warnings, so an array with both is critical.
    if (word & (kArrayStatusHasFailedDataDrive | kArrayStatusHasFailedLogicalDrive |
                kArrayStatusHasDegradedLogicalDrive)) {
        return kArrayHealthCritical;
    }
    constexpr VK_DWORD kWarnings = kArrayStatusHasErasingDataDrive | kArrayStatusHasErasingLogicalDrive |
                                   kArrayStatusHasGaps | kArrayStatusHasInvalidSpare |
                                   kArrayStatusHasInitializingLogicalDrive |
                                   kArrayStatusHasLogicalDriveHasSEDStatus;
    // A split-mirror backup orphan is a warning even when no warning bit is set.
    if ((word & kWarnings) || VK_GetArrayType(cda, array_number) == kArrayTypeSplitMirrorBackupOrphan) {
        return kArrayHealthWarning;
    }
    return kArrayHealthOK;
}

VK_BYTE VK_GetArrayHealthRollup(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kArrayHealthRollupUnknown;
    }
    CDALock guard(cda);
    // An unknown array health stops here, before any member is read.
    VK_BYTE rollup = VK_GetArrayHealth(cda, array_number);
    if (rollup == kArrayHealthUnknown) {
        return kArrayHealthRollupUnknown;
    }
    VK_WORD n;
    // The health of each logical drive, data drive and spare is ORed into the array's own health.
    FOREACH_ARRAY_LOGICAL_DRIVE(cda, array_number, n) {
        rollup |= VK_GetLogicalDriveHealth(cda, n);
    }
    FOREACH_ARRAY_DATA_DRIVE(cda, array_number, n) {
        rollup |= VK_GetPhysicalDriveHealth(cda, n);
    }
    FOREACH_ARRAY_SPARE_DRIVE(cda, array_number, n) {
        rollup |= VK_GetPhysicalDriveHealth(cda, n);
    }
    return rollup;
}

// ---- Staged arrays ----
//
// The same word for an array of the editable configuration: its staged logical drives and drive
// lists, read against what the controller reports about the live array of the same number.

namespace {

bool InList(const VK_WORD* list, VK_WORD count, size_t capacity, VK_WORD number) {
    // The count is clamped to the list's capacity. _VK_InDeviceList returns the size_t maximum
    // when the number is absent.
    return _VK_InDeviceList(list, number, std::min<size_t>(count, capacity)) != static_cast<size_t>(-1);
}

// Step 1 over a staged array that exists on the controller; `end` receives the end of the last
// logical drive in list order.
VK_DWORD EditableLogicalDriveBits(PCDA cda, const EDITABLE_CONFIGURATION& config, const EDITABLE_ARRAY& array,
                                  const ArrayRecord& live, VK_QWORD* end) {
    VK_DWORD word = 0;
    VK_QWORD e = 0;
    // Clamped to the staged list's capacity.
    const size_t count = std::min<size_t>(array.logical_drive_count, std::size(array.logical_drives));
    // Kept extents are taken beside this staged array as currently laid out, with no logical drive
    // excluded.
    const telmar::placement::KeptExtents kept = telmar::placement::ExtentsKeptBeside(
        cda, array.editable_array_number, telmar::placement::Laying::kExisting, kInvalidLDNumber);
    const telmar::placement::DriveSet members =
        telmar::placement::EditableArrayDrives(cda, array.editable_array_number);
    for (size_t k = 0; k < count; ++k) {
        const VK_WORD n = array.logical_drives[k];
        // Numbers beyond the table, and slots with no staged drive, are skipped.
        const PEDITABLE_LOGICAL_DRIVE ld =
            n < kMaxLogicalDrivesSupported ? config.editable_ld_list[n] : nullptr;
        if (ld == nullptr) {
            continue;
        }
        VK_BYTE unit = 0;
        VK_DWORD encryption = 0;
        VK_WORD lu_cache = 0;
        // A newly staged drive has no controller status: its unit, encryption and LU cache values
        // stay 0. It then contributes only through its staged flags.
        if (!(ld->flags & kEditableLDNewDrive)) {
            unit = LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, n));
            encryption = VK_GetLogicalDriveEncryptionInfo(cda, n);
            // As for a live array: only a drive of an LU cache pair has a cache to ask about.
            if (_VK_CDA(cda)->ld_record_list[n].flags & (kLDRecordLUCacheBits | kLDRecordRoleLUCache)) {
                lu_cache = VK_GetLogicalDriveLUCacheStatusInfo(cda, n);
            }
        }
        word |= _VK_GetCommonArrayLogicalDriveUnitStatus(unit);
        // A staged encrypted drive is offline when the configuration has encryption disabled, or
        // when the controller reports it waiting on a key.
        if ((ld->flags & kEditableLDEncrypted) && (!(config.flags & kEditableConfigEncryptionEnabled) ||
                                                   (encryption & kLogicalDriveEncryptionKeyWait))) {
            word |= kArrayStatusHasOfflineLogicalDrive;
        } else if ((ld->flags & kEditableLDVolatileKey) &&
                   ((ld->flags & kEditableLDVolatileKeyChanged) ||
                    (VOLATILE_KEY_ENABLED(encryption) &&
                     VOLATILE_KEY_STATUS(encryption) != kLogicalDriveEncryptionVolatileKeyStatusNoOp))) {
            word |= kArrayStatusHasLogicalDriveWithVolatileKeyOp;
        }
        if (encryption & kRekeyUnlockInProgress) {
            word |= kArrayStatusHasSEDRekeyUnlockInProgress;
        }
        if (LU_CACHE_STATE(lu_cache) == kLUCacheStateFlushing) {
            word |= kArrayStatusHasFlushingLogicalDrive;
        }
        // Offsets and sizes come from the staged drive; alignment comes from the live array of the
        // same number.
        const VK_QWORD s = ld->physical_drive_offset_block;
        e = telmar::placement::PastKept(kept, members, e, live.alignment_size_blocks, s);
        if (s < e || telmar::placement::GapBelow(kept, members, e, s, ld->physical_drive_blocks_per_drive,
                                                 live.alignment_size_blocks)) {
            word |= kArrayStatusHasGaps;
        }
        e = telmar::SaturatingAdd(s, ld->physical_drive_blocks_per_drive);
    }
    *end = e;
    return word;
}

// Step 2: the staged drive lists against the live bitmaps, up to the drives the tables hold.
VK_DWORD EditableDriveBits(PCDA cda, const EDITABLE_ARRAY& array, const ArrayRecord& live, VK_QWORD end) {
    _CDA* c = _VK_CDA(cda);
    const VK_WORD limit = _VK_GetEditablePhysicalDriveLimit(cda);
    VK_DWORD word = 0;
    for (VK_WORD p = 0; p < limit; ++p) {
        // Each slot searches both staged lists, so the cost grows with the slot limit times the
        // list lengths.
        const bool data = InList(array.data_drives, array.data_drive_count, std::size(array.data_drives), p);
        const bool spare =
            InList(array.spare_drives, array.spare_drive_count, std::size(array.spare_drives), p);
        const PhysicalDriveRecord& r = c->pd_record_list[p];
        if (data && VK_RequestIdentifyPhysicalDriveBuffer(cda, p) &&
            (r.identify_physical_drive_buffer.wExtraDeviceFlags & kExtraFlagErasing)) {
            word |= kArrayStatusHasErasingDataDrive;
        } else if (Bit(live.failed_drive_bitmap, p)) {
            if (spare) {
                word |= kArrayStatusHasFailedSpareDrive;
            } else if (data) {
                word |= kArrayStatusHasFailedDataDrive;
            }
        }
        if (spare && VK_RequestIdentifyPhysicalDriveBuffer(cda, p) &&
            r.pd_config_information.usable_size_blocks < end) {
            word |= kArrayStatusHasInvalidSpare;
        }
        // The foreign-SED test uses the live bitmaps, not the staged lists.
        if ((Bit(live.data_drive_bitmap, p) || Bit(live.spare_drive_bitmap, p)) &&
            (VK_GetPhysicalDriveEncryptionInfo(cda, p) & kOwnedForeignSED) == kOwnedForeignSED) {
            word |= kArrayStatusHasSEDForeignLogicalDrive;
        }
    }
    return word;
}

// The staged array in slot `editable_array_number` once the controller facts every staged-array
// check needs can be had; NULL otherwise.
PEDITABLE_ARRAY CheckableEditableArray(PCDA cda, VK_WORD editable_array_number) {
    // The controller identity and array configuration are loaded here, so callers can rely on both
    // being read.
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr || !VK_RequestIdentifyControllerBuffer(cda) ||
        !VK_RequestArrayConfigurationInformation(cda)) {
        return nullptr;
    }
    return array;
}

} // namespace

const ArrayRecord* _VK_GetEditableArrayLiveRecord(PCDA cda, const EDITABLE_ARRAY* editable_array) {
    const VK_WORD live = _VK_GetEditableArrayLiveNumber(cda, editable_array);
    // Null when the staged array has no live counterpart or the array configuration cannot be
    // read.
    if (live == kInvalidArrayNumber || !VK_RequestArrayConfigurationInformation(cda)) {
        return nullptr;
    }
    return &_VK_CDA(cda)->array_record_list[live];
}

VK_DWORD VK_GetEditableArrayStatusInfo(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = CheckableEditableArray(cda, editable_array_number);
    if (config == nullptr || array == nullptr) {
        return 0;
    }
    VK_DWORD word = 0;
    // Controller-derived bits are added only when the staged array exists on the controller. A new
    // array gets only the staged bits below.
    if (const ArrayRecord* live = _VK_GetEditableArrayLiveRecord(cda, array)) {
        VK_QWORD end = 0;
        word |= EditableLogicalDriveBits(cda, *config, *array, *live, &end);
        word |= EditableDriveBits(cda, *array, *live, end);
        if (live->missing_drive_count != 0) {
            word |= kArrayStatusHasFailedDataDrive;
        }
        if (AnyBit(live->active_spare_drive_bitmap)) {
            word |= kArrayStatusHasActiveSpare;
        }
    }
    const size_t count = std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
    for (size_t k = 0; k < count; ++k) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[k]);
        if (ld == nullptr) {
            continue;
        }
        if (ld->flags & kEditableLDTransformation) {
            word |= kArrayStatusHasQueuedLogicalDriveTransformation;
        }
        // Any staged logical drive without the locked flag marks the array as having an unlocked
        // drive.
        if (!(ld->flags & kEditableLDLocked)) {
            word |= kArrayStatusHasUnlockedLogicalDrive;
        }
    }
    // Block size is judged only once data drives are staged.
    if (array->data_drive_count != 0 && array->common_block_size != 512 && array->common_block_size != 4096) {
        word |= kArrayStatusUnsupportedBlockSizeForRAIDConfiguration;
    }
    // As for a live array, a word with no bit set becomes kArrayStatusOK and 0 stays the unread
    // value.
    return word != 0 ? word : kArrayStatusOK;
}

VK_DWORD _VK_GetEditableArrayStatusForChecks(PCDA cda, VK_WORD editable_array_number) {
    constexpr VK_DWORD kUnread =
        kArrayStatusHasFailedLogicalDrive | kArrayStatusHasFailedDataDrive |
        kArrayStatusHasInitializingLogicalDrive | kArrayStatusHasRecoveringLogicalDrive |
        kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive |
        kArrayStatusHasQueuedLogicalDriveTransformation;
    // An unread word (0) is replaced by a set of blocking bits, so checks refuse instead of
    // passing on an unknown status.
    const VK_DWORD word = VK_GetEditableArrayStatusInfo(cda, editable_array_number);
    return word != 0 ? word : kUnread;
}

VK_BOOL _VK_EditableArrayHasFailedSEDLogicalDrive(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = CheckableEditableArray(cda, editable_array_number);
    // A new staged array has no controller status, so it can hold no failed SED logical drive.
    if (array == nullptr || (array->flags & kEditableArrNew)) {
        return kFalse;
    }
    const size_t count = std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
    for (size_t k = 0; k < count; ++k) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[k]);
        // Only drives the controller already knows are asked for their unit status.
        if (ld != nullptr && !(ld->flags & kEditableLDNewDrive) &&
            LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, ld->ld_number)) ==
                kLogicalDriveUnitStatus30SEDQualificationFailed) {
            return kTrue;
        }
    }
    return kFalse;
}

VK_BOOL _VK_EditableArrayHasLockedSEDPhysicalDrive(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = CheckableEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return kFalse;
    }
    // Any staged data drive whose security status has the locked bit makes the answer true.
    constexpr VK_UINT64 kLocked = static_cast<VK_UINT64>(kPhysicalDriveEncryptionSEDSecurityStatusLocked)
                                  << kPhysicalDriveEncryptionSEDSecurityStatusShift;
    const size_t count = std::min<size_t>(array->data_drive_count, std::size(array->data_drives));
    for (size_t k = 0; k < count; ++k) {
        if (VK_GetPhysicalDriveEncryptionInfo(cda, array->data_drives[k]) & kLocked) {
            return kTrue;
        }
    }
    return kFalse;
}
