// Arrays of the staged configuration: their population from the live arrays, creation of new ones,
// the walks over their drive and logical-drive lists, their flag word, sizes and spare type, where a
// new logical drive of one would start, their spares and deletion, and the swapping, removal and
// addition of their data drives. The immediate operations on live arrays have files of their own.
#include <algorithm>
#include <cstring>
#include <limits>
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
#include "telm_config_controller_settings.h"
#include "telm_config_editable.h"
#include "telm_config_geometry.h"
#include "telm_config_live_array.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_physicaldrive.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_encryption_status.h"
#include "telm_log.h"
#include "telm_records.h"

using telmar::kSpareTypeCurrent;
using telmar::staged::EditAllowed;
using telmar::staged::StagedAnswer;
using telmar::staged::TransformationQueueRoom;
using telmar::staged::UnderLock;

namespace {

// Capacity of a staged array's data-drive list, taken from the field's own size so it follows the
// struct; every walk below clamps a stored count to it before indexing.
constexpr size_t kArrayDriveCapacity = sizeof(EDITABLE_ARRAY::data_drives) / sizeof(VK_WORD);
// Capacity of the logical-drive list; counts read from the struct are clamped to it before that
// list is indexed.
constexpr size_t kArrayLogicalDriveCapacity = sizeof(EDITABLE_ARRAY::logical_drives) / sizeof(VK_WORD);
// AppendDrive takes a reference to an array of exactly kArrayDriveCapacity entries, so the spare
// list must be the same length for it to accept both lists.
static_assert(kArrayDriveCapacity == sizeof(EDITABLE_ARRAY::spare_drives) / sizeof(VK_WORD));

// Applied to a drive's basic info when the first data drive sets the array's common drive type
// during population.
constexpr VK_DWORD kCommonDriveTypeMask = 0x77F;
// Block size assumed when no data drive of a populated array reported a logical block size.
constexpr VK_WORD kDefaultBlockSize = 512;

// Appends to a 128-entry drive list of a staged array; a full list keeps its entries and the
// caller stops adding, since the arrays the controller reports may hold more drives than that.
bool AppendDrive(VK_WORD (&list)[kArrayDriveCapacity], VK_WORD& count, VK_WORD pd_number,
                 const char* list_name, VK_WORD array_number) {
    // `count` is the caller's field and grows only on success, so a full list is left exactly as
    // it was and the log names which list overflowed.
    if (count >= kArrayDriveCapacity) {
        TELM_LOG(1, "Array %u has more %s drives than a staged array holds (%zu); the rest are left out\n",
                 array_number, list_name, kArrayDriveCapacity);
        return false;
    }
    // The post-increment keeps `count` equal to the number of entries written.
    list[count++] = pd_number;
    return true;
}

// The next entry after `number` of a list, in list order (0xFFFF starts); 0xFFFF after the last
// entry or when `number` is not in it.
VK_WORD NextInList(const VK_WORD* list, size_t count, VK_WORD number) {
    // 0xFFFF starts the walk: an empty list ends it at once, otherwise the first entry comes back.
    // Example for list {4, 9, 2}: 0xFFFF gives 4, 4 gives 9, 9 gives 2, and 2 or an unlisted 7
    // gives 0xFFFF.
    if (number == 0xFFFF) {
        return count > 0 ? list[0] : 0xFFFF;
    }
    // The lookup finds the first match, so with a repeated number the walk continues from its
    // first place.
    const size_t at = _VK_InDeviceList(list, number, count);
    // Both a miss (the -1 sentinel) and the last entry end the walk.
    if (at == static_cast<size_t>(-1) || at + 1 >= count) {
        return 0xFFFF;
    }
    return list[at + 1];
}

} // namespace

// A staged slot maps to a live array by adding the slot's shift, which grows each time an earlier
// staged array is deleted; a new array has no live counterpart.
VK_WORD _VK_GetEditableArrayLiveNumber(PCDA cda, const EDITABLE_ARRAY* editable_array) {
    if (cda == nullptr || editable_array == nullptr || (editable_array->flags & kEditableArrNew) ||
        editable_array->editable_array_number >= kMaxArraysSupported) {
        return kInvalidArrayNumber;
    }
    // Example: live arrays 0, 1, 2 staged in slots 0, 1, 2; deleting slot 1 moves live array 2 to
    // slot 1 with shift 1, so 1 + 1 gives back live number 2. The sum is checked again since a
    // shift can carry it past the last live number.
    const VK_WORD live =
        static_cast<VK_WORD>(editable_array->editable_array_number +
                             _VK_CDA(cda)->editable_array_slot_shift[editable_array->editable_array_number]);
    return live < kMaxArraysSupported ? live : kInvalidArrayNumber;
}

// Plain slot lookup with a bounds check; an empty slot gives nullptr just as an out-of-range
// number does.
PEDITABLE_ARRAY _VK_GetEditableArray(PCDA cda, VK_WORD array_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || array_number >= kMaxArraysSupported) {
        return nullptr;
    }
    return config->editable_array_list[array_number];
}

// Fills one freshly appended staged array from live array `a`: its kind flags, its data drives
// with their common type, size and block size, its spares, SED type and logical drives, and the
// secured flag. Each drive it lists has its staged record copied from the live one.
void _VK_PopulateEditableArray(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration,
                               PEDITABLE_ARRAY editable_array) {
    _CDA* c = _VK_CDA(cda);
    const VK_WORD a = editable_array->editable_array_number;
    const VK_BYTE type = VK_GetArrayType(cda, a);
    // Any of the three split-mirror bits marks the array; LU cache is matched only as the whole
    // type value, so it is tested in the else branch.
    if (type &
        (kArrayTypeSplitMirrorPrimary | kArrayTypeSplitMirrorBackup | kArrayTypeSplitMirrorBackupOrphan)) {
        editable_array->flags |= kEditableArrSplitMirror;
    } else if (type == kArrayTypeLUCache) {
        editable_array->flags |= kEditableArrLUCache;
    }
    const ArrayRecord& live = c->array_record_list[a];
    if (live.flags & kArrayRecordBootConnector) {
        editable_array->flags |= kEditableArrBootConnector;
    }

    // A failed drive that is no spare still holds its place among the data drives.
    const VK_WORD limit = _VK_GetEditablePhysicalDriveLimit(cda);
    // Drives are taken in rising number up to the staged limit, so the data-drive list starts out
    // sorted.
    for (VK_WORD p = 0; p < limit; ++p) {
        const bool data = telmar::MapBit(live.data_drive_bitmap, sizeof(live.data_drive_bitmap), p);
        const bool failed = telmar::MapBit(live.failed_drive_bitmap, sizeof(live.failed_drive_bitmap), p) &&
                            !telmar::MapBit(live.spare_drive_bitmap, sizeof(live.spare_drive_bitmap), p);
        if (!data && !failed) {
            continue;
        }
        // A full list stops the walk; drives not listed also keep their staged record uncopied.
        if (!AppendDrive(editable_array->data_drives, editable_array->data_drive_count, p, "data", a)) {
            break;
        }
        // The identify buffer is requested before the drive's live record is read and copied.
        VK_RequestIdentifyPhysicalDriveBuffer(cda, p);
        const PhysicalDriveConfigInformation& facts = c->pd_record_list[p].pd_config_information;
        _VK_CopyPhysicalDriveConfigInformation(&editable_configuration->editable_pd_list[p], &facts);
        // The first drive sets the common type and size; each later one can only lower the size.
        // Example: usable sizes 1000, 800, 900 blocks give a common size of 800.
        if (editable_array->data_drive_count == 1) {
            editable_array->common_drive_type = VK_GetPhysicalDriveBasicInfo(cda, p) & kCommonDriveTypeMask;
            editable_array->common_drive_size_blocks = facts.usable_size_blocks;
        } else {
            editable_array->common_drive_size_blocks =
                std::min(editable_array->common_drive_size_blocks, facts.usable_size_blocks);
        }
        // The block size comes from the first listed drive that reports a nonzero one.
        if (editable_array->common_block_size == 0) {
            editable_array->common_block_size = facts.logical_block_size_bytes;
        }
    }
    // Either every listed drive reported 0 or none was listed.
    if (editable_array->common_block_size == 0) {
        editable_array->common_block_size = kDefaultBlockSize;
    }
    editable_array->alignment_size_blocks = live.alignment_size_blocks;

    // The live enumerator is started with kInvalidPDNumber and fed its last answer until it gives
    // kInvalidPDNumber again.
    for (VK_WORD p = VK_EnumerateArraySpareDrives(cda, a, kInvalidPDNumber); p != kInvalidPDNumber;
         p = VK_EnumerateArraySpareDrives(cda, a, p)) {
        if (!AppendDrive(editable_array->spare_drives, editable_array->spare_drive_count, p, "spare", a)) {
            break;
        }
        VK_RequestIdentifyPhysicalDriveBuffer(cda, p);
        _VK_CopyPhysicalDriveConfigInformation(&editable_configuration->editable_pd_list[p],
                                               &c->pd_record_list[p].pd_config_information);
    }
    // Taken from the live array once data drives and spares are listed.
    editable_array->common_sed_type = _VK_GetArrayCommonSEDType(cda, a);

    // Only the first kMaxLogicalDrivesSupported live logical drives are populated; the secured
    // test below reads whatever the array's logical-drive list holds afterwards.
    const VK_WORD ld_count =
        std::min<VK_WORD>(VK_GetArrayLogicalDriveCount(cda, a), kMaxLogicalDrivesSupported);
    for (VK_WORD i = 0; i < ld_count; ++i) {
        _VK_PopulateEditableLogicalDrive(cda, editable_configuration, editable_array,
                                         VK_GetArrayLogicalDriveNumberFromIndex(cda, a, i));
    }
    // Secured only when every drive of it is: an array with one unsecured drive still needs its enable,
    // which it could never be given were it counted secured from the others.
    bool secured = editable_array->logical_drive_count > 0;
    // The loop stops at the first logical drive without SED encryption enabled; an array with no
    // logical drives starts false and is never marked.
    for (VK_WORD i = 0; i < editable_array->logical_drive_count && secured; ++i) {
        secured = (LOGICAL_DRIVE_SED_ENCRYPTION_STATUS(
                       VK_GetLogicalDriveEncryptionInfo(cda, editable_array->logical_drives[i])) &
                   kLogicalDriveEncryptionSEDEnabled) != 0;
    }
    if (secured) {
        editable_array->flags |= kEditableArrSEDEncryption;
    }
}

namespace {

// Checks in a fixed order and answers the first that fails: a locked or unread controller, the
// controller's logical-device limit, no unassigned drive in the staged list, then no free array
// slot.
VK_BYTE CanCreateEditableArray(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanCreateEditableArrayControllerStatusNotOK;
    }
    // An identify buffer that cannot be read is answered like a reached limit.
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        config->editable_ld_count >=
            _VK_CDA(cda)->identify_controller_buffer.wMaximumLogicalDevicesSupported) {
        return kCanCreateEditableArrayMaxLDCountReached;
    }
    bool unassigned = false;
    const VK_WORD limit = _VK_GetEditablePhysicalDriveLimit(cda);
    // Stops at the first staged drive marked unassigned; one is enough to start an array.
    for (VK_WORD p = 0; p < limit && !unassigned; ++p) {
        unassigned = config->editable_pd_list[p].config_usage_info == kPhysicalDriveUsageUnassigned;
    }
    if (!unassigned) {
        return kCanCreateEditableArrayNoUnassignedDrivesAvailable;
    }
    // Every slot taken: a further array would have nowhere to go.
    if (config->editable_array_count >= kMaxArraysSupported) {
        return kCanCreateEditableArrayCreatesNotAllowed;
    }
    return kCanCreateEditableArrayOK;
}

} // namespace

VK_BYTE VK_CanCreateEditableArray(PCDA cda) {
    // StagedAnswer is handed the answer for a missing staged configuration and the inner check.
    return StagedAnswer(cda, kCanCreateEditableArrayNoEditableConfigCreated, CanCreateEditableArray);
}

VK_WORD VK_CreateEditableArray(PCDA cda) {
    // The lock is held across the check and the append, so both see the same staged configuration.
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanCreateEditableArrayOK, VK_CanCreateEditableArray)) {
        return kInvalidArrayNumber;
    }
    // The new array gets the next slot with only kEditableArrNew set; its drives are added later.
    return _VK_AppendEditableArray(_VK_GetEditableConfiguration(cda), kEditableArrNew);
}

// Arrays are kept dense: the new one always takes slot editable_array_count, and deletion closes
// gaps, so slots 0 to count-1 are the filled ones.
VK_WORD _VK_AppendEditableArray(PEDITABLE_CONFIGURATION config, VK_WORD flags) {
    // The callers' Can checks have made sure a slot is free; a full list is refused all the same.
    if (config == nullptr || config->editable_array_count >= kMaxArraysSupported) {
        return kInvalidArrayNumber;
    }
    // The tracked pointer owns the block until release, so a return before it frees the
    // allocation.
    pavlin::TrackedPtr<EDITABLE_ARRAY> array(static_cast<PEDITABLE_ARRAY>(VK_malloc(sizeof(EDITABLE_ARRAY))));
    if (!array) {
        return kInvalidArrayNumber;
    }
    // Zeroing leaves every count, list and common value at 0 for the caller to fill.
    std::memset(array.get(), 0, sizeof(EDITABLE_ARRAY));
    const VK_WORD number = config->editable_array_count;
    array->editable_array_number = number;
    array->flags = flags;
    // Ownership passes to the configuration's slot list before the count is raised.
    config->editable_array_list[number] = array.release();
    ++config->editable_array_count;
    return number;
}

VK_WORD VK_EnumerateEditableArrays(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kInvalidArrayNumber;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kInvalidArrayNumber;
    }
    // The count is clamped to the slot list's length before it bounds the walk.
    const VK_WORD count = std::min<VK_WORD>(config->editable_array_count, kMaxArraysSupported);
    // The walk starts one past the given number; a start of 0xFFFF wraps to 0 in the VK_WORD cast,
    // so the first filled slot comes back.
    for (VK_WORD a = static_cast<VK_WORD>(array_number + 1); a < count; ++a) {
        if (config->editable_array_list[a] != nullptr) {
            return a;
        }
    }
    return kInvalidArrayNumber;
}

// Walks the data drives in list order, which after removals or swaps need not be rising.
VK_WORD VK_EnumerateEditableArrayDataDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kInvalidPDNumber;
    }
    return NextInList(array->data_drives, std::min<size_t>(array->data_drive_count, kArrayDriveCapacity),
                      pd_number);
}

// Same walk over the spare list.
VK_WORD VK_EnumerateEditableArraySpareDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kInvalidPDNumber;
    }
    return NextInList(array->spare_drives, std::min<size_t>(array->spare_drive_count, kArrayDriveCapacity),
                      pd_number);
}

// Same walk over the logical-drive list, clamped to that list's capacity.
VK_WORD VK_EnumerateEditableArrayLogicalDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kInvalidLDNumber;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kInvalidLDNumber;
    }
    return NextInList(array->logical_drives,
                      std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity), ld_number);
}

// Linear search answering the index of the first match, or -1 cast to size_t for a miss or a null
// list, the sentinel every caller compares against.
size_t _VK_InDeviceList(const VK_WORD* dev_list, VK_WORD dev_number, size_t dev_list_size) {
    if (dev_list == nullptr) {
        return static_cast<size_t>(-1);
    }
    const VK_WORD* end = dev_list + dev_list_size;
    const VK_WORD* found = std::find(dev_list, end, dev_number);
    return found != end ? static_cast<size_t>(found - dev_list) : static_cast<size_t>(-1);
}

// Callers write through this index, so they test the sentinel first or rely on an earlier check
// that the drive is a member.
size_t _VK_EditableArrayDataDriveAt(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return static_cast<size_t>(-1);
    }
    return _VK_InDeviceList(array->data_drives, pd_number,
                            std::min<size_t>(array->data_drive_count, kArrayDriveCapacity));
}

VK_DWORD VK_GetEditableArrayFlags(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    // Private flag bits map one to one onto public ones; private bits not in the table, such as
    // kEditableArrSplitMirror, never reach the caller.
    static constexpr struct {
        VK_WORD private_bit;
        VK_DWORD public_bit;
    } kMap[] = {
        {kEditableArrNew, kEditableArrayFlagNewArray},
        {kEditableArrIOBypass, kEditableArrayFlagIOBypass},
        {kEditableArrLUCache, kEditableArrayFlagLUCaching},
        {kEditableArrBootConnector, kEditableArrayBootConnector},
        {kEditableArrSEDEncryption, kEditableArrayFlagSEDEncryptionEnabled},
    };
    VK_DWORD flags = 0;
    for (const auto& m : kMap) {
        if (array->flags & m.private_bit) {
            flags |= m.public_bit;
        }
    }
    return flags;
}

VK_QWORD VK_GetEditableArrayNextLogicalDriveOffset(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Where the smallest drive placed behind the array's own drives goes, past what another live or
    // staged logical drive keeps on one of the array's drives, as every re-layout finds.
    return telmar::placement::NewDrivePlace(cda, editable_array_number, kInvalidLDNumber, 0);
}

// Totals are raw: the common (smallest) drive size times the data-drive count, with no RAID
// overhead taken off. Example: 1000 blocks on 4 drives is 4000 blocks, times a 512-byte block
// 2,048,000 bytes; the products saturate rather than wrap.
VK_QWORD VK_GetEditableArraySize(PCDA cda, VK_WORD editable_array_number, VK_BYTE size_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    switch (size_type) {
        case kArrayTotalSizeBlocks:
        case kArrayTotalSizeBytes: {
            const VK_QWORD blocks =
                telmar::SaturatingMul(array->common_drive_size_blocks, array->data_drive_count);
            return size_type == kArrayTotalSizeBlocks
                       ? blocks
                       : telmar::SaturatingMul(blocks, array->common_block_size);
        }
        case kArrayFreeSizeBlocks:
        case kArrayFreeSizeBytes: {
            // A layout that already runs past the smallest drive leaves nothing free.
            const VK_QWORD per_drive =
                telmar::placement::LargestRoom(cda, editable_array_number, kInvalidLDNumber).blocks;
            const VK_QWORD blocks = telmar::SaturatingMul(per_drive, array->data_drive_count);
            return size_type == kArrayFreeSizeBlocks
                       ? blocks
                       : telmar::SaturatingMul(blocks, array->common_block_size);
        }
        case kArrayBlockSizeBytes:
            return array->common_block_size;
        // Any other size type answers 0, the same as a missing array.
        default:
            return 0;
    }
}

VK_BYTE VK_GetEditableArraySpareType(PCDA cda, VK_WORD editable_array_number) {
    if (cda == nullptr) {
        return kSpareDriveTypeDoesNotExist;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return kSpareDriveTypeDoesNotExist;
    }
    // The first spare whose staged usage is a spare usage decides; spares with another usage or an
    // out-of-range number are passed over, and none found answers DoesNotExist.
    const size_t count = std::min<size_t>(array->spare_drive_count, kArrayDriveCapacity);
    for (size_t i = 0; i < count; ++i) {
        const VK_WORD pd = array->spare_drives[i];
        if (pd >= kMaxPhysicalDrivesSupported) {
            continue;
        }
        switch (config->editable_pd_list[pd].config_usage_info) {
            case kPhysicalDriveUsageAutoReplaceStandbySpare:
                return kSpareDriveTypeAutoReplace;
            // Both shareable usages, standby and active, count as dedicated.
            case kPhysicalDriveUsageShareableStandbySpare:
            case kPhysicalDriveUsageShareableActiveSpare:
                return kSpareDriveTypeDedicated;
            default:
                break;
        }
    }
    return kSpareDriveTypeDoesNotExist;
}

// ORs the transformation bits of every staged logical drive of the array, so the answer says which
// kinds are queued, not how many.
VK_QWORD _VK_GetEditableArrayQueuedTransformations(PCDA cda, VK_WORD editable_array_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    VK_QWORD bits = 0;
    const size_t count = std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity);
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
        if (ld != nullptr) {
            bits |= ld->flags & kEditableLDTransformation;
        }
    }
    return bits;
}

// ---- Staged spares and array deletion ----

namespace {

// Bits of the staged controller_sed_encryption_status tested by the spare and data-drive checks.
constexpr VK_QWORD kStagedSEDEncryptionEnabled = 0x20;
constexpr VK_QWORD kStagedSEDAwaitingAdapterPassword = 0x40;
constexpr VK_QWORD kStagedSEDAwaitingMasterKey = 0x100;
constexpr VK_BYTE kSEDTypesEncrypting = 0x6; // OPAL or Enterprise
// The LU cache info holds the actual write policy two bits wide at this shift, read as (info >> 3)
// & 0x3.
constexpr VK_WORD kLUCacheActualPolicyShift = 3;

// A missing configuration or a drive at or past the staged limit answers 0.
VK_BYTE StagedUsage(PCDA cda, VK_WORD pd_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    return config != nullptr && pd_number < _VK_GetEditablePhysicalDriveLimit(cda)
               ? config->editable_pd_list[pd_number].config_usage_info
               : 0;
}

// Writes are bounded by kMaxPhysicalDrivesSupported; an out-of-range number or a missing
// configuration is ignored.
void SetStagedUsage(PCDA cda, VK_WORD pd_number, VK_BYTE usage) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config != nullptr && pd_number < kMaxPhysicalDrivesSupported) {
        config->editable_pd_list[pd_number].config_usage_info = usage;
    }
}

// Searches only the counted part of the spare list.
bool IsSpareOf(const EDITABLE_ARRAY& array, VK_WORD pd_number) {
    return _VK_InDeviceList(array.spare_drives, pd_number,
                            std::min<size_t>(array.spare_drive_count, kArrayDriveCapacity)) !=
           static_cast<size_t>(-1);
}

// Another staged array still lists the drive as its spare, so it stays a shared spare.
bool SpareOfAnotherArray(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    // Every slot is visited; the array being edited is skipped so only other arrays count.
    for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
        const PEDITABLE_ARRAY other = _VK_GetEditableArray(cda, a);
        if (a != array_number && other != nullptr && IsSpareOf(*other, pd_number)) {
            return true;
        }
    }
    return false;
}

// Calls `each` with every staged logical drive the array lists, in list order, skipping numbers
// with no staged drive.
template <typename Each> void ForEachArrayLogicalDrive(PCDA cda, const EDITABLE_ARRAY& array, Each each) {
    for (size_t i = 0; i < std::min<size_t>(array.logical_drive_count, kArrayLogicalDriveCapacity); ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array.logical_drives[i]);
        if (ld != nullptr) {
            each(*ld);
        }
    }
}

// Spare edits are recorded on the array's logical drives rather than on the array itself, so each
// of them is flagged.
void MarkSparesChanged(PCDA cda, const EDITABLE_ARRAY& array) {
    ForEachArrayLogicalDrive(cda, array,
                             [](EDITABLE_LOGICAL_DRIVE& ld) { ld.flags |= kEditableLDSparesChanged; });
}

// Spares may change on a healthy array or on one whose only trouble is a failed spare.
bool StagedArrayAcceptsSpareEdit(PCDA cda, VK_WORD array_number) {
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, array_number);
    return status == kArrayStatusOK || status == kArrayStatusHasFailedSpareDrive;
}

// Answers the first refusal in a fixed order: controller and array state, then the spare type, the
// drive's status and usage, RAID 0 rules, compatibility, SED rules, size, SED waits, and finally
// sharing with other arrays.
VK_BYTE CanAddEditableArraySpareDrive(PCDA cda, VK_WORD array_number, VK_BYTE requested_spare_type,
                                      VK_WORD pd_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    VK_BYTE reason = kCanAddEditableArraySpareDriveOK;
    if (telmar::ControllerLockedOrUnread(cda)) {
        reason = kCanAddEditableArraySpareDriveControllerStatusNotOK;
    } else if (array == nullptr || array->data_drive_count == 0) {
        // No staged array in the slot: it has no data drives to protect.
        reason = kCanAddEditableArraySpareDriveArrayHasNoDataDrives;
    } else if (!StagedArrayAcceptsSpareEdit(cda, array_number)) {
        reason = kCanAddEditableArraySpareDriveArrayStatusNotOK;
    } else if (!VK_RequestIdentifyControllerBuffer(cda) ||
               array->spare_drive_count >=
                   _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDrivesPerLogicalUnit ||
               array->spare_drive_count >= kArrayDriveCapacity) {
        // The staged list holds 128 spares, whatever the controller allows.
        reason = kCanAddEditableArraySpareDriveMaxSpareDriveCountReached;
    } else if (array->flags & (kEditableArrSplitMirror | kEditableArrLUCache)) {
        reason = kCanAddEditableArraySpareDriveNotDataArray;
    }
    // Runs after the chain above and overwrites any reason it gave, so a failed spare already in
    // the list is the answer whenever one exists.
    if (array != nullptr) {
        for (size_t i = 0; i < std::min<size_t>(array->spare_drive_count, kArrayDriveCapacity); ++i) {
            if (PHYSICAL_DRIVE_STATUS_LEVEL(VK_GetPhysicalDriveStatusInfo(cda, array->spare_drives[i])) ==
                kPhysicalDriveStatusLevelFailed) {
                reason = kCanAddEditableArraySpareDriveArrayHasFailedSpareDrive;
            }
        }
    }
    if (reason != kCanAddEditableArraySpareDriveOK) {
        return reason;
    }
    // kSpareTypeCurrent asks for whatever type the array's spares already have; a resolved type
    // still equal to kSpareTypeCurrent is refused as no type set.
    const VK_BYTE current = VK_GetEditableArraySpareType(cda, array_number);
    const VK_BYTE type = requested_spare_type == kSpareTypeCurrent ? current : requested_spare_type;
    if (type > kSpareDriveTypeDedicated) {
        return kCanAddEditableArraySpareDriveInvalidSpareType;
    }
    if (type == kSpareTypeCurrent) {
        return kCanAddEditableArraySpareDriveNoSpareTypeSet;
    }
    // An array that has spares keeps their type; only an array without spares may choose.
    if (current != kSpareDriveTypeDoesNotExist && current != type) {
        return kCanAddEditableArraySpareDriveCannotChangeSpareType;
    }
    const bool auto_replace = type == kSpareDriveTypeAutoReplace;
    if (auto_replace && !VK_ControllerSupportsAutoReplaceSpares(cda)) {
        return kCanAddEditableArraySpareDriveAutoReplaceSpareNotSupported;
    }
    // Predictive failure refuses a drive only under the predictive SAM.
    const bool predictive = VK_GetEditableControllerSAM(cda) == kControllerSAMTypePredictive;
    const VK_DWORD pd_status = VK_GetPhysicalDriveStatusInfo(cda, pd_number);
    if (predictive && (pd_status & kPhysicalDriveStatusPredictiveFailure)) {
        return kCanAddEditableArraySpareDriveIsPredictiveFailure;
    }
    if (pd_status & kPhysicalDriveStatusExcludeFromConfigurationBit) {
        return kCanAddEditableArraySpareDriveDriveIsNotConfigurable;
    }
    const VK_BYTE usage = StagedUsage(cda, pd_number);
    // An auto-replace spare must be unassigned; a dedicated one may also be a shareable standby
    // spare already serving another array.
    if (auto_replace && usage != kPhysicalDriveUsageUnassigned) {
        return kCanAddEditableArraySpareDriveDriveIsNotUnassigned;
    }
    if (!auto_replace && usage != kPhysicalDriveUsageUnassigned &&
        usage != kPhysicalDriveUsageShareableStandbySpare) {
        return kCanAddEditableArraySpareDriveDriveIsNotUnassignedOrShareableStandby;
    }
    // Under any other SAM, an array whose logical drives are all RAID 0 refuses spares outright,
    // and one with some RAID 0 refuses auto-replace ones. An array with no logical drives passes
    // both.
    if (!predictive) {
        bool seen = false;
        bool any_raid0 = false;
        bool all_raid0 = true;
        ForEachArrayLogicalDrive(cda, *array, [&](const EDITABLE_LOGICAL_DRIVE& ld) {
            seen = true;
            any_raid0 = any_raid0 || ld.RAID_level == kRAID0;
            all_raid0 = all_raid0 && ld.RAID_level == kRAID0;
        });
        if (seen && all_raid0) {
            return kCanAddEditableArraySpareDriveInvalidSAM;
        }
        if (any_raid0 && auto_replace) {
            return kCanAddEditableArraySpareDriveInvalidSpareTypeForRAID0;
        }
    }
    switch (
        telmar::ReadCompatMask(__VK_EditableArrayPhysicalDriveCompatibility(cda, array_number, pd_number))) {
        case telmar::CompatMismatch::kBlockSize:
            return kCanAddEditableArraySpareDriveIncompatibleBlockSize;
        case telmar::CompatMismatch::kMixedDriveTypes:
            return kCanAddEditableArraySpareDriveCannotMixDriveTypes;
        case telmar::CompatMismatch::kConnectors:
            return kCanAddEditableArraySpareDriveIncompatibleConnectors;
        case telmar::CompatMismatch::kNone:
            break;
    }
    // Read from the staged configuration, not from the live controller.
    const VK_QWORD sed_status = config->controller_sed_encryption_status;
    switch (__VK_ArrayCheckSEDRules(cda, array->common_sed_type, sed_status, pd_number)) {
        case telmar::kSEDRuleIncompatibleType:
            return kCanAddEditableArraySpareDriveIncompatibleSEDType;
        case telmar::kSEDRuleInvalidState:
            return kCanAddEditableArraySpareDriveInvalidSEDStatus;
        default:
            break;
    }
    // The spare must hold the array's common drive size. Example: a common size of 800 blocks
    // refuses a 799-block drive.
    if (VK_GetPhysicalDriveSize(cda, pd_number, kPhysicalDriveSizeUsableBlocks) <
        array->common_drive_size_blocks) {
        return kCanAddEditableArraySpareDriveTooSmall;
    }
    // The waits matter only when encryption is enabled and the array's SED type includes an
    // encrypting kind; the adapter password wait is reported before the master key wait.
    if ((sed_status & kStagedSEDEncryptionEnabled) && (array->common_sed_type & kSEDTypesEncrypting)) {
        if (sed_status & kStagedSEDAwaitingAdapterPassword) {
            return kCanAddEditableArraySpareDriveWaitingOnAdapterPassword;
        }
        if (sed_status & kStagedSEDAwaitingMasterKey) {
            return kCanAddEditableArraySpareDriveWaitingOnMasterKey;
        }
    }
    if (IsSpareOf(*array, pd_number)) {
        return kCanAddEditableArraySpareDriveDriveAlreadyUsedAsSpare;
    }
    // A dedicated spare shared with another array that has dedicated spares must agree with it on
    // SED encryption: the XOR of the two flag words keeps kEditableArrSEDEncryption only when
    // exactly one of them has it.
    if (!auto_replace) {
        for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
            const PEDITABLE_ARRAY other = _VK_GetEditableArray(cda, a);
            if (a != array_number && other != nullptr && IsSpareOf(*other, pd_number) &&
                VK_GetEditableArraySpareType(cda, a) == kSpareDriveTypeDedicated &&
                ((other->flags ^ array->flags) & kEditableArrSEDEncryption)) {
                return kCanAddEditableArraySpareDriveInvalidSEDEncryptionState;
            }
        }
    }
    return kCanAddEditableArraySpareDriveOK;
}

// Answers in order: controller state, missing array, array status, array kind, then whether the
// drive is listed.
VK_BYTE CanRemoveEditableArraySpareDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanRemoveEditableArraySpareDriveControllerStatusNotOK;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        // No staged array in the slot has the drive as its spare.
        return kCanRemoveEditableArraySpareDriveNotFound;
    }
    if (!StagedArrayAcceptsSpareEdit(cda, array_number)) {
        return kCanRemoveEditableArraySpareDriveArrayArrayStatusNotOK;
    }
    if (array->flags & (kEditableArrSplitMirror | kEditableArrLUCache)) {
        return kCanRemoveEditableArraySpareDriveNotDataArray;
    }
    return IsSpareOf(*array, pd_number) ? kCanRemoveEditableArraySpareDriveOK
                                        : kCanRemoveEditableArraySpareDriveNotFound;
}

// The first reason found by the logical-drive walk sticks, but a locked SED drive, checked
// afterwards, overrides it.
VK_BYTE CanDeleteEditableArray(PCDA cda, VK_WORD array_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kCanDeleteEditableArrayInvalidArray;
    }
    VK_BYTE reason = kCanDeleteEditableArrayOK;
    // New logical drives block deletion; an LU cache logical drive whose partner is still staged
    // blocks it while its actual policy is write-back or while it is flushing, unless the cache
    // failed at power-up or its cache LUN is offline.
    ForEachArrayLogicalDrive(cda, *array, [&](const EDITABLE_LOGICAL_DRIVE& ld) {
        if (reason != kCanDeleteEditableArrayOK) {
            return;
        }
        if (ld.flags & kEditableLDNewDrive) {
            reason = kCanDeleteEditableArrayContainsUnsavedLogicalDrives;
            return;
        }
        if (!(ld.flags & kEditableLDLUCache) ||
            _VK_GetEditableLogicalDrive(cda, ld.lu_cache_ld_number) == nullptr) {
            return;
        }
        const VK_BYTE state = LU_CACHE_STATE(VK_GetLogicalDriveLUCacheStatusInfo(cda, ld.ld_number));
        if (state & (kLUCacheStatePowerupFail | kLUCacheStateCacheLUNOffline)) {
            return;
        }
        if (((VK_GetLogicalDriveLUCacheInfo(cda, ld.ld_number) >> kLUCacheActualPolicyShift) & 0x3) ==
            kLUCacheWritePolicyWriteBack) {
            reason = kCanDeleteEditableArrayContainsWriteBackLUCache;
        } else if (state & kLUCacheStateFlushing) {
            reason = kCanDeleteEditableArrayContainsFlushingLUCache;
        }
    });
    // The locked-SED check is skipped for new arrays, LU cache arrays and arrays with SED
    // encryption.
    if (!(array->flags & (kEditableArrNew | kEditableArrLUCache | kEditableArrSEDEncryption)) &&
        _VK_EditableArrayHasLockedSEDPhysicalDrive(cda, array_number)) {
        reason = kCanDeleteEditableArrayContainsLockedSED;
    }
    return reason;
}

// Unpairs and frees one logical drive of an array that goes.
void DropArrayLogicalDrive(PCDA cda, PEDITABLE_CONFIGURATION config, VK_WORD ld_number) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (ld == nullptr) {
        return;
    }
    // Only a logical drive that exists beyond this staging is recorded as deleted, and only while
    // the list has room; a new one simply goes.
    if (!(ld->flags & kEditableLDNewDrive) &&
        config->deleted_ld_count < std::size(config->deleted_logical_drives)) {
        config->deleted_logical_drives[config->deleted_ld_count++] = ld_number;
    }
    // A cache logical drive clears the link and policy on the data drive it served; a data drive
    // clears the link on its cache drive and marks that cache changed. A partner no longer staged
    // is logged and left.
    if (ld->flags & kEditableLDLUCache) {
        if (const PEDITABLE_LOGICAL_DRIVE data = _VK_GetEditableLogicalDrive(cda, ld->lu_cache_ld_number)) {
            data->lu_cache_ld_number = kInvalidLDNumber;
            data->lu_cache_policy = 0;
        } else {
            TELM_FUNC_LOG(1, "Failed to find data ld %u of lu cache ld %u\n", ld->lu_cache_ld_number,
                          ld_number);
        }
    } else if (ld->lu_cache_ld_number != kInvalidLDNumber) {
        if (const PEDITABLE_LOGICAL_DRIVE cache = _VK_GetEditableLogicalDrive(cda, ld->lu_cache_ld_number)) {
            cache->lu_cache_ld_number = kInvalidLDNumber;
            cache->flags |= kEditableLDLUCacheChanged;
        } else {
            TELM_FUNC_LOG(1, "Failed to find cache ld %u of lu data ld %u\n", ld->lu_cache_ld_number,
                          ld_number);
        }
    }
    // The slot is cleared before the block is freed, so no staged entry points at freed memory.
    config->editable_ld_list[ld_number] = nullptr;
    VK_free(ld);
    --config->editable_ld_count;
}

} // namespace

VK_BYTE VK_CanAddEditableArraySpareDrive(PCDA cda, VK_WORD editable_array_number,
                                         VK_BYTE requested_spare_type, VK_WORD pd_number) {
    return StagedAnswer(cda, kCanAddEditableArraySpareDriveNoEditableConfigCreated,
                        CanAddEditableArraySpareDrive, editable_array_number, requested_spare_type,
                        pd_number);
}

// Relies on the check under the same lock: the array exists and its spare list has room, so the
// append below is unchecked.
VK_BYTE VK_AddEditableArraySpareDrive(PCDA cda, VK_WORD editable_array_number, VK_BYTE spare_type,
                                      VK_WORD pd_number) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanAddEditableArraySpareDriveOK, VK_CanAddEditableArraySpareDrive,
                     editable_array_number, spare_type, pd_number)) {
        return kAddEditableSpareDriveFailedUnknown;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    // Resolved the same way as in the check.
    const VK_BYTE type = spare_type == kSpareTypeCurrent
                             ? VK_GetEditableArraySpareType(cda, editable_array_number)
                             : spare_type;
    SetStagedUsage(cda, pd_number,
                   type == kSpareDriveTypeAutoReplace ? kPhysicalDriveUsageAutoReplaceStandbySpare
                                                      : kPhysicalDriveUsageShareableStandbySpare);
    array->spare_drives[array->spare_drive_count++] = pd_number;
    // The array's SED type gains the spare's type bits; removal recomputes it from scratch
    // instead.
    array->common_sed_type =
        static_cast<VK_BYTE>(array->common_sed_type | _VK_GetPhysicalDriveArraySEDType(
                                                          VK_GetPhysicalDriveEncryptionInfo(cda, pd_number)));
    MarkSparesChanged(cda, *array);
    _VK_RefreshEditableControllerBootVolumes(cda);
    return kAddEditableSpareDriveOK;
}

VK_BYTE VK_CanRemoveEditableArraySpareDrive(PCDA cda, VK_WORD editable_array_number, VK_WORD pd_number) {
    return StagedAnswer(cda, kCanRemoveEditableArraySpareDriveNoEditableConfigCreated,
                        CanRemoveEditableArraySpareDrive, editable_array_number, pd_number);
}

// The check under the lock guarantees the drive is in the list, so `at` below is a real index.
VK_BYTE VK_RemoveEditableArraySpareDrive(PCDA cda, VK_WORD editable_array_number, VK_WORD pd_number) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanRemoveEditableArraySpareDriveOK, VK_CanRemoveEditableArraySpareDrive,
                     editable_array_number, pd_number)) {
        return kRemoveEditableArraySpareDriveFailedUnknown;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    const size_t count = std::min<size_t>(array->spare_drive_count, kArrayDriveCapacity);
    const size_t at = _VK_InDeviceList(array->spare_drives, pd_number, count);
    // Closes the gap by copying the tail one place forward; copying front to back suits the
    // overlap. Example: {2, 6, 8} without 6 becomes {2, 8}.
    std::copy(array->spare_drives + at + 1, array->spare_drives + count, array->spare_drives + at);
    array->spare_drive_count = static_cast<VK_WORD>(count - 1);
    // Recomputed from the drives left, since the removed spare's bits may no longer be present
    // elsewhere.
    array->common_sed_type = _VK_GetEditableArrayCommonSEDType(cda, editable_array_number);
    // A dedicated spare another array still lists stays a shared spare.
    if (!SpareOfAnotherArray(cda, editable_array_number, pd_number)) {
        SetStagedUsage(cda, pd_number, kPhysicalDriveUsageUnassigned);
    }
    MarkSparesChanged(cda, *array);
    return kRemoveEditableArraySpareDriveOK;
}

VK_BYTE VK_CanDeleteEditableArray(PCDA cda, VK_WORD editable_array_number) {
    return StagedAnswer(cda, kCanDeleteEditableArrayNoEditableConfigCreated, CanDeleteEditableArray,
                        editable_array_number);
}

VK_BYTE VK_DeleteEditableArray(PCDA cda, VK_WORD editable_array_number) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanDeleteEditableArrayOK, VK_CanDeleteEditableArray, editable_array_number)) {
        return kDeleteEditableArrayFailedUnknown;
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = config->editable_array_list[editable_array_number];
    // Logical drives are dropped from the last entry down and the count lowered each time, so the
    // count always matches the entries that still point at live memory.
    for (size_t i = std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity); i-- > 0;) {
        DropArrayLogicalDrive(cda, config, array->logical_drives[i]);
        --array->logical_drive_count;
    }
    // Hands each listed drive back as unassigned; for spares, one another array still lists keeps
    // its usage.
    const auto release = [&](const VK_WORD* list, VK_WORD count, bool spares) {
        for (size_t i = 0; i < std::min<size_t>(count, kArrayDriveCapacity); ++i) {
            // A dedicated spare another array still lists stays a shared spare.
            if (!spares || !SpareOfAnotherArray(cda, editable_array_number, list[i])) {
                SetStagedUsage(cda, list[i], kPhysicalDriveUsageUnassigned);
            }
        }
    };
    release(array->data_drives, array->data_drive_count, false);
    release(array->spare_drives, array->spare_drive_count, true);
    // Logical drives of later arrays carry their slot number, so those above the deleted slot move
    // down one with their arrays; the deleted array's own logical drives are already freed.
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE ld = config->editable_ld_list[n];
        if (ld != nullptr && (ld->flags & kEditableLDArraySet) &&
            ld->editable_array_number != kInvalidArrayNumber &&
            ld->editable_array_number > editable_array_number) {
            --ld->editable_array_number;
        }
    }
    VK_free(array);
    // The arrays behind move down a slot but still stand for their own live arrays.
    VK_BYTE* shift = _VK_CDA(cda)->editable_array_slot_shift;
    // Every later slot moves down one and its shift rises by one so it still maps to the same live
    // array, as _VK_GetEditableArrayLiveNumber computes; the last slot is then emptied, its shift
    // reset and the count lowered.
    for (VK_WORD a = editable_array_number; a + 1 < kMaxArraysSupported; ++a) {
        config->editable_array_list[a] = config->editable_array_list[a + 1];
        shift[a] = static_cast<VK_BYTE>(shift[a + 1] + 1);
        if (config->editable_array_list[a] != nullptr) {
            config->editable_array_list[a]->editable_array_number = a;
        }
    }
    config->editable_array_list[kMaxArraysSupported - 1] = nullptr;
    shift[kMaxArraysSupported - 1] = 0;
    --config->editable_array_count;
    // Boot volumes that named a logical drive of the array no longer do.
    _VK_RefreshEditableControllerBootVolumes(cda);
    return kDeleteEditableArrayOK;
}

// ---- Swapping a data drive of a staged array ----

namespace {

// True for a healthy array, or for one whose only trouble is queued transformations none of which
// is an array move or an encoding.
bool QueuedTransformationsOnly(PCDA cda, VK_WORD array_number, VK_DWORD status) {
    return status == kArrayStatusOK || (status == kArrayStatusHasQueuedLogicalDriveTransformation &&
                                        !(_VK_GetEditableArrayQueuedTransformations(cda, array_number) &
                                          (kEditableLDArrayMove | kEditableLDTransformEncode)));
}

// A drive whose staged record shows no usable blocks counts as absent, as does one past the staged
// limit.
bool InStagedDriveList(PCDA cda, VK_WORD pd_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    return config != nullptr && pd_number < _VK_GetEditablePhysicalDriveLimit(cda) &&
           config->editable_pd_list[pd_number].usable_size_blocks != 0;
}

// Where a drive leaving an array goes: unassigned when it was not in use on the controller (it was
// staged into the array), else transient data until the commit.
VK_BYTE UsageAfterLeaving(PCDA cda, VK_WORD pd_number) {
    // The live record decides, not the staged one, since the staged usage was set to data when the
    // drive joined.
    return pd_number < kMaxPhysicalDrivesSupported &&
                   _VK_CDA(cda)->pd_record_list[pd_number].pd_config_information.config_usage_info ==
                       kPhysicalDriveUsageUnassigned
               ? kPhysicalDriveUsageUnassigned
               : kPhysicalDriveUsageTransientData;
}

// Checks in order: the array and the outgoing drive, spare sizes, the incoming drive's presence,
// kind, usage and status, the array's status, the controller and its cache, compatibility, size,
// SED rules, and whether every logical drive that exists can be transformed.
VK_BYTE CanSwapEditableArrayDataDrive(PCDA cda, VK_WORD array_number, VK_WORD array_pd_number,
                                      VK_WORD new_pd_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kCanSwapEditableArrayDataDriveArrayNotFound;
    }
    if (_VK_EditableArrayDataDriveAt(cda, array_number, array_pd_number) == static_cast<size_t>(-1)) {
        return kCanSwapEditableArrayDataDriveNotPartOfArray;
    }
    VK_QWORD spare_blocks = 0;
    // Only when the array has a spare: the smallest spare must still cover the common drive size
    // the array would have with the new drive in place of the old one.
    if (_VK_GetEditableArraySmallestSpareDrive(cda, array_number, &spare_blocks) != kInvalidPDNumber) {
        VK_QWORD data_blocks = 0;
        __VK_GetEditableArrayNewCommonDriveSize(cda, array_number, &array_pd_number, 1, &new_pd_number, 1,
                                                &data_blocks);
        if (spare_blocks < data_blocks) {
            return kCanSwapEditableArrayDataDriveInvalidSpareConfiguration;
        }
    }
    if (!InStagedDriveList(cda, new_pd_number)) {
        return kCanSwapEditableArrayDataDriveNotFound;
    }
    if ((array->flags & kEditableArrSplitMirror) ||
        ((array->flags & kEditableArrLUCache) && !(array->flags & kEditableArrNew))) {
        return kCanSwapEditableArrayDataDriveArrayNotDataArray;
    }
    if (config->editable_pd_list[new_pd_number].config_usage_info != kPhysicalDriveUsageUnassigned) {
        return kCanSwapEditableArrayDataDriveNotAvailable;
    }
    const VK_DWORD pd_status = VK_GetPhysicalDriveStatusInfo(cda, new_pd_number);
    if (pd_status & kPhysicalDriveStatusExcludeFromConfigurationBit) {
        return kCanSwapEditableArrayDataDriveIsNotConfigurable;
    }
    if (VK_GetEditableControllerSAM(cda) == kControllerSAMTypePredictive &&
        (pd_status & kPhysicalDriveStatusPredictiveFailure)) {
        return kCanSwapEditableArrayDataDrivesDriveIsPredictiveFailure;
    }
    if (!QueuedTransformationsOnly(cda, array_number,
                                   _VK_GetEditableArrayStatusForChecks(cda, array_number))) {
        return kCanSwapEditableArrayDataDriveArrayStatusNotOK;
    }
    const VK_DWORD controller = VK_GetControllerStatusInfo(cda);
    if (CONTROLLER_STATUS(controller) != kControllerStatusOK || telmar::ControllerLockedOrUnread(cda)) {
        return kCanSwapEditableArrayDataDriveControllerStatusNotOK;
    }
    const VK_DWORD transformations = VK_ControllerSupportsTransformations(cda);
    const VK_BYTE cache = CACHE_STATUS(controller);
    // Without powerless transformations, a temporarily or permanently disabled cache refuses the
    // swap.
    if (!(transformations & kControllerSupportsPowerlessTransformations) &&
        (cache == kControllerCacheStatusTemporarilyDisabled ||
         cache == kControllerCacheStatusPermanentlyDisabled)) {
        return kCanSwapEditableArrayDataDriveControllerCacheStatusNotOK;
    }
    switch (telmar::ReadCompatMask(
        __VK_EditableArrayPhysicalDriveCompatibility(cda, array_number, new_pd_number))) {
        case telmar::CompatMismatch::kBlockSize:
            return kCanSwapEditableArrayDataDriveIncompatibleBlockSize;
        case telmar::CompatMismatch::kMixedDriveTypes:
            return kCanSwapEditableArrayDataDriveMixDriveTypes;
        case telmar::CompatMismatch::kConnectors:
            return kCanSwapEditableArrayDataDriveIncompatibleConnectors;
        case telmar::CompatMismatch::kNone:
            break;
    }
    // The new drive takes what the live array's logical drives hold (a new array has none yet) while
    // the controller swaps, and the staged layout after the commit: a removal or an extension staged
    // before the swap has already grown the extents past the live ones.
    const VK_QWORD needed = std::max(
        __VK_GetArrayMinimumSwappablePhysicalDriveBlocks(cda, _VK_GetEditableArrayLiveNumber(cda, array)),
        _VK_GetEditableArrayLayoutEnd(cda, array_number, kFalse));
    if (!_VK_PhysicalDriveHoldsBlocks(cda, new_pd_number, needed)) {
        return kCanSwapEditableArrayDataDriveIsTooSmall;
    }
    // A single-drive array takes its SED type wholly from the incoming drive; a larger one
    // combines the drives that stay with it.
    const VK_BYTE sed_type =
        array->data_drive_count == 1
            ? _VK_GetPhysicalDriveArraySEDType(VK_GetPhysicalDriveEncryptionInfo(cda, new_pd_number))
            : __VK_GetEditableArrayCommonSEDTypeAfterSwappingPD(cda, array_number, array_pd_number);
    switch (__VK_ArrayCheckSEDRules(cda, sed_type, config->controller_sed_encryption_status, new_pd_number)) {
        case telmar::kSEDRuleIncompatibleType:
            return kCanSwapEditableArrayDataDriveIncompatibleSEDType;
        case telmar::kSEDRuleInvalidState:
            return kCanSwapEditableArrayDataDriveInvalidSEDStatus;
        default:
            break;
    }
    // Each logical drive that exists must be transformable with its current settings; `counter`
    // counts those not already queued, the entries the swap would add to the queue.
    bool submitted = false;
    int counter = 0;
    for (size_t i = 0; i < std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity); ++i) {
        const VK_WORD n = array->logical_drives[i];
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr || (ld->flags & kEditableLDNewDrive)) {
            continue;
        }
        LogicalDriveTransformation target;
        _VK_InitializeLogicalDriveTransformationSettings(cda, n, &target);
        switch (_VK_CanTransformLogicalDrive(cda, n, &target)) {
            case kTransformable:
                break;
            case kTransformationMemoryTooSmall:
                return kCanSwapEditableArrayDataDriveExceedsTransformationMemory;
            case kTransformationDataNotPreserved:
                return kCanSwapEditableArrayDataDriveDataPreservationNotAvailable;
            case kTransformationFullStripeUnsafe:
                return kCanSwapEditableArrayDataDriveIsNotAllowed;
            default:
                return kCanSwapEditableArrayDataDriveArrayStatusNotOK;
        }
        submitted = true;
        counter += (ld->flags & kEditableLDTransformation) ? 0 : 1;
    }
    // Swap support, LU caching and queue room matter only when some logical drive would be
    // transformed.
    if (submitted) {
        if (!(transformations & kControllerSupportsArrayDriveSwap)) {
            return kCanSwapEditableArrayDataDriveNotSupported;
        }
        if (VK_IsEditableControllerLUCacheEnabled(cda)) {
            return kCanSwapEditableArrayDataDriveLUCachingEnabled;
        }
        if (TransformationQueueRoom(cda) < counter) {
            return kCanSwapEditableArrayDataDriveMaxTransformationsReached;
        }
    }
    return kCanSwapEditableArrayDataDriveAllowed;
}

} // namespace

VK_BYTE VK_CanSwapEditableArrayDataDrive(PCDA cda, VK_WORD array_number, VK_WORD array_pd_number,
                                         VK_WORD new_pd_number) {
    return StagedAnswer(cda, kCanSwapEditableArrayDataDriveNoEditableConfigCreated,
                        CanSwapEditableArrayDataDrive, array_number, array_pd_number, new_pd_number);
}

namespace {
// Declared here so the swap below can recompute the alignment; defined with the removal steps.
VK_QWORD AlignmentWithout(PCDA cda, const EDITABLE_ARRAY& array, const VK_WORD* pd_list, size_t pd_list_size);
} // namespace

VK_BYTE VK_SwapEditableArrayDataDrive(PCDA cda, VK_WORD array_number, VK_WORD array_pd_number,
                                      VK_WORD new_pd_number) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSwapEditableArrayDataDriveAllowed, VK_CanSwapEditableArrayDataDrive,
                     array_number, array_pd_number, new_pd_number)) {
        return kSwapEditableArrayDataDriveFailedUnknown;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    // The new drive takes the old one's place in the list, so list order is kept.
    array->data_drives[_VK_EditableArrayDataDriveAt(cda, array_number, array_pd_number)] = new_pd_number;
    array->common_sed_type = _VK_GetEditableArrayCommonSEDType(cda, array_number);
    // The drive swapped in may have larger physical blocks: every later placement rounds to them.
    array->alignment_size_blocks = static_cast<VK_DWORD>(AlignmentWithout(cda, *array, nullptr, 0));
    // With one data drive, the array's type and block size are simply the new drive's; a secured
    // array asks each of its logical drives to enable SED on it.
    if (array->data_drive_count == 1) {
        array->common_drive_type = VK_GetPhysicalDriveBasicInfo(cda, new_pd_number);
        array->common_block_size = static_cast<VK_WORD>(
            _VK_CDA(cda)->pd_record_list[new_pd_number].pd_config_information.logical_block_size_bytes);
        if (array->flags & kEditableArrSEDEncryption) {
            ForEachArrayLogicalDrive(cda, *array,
                                     [](EDITABLE_LOGICAL_DRIVE& ld) { ld.flags |= kEditableLDEnableSED; });
        }
    }
    VK_QWORD smallest = 0;
    // Recomputed with no drives removed or added, that is over the list as it now stands.
    __VK_GetEditableArrayNewCommonDriveSize(cda, array_number, nullptr, 0, nullptr, 0, &smallest);
    array->common_drive_size_blocks = smallest;
    // Usages are set after the list changes; the old drive becomes unassigned or transient
    // according to its live record.
    SetStagedUsage(cda, new_pd_number, kPhysicalDriveUsageData);
    SetStagedUsage(cda, array_pd_number, UsageAfterLeaving(cda, array_pd_number));
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
    _VK_RefreshEditableControllerBootVolumes(cda);
    return kSwapEditableArrayDataDriveOK;
}

// ---- Changing the data drives of a staged array: the steps removing and adding share ----

namespace {

// Which way the data drives of the array change.
enum class DriveChange { kRemove, kAdd };

// The array's data-drive counts around the change.
struct DataDriveCounts {
    // Data drives before the change.
    VK_WORD before;
    // Drives removed or added.
    VK_WORD changed;
    // Data drives after the change: before minus or plus changed.
    VK_WORD after;
};

// A logical drive's parity groups and RAID level after the change, and whether that shape is one
// the drives after can hold.
struct Reshaped {
    // A 0 after GroupsAfter means no valid group count, and `valid` stays false.
    VK_BYTE groups = 0;
    VK_BYTE level = 0;
    bool valid = false;
};

// The staged logical drives that exist and would be transformed, and how many of them are not yet
// queued for a transformation.
struct Transformations {
    bool affected = false;
    // Logical drives newly queued; those already marked for a transformation add nothing.
    int counter = 0;
};

// The level a logical drive keeps once only `remaining` data drives are left: a mirrored stripe
// set of one mirror pair (or triple) is a plain mirror.
VK_BYTE LevelAfterShrink(VK_BYTE level, VK_WORD remaining) {
    // Examples: RAID10 left on 2 drives is RAID1 and RAID10Triple on 3 is RAID1Triple; RAID10 on 4
    // drives or any other level is kept.
    if (level == kRAID10 && remaining == 2) {
        return kRAID1;
    }
    if (level == kRAID10Triple && remaining == 3) {
        return kRAID1Triple;
    }
    return level;
}

// The offset where the next logical drive may start after one of `blocks` at `offset`; the sum
// saturates, and the alignment is passed in rather than read from the array.
VK_QWORD AlignedEnd(VK_QWORD alignment, VK_QWORD offset, VK_QWORD blocks) {
    return _VK_GetNextLogicalDriveAlignedOffset(nullptr, alignment, telmar::SaturatingAdd(offset, blocks));
}

// Whether a drive is listed twice. A list that cannot be copied to be sorted counts as holding none;
// `caller` names the check in the log.
bool HoldsDuplicates(const VK_WORD* pd_list, size_t pd_list_size, const char* caller) {
    // A copy is taken so the caller's list keeps its order.
    pavlin::TrackedPtr<VK_WORD> unique(static_cast<VK_WORD*>(VK_malloc(pd_list_size * sizeof(VK_WORD))));
    if (!unique) {
        TELM_SOFT_ASSERT_AT(caller, __LINE__, "uniq_pd_list != ((void *)0)",
                            "Failed to allocate temp/uniq list of pds\n");
        return false;
    }
    std::copy(pd_list, pd_list + pd_list_size, unique.get());
    size_t count = pd_list_size;
    // VK_uniq lowers `count` to the distinct entries; fewer than given means a repeat. Example:
    // {3, 5, 3} leaves 2 of 3.
    VK_uniq(unique.get(), &count, sizeof(VK_WORD), compare_ld_numbers_by_value);
    return count < pd_list_size;
}

// A data array: neither half of a split mirror nor an LU cache array that is no longer new.
bool IsDataArray(const EDITABLE_ARRAY& array) {
    return !(array.flags & kEditableArrSplitMirror) &&
           !((array.flags & kEditableArrLUCache) && !(array.flags & kEditableArrNew));
}

// Whether the controller's transformations wait on a cache that is disabled.
bool TransformationsNeedDisabledCache(VK_DWORD transformations, VK_DWORD controller) {
    const VK_BYTE cache = CACHE_STATUS(controller);
    return !(transformations & kControllerSupportsPowerlessTransformations) &&
           (cache == kControllerCacheStatusTemporarilyDisabled ||
            cache == kControllerCacheStatusPermanentlyDisabled);
}

// The parity groups logical drive `n`, of more than one group, comes to after the change; 0 when
// the change leaves it none that are valid.
VK_BYTE GroupsAfter(PCDA cda, DriveChange change, VK_WORD n, const DataDriveCounts& counts, VK_BYTE type) {
    // Removal uses the shrink answer and addition the expand one, each from the before count, the
    // changed count and the caller's type.
    return change == DriveChange::kRemove
               ? __VK_GetNumberOfParityGroupsForShrink(cda, n, counts.before, counts.changed, type)
               : __VK_GetNumberOfParityGroupsForExpand(cda, n, counts.before, counts.changed, type);
}

VK_BYTE LevelAfter(PCDA cda, DriveChange change, VK_BYTE level, const DataDriveCounts& counts) {
    // Removal lowers mirrored stripe sets that fall to one mirror; addition asks
    // _VK_ExpandRAIDLevel with the number of drives joining.
    return change == DriveChange::kRemove ? LevelAfterShrink(level, counts.after)
                                          : _VK_ExpandRAIDLevel(cda, level, counts.changed);
}

// Logical drive `n` reshaped for the change: a drive of more than one parity group takes the group
// count the change leaves it (the caller has checked `type`), and the new level must be valid on
// the drives after.
Reshaped ShapeAfter(PCDA cda, DriveChange change, VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld,
                    const DataDriveCounts& counts, VK_BYTE type) {
    Reshaped shape;
    shape.groups = ld.num_parity_groups;
    // A single-group logical drive keeps its count; only a multi-group one is recounted, and a 0
    // answer returns at once with `valid` false.
    if (shape.groups > 1) {
        shape.groups = GroupsAfter(cda, change, n, counts, type);
        if (shape.groups == 0) {
            return shape;
        }
    }
    shape.level = LevelAfter(cda, change, ld.RAID_level, counts);
    // Validity is judged on the drive count after the change with the new level and groups.
    shape.valid = __VK_IsValidRAIDForArray(cda, counts.after, shape.level, shape.groups) != kFalse;
    return shape;
}

// Logical drive `n`, which exists, counted among the transformations, and whether it can be
// transformed to `shape` over `drives` data drives from `offset`: _VK_CanTransformLogicalDrive's
// answer. `target` is left with that geometry and the blocks per drive it comes to.
VK_BYTE CanTransformTo(PCDA cda, VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld, VK_QWORD offset, VK_WORD drives,
                       const Reshaped& shape, Transformations& queued, LogicalDriveTransformation& target) {
    // Counted before the question is asked; callers return on any refusal, so the totals are used
    // only when every answer was kTransformable.
    queued.affected = true;
    queued.counter += (ld.flags & kEditableLDTransformation) ? 0 : 1;
    _VK_InitializeLogicalDriveTransformationSettings(cda, n, &target);
    // The target starts from the drive's current settings and takes the new offset, drive count,
    // level and groups.
    target.physical_drive_offset_block = offset;
    target.data_drive_count = drives;
    target.RAID_level = shape.level;
    target.num_parity_groups = shape.groups;
    return _VK_CanTransformLogicalDrive(cda, n, &target);
}

// The array's data drives once `removed` leave and `added` join it.
telmar::placement::DriveSet DrivesAfter(PCDA cda, VK_WORD array_number, std::span<const VK_WORD> removed,
                                        std::span<const VK_WORD> added) {
    // The array's current members as a bit set; numbers beyond its size are ignored.
    telmar::placement::DriveSet drives = telmar::placement::EditableArrayDrives(cda, array_number);
    for (const VK_WORD pd : removed) {
        if (pd < drives.size()) {
            drives.reset(pd);
        }
    }
    for (const VK_WORD pd : added) {
        if (pd < drives.size()) {
            drives.set(pd);
        }
    }
    return drives;
}

// Every logical drive of the array, by rising offset, laid out again over its data drives as they
// now stand: each takes its parity groups and level after the change, its blocks per drive on
// `counts.after` drives, and the lowest offset from the aligned end of the drive before where its
// blocks meet nothing another logical drive keeps on a member. `order` has room for
// kMaxLogicalDrivesSupported numbers. True when a logical drive that exists was laid out.
bool LayOutAgain(PCDA cda, VK_WORD array_number, VK_WORD* order, DriveChange change,
                 const DataDriveCounts& counts, VK_BYTE type) {
    // ArrayPlacement holds what other logical drives keep on the array's members, so FirstFree can
    // step over it.
    const telmar::placement::ArrayPlacement placement(cda, array_number);
    size_t count = 0;
    // The order is collected before any offset changes, since moving a drive would change a walk
    // by offset taken while laying out.
    for (VK_WORD n =
             _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, array_number, kInvalidLDNumber, kTrue);
         n != kInvalidLDNumber && count < kMaxLogicalDrivesSupported;
         n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, array_number, n, kTrue)) {
        order[count++] = n;
    }
    bool existing_moved = false;
    VK_QWORD running = 0;
    for (size_t i = 0; i < count; ++i) {
        const VK_WORD n = order[i];
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr) {
            continue;
        }
        // The new shape is written straight into the staged logical drive: multi-group ones are
        // recounted, and all take the level after the change.
        if (ld->num_parity_groups > 1) {
            ld->num_parity_groups = GroupsAfter(cda, change, n, counts, type);
        }
        ld->RAID_level = LevelAfter(cda, change, ld->RAID_level, counts);
        // Blocks per drive for the drive's size and strip over the usable drive count of the new
        // shape.
        ld->physical_drive_blocks_per_drive = __VK_GetLogicalDriveUsageBlocks(
            ld->drive_size_blocks, ld->strip_size_blocks,
            __VK_GetUsableDriveCount(counts.after, ld->RAID_level, ld->num_parity_groups));
        // `running` starts at 0 and after each drive moves to the aligned end of its blocks, so
        // the drives keep their order by offset and do not overlap one another.
        running = placement.FirstFree(running, ld->physical_drive_blocks_per_drive, *ld);
        ld->physical_drive_offset_block = running;
        // Only a drive that existed before this staging makes the answer true; new drives are laid
        // out without counting.
        existing_moved = existing_moved || !(ld->flags & kEditableLDNewDrive);
        running = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, array_number, telmar::SaturatingAdd(running, ld->physical_drive_blocks_per_drive));
    }
    return existing_moved;
}

} // namespace

// ---- Removing data drives from a staged array ----

namespace {

bool Listed(const VK_WORD* pd_list, size_t pd_list_size, VK_WORD pd_number) {
    return std::find(pd_list, pd_list + pd_list_size, pd_number) != pd_list + pd_list_size;
}

// The array's alignment over the data drives that stay.
VK_QWORD AlignmentWithout(PCDA cda, const EDITABLE_ARRAY& array, const VK_WORD* pd_list,
                          size_t pd_list_size) {
    // Least common multiple of the alignments of the members not listed, starting from 1. Example:
    // members with alignments 8 and 12 give 24; a null list keeps every member.
    VK_QWORD a = 1;
    for (size_t i = 0; i < std::min<size_t>(array.data_drive_count, kArrayDriveCapacity); ++i) {
        if (!Listed(pd_list, pd_list_size, array.data_drives[i])) {
            a = VK_lcm(a, _VK_GetPhysicalDriveAlignmentSizeBlocks(cda, array.data_drives[i]));
        }
    }
    return a;
}

// Answers the first refusal in a fixed order: the list, the controller, duplicates, membership,
// spare sizes, SED mix, array status and kind, drive count, then a repacking of every logical
// drive onto the drives left, and the controller's transformation limits.
VK_BYTE CanRemoveEditableArrayDataDrives(PCDA cda, VK_WORD array_number, const VK_WORD* pd_list,
                                         size_t pd_list_size, VK_BYTE shrink_type) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kCanRemoveEditableArrayDataDrivesInvalidArray;
    }
    if (pd_list == nullptr || pd_list_size == 0) {
        return kCanRemoveEditableArrayDataDrivesInvalidDriveList;
    }
    // A controller its encryption has locked is refused before the list is read.
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanRemoveEditableArrayDataDrivesControllerStatusNotOK;
    }
    // Duplicates are caught before membership, so a repeated member is reported as a duplicate.
    if (HoldsDuplicates(pd_list, pd_list_size, __func__)) {
        return kCanRemoveEditableArrayDataDrivesDuplicateDrivesInList;
    }
    for (size_t i = 0; i < pd_list_size; ++i) {
        if (pd_list[i] >= kMaxPhysicalDrivesSupported ||
            _VK_EditableArrayDataDriveAt(cda, array_number, pd_list[i]) == static_cast<size_t>(-1)) {
            return kCanRemoveEditableArrayDataDrivesInvalidDrive;
        }
    }
    // A list longer than the array (repeats not caught above) cannot name distinct data drives.
    if (pd_list_size > array->data_drive_count) {
        return kCanRemoveEditableArrayDataDrivesInvalidDrive;
    }
    // Cannot underflow: the list is no longer than the array by now.
    const VK_WORD remaining = static_cast<VK_WORD>(array->data_drive_count - pd_list_size);
    VK_QWORD spare_blocks = 0;
    // An array with spares cannot lose all its data drives; otherwise the smallest spare must
    // still cover the common size after removal.
    if (_VK_GetEditableArraySmallestSpareDrive(cda, array_number, &spare_blocks) != kInvalidPDNumber) {
        if (remaining == 0) {
            return kCanRemoveEditableArrayDataDrivesInvalidSpareConfiguration;
        }
        VK_QWORD data_blocks = 0;
        __VK_GetEditableArrayNewCommonDriveSize(cda, array_number, pd_list, pd_list_size, nullptr, 0,
                                                &data_blocks);
        if (spare_blocks < data_blocks) {
            return kCanRemoveEditableArrayDataDrivesInvalidSpareConfiguration;
        }
    }
    if (config->controller_sed_encryption_status & kStagedSEDEncryptionEnabled) {
        const VK_BYTE sed =
            __VK_GetEditableArrayCommonSEDTypeAfterRemovingPD(cda, array_number, pd_list, pd_list_size);
        // More than one SED type bit left means mixed types, since clearing the lowest set bit
        // then leaves something. Example: 0b0110 & 0b0101 is 0b0100, refused; 0b0100 & 0b0011 is
        // 0, allowed.
        if ((sed & (sed - 1)) != 0) {
            return kCanRemoveEditableArrayDataDrivesMixedSEDTypes;
        }
    }
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, array_number);
    if (status & kArrayStatusHasUnlockedLogicalDrive) {
        return kCanRemoveEditableArrayDataDrivesArrayContainsUnsavedLogicalDrives;
    }
    if (!QueuedTransformationsOnly(cda, array_number, status)) {
        return kCanRemoveEditableArrayDataDrivesArrayStatusNotOK;
    }
    if (!IsDataArray(*array)) {
        return kCanRemoveEditableArrayDataDrivesNotDataArray;
    }
    // Removing every drive is allowed only from an array with no logical drives.
    if (remaining == 0 && array->logical_drive_count != 0) {
        return kCanRemoveEditableArrayDataDrivesInvalidDriveCount;
    }
    // Placement is judged over the drives that stay, with their alignment rather than the array's
    // current one.
    const VK_QWORD alignment = AlignmentWithout(cda, *array, pd_list, pd_list_size);
    const DataDriveCounts counts{array->data_drive_count, static_cast<VK_WORD>(pd_list_size), remaining};
    const telmar::placement::ArrayPlacement placement(
        cda, array_number, DrivesAfter(cda, array_number, std::span(pd_list, pd_list_size), {}), alignment);
    VK_QWORD running = 0;
    Transformations queued;
    // Every logical drive, new ones too, is packed again onto the drives that stay, past what other
    // logical drives keep there, and must fit; whether one that exists can be transformed is answered
    // after that.
    for (size_t i = 0; i < std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity); ++i) {
        const VK_WORD n = array->logical_drives[i];
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr) {
            continue;
        }
        // A multi-group logical drive needs a shrink type within the known range, since that type
        // decides its new group count.
        if (ld->num_parity_groups > 1 &&
            (shrink_type < kShrinkTypeRemoveDrivesFromParityGroups || shrink_type > kShrinkTypeAuto)) {
            return kCanRemoveEditableArrayDataDrivesInvalidShrinkType;
        }
        const Reshaped shape = ShapeAfter(cda, DriveChange::kRemove, n, *ld, counts, shrink_type);
        if (!shape.valid) {
            return kCanRemoveEditableArrayDataDrivesInvalidDriveCount;
        }
        const VK_QWORD footprint =
            __VK_GetLogicalDriveUsageBlocks(ld->drive_size_blocks, ld->strip_size_blocks,
                                            __VK_GetUsableDriveCount(remaining, shape.level, shape.groups));
        // The first offset from `running` where the drive's blocks meet nothing another logical
        // drive keeps on a remaining member.
        const VK_QWORD at = placement.FirstFree(running, footprint, *ld);
        VK_BYTE transformable = kTransformable;
        // New logical drives are placed but not transformed, so only existing ones are asked and
        // counted.
        if (!(ld->flags & kEditableLDNewDrive)) {
            LogicalDriveTransformation target;
            transformable = CanTransformTo(cda, n, *ld, at, remaining, shape, queued, target);
        }
        running = AlignedEnd(alignment, at, footprint);
        // The aligned end is held against the array's common drive size as stored before the
        // removal; this space refusal is answered before the same drive's transformation answer.
        if (running > array->common_drive_size_blocks) {
            return kCanRemoveEditableArrayDataDrivesNotEnoughSpaceForLogicalDrives;
        }
        switch (transformable) {
            case kTransformable:
                break;
            case kTransformationMemoryTooSmall:
                return kCanRemoveEditableArrayDataDrivesExceedsTransformationMemory;
            case kTransformationDataNotPreserved:
                return kCanRemoveEditableArrayDataDrivesDataPreservationNotAvailable;
            case kTransformationFullStripeUnsafe:
                return kCanRemoveEditableArrayDataDrivesNotAllowed;
            default:
                return kCanRemoveEditableArrayDataDrivesArrayStatusNotOK;
        }
    }
    // Controller limits matter only when an existing logical drive would be transformed; the
    // removal then needs the controller to report array expansion support.
    if (queued.affected) {
        const VK_DWORD transformations = VK_ControllerSupportsTransformations(cda);
        if (!(transformations & kControllerSupportsArrayExpansion)) {
            return kCanRemoveEditableArrayDataDrivesNotSupported;
        }
        if (VK_IsEditableControllerLUCacheEnabled(cda)) {
            return kCanRemoveEditableArrayDataDrivesLUCachingEnabled;
        }
        if (TransformationQueueRoom(cda) < queued.counter) {
            return kCanRemoveEditableArrayDataDrivesMaxTransformationsReached;
        }
        const VK_DWORD controller = VK_GetControllerStatusInfo(cda);
        if (CONTROLLER_STATUS(controller) != kControllerStatusOK) {
            return kCanRemoveEditableArrayDataDrivesControllerStatusNotOK;
        }
        if (TransformationsNeedDisabledCache(transformations, controller)) {
            return kCanRemoveEditableArrayDataDrivesControllerCacheStatusNotOK;
        }
    }
    return kCanRemoveEditableArrayDataDrivesOK;
}

} // namespace

VK_BYTE VK_CanRemoveEditableArrayDataDrives(PCDA cda, VK_WORD editable_array_number, const VK_WORD* pd_list,
                                            size_t pd_list_size, VK_BYTE ld_parity_shrink_type) {
    return StagedAnswer(cda, kCanRemoveEditableArrayDataDrivesNoEditableConfigCreated,
                        CanRemoveEditableArrayDataDrives, editable_array_number, pd_list, pd_list_size,
                        ld_parity_shrink_type);
}

// Edits run only after the check passes under the same lock.
VK_BYTE VK_RemoveEditableArrayDataDrives(PCDA cda, VK_WORD editable_array_number, const VK_WORD* pd_list,
                                         size_t pd_list_size, VK_BYTE ld_parity_shrink_type) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanRemoveEditableArrayDataDrivesOK, VK_CanRemoveEditableArrayDataDrives,
                     editable_array_number, pd_list, pd_list_size, ld_parity_shrink_type)) {
        return kRemoveEditableArrayDataDrivesFailedUnknown;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    const VK_WORD old_count = array->data_drive_count;
    // Each drive leaves by moving the last entry into its place, so list order is not kept.
    // Example: {3, 5, 7, 9} without 5 becomes {3, 9, 7}.
    for (size_t i = 0; i < pd_list_size; ++i) {
        const size_t at = _VK_EditableArrayDataDriveAt(cda, editable_array_number, pd_list[i]);
        // The check made every listed drive a member; a miss here is logged and skipped rather
        // than acted on.
        if (at == static_cast<size_t>(-1) || at >= array->data_drive_count) {
            TELM_SOFT_ASSERT("array_count < editable_array->data_drive_count",
                             "INTERNAL ERROR: Failed to find drive to remove\n");
            continue;
        }
        array->data_drives[at] = array->data_drives[array->data_drive_count - 1];
        --array->data_drive_count;
        SetStagedUsage(cda, pd_list[i], UsageAfterLeaving(cda, pd_list[i]));
    }
    array->common_sed_type = _VK_GetEditableArrayCommonSEDType(cda, editable_array_number);
    // Alignment, SED type and common size are recomputed over the drives left.
    array->alignment_size_blocks = static_cast<VK_DWORD>(AlignmentWithout(cda, *array, nullptr, 0));
    VK_QWORD smallest = 0;
    __VK_GetEditableArrayNewCommonDriveSize(cda, editable_array_number, nullptr, 0, nullptr, 0, &smallest);
    array->common_drive_size_blocks = smallest;
    const VK_WORD remaining = array->data_drive_count;
    // Every listed logical drive is lowered first, those the walk by offset passes over too, so
    // that the parity groups below are counted on the lowered level; lowering again there changes
    // nothing.
    ForEachArrayLogicalDrive(cda, *array, [remaining](EDITABLE_LOGICAL_DRIVE& ld) {
        ld.RAID_level = LevelAfterShrink(ld.RAID_level, remaining);
    });

    // Every logical drive of the array, by rising offset, packed again onto the drives that stay.
    pavlin::TrackedPtr<VK_WORD> order(
        static_cast<VK_WORD*>(VK_malloc(kMaxLogicalDrivesSupported * sizeof(VK_WORD))));
    if (!order) {
        TELM_SOFT_ASSERT("impacted_ld_list != ((void *)0)", "Failed to allocate ld list for shrink\n");
        return kRemoveEditableArrayDataDrivesFailedUnknown;
    }
    // The buffer holds kMaxLogicalDrivesSupported numbers as LayOutAgain needs; transformation
    // flags are refreshed only when an existing logical drive was laid out.
    if (LayOutAgain(cda, editable_array_number, order.get(), DriveChange::kRemove,
                    {old_count, static_cast<VK_WORD>(pd_list_size), remaining}, ld_parity_shrink_type)) {
        _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
    }
    return kRemoveEditableArrayDataDrivesOK;
}

// ---- Adding data drives to a staged array ----

namespace {

// What a drive joining the array is measured against: the array's own values, or for an array
// without data drives those of the first drive listed.
struct JoinReference {
    // Common drive size a joining drive must reach; 0 for an empty array, where no size is
    // required.
    VK_QWORD size = 0;
    VK_QWORD block_size = 0;
    VK_DWORD drive_type = 0;
    // Whether the reference sits on the boot connector; compatibility is judged against it.
    bool boot_connector = false;
    // SED type bits of the reference, the start of the type the check grows as drives pass.
    VK_BYTE sed_type = 0;
};

// The identify buffer is requested before the live record's flag is read; a failed request answers
// false.
bool RecordOnBootConnector(PCDA cda, VK_WORD pd_number) {
    return pd_number < kMaxPhysicalDrivesSupported && VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number) &&
           (_VK_CDA(cda)->pd_record_list[pd_number].flags & kPDRecordBootConnector) != 0;
}

// Reads the live record's usable size, not the staged one; an out-of-range number answers 0.
VK_QWORD LiveUsableBlocks(PCDA cda, VK_WORD pd_number) {
    return pd_number < kMaxPhysicalDrivesSupported
               ? _VK_CDA(cda)->pd_record_list[pd_number].pd_config_information.usable_size_blocks
               : 0;
}

// An array with data drives is its own reference; an empty one takes block size, type, boot
// connector and SED type from the first listed drive, and size 0.
JoinReference ReferenceFor(PCDA cda, const EDITABLE_ARRAY& array, VK_WORD first) {
    if (array.data_drive_count != 0) {
        return {array.common_drive_size_blocks, array.common_block_size, array.common_drive_type,
                (array.flags & kEditableArrBootConnector) != 0, array.common_sed_type};
    }
    return {0, VK_GetPhysicalDriveSize(cda, first, kPhysicalDriveBlockSizeBytes),
            VK_GetPhysicalDriveBasicInfo(cda, first), RecordOnBootConnector(cda, first),
            _VK_GetPhysicalDriveArraySEDType(VK_GetPhysicalDriveEncryptionInfo(cda, first))};
}

// The array's alignment once the listed drives join it.
VK_QWORD AlignmentWith(PCDA cda, VK_QWORD alignment, const VK_WORD* pd_list, size_t pd_list_size) {
    // An alignment of 0 counts as 1 so the least common multiple stays defined. Example: 8 with a
    // joining drive of 12 gives 24.
    VK_QWORD a = alignment != 0 ? alignment : 1;
    for (size_t i = 0; i < pd_list_size; ++i) {
        a = VK_lcm(a, _VK_GetPhysicalDriveAlignmentSizeBlocks(cda, pd_list[i]));
    }
    return a;
}

// One listed drive against the reference; 1 when it may join.
VK_BYTE ExamineJoiningDrive(PCDA cda, const EDITABLE_ARRAY& array, const JoinReference& ref, VK_BYTE sed_type,
                            size_t pd_list_size, VK_WORD pd_number) {
    const IDENTIFY_CONTROLLER& id = _VK_CDA(cda)->identify_controller_buffer;
    // The drive must be below both kMaxPhysicalDrivesSupported and the controller's reported
    // maximum.
    if (pd_number >= kMaxPhysicalDrivesSupported || pd_number >= id.wMaximumPhysicalDevicesSupported) {
        return kCanAddEditableArrayDataDrivesInvalidDrive;
    }
    switch (telmar::ReadCompatMask(__VK_PhysicalDriveCompat(cda, pd_number, ref.drive_type, ref.block_size,
                                                            ref.boot_connector ? kTrue : kFalse))) {
        case telmar::CompatMismatch::kBlockSize:
            return kCanAddEditableArrayDataDrivesIncompatibleBlockSize;
        case telmar::CompatMismatch::kMixedDriveTypes:
            return kCanAddEditableArrayDataDrivesCannotMixDriveTypes;
        case telmar::CompatMismatch::kConnectors:
            return kCanAddEditableArrayDataDrivesIncompatibleConnectors;
        case telmar::CompatMismatch::kNone:
            break;
    }
    // The staged list holds 128 data drives, whatever the controller allows.
    const size_t total = pd_list_size + array.data_drive_count;
    // The total counts the whole list, so every drive of a list too long is refused alike.
    if (total > id.wMaximumPhysicalDrivesPerLogicalUnit || total > kArrayDriveCapacity) {
        return kCanAddEditableArrayDataDrivesMaxDataDriveCountReached;
    }
    // An LU cache array takes only SSDs that are off the boot connector and have 512-byte blocks.
    if (array.flags & kEditableArrLUCache) {
        const VK_DWORD basic = VK_GetPhysicalDriveBasicInfo(cda, pd_number);
        if (!(basic & kPhysicalDriveTypeSSD) || (basic & kPhysicalDriveOnBootConnector)) {
            return kCanAddEditableArrayDataDrivesIncompatibleDriveType;
        }
        if (VK_GetPhysicalDriveSize(cda, pd_number, kPhysicalDriveBlockSizeBytes) != 512) {
            return kCanAddEditableArrayDataDrivesIncompatibleBlockSize;
        }
    }
    const VK_DWORD status = VK_GetPhysicalDriveStatusInfo(cda, pd_number);
    if (status & kPhysicalDriveStatusExcludeFromConfigurationBit) {
        return kCanAddEditableArrayDataDrivesDriveIsNotConfigurable;
    }
    if (VK_GetEditableControllerSAM(cda) == kControllerSAMTypePredictive &&
        (status & kPhysicalDriveStatusPredictiveFailure)) {
        return kCanAddEditableArrayDataDrivesDriveIsPredictiveFailure;
    }
    // The staged usage decides, so a drive already staged into an array or as a spare is refused.
    if (StagedUsage(cda, pd_number) != kPhysicalDriveUsageUnassigned) {
        return kCanAddEditableArrayDataDrivesDriveIsNotUnassigned;
    }
    // SED rules are judged against `sed_type`, which includes the earlier listed drives that
    // passed.
    switch (__VK_ArrayCheckSEDRules(
        cda, sed_type, _VK_GetEditableConfiguration(cda)->controller_sed_encryption_status, pd_number)) {
        case telmar::kSEDRuleIncompatibleType:
            return kCanAddEditableArrayDataDrivesIncompatibleSEDType;
        case telmar::kSEDRuleInvalidState:
            return kCanAddEditableArrayDataDrivesInvalidSEDStatus;
        default:
            break;
    }
    // Size is enforced only when the array has data drives and logical drives; an empty array, or
    // one without logical drives, takes any size here.
    if (ref.size != 0 && array.logical_drive_count != 0 && LiveUsableBlocks(cda, pd_number) < ref.size) {
        return kCanAddEditableArrayDataDrivesDriveTooSmall;
    }
    return kCanAddEditableArrayDataDrivesOK;
}

// Answers the first refusal in a fixed order: the list, duplicates, the identify buffer, each
// drive, the array's status and kind, a relayout of every logical drive on the drives after, the
// controller's transformation limits, then SED waits.
VK_BYTE CanAddEditableArrayDataDrives(PCDA cda, VK_WORD array_number, const VK_WORD* pd_list,
                                      size_t pd_list_size, VK_BYTE expand_type) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kCanAddEditableArrayDataDrivesInvalidArray;
    }
    if (pd_list == nullptr || pd_list_size == 0) {
        return kCanAddEditableArrayDataDrivesInvalidDriveList;
    }
    if (HoldsDuplicates(pd_list, pd_list_size, __func__)) {
        return kCanAddEditableArrayDataDrivesDuplicateDrivesInList;
    }
    // ExamineJoiningDrive reads the controller's identify buffer, so it must be readable first.
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kCanAddEditableArrayDataDrivesInvalidDrive;
    }
    // Every listed drive is examined; the first refusal is the answer, and the drives that may join
    // make up the SED type the later ones are measured against.
    const JoinReference ref = ReferenceFor(cda, *array, pd_list[0]);
    VK_BYTE sed_type = ref.sed_type;
    VK_BYTE reason = kCanAddEditableArrayDataDrivesOK;
    // Every drive is examined even after a refusal so that `sed_type` gathers all drives that
    // pass; only the first refusal is answered.
    for (size_t i = 0; i < pd_list_size; ++i) {
        const VK_BYTE answer = ExamineJoiningDrive(cda, *array, ref, sed_type, pd_list_size, pd_list[i]);
        if (answer == kCanAddEditableArrayDataDrivesOK) {
            sed_type =
                static_cast<VK_BYTE>(sed_type | _VK_GetPhysicalDriveArraySEDType(
                                                    VK_GetPhysicalDriveEncryptionInfo(cda, pd_list[i])));
        } else if (reason == kCanAddEditableArrayDataDrivesOK) {
            reason = answer;
        }
    }
    if (reason != kCanAddEditableArrayDataDrivesOK) {
        return reason;
    }
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, array_number);
    if (status & kArrayStatusHasUnlockedLogicalDrive) {
        return kCanAddEditableArrayDataDrivesArrayContainsUnsavedLogicalDrives;
    }
    if (!QueuedTransformationsOnly(cda, array_number, status)) {
        return kCanAddEditableArrayDataDrivesArrayStatusNotOK;
    }
    if (!IsDataArray(*array)) {
        return kCanAddEditableArrayDataDrivesNotDataArray;
    }
    const VK_DWORD transformations = VK_ControllerSupportsTransformations(cda);
    const VK_WORD new_count = static_cast<VK_WORD>(array->data_drive_count + pd_list_size);
    // The alignment and the common size after the addition are what the placement below is judged
    // against.
    const VK_QWORD alignment = AlignmentWith(cda, array->alignment_size_blocks, pd_list, pd_list_size);
    const DataDriveCounts counts{array->data_drive_count, static_cast<VK_WORD>(pd_list_size), new_count};
    const telmar::placement::ArrayPlacement placement(
        cda, array_number, DrivesAfter(cda, array_number, {}, std::span(pd_list, pd_list_size)), alignment);
    VK_QWORD common_after = 0;
    __VK_GetEditableArrayNewCommonDriveSize(cda, array_number, nullptr, 0, pd_list, pd_list_size,
                                            &common_after);
    VK_QWORD running = 0;
    Transformations queued;
    // Only the logical drives that exist are transformed; every one is laid out again as the addition
    // lays it out, past what other logical drives keep on a member, and must fit on the drives after.
    for (size_t i = 0; i < std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity); ++i) {
        const VK_WORD n = array->logical_drives[i];
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr) {
            continue;
        }
        // A multi-group logical drive needs an expand type within the known range.
        if (ld->num_parity_groups > 1 &&
            (expand_type < kExpandTypeAddDrivesToParityGroups || expand_type > kExpandTypeAuto)) {
            return kCanAddEditableArrayDataDrivesInvalidExpandType;
        }
        const Reshaped shape = ShapeAfter(cda, DriveChange::kAdd, n, *ld, counts, expand_type);
        if (!shape.valid) {
            return kCanAddEditableArrayDataDrivesInvalidDriveCount;
        }
        const bool existing = !(ld->flags & kEditableLDNewDrive);
        // A changed level needs controller support for that level; an existing drive whose level
        // or group count changes also needs RAID migration support.
        if ((shape.level != ld->RAID_level && !VK_ControllerSupportsRAIDLevel(cda, shape.level)) ||
            (existing && (shape.level != ld->RAID_level || shape.groups != ld->num_parity_groups) &&
             !(transformations & kControllerSupportsRAIDMigration))) {
            return kCanAddEditableArrayDataDrivesNotSupported;
        }
        const VK_QWORD footprint =
            __VK_GetLogicalDriveUsageBlocks(ld->drive_size_blocks, ld->strip_size_blocks,
                                            __VK_GetUsableDriveCount(new_count, shape.level, shape.groups));
        const VK_QWORD at = placement.FirstFree(running, footprint, *ld);
        running = AlignedEnd(alignment, at, footprint);
        // The fit is judged by the end of the drive's blocks against the common size after the
        // addition, not by the aligned end.
        if (telmar::SaturatingAdd(at, footprint) > common_after) {
            return kCanAddEditableArrayDataDrivesDriveTooSmall;
        }
        // New logical drives are placed but not transformed.
        if (!existing) {
            continue;
        }
        LogicalDriveTransformation target;
        switch (CanTransformTo(cda, n, *ld, at, new_count, shape, queued, target)) {
            case kTransformable:
                break;
            case kTransformationMemoryTooSmall:
                return kCanAddEditableArrayDataDrivesExceedsTransformationMemory;
            case kTransformationDataNotPreserved:
                return kCanAddEditableArrayDataDrivesDataPreservationNotAvailable;
            case kTransformationFullStripeUnsafe:
                return kCanAddEditableArrayDataDrivesFullStripeSizeOverflow;
            default:
                return kCanAddEditableArrayDataDrivesArrayStatusNotOK;
        }
    }
    // Controller limits apply only when an existing logical drive would be transformed; unsaved
    // new logical drives then also refuse the addition.
    if (queued.affected) {
        if (VK_IsEditableControllerLUCacheEnabled(cda)) {
            return kCanAddEditableArrayDataDrivesLUCachingEnabled;
        }
        if (!(transformations & kControllerSupportsArrayExpansion)) {
            return kCanAddEditableArrayDataDrivesNotSupported;
        }
        if (TransformationQueueRoom(cda) < queued.counter) {
            return kCanAddEditableArrayDataDrivesMaxTransformationsReached;
        }
        const VK_DWORD controller = VK_GetControllerStatusInfo(cda);
        if (CONTROLLER_STATUS(controller) != kControllerStatusOK || telmar::ControllerLockedOrUnread(cda)) {
            return kCanAddEditableArrayDataDrivesControllerStatusNotOK;
        }
        if (TransformationsNeedDisabledCache(transformations, controller)) {
            return kCanAddEditableArrayDataDrivesControllerCacheStatusNotOK;
        }
        if (array->flags & kEditableArrHasNewLD) {
            return kCanAddEditableArrayDataDrivesHasUnsavedLogicalDrives;
        }
    }
    const VK_QWORD sed_status = config->controller_sed_encryption_status;
    // The waits use the SED type that includes every joining drive that passed.
    if ((sed_status & kStagedSEDEncryptionEnabled) && (sed_type & kSEDTypesEncrypting)) {
        if (sed_status & kStagedSEDAwaitingAdapterPassword) {
            return kCanAddEditableArrayDataDrivesWaitingOnAdapterPassword;
        }
        if (sed_status & kStagedSEDAwaitingMasterKey) {
            return kCanAddEditableArrayDataDrivesWaitingOnMasterKey;
        }
    }
    return kCanAddEditableArrayDataDrivesOK;
}

} // namespace

// Walks the controller's drives after `pd_number` and answers the first that could join: any drive
// for an empty array, otherwise one at least the common size that passes the compatibility answer;
// it must also fit the SED rules, be configurable and be staged unassigned.
VK_WORD VK_EnumerateEditableArrayAddablePhysicalDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (config == nullptr || array == nullptr) {
        return kInvalidPDNumber;
    }
    for (VK_WORD p = VK_EnumerateControllerPhysicalDrives(cda, pd_number); p != kInvalidPDNumber;
         p = VK_EnumerateControllerPhysicalDrives(cda, p)) {
        // Size is taken from the live record, as in ExamineJoiningDrive.
        const bool fits = array->data_drive_count == 0 ||
                          (LiveUsableBlocks(cda, p) >= array->common_drive_size_blocks &&
                           __VK_EditableArrayPhysicalDriveCompatibility(cda, array_number, p) == 0xFF);
        if (fits &&
            __VK_ArrayCheckSEDRules(cda, array->common_sed_type, config->controller_sed_encryption_status,
                                    p) == telmar::kSEDRuleFits &&
            !(VK_GetPhysicalDriveStatusInfo(cda, p) & kPhysicalDriveStatusExcludeFromConfigurationBit) &&
            StagedUsage(cda, p) == kPhysicalDriveUsageUnassigned) {
            return p;
        }
    }
    return kInvalidPDNumber;
}

VK_BYTE VK_CanAddEditableArrayDataDrives(PCDA cda, VK_WORD editable_array_number, const VK_WORD* pd_list,
                                         size_t pd_list_size, VK_BYTE ld_parity_expand_type) {
    return StagedAnswer(cda, kCanAddEditableArrayDataDrivesNoEditableConfigCreated,
                        CanAddEditableArrayDataDrives, editable_array_number, pd_list, pd_list_size,
                        ld_parity_expand_type);
}

// Edits run only after the check passes under the same lock.
VK_BYTE VK_AddEditableArrayDataDrives(PCDA cda, VK_WORD editable_array_number, const VK_WORD* pd_list,
                                      size_t pd_list_size, VK_BYTE ld_parity_expand_type) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanAddEditableArrayDataDrivesOK, VK_CanAddEditableArrayDataDrives,
                     editable_array_number, pd_list, pd_list_size, ld_parity_expand_type)) {
        return kAddEditableArrayDataDrivesFailedUnknown;
    }
    _CDA* c = _VK_CDA(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    const VK_WORD old_count = array->data_drive_count;
    // An empty array takes its type, alignment, block size and boot-connector flag from the first
    // listed drive; a block size of 0 falls back to 512 with a log line.
    if (old_count == 0) {
        const VK_WORD first = pd_list[0];
        array->common_drive_type = VK_GetPhysicalDriveBasicInfo(cda, first);
        array->alignment_size_blocks = _VK_GetPhysicalDriveAlignmentSizeBlocks(cda, first);
        VK_DWORD block = c->pd_record_list[first].pd_config_information.logical_block_size_bytes;
        if (block == 0) {
            TELM_FUNC_LOG(1, "Unknown logical blocksize for PD %u\n", first);
            block = kDefaultBlockSize;
        }
        array->common_block_size = static_cast<VK_WORD>(block);
        array->flags = static_cast<VK_WORD>(RecordOnBootConnector(cda, first)
                                                ? array->flags | kEditableArrBootConnector
                                                : array->flags & ~kEditableArrBootConnector);
    }
    for (size_t i = 0; i < pd_list_size; ++i) {
        // Each joining drive folds its alignment into the array's by least common multiple.
        array->alignment_size_blocks =
            static_cast<VK_DWORD>(AlignmentWith(cda, array->alignment_size_blocks, &pd_list[i], 1));
        SetStagedUsage(cda, pd_list[i], kPhysicalDriveUsageData);
        // Appended after the existing drives; the check kept the total within the list's capacity.
        array->data_drives[array->data_drive_count++] = pd_list[i];
    }
    VK_QWORD smallest = 0;
    // Recomputed over all data drives now listed.
    __VK_GetEditableArrayNewCommonDriveSize(cda, editable_array_number, nullptr, 0, nullptr, 0, &smallest);
    array->common_drive_size_blocks = smallest;
    array->common_sed_type = _VK_GetEditableArrayCommonSEDType(cda, editable_array_number);

    // Every logical drive of the array, by rising offset, laid out again over the new drives.
    VK_WORD order[kMaxLogicalDrivesSupported];
    // The answer is not needed here: transformation flags and boot volumes are refreshed whatever
    // was laid out.
    LayOutAgain(cda, editable_array_number, order, DriveChange::kAdd,
                {old_count, static_cast<VK_WORD>(pd_list_size), array->data_drive_count},
                ld_parity_expand_type);
    _VK_RefreshEditableControllerBootVolumes(cda);
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
    return kAddEditableArrayDataDrivesOK;
}
