// Arrays as the model derives them: walks over arrays, drives and logical drives, and an array's
// type, drive counts, sizes, media, spares, acceleration and split-mirror sibling.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>

#include "ppavl_debug.h"

#include "ptelm_cda.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_log.h"
#include "telm_records.h"

namespace {

// The type bit of an array type code; 0 for a code outside 1 to 5.
VK_BYTE TypeBit(VK_BYTE code) {
    // Maps the logical-drive type codes onto single array type bits, so a caller can test an array
    // against a mask of several types with one bitwise AND; any other code yields 0.
    switch (code) {
        case kLogicalDriveTypeData:
            return kArrayTypeData;
        case kLogicalDriveTypeCache:
            return kArrayTypeLUCache;
        case kLogicalDriveTypeSplitMirrorSetPrimary:
            return kArrayTypeSplitMirrorPrimary;
        case kLogicalDriveTypeSplitMirrorSetBackup:
            return kArrayTypeSplitMirrorBackup;
        case kLogicalDriveTypeSplitMirrorSetBackupOrphan:
            return kArrayTypeSplitMirrorBackupOrphan;
        default:
            return 0;
    }
}

using Bitmap = const VK_BYTE (&)[kDriveBitmapSize];

// The next drive after `pd_number` set in one of the array's bitmaps.
template <typename InMaps>
VK_WORD NextArrayDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number, InMaps in_maps) {
    // Rejects a null handle or an out-of-range array before taking the lock, so the record list is
    // never indexed at or past kMaxArraysSupported.
    if (cda == nullptr || array_number >= kMaxArraysSupported) {
        return kInvalidPDNumber;
    }
    // The guard lives until return, covering both refresh requests and every bitmap read after
    // them.
    CDALock guard(cda);
    // The bitmaps come from the array configuration and the drive limit from the
    // identify-controller buffer; if either request fails the walk reports no further drive.
    if (!VK_RequestArrayConfigurationInformation(cda) || !VK_RequestIdentifyControllerBuffer(cda)) {
        return kInvalidPDNumber;
    }
    const _CDA* c = _VK_CDA(cda);
    const ArrayRecord& array = c->array_record_list[array_number];
    // The scan stops at the smaller of the controller's reported maximum and
    // kMaxPhysicalDrivesSupported, so a larger reported maximum never takes p past the model's own
    // limit.
    const size_t limit = std::min<size_t>(c->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                                          kMaxPhysicalDrivesSupported);
    // Truncating pd_number + 1 to 16 bits makes a start value of 0xFFFF wrap to drive 0 rather
    // than 65536; otherwise the scan begins just after the given drive, e.g. 3 scans from 4.
    for (size_t p = static_cast<VK_WORD>(pd_number + 1); p < limit; ++p) {
        // in_maps decides which bitmaps count: it receives the record and a probe that tests bit p
        // in one bitmap, so this one loop serves the data, spare, active-spare and combined walks.
        if (in_maps(array, [p](Bitmap map) { return telmar::MapBit(map, sizeof(map), p); })) {
            return static_cast<VK_WORD>(p);
        }
    }
    return kInvalidPDNumber;
}

} // namespace

// Returns one type bit, or 0 for a null handle, a failed configuration request, or an array at or
// beyond the configured count.
VK_BYTE VK_GetArrayType(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr || array_number >= kMaxArraysSupported) {
        return 0;
    }
    CDALock guard(cda);
    const _CDA* c = _VK_CDA(cda);
    // total_array_count is checked only after the refresh, because the count is read from the
    // configuration that request loads.
    if (!VK_RequestArrayConfigurationInformation(cda) || array_number >= c->total_array_count) {
        return 0;
    }
    // flags is masked to its type field before mapping; a code outside the five handled ones gives
    // 0.
    return TypeBit(c->array_record_list[array_number].flags & kArrayRecordTypeMask);
}

VK_WORD VK_EnumerateArrays(PCDA cda, VK_BYTE array_type, VK_WORD array_number) {
    if (cda == nullptr) {
        return kInvalidArrayNumber;
    }
    CDALock guard(cda);
    const _CDA* c = _VK_CDA(cda);
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kInvalidArrayNumber;
    }
    // Same 16-bit wrap as the drive walks, so array_number 0xFFFF starts at 0. Example: three
    // arrays of type data, cache, data; asking for kArrayTypeData after array 0 skips 1 and
    // returns 2.
    for (VK_WORD a = static_cast<VK_WORD>(array_number + 1);
         a < c->total_array_count && a < kMaxArraysSupported; ++a) {
        // kArrayTypeAny matches every array, even one whose type maps to 0; any other mask needs a
        // shared bit, so it may combine several types.
        if (array_type == kArrayTypeAny ||
            (array_type & TypeBit(c->array_record_list[a].flags & kArrayRecordTypeMask))) {
            return a;
        }
    }
    return kInvalidArrayNumber;
}

VK_WORD VK_EnumerateAllArrays(PCDA cda, VK_WORD array_number) {
    return VK_EnumerateArrays(cda, kArrayTypeAny, array_number);
}

namespace {

// Shared by ArrayHoldsDrive and the all-drives walk: a drive belongs when set in the data or the
// spare bitmap; the transient, failed and active-spare maps are not consulted.
constexpr auto kDataOrSpare = [](const ArrayRecord& a, auto bit) {
    return bit(a.data_drive_bitmap) || bit(a.spare_drive_bitmap);
};

} // namespace

// Same null, range, refresh and limit steps as NextArrayDrive, but tests one drive instead of
// scanning.
bool telmar::ArrayHoldsDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    if (cda == nullptr || array_number >= kMaxArraysSupported) {
        return false;
    }
    CDALock guard(cda);
    if (!VK_RequestArrayConfigurationInformation(cda) || !VK_RequestIdentifyControllerBuffer(cda)) {
        return false;
    }
    const _CDA* c = _VK_CDA(cda);
    const size_t limit = std::min<size_t>(c->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                                          kMaxPhysicalDrivesSupported);
    // A pd_number at or beyond the limit returns false without touching the bitmaps.
    return pd_number < limit && kDataOrSpare(c->array_record_list[array_number], [pd_number](Bitmap map) {
               return telmar::MapBit(map, sizeof(map), pd_number);
           });
}

VK_WORD VK_EnumerateArrayPhysicalDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    return NextArrayDrive(cda, array_number, pd_number, kDataOrSpare);
}

VK_WORD VK_EnumerateArrayDataDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    return NextArrayDrive(cda, array_number, pd_number,
                          [](const ArrayRecord& a, auto bit) { return bit(a.data_drive_bitmap); });
}

VK_WORD VK_EnumerateArraySpareDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    return NextArrayDrive(cda, array_number, pd_number,
                          [](const ArrayRecord& a, auto bit) { return bit(a.spare_drive_bitmap); });
}

// Reads active_spare_drive_bitmap, a map separate from spare_drive_bitmap.
VK_WORD VK_EnumerateArraySharedActiveSpareDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    return NextArrayDrive(cda, array_number, pd_number,
                          [](const ArrayRecord& a, auto bit) { return bit(a.active_spare_drive_bitmap); });
}

// Walks the array's ordered ld_index_array instead of a bitmap: kInvalidLDNumber yields the first
// entry, and any other value yields the entry after it.
VK_WORD VK_EnumerateArrayLogicalDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    if (cda == nullptr || array_number >= kMaxArraysSupported) {
        return kInvalidLDNumber;
    }
    CDALock guard(cda);
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kInvalidLDNumber;
    }
    const ArrayRecord& array = _VK_CDA(cda)->array_record_list[array_number];
    // The recorded ld_count is capped at kMaxLogicalDrivesSupported before indexing.
    const VK_WORD count = std::min<VK_WORD>(array.ld_count, kMaxLogicalDrivesSupported);
    if (ld_number == kInvalidLDNumber) {
        return count > 0 ? array.ld_index_array[0] : kInvalidLDNumber;
    }
    // Linear search. Example: entries {4, 1, 7}; ld_number 1 gives 7, 7 gives kInvalidLDNumber,
    // and a number not in the list also ends the walk.
    for (VK_WORD k = 0; k < count; ++k) {
        if (array.ld_index_array[k] == ld_number) {
            return k + 1 < count ? array.ld_index_array[k + 1] : kInvalidLDNumber;
        }
    }
    return kInvalidLDNumber;
}

namespace {

constexpr VK_BYTE kMaxCount = 0xFF;

// Set bits of a drive bitmap below `limit`.
size_t CountBits(const VK_BYTE (&map)[kDriveBitmapSize], size_t limit) {
    size_t count = 0;
    for (size_t byte = 0; byte < kDriveBitmapSize && byte * 8 < limit; ++byte) {
        const size_t bits = std::min<size_t>(8, limit - byte * 8);
        count += static_cast<size_t>(std::popcount(static_cast<unsigned>(map[byte] & ((1u << bits) - 1))));
    }
    return count;
}

// A count as its 8-bit field holds it: 255 stands for 255 or more.
VK_DWORD Saturated(size_t count) {
    return static_cast<VK_DWORD>(std::min<size_t>(count, kMaxCount));
}

// Packs data into bits 0-7, spare 8-15, transient 16-23 and failed 24-31. Example: 3 data, 1
// spare, 0 transient, 2 failed gives 0x02000103.
VK_DWORD CountsWord(size_t data, size_t spare, size_t transient, size_t failed) {
    return Saturated(data) | Saturated(spare) << 8 | Saturated(transient) << 16 | Saturated(failed) << 24;
}

// An array of the model; the caller holds the lock.
const ArrayRecord* ModelArray(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr || array_number >= kMaxArraysSupported ||
        !VK_RequestArrayConfigurationInformation(cda)) {
        return nullptr;
    }
    return &_VK_CDA(cda)->array_record_list[array_number];
}

} // namespace

VK_DWORD VK_GetArrayPhysicalDriveCounts(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const ArrayRecord* array = ModelArray(cda, array_number);
    if (array == nullptr || !VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    const size_t limit =
        std::min<size_t>(_VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                         kMaxPhysicalDrivesSupported);
    // Missing drives are added to both the data and failed totals. Example: 3 data bits, 1 failed
    // bit and 1 missing give data 4 and failed 2.
    const size_t missing = array->missing_drive_count;
    return CountsWord(CountBits(array->data_drive_bitmap, limit) + missing,
                      CountBits(array->spare_drive_bitmap, limit),
                      CountBits(array->transient_drive_bitmap, limit),
                      CountBits(array->failed_drive_bitmap, limit) + missing);
}

VK_WORD VK_GetArrayLogicalDriveCount(PCDA cda, VK_WORD array_index) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const ArrayRecord* array = ModelArray(cda, array_index);
    return array != nullptr ? array->ld_count : 0;
}

VK_BYTE VK_GetArrayAccelerationMode(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kArrayAccelerationModeUnknown;
    }
    CDALock guard(cda);
    const ArrayRecord* array = ModelArray(cda, array_number);
    // Unlike most getters here, this also requires the array to be within the configured count.
    if (array == nullptr || array_number >= _VK_CDA(cda)->total_array_count) {
        return kArrayAccelerationModeUnknown;
    }
    // Exactly one of the two flags must be set; both or neither report Unknown.
    switch (array->flags & (kArrayRecordIOBypass | kArrayRecordIndependentAcceleration)) {
        case kArrayRecordIOBypass:
            return kArrayAccelerationModeIOBypass;
        case kArrayRecordIndependentAcceleration:
            return kArrayAccelerationModeIndependent;
        default:
            return kArrayAccelerationModeUnknown;
    }
}

VK_QWORD VK_GetArraySize(PCDA cda, VK_WORD array_number, VK_BYTE size_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const ArrayRecord* array = ModelArray(cda, array_number);
    if (array == nullptr) {
        return 0;
    }
    // The block-size query returns straight from the record without scanning drives.
    if (size_type == kArrayBlockSizeBytes) {
        return array->logical_block_size_bytes;
    }
    _CDA* c = _VK_CDA(cda);
    VK_QWORD drives = 0;
    VK_QWORD smallest = 0; // smallest non-zero usable size
    // Every data drive adds to drives, but only non-zero usable sizes feed smallest, so a drive
    // reporting 0 does not make the size 0; the identify request's result is not checked.
    for (VK_WORD p = VK_EnumerateArrayDataDrives(cda, array_number, kInvalidPDNumber); p != kInvalidPDNumber;
         p = VK_EnumerateArrayDataDrives(cda, array_number, p)) {
        ++drives;
        VK_RequestIdentifyPhysicalDriveBuffer(cda, p);
        const VK_QWORD usable = c->pd_record_list[p].pd_config_information.usable_size_blocks;
        if (usable != 0 && (smallest == 0 || usable < smallest)) {
            smallest = usable;
        }
    }
    // Total sizes keep offset 0. Free sizes start after the last listed logical drive's end,
    // aligned by VK_GetNextLogicalDriveAlignedOffset and capped at smallest so smallest - offset
    // cannot wrap.
    VK_QWORD offset = 0;
    const bool free_size = size_type == kArrayFreeSizeBlocks || size_type == kArrayFreeSizeBytes;
    const VK_WORD ld_count = std::min<VK_WORD>(array->ld_count, kMaxLogicalDrivesSupported);
    if (free_size && ld_count > 0) {
        const VK_WORD last = array->ld_index_array[ld_count - 1];
        if (last < kMaxLogicalDrivesSupported) {
            const LogicalDriveRecord& r = c->ld_record_list[last];
            const VK_QWORD end =
                telmar::SaturatingAdd(r.physical_drive_offset_block, r.physical_drive_blocks_per_drive);
            offset = std::min(smallest, VK_GetNextLogicalDriveAlignedOffset(cda, array_number, end));
        }
    }
    // Example: 4 drives, smallest 1000 blocks, aligned end 600 gives (1000 - 600) * 4 = 1600
    // blocks, or 819200 bytes with 512-byte logical blocks.
    VK_QWORD size = telmar::SaturatingMul(smallest - offset, drives);
    if (size_type == kArrayTotalSizeBytes || size_type == kArrayFreeSizeBytes) {
        size = telmar::SaturatingMul(size, array->logical_block_size_bytes);
    }
    return size;
}

// Returns the array holding the split-mirror partner of the first logical drive of this array that
// has one.
VK_WORD VK_GetArraySplitMirrorNumber(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kInvalidArrayNumber;
    }
    CDALock guard(cda);
    if (ModelArray(cda, array_number) == nullptr) {
        return kInvalidArrayNumber;
    }
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        const VK_WORD sibling = VK_GetLogicalDriveSplitMirrorNumber(cda, ld);
        if (sibling != kInvalidLDNumber) {
            return VK_GetLogicalDriveArray(cda, sibling);
        }
    }
    return kInvalidArrayNumber;
}

VK_BYTE VK_GetArraySpareType(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kSpareDriveTypeDoesNotExist;
    }
    CDALock guard(cda);
    if (ModelArray(cda, array_number) == nullptr) {
        return kSpareDriveTypeDoesNotExist;
    }
    const _CDA* c = _VK_CDA(cda);
    // Only spares passing the identify request with bit 0x01 of bDeviceFlags set are examined; the
    // first with a handled usage decides, and other usages keep the scan going.
    for (VK_WORD p = VK_EnumerateArraySpareDrives(cda, array_number, kInvalidPDNumber); p != kInvalidPDNumber;
         p = VK_EnumerateArraySpareDrives(cda, array_number, p)) {
        const PhysicalDriveRecord& pd = c->pd_record_list[p];
        if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, p) ||
            !(pd.identify_physical_drive_buffer.bDeviceFlags & 0x01)) {
            continue;
        }
        switch (pd.pd_config_information.config_usage_info) {
            case kPhysicalDriveUsageAutoReplaceStandbySpare:
                return kSpareDriveTypeAutoReplace;
            case kPhysicalDriveUsageShareableStandbySpare:
            // Both shareable usages, standby and active, report Dedicated.
            case kPhysicalDriveUsageShareableActiveSpare:
                return kSpareDriveTypeDedicated;
            default:
                break;
        }
    }
    return kSpareDriveTypeDoesNotExist;
}

VK_BYTE VK_GetArrayMediaInterfaceType(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (ModelArray(cda, array_number) == nullptr) {
        return 0;
    }
    const _CDA* c = _VK_CDA(cda);
    // Only the first qualifying data drive decides; its media bits and interface bits are ORed
    // into one byte, and 0 means no drive qualified.
    for (VK_WORD p = VK_EnumerateArrayDataDrives(cda, array_number, kInvalidPDNumber); p != kInvalidPDNumber;
         p = VK_EnumerateArrayDataDrives(cda, array_number, p)) {
        if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, p) ||
            !(c->pd_record_list[p].identify_physical_drive_buffer.bDeviceFlags & 0x01)) {
            continue;
        }
        const VK_DWORD info = VK_GetPhysicalDriveBasicInfo(cda, p);
        // SSD is tested before HDD, and SAS before SATA before NVMe; the first match wins.
        const VK_BYTE media = IS_SSD_PHYSICAL_DRIVE(info)   ? kArrayMediaSSD
                              : IS_HDD_PHYSICAL_DRIVE(info) ? kArrayMediaHDD
                                                            : kArrayMediaUnknown;
        const VK_BYTE interface = IS_SAS_PHYSICAL_DRIVE(info)    ? kArrayInterfaceSAS
                                  : IS_SATA_PHYSICAL_DRIVE(info) ? kArrayInterfaceSATA
                                  : IS_NVME_PHYSICAL_DRIVE(info) ? kArrayInterfaceNVMe
                                                                 : kArrayInterfaceUnknown;
        return static_cast<VK_BYTE>(media | interface);
    }
    return 0;
}

VK_QWORD VK_GetArrayPhysicalDriveBlockSize(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (ModelArray(cda, array_number) == nullptr) {
        return 0;
    }
    const _CDA* c = _VK_CDA(cda);
    // A drive also needs a total_size_blocks other than all ones; the first such data drive's byte
    // block size is returned.
    for (VK_WORD p = VK_EnumerateArrayDataDrives(cda, array_number, kInvalidPDNumber); p != kInvalidPDNumber;
         p = VK_EnumerateArrayDataDrives(cda, array_number, p)) {
        const PhysicalDriveRecord& pd = c->pd_record_list[p];
        if (VK_RequestIdentifyPhysicalDriveBuffer(cda, p) &&
            (pd.identify_physical_drive_buffer.bDeviceFlags & 0x01) &&
            pd.pd_config_information.total_size_blocks != ~VK_QWORD{0}) {
            return VK_GetPhysicalDriveSize(cda, p, kPhysicalDriveBlockSizeBytes);
        }
    }
    return 0;
}

// Counts come from the editable configuration, not the array records; transient is always 0 and no
// missing drives are added.
VK_DWORD VK_GetEditableArrayPhysicalDriveCounts(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr || editable_array_number >= kMaxArraysSupported) {
        return 0;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_CDA(cda)->editable_configuration;
    const PEDITABLE_ARRAY array =
        config != nullptr ? config->editable_array_list[editable_array_number] : nullptr;
    if (array == nullptr) {
        return 0;
    }
    // The capacity is taken from the data_drives declaration; a larger data_drive_count raises a
    // soft assert and the failure scan is limited to the capacity.
    constexpr size_t kCapacity = sizeof(array->data_drives) / sizeof(array->data_drives[0]);
    size_t examined = array->data_drive_count;
    if (examined > kCapacity) {
        TELM_SOFT_ASSERT("(data_drive_count <= kMaxPhysicalDrivesPerLogicalDriveSupported)",
                         "The data drive count is greater than max pds per array.\n");
        examined = kCapacity;
    }
    size_t failed = 0;
    for (size_t i = 0; i < examined; ++i) {
        if (VK_GetPhysicalDriveStatusInfo(cda, array->data_drives[i]) & kPhysicalDriveStatusFailed) {
            ++failed;
        }
    }
    // The unclamped data_drive_count is packed, saturating at 255, while failed covers only the
    // examined entries.
    return CountsWord(array->data_drive_count, array->spare_drive_count, 0, failed);
}
