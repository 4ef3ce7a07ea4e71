// RAID geometry of configuration editing: how many drives carry data, how large a logical drive can
// grow on the free space of its drives, how sizes round to cylinders and blocks, where drives align;
// and the rules a staged RAID level, parity-group count or strip size must keep.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <span>

#include "ppavl_debug.h"

#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_log.h"
#include "telm_private_utils.h"

namespace {

using telmar::Saturate;
using telmar::SaturatingAdd;
using telmar::SaturatingMul;

// Drive number that marks no choice yet and ends an enumerator walk; the size searches return it
// when nothing qualifies.
constexpr VK_WORD kNoDrive = 0xFFFF;
// How many drive numbers a staged array's data_drives field can hold, taken from the field's own
// size so DataDrives never reads past it.
constexpr size_t kMaxStagedDrives = sizeof(EDITABLE_ARRAY::data_drives) / sizeof(VK_WORD);

// Views the staged data drives, reading data_drive_count only up to the field's capacity: a count
// larger than the field yields the whole field and no more.
std::span<const VK_WORD> DataDrives(const EDITABLE_ARRAY& array) {
    return {array.data_drives, std::min<size_t>(array.data_drive_count, kMaxStagedDrives)};
}

// The live configuration facts of a drive, read first when not yet cached; NULL past the table.
const PhysicalDriveConfigInformation* LiveDrive(PCDA cda, VK_WORD pd_number) {
    // Null controller data or an out-of-table number gives NULL before any request is sent.
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return nullptr;
    }
    // The identify request is made on every call, before the table entry is read; the pointer
    // returned aims into the controller data's table and is not a copy.
    VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number);
    return &_VK_CDA(cda)->pd_record_list[pd_number].pd_config_information;
}

// The validity table, over counts wide enough that a count grown by added drives never wraps.
bool ValidRAID(VK_DWORD n, VK_BYTE raid_level, VK_DWORD g) {
    // Each case checks the data drive count n and the group count g. For instance RAID 50 with n =
    // 12 and g = 4 passes (three drives per group), while g = 5 fails because 12 % 5 != 0; any
    // level outside the switch is invalid.
    switch (raid_level) {
        case kRAID0:
            return n >= 1 && g == 0;
        case kRAID1:
            return n == 2 && g == 0;
        case kRAID10:
            return n >= 4 && n % 2 == 0 && g == 0;
        case kRAID5:
            return n >= 3 && g == 0;
        case kRAID50:
            return n >= 6 && g >= 2 && n % g == 0 && n / g >= 3;
        case kRAID6:
            return n >= 4 && g == 0;
        case kRAID60:
            return n >= 8 && g >= 2 && n % g == 0 && n / g >= 4;
        case kRAID1Triple:
            return n == 3 && g == 0;
        case kRAID10Triple:
            return n >= 6 && n % 3 == 0 && g == 0;
        default:
            return false;
    }
}

// Which way GroupCountAfter moves the drive count: Shrink subtracts the changed drives, Expand
// adds them.
enum class GroupChange { Shrink, Expand };

// The shrink and expand types share their numbers, so one rule serves both.
static_assert(kShrinkTypeRemoveDrivesFromParityGroups == kExpandTypeAddDrivesToParityGroups);
static_assert(kShrinkTypeRemoveParityGroups == kExpandTypeAddParityGroups);
static_assert(kShrinkTypeAuto == kExpandTypeAuto);

// Drives leave (shrink) or join (expand) every group alike and keep the count, or whole groups of
// d = c / g drives leave or join. A logical drive without groups, or with fewer drives than groups,
// has no group to change.
VK_BYTE GroupCountAfter(GroupChange change, VK_BYTE raid_level, VK_BYTE g, VK_WORD c, VK_WORD changed,
                        VK_BYTE type) {
    // Removing more drives than there are would leave a negative drive count, so the answer is 0,
    // the value every caller reads as no valid group count.
    if (g == 0 || c < g || (change == GroupChange::Shrink && changed > c)) {
        return 0;
    }
    // Worked in 32 bits so that c + changed, up to 131,070, is checked below rather than wrapped.
    const VK_DWORD drives = change == GroupChange::Shrink ? VK_DWORD{c} - changed : VK_DWORD{c} + changed;
    // A drive count past 16 bits is no array; wrapped, it could pass for a small valid one.
    if (drives > 0xFFFF) {
        return 0;
    }
    // First try keeping the group count: RAID 50 with g = 2 and c = 6 expanded by 2 gives 8
    // drives, 2 divides 2, and ValidRAID(8, 50, 2) holds (four per group), so 2 is returned.
    if ((type == kShrinkTypeRemoveDrivesFromParityGroups || type == kShrinkTypeAuto) && changed % g == 0 &&
        ValidRAID(drives, raid_level, g)) {
        return g;
    }
    // Otherwise whole groups move: with c = 6 and g = 2 each group has 3 drives, so expanding by 3
    // adds one group and ValidRAID(9, 50, 3) yields 3; expanding by 5 meets neither rule and gives
    // 0.
    const VK_DWORD per_group = c / g;
    if ((type == kShrinkTypeRemoveParityGroups || type == kShrinkTypeAuto) && changed % per_group == 0) {
        const VK_DWORD groups = changed / per_group;
        if (change == GroupChange::Shrink) {
            // groups < g keeps at least one group, so a shrink never removes all of them.
            if (groups < g && ValidRAID(drives, raid_level, g - groups)) {
                return static_cast<VK_BYTE>(g - groups);
            }
        } else if (g + groups <= 0xFF && ValidRAID(drives, raid_level, g + groups)) {
            return static_cast<VK_BYTE>(g + groups);
        }
    }
    return 0;
}

} // namespace

// ---- Geometry ---------------------------------------------------------------------------------------

VK_WORD __VK_GetUsableDriveCount(VK_WORD data_drive_count, VK_BYTE raid_level, VK_BYTE parity_group_count) {
    // Data-carrying drives per level: mirrors halve or third the count (six drives of RAID 10
    // Triple give 2), parity levels subtract their parity drives (RAID 60 on 8 drives in 2 groups
    // gives 8 - 4 = 4), and any other level, RAID 0 among them, counts every drive.
    const VK_DWORD n = data_drive_count;
    // Fewer drives than the level's parity leaves no data drive, not a count wrapped to near 65,535.
    const auto less = [n](VK_DWORD parity) { return static_cast<VK_WORD>(n > parity ? n - parity : 0); };
    switch (raid_level) {
        case kRAID1:
        case kRAID10:
            return static_cast<VK_WORD>(n / 2);
        case kRAID5:
            return less(1);
        case kRAID50:
            return less(parity_group_count);
        case kRAID6:
            return less(2);
        case kRAID60:
            return less(2u * parity_group_count);
        case kRAID1Triple:
        case kRAID10Triple:
            return static_cast<VK_WORD>(n / 3);
        default:
            return data_drive_count;
    }
}

// Drives across which one full stripe spreads, parity drives included: RAID 5 returns every drive,
// RAID 50 with 9 drives in 3 groups returns 3 (one group), RAID 10 with 8 drives returns 4, and
// single mirrors return 1.
VK_DWORD __VK_GetFullStripeSizeMultiplier(VK_WORD data_drive_count, VK_BYTE raid_level,
                                          VK_BYTE parity_group_count) {
    switch (raid_level) {
        case kRAID1:
        case kRAID1Triple:
            return 1;
        case kRAID10:
            return data_drive_count / 2u;
        case kRAID50:
        case kRAID60:
            // A live logical drive may report no groups: no full stripe can be worked out then.
            return parity_group_count != 0 ? data_drive_count / VK_DWORD{parity_group_count} : 0;
        case kRAID10Triple:
            return data_drive_count / 3u;
        default:
            return data_drive_count;
    }
}

// Wraps the IS_PARITY_RAID macro in the VK_BOOL convention of the exported calls.
VK_BOOL __VK_IsParityRAID(VK_BYTE raid_level) {
    return IS_PARITY_RAID(raid_level) ? kTrue : kFalse;
}

VK_QWORD __VK_ConvertDriveSizeInBlocks(VK_QWORD drive_size_blocks, VK_WORD current_block_size,
                                       VK_WORD target_block_size) {
    // A zero target size would divide by zero, so it asserts softly and answers 0 blocks.
    if (target_block_size == 0) {
        TELM_SOFT_ASSERT("target_block_size > 0", "Invalid target blocksize\n");
        return 0;
    }
    // The product is taken in 128 bits, so no 64-bit block count times a 16-bit size overflows,
    // and the quotient rounds up: 1001 blocks of 512 bytes are 512,512 bytes, which need 126
    // blocks of 4096 (125 would hold only 512,000).
    const unsigned __int128 bytes = static_cast<unsigned __int128>(drive_size_blocks) * current_block_size;
    return Saturate((bytes + target_block_size - 1) / target_block_size);
}

VK_QWORD __VK_GetLogicalDriveMaxUsableSize(VK_WORD num_usable_drives, VK_QWORD per_drive_free_space,
                                           VK_DWORD strip_size_blocks, VK_BYTE logic_type) {
    // A zero strip size would make the modulo below undefined; 0 is answered instead.
    if (strip_size_blocks == 0) {
        TELM_SOFT_ASSERT("strip_size_blocks > 0", "0 strip size\n");
        return 0;
    }
    // Blocks per drive beyond the last whole strip; each logic type treats them differently.
    const VK_QWORD remainder = per_drive_free_space % strip_size_blocks;
    // With per_drive_free_space 1000, strip 128 and 3 usable drives the remainder is 104: type 0
    // gives 104 + 3 * 896 = 2792 (the leftover counted once), type 1 gives 3 * 1000 = 3000, type 2
    // gives 3 * 896 = 2688 (whole strips only); any other type gives 0.
    switch (logic_type) {
        case 0:
            return SaturatingAdd(remainder,
                                 SaturatingMul(num_usable_drives, per_drive_free_space - remainder));
        case 1:
            return SaturatingMul(num_usable_drives, per_drive_free_space);
        case 2:
            return SaturatingMul(num_usable_drives, per_drive_free_space - remainder);
        default:
            return 0;
    }
}

VK_QWORD __VK_GetLogicalDriveAdjustedSize(VK_QWORD usable_space, VK_WORD sectors_per_track,
                                          VK_BYTE logic_type) {
    // Only logic type 0 rounds to cylinders; other types keep the size
    // __VK_GetLogicalDriveMaxUsableSize produced.
    if (logic_type != 0) {
        return usable_space;
    }
    // A zero track size would make every cylinder empty and the modulo undefined; 32 is used after
    // the soft assert.
    if (sectors_per_track == 0) {
        TELM_SOFT_ASSERT("sectors_per_track > 0", "Invalid sectors/track\n");
        sectors_per_track = 32;
    }
    // One cylinder of 255 heads; the geometry has 65,535 cylinders, beyond which sizes are kept whole.
    const VK_QWORD cylinder = VK_QWORD{sectors_per_track} * 255;
    // Below the cylinder cap the size drops to a whole cylinder: with 32 sectors per track a
    // cylinder is 8160 blocks, so 100,000 becomes 97,920 (12 cylinders); at or past 8160 * 65,535
    // blocks it is left alone.
    if (usable_space < cylinder * 65535) {
        return usable_space - usable_space % cylinder;
    }
    return usable_space;
}

VK_QWORD __VK_GetLogicalDriveUsageBlocks(VK_QWORD usable_size_blocks, VK_DWORD strip_size_blocks,
                                         VK_WORD num_usable_drives) {
    // Blocks each usable drive holds for a given logical size: whole full stripes give one strip
    // per drive, and a partial stripe adds at most one more strip. For 1000 blocks, strip 128 and
    // 3 drives the full stripe is 384, so 2 * 128 + min(128, 232) = 384 blocks per drive.
    const VK_QWORD full_stripe = VK_QWORD{strip_size_blocks} * num_usable_drives;
    // No strip or no usable drive leaves no stripe to divide by, so 0 blocks.
    if (full_stripe == 0) {
        return 0;
    }
    return strip_size_blocks * (usable_size_blocks / full_stripe) +
           std::min<VK_QWORD>(strip_size_blocks, usable_size_blocks % full_stripe);
}

// Chains the geometry helpers: usable drives for the level, free blocks per drive between
// next_offset and the lower of room_end and the common drive size, then the level's usable size
// and its cylinder rounding. A null array gives 0.
VK_QWORD _VK_GetEditableArrayUsableFreeBlocksFrom(const EDITABLE_ARRAY* array, VK_QWORD next_offset,
                                                  VK_QWORD room_end, VK_BYTE raid_level,
                                                  VK_BYTE num_parity_groups, VK_DWORD strip_size_blocks,
                                                  VK_WORD sectors_per_track, VK_BYTE size_logic_type) {
    if (array == nullptr) {
        return 0;
    }
    const VK_WORD usable = __VK_GetUsableDriveCount(array->data_drive_count, raid_level, num_parity_groups);
    // Logical drives that already reach past the smallest drive leave nothing, not a wrapped size.
    const VK_QWORD end = std::min(room_end, array->common_drive_size_blocks);
    // An offset at or past the end leaves 0 per drive, which every logic type turns into a size of
    // 0.
    const VK_QWORD free_per_drive = end > next_offset ? end - next_offset : 0;
    return __VK_GetLogicalDriveAdjustedSize(
        __VK_GetLogicalDriveMaxUsableSize(usable, free_per_drive, strip_size_blocks, size_logic_type),
        sectors_per_track, size_logic_type);
}

// Finds the drive that would set the array's common size after an edit: the staged data drives not
// in the removal list plus every added drive, the smallest usable size winning and the first seen
// winning ties. Returns kNoDrive and a size of 0 when no drive is left or none can be read.
VK_WORD __VK_GetEditableArrayNewCommonDriveSize(PCDA cda, VK_WORD array_number,
                                                const VK_WORD* pd_numbers_to_remove,
                                                size_t pd_remove_list_size, const VK_WORD* pd_numbers_to_add,
                                                size_t pd_add_list_size, VK_QWORD* smallest_drive_size) {
    // A null list counts as empty whatever size is passed with it.
    const std::span<const VK_WORD> removed(pd_numbers_to_remove,
                                           pd_numbers_to_remove != nullptr ? pd_remove_list_size : 0);
    const std::span<const VK_WORD> added(pd_numbers_to_add,
                                         pd_numbers_to_add != nullptr ? pd_add_list_size : 0);
    VK_WORD smallest = kNoDrive;
    VK_QWORD smallest_size = 0;
    const auto consider = [&](VK_WORD pd_number) {
        const PhysicalDriveConfigInformation* drive = LiveDrive(cda, pd_number);
        // Only a strictly smaller size replaces the choice, so among equal sizes the first drive
        // considered stays; drives beyond the table are skipped.
        if (drive != nullptr && (smallest == kNoDrive || drive->usable_size_blocks < smallest_size)) {
            smallest = pd_number;
            smallest_size = drive->usable_size_blocks;
        }
    };
    if (const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number); array != nullptr) {
        for (const VK_WORD pd_number : DataDrives(*array)) {
            if (std::find(removed.begin(), removed.end(), pd_number) == removed.end()) {
                consider(pd_number);
            }
        }
    }
    // Added drives are considered even when they also sit on the array or in the removal list.
    for (const VK_WORD pd_number : added) {
        consider(pd_number);
    }
    if (smallest_drive_size != nullptr) {
        *smallest_drive_size = smallest_size;
    }
    return smallest;
}

// Walks the enumerator from kNoDrive, each call given the previous number, and keeps the smallest
// or, when largest, the biggest usable size, the first seen winning ties. A returned kNoDrive, or
// a number whose record cannot be read, ends the walk.
VK_WORD __VK_GetArrayPhysicalDriveBySize(PCDA cda, VK_WORD array_number, VK_QWORD* pd_usable_blocks,
                                         PhysicalDriveEnumerator enumerator, VK_BOOL largest) {
    VK_WORD chosen = kNoDrive;
    VK_QWORD chosen_size = 0;
    if (cda != nullptr && enumerator != nullptr) {
        VK_WORD pd_number = kNoDrive;
        // An array holds at most every drive once: a walk longer than that has lost its way.
        for (size_t steps = 0; steps < kMaxPhysicalDrivesSupported; ++steps) {
            pd_number = enumerator(cda, array_number, pd_number);
            const PhysicalDriveConfigInformation* drive =
                pd_number != kNoDrive ? LiveDrive(cda, pd_number) : nullptr;
            if (drive == nullptr) {
                break;
            }
            const VK_QWORD size = drive->usable_size_blocks;
            if (chosen == kNoDrive || (largest ? size > chosen_size : size < chosen_size)) {
                chosen = pd_number;
                chosen_size = size;
            }
        }
    }
    // The size is written even when no drive was found, as 0.
    if (pd_usable_blocks != nullptr) {
        *pd_usable_blocks = chosen_size;
    }
    return chosen;
}

VK_WORD __VK_GetArraySmallestPhysicalDrive(PCDA cda, VK_WORD array_number, VK_QWORD* pd_usable_blocks,
                                           PhysicalDriveEnumerator enumerator) {
    return __VK_GetArrayPhysicalDriveBySize(cda, array_number, pd_usable_blocks, enumerator, kFalse);
}

// The smallest member of the array as the controller enumerates its physical drives.
VK_WORD _VK_GetArraySmallestPhysicalDrive(PCDA cda, VK_WORD array_number, VK_QWORD* pd_usable_blocks) {
    return __VK_GetArraySmallestPhysicalDrive(cda, array_number, pd_usable_blocks,
                                              VK_EnumerateArrayPhysicalDrives);
}

// Alignment in logical blocks: the least common multiple of the two block sizes divided by the
// logical size. A drive with 512-byte logical and 4096-byte physical blocks gives 4096 / 512 = 8;
// equal sizes give 1.
VK_DWORD _VK_GetPhysicalDriveAlignmentSizeBlocks(PCDA cda, VK_WORD pd_number) {
    const PhysicalDriveConfigInformation* drive = LiveDrive(cda, pd_number);
    const VK_WORD logical = drive != nullptr ? drive->logical_block_size_bytes : 0;
    const VK_WORD physical = drive != nullptr ? drive->physical_block_size_bytes : 0;
    // An unreadable drive or a zero size falls back to 1, which aligns nothing.
    if (logical == 0 || physical == 0) {
        TELM_FUNC_LOG(1, "Unknown logical/physical blocksize for PD %u\n", static_cast<unsigned>(pd_number));
        return 1;
    }
    // Two 16-bit sizes have a common multiple below 2^32, so the quotient always fits.
    return static_cast<VK_DWORD>(VK_lcm(logical, physical) / logical);
}

// The blocks a replacement drive needs to hold every live logical drive of the array: the farthest
// end, offset plus blocks per drive, among the live offsets listed for it. The live array record
// is read at the editable array's number.
VK_QWORD __VK_GetArrayMinimumSwappablePhysicalDriveBlocks(PCDA cda, VK_WORD editable_array_number) {
    // No controller data or an array number past the table gives 0.
    if (cda == nullptr || editable_array_number >= kMaxArraysSupported) {
        return 0;
    }
    CDALock guard(cda);
    // Without the model the need is unknown, and no drive is known to meet it.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return ~VK_QWORD{0};
    }
    const ArrayRecord& array = _VK_CDA(cda)->array_record_list[editable_array_number];
    // The listed count is used only up to the offset table's length.
    const size_t count = std::min<size_t>(array.ld_count, std::size(array.ld_offset_array));
    VK_QWORD needed = 0;
    for (size_t k = 0; k < count; ++k) {
        needed =
            std::max(needed, SaturatingAdd(array.ld_offset_array[k], array.ld_blocks_per_drive_array[k]));
    }
    return needed;
}

// The farthest end among the staged logical drives of an editable array; with laid_out_only only
// new drives and drives staged for a transformation count. 0 when the array is missing or nothing
// counts.
VK_QWORD _VK_GetEditableArrayLayoutEnd(PCDA cda, VK_WORD editable_array_number, VK_BOOL laid_out_only) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    VK_QWORD end = 0;
    const size_t count = std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
    for (const VK_WORD n : std::span(array->logical_drives, count)) {
        // Numbers that no longer resolve to a staged drive are skipped.
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr ||
            (laid_out_only && !(ld->flags & (kEditableLDNewDrive | kEditableLDTransformation)))) {
            continue;
        }
        end = std::max(end,
                       SaturatingAdd(ld->physical_drive_offset_block, ld->physical_drive_blocks_per_drive));
    }
    return end;
}

// Whether a physical drive is large enough to hold blocks up to `end`; an end of 0 needs nothing
// and is answered without reading the drive, while an unreadable drive answers kFalse.
VK_BOOL _VK_PhysicalDriveHoldsBlocks(PCDA cda, VK_WORD pd_number, VK_QWORD end) {
    if (end == 0) {
        return kTrue;
    }
    const PhysicalDriveConfigInformation* drive = LiveDrive(cda, pd_number);
    return drive != nullptr && drive->usable_size_blocks >= end ? kTrue : kFalse;
}

// ---- Where a layout may go: per physical drive, against every live logical drive ----

namespace telmar::placement {

// The exclusive end of an extent; a zero block count, or an end past 64 bits, reads as open to the
// top. Offset 100 with 50 blocks ends at 150.
VK_QWORD RangeEnd(const Layout& l) {
    constexpr VK_QWORD kEnd = ~VK_QWORD{0};
    return l.blocks == 0 || l.blocks > kEnd - l.offset ? kEnd : l.offset + l.blocks;
}

// One entry per live logical drive, indexed by its number: its array's member and spare drives as
// bit sets and its live offset and blocks per drive. A logical drive number at or past the table
// size ends the walk; a drive number past a bit set's width ends that array's walk.
Layouts LiveLayouts(PCDA cda) {
    Layouts out;
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber);
         ld != kInvalidLDNumber && ld < out.size(); ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        Layout l;
        const VK_WORD array = VK_GetLogicalDriveArray(cda, ld);
        for (VK_WORD pd = VK_EnumerateArrayPhysicalDrives(cda, array, kInvalidPDNumber);
             pd != kInvalidPDNumber && pd < l.members.size();
             pd = VK_EnumerateArrayPhysicalDrives(cda, array, pd)) {
            l.members.set(pd);
        }
        for (VK_WORD pd = VK_EnumerateArraySpareDrives(cda, array, kInvalidPDNumber);
             pd != kInvalidPDNumber && pd < l.spares.size();
             pd = VK_EnumerateArraySpareDrives(cda, array, pd)) {
            l.spares.set(pd);
        }
        // Offset and blocks come from the controller's live record, not from any staged edit.
        const LogicalDriveRecord& record = _VK_CDA(cda)->ld_record_list[ld];
        l.offset = record.physical_drive_offset_block;
        l.blocks = record.physical_drive_blocks_per_drive;
        out[ld] = l;
    }
    return out;
}

// Returns the number of the first kept extent that clashes with `wanted`, or nothing. Slots past
// the table length map back to a drive number by the modulo, so when it is `ld` a drive's upper
// (staged) slot is skipped along with its live one.
std::optional<VK_WORD> Meets(std::span<const std::optional<Layout>> kept, VK_WORD ld, const Layout& wanted,
                             bool spares) {
    for (size_t slot = 0; slot < kept.size(); ++slot) {
        const VK_WORD n = static_cast<VK_WORD>(slot % kMaxLogicalDrivesSupported);
        if (n == ld || !kept[slot]) {
            continue;
        }
        const Layout& k = *kept[slot];
        // Half-open ranges: [100, 150) and [150, 200) do not meet, [100, 150) and [140, 200) do.
        const bool ranges_meet = wanted.offset < RangeEnd(k) && k.offset < RangeEnd(wanted);
        // A shared member clashes only where the ranges overlap; with `spares`, a member of one
        // that is a spare of the other clashes at any offset.
        if (((wanted.members & k.members).any() && ranges_meet) ||
            (spares && ((wanted.members & k.spares).any() || (wanted.spares & k.members).any()))) {
            return n;
        }
    }
    return std::nullopt;
}

// Bit set of an editable array's staged data drives; numbers beyond the set's width are dropped,
// and a missing array gives an empty set.
DriveSet EditableArrayDrives(PCDA cda, VK_WORD editable_array_number) {
    DriveSet drives;
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array != nullptr) {
        for (const VK_WORD pd : DataDrives(*array)) {
            if (pd < drives.size()) {
                drives.set(pd);
            }
        }
    }
    return drives;
}

namespace {

// Whether `ld` is in the staged deletion list, read only up to its stored count and the list's
// capacity.
bool StagedForDeletion(const EDITABLE_CONFIGURATION& config, VK_WORD ld) {
    const size_t count = std::min<size_t>(config.deleted_ld_count, std::size(config.deleted_logical_drives));
    return std::find(config.deleted_logical_drives, config.deleted_logical_drives + count, ld) !=
           config.deleted_logical_drives + count;
}

// Like EditableArrayDrives, but read straight from the given configuration's array table; an array
// number past the table gives an empty set.
DriveSet StagedArrayDrives(const EDITABLE_CONFIGURATION& config, VK_WORD editable_array_number) {
    DriveSet drives;
    const PEDITABLE_ARRAY array = editable_array_number < kMaxArraysSupported
                                      ? config.editable_array_list[editable_array_number]
                                      : nullptr;
    if (array != nullptr) {
        for (const VK_WORD pd : DataDrives(*array)) {
            if (pd < drives.size()) {
                drives.set(pd);
            }
        }
    }
    return drives;
}

} // namespace

// A live drive gives its live place up when it is staged for deletion, or when its staged copy is
// an existing drive whose transformation bit is set or whose offset, blocks per drive or array
// drives differ from the live layout. A number with no staged drive, or one staged as new, keeps
// it.
bool GivesPlaceUp(const EDITABLE_CONFIGURATION& config, VK_WORD n, const Layout& live) {
    if (n >= kMaxLogicalDrivesSupported) {
        return false;
    }
    if (StagedForDeletion(config, n)) {
        return true;
    }
    const PEDITABLE_LOGICAL_DRIVE staged = config.editable_ld_list[n];
    if (staged == nullptr || (staged->flags & kEditableLDNewDrive)) {
        return false;
    }
    return (staged->flags & kEditableLDTransformation) ||
           staged->physical_drive_offset_block != live.offset ||
           staged->physical_drive_blocks_per_drive != live.blocks ||
           StagedArrayDrives(config, staged->editable_array_number) != live.members;
}

// Every live drive that GivesPlaceUp answers true for, as a bit set by drive number.
LogicalDriveNumbers PlacesGivenUp(const EDITABLE_CONFIGURATION& config, const Layouts& live) {
    LogicalDriveNumbers given_up;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (live[n] && GivesPlaceUp(config, n, *live[n])) {
            given_up.set(n);
        }
    }
    return given_up;
}

// The commit pass that sends a drive's transformation: with nothing added an array move is pass 0,
// a shrink 1, a grow 2 and any other kind 3, checked in that order so a move that also shrinks
// counts as a move; kEditableLDDrivesAdded shifts each by kLogicalDrivePasses.
int TransformationPass(VK_QWORD flags) {
    // The kinds a transformation may be of; a drive with none of them has no transformation to send.
    constexpr VK_QWORD kKinds = 0xFF000000;
    const int drive_set = (flags & kEditableLDDrivesAdded) ? kLogicalDrivePasses : 0;
    if (flags & kEditableLDArrayMove) {
        return drive_set;
    }
    if (flags & kEditableLDExtentShrink) {
        return drive_set + 1;
    }
    if (flags & kEditableLDExtentGrow) {
        return drive_set + 2;
    }
    return (flags & kKinds) ? drive_set + 3 : kNoPass;
}

// New drives and drives moved to another array are laid out as new, against fewer freed places;
// every other drive is an existing layout.
Laying LayingOf(const EDITABLE_LOGICAL_DRIVE& ld) {
    return (ld.flags & (kEditableLDNewDrive | kEditableLDArrayMove)) ? Laying::kNew : Laying::kExisting;
}

// Live places the commit has freed by the time drive n's transformation goes out: n's own, those
// of deletions, and those of drives that give their place up and rank before n. With n unranked
// only its own place and the deletions are freed.
LogicalDriveNumbers PlacesFreedFor(const EDITABLE_CONFIGURATION& config, const Layouts& live,
                                   const SendRanks& ranks, VK_WORD n) {
    const VK_WORD own = n < ranks.size() ? ranks[n] : kNoRank;
    LogicalDriveNumbers freed;
    for (VK_WORD m = 0; m < kMaxLogicalDrivesSupported; ++m) {
        if (!live[m]) {
            continue;
        }
        const bool taken_first = own != kNoRank && ranks[m] < own && GivesPlaceUp(config, m, *live[m]);
        if (m == n || StagedForDeletion(config, m) || taken_first) {
            freed.set(m);
        }
    }
    return freed;
}

// The live extents that stay in the way: those not left out that share a drive with `members`,
// kept at their own drive numbers.
KeptExtents LiveExtentsKept(const Layouts& live, const DriveSet& members,
                            const LogicalDriveNumbers& left_out) {
    KeptExtents kept;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (live[n] && !left_out.test(n) && (live[n]->members & members).any()) {
            kept[n] = live[n];
        }
    }
    return kept;
}

KeptExtents ExtentsKeptBeside(PCDA cda, VK_WORD editable_array_number, Laying laying, VK_WORD placed) {
    // Without controller data or a staged configuration nothing is kept, so every place counts as
    // free.
    const PEDITABLE_CONFIGURATION config = cda != nullptr ? _VK_CDA(cda)->editable_configuration : nullptr;
    if (config == nullptr) {
        return {};
    }
    const DriveSet drives = EditableArrayDrives(cda, editable_array_number);
    // The live layouts are read afresh on each call.
    const Layouts live = LiveLayouts(cda);
    LogicalDriveNumbers left_out;
    if (laying == Laying::kNew) {
        // The commit creates a new drive before it takes any transformation, and sends a move among the
        // moves in an order that rests on arrays and offsets an edit may still change: the commit's own
        // rule, asked for a drive sent before every transformation, frees only the places of deletions
        // (and the drive's own). A drive moved onto the array, or laid out anew on it, keeps its live
        // place from them until its transformation goes out.
        SendRanks none;
        none.fill(kNoRank);
        left_out = PlacesFreedFor(*config, live, none, placed);
    } else {
        // A live drive kept on this array is laid out by the array's own walk.
        std::array<DriveSet, kMaxLogicalDrivesSupported> own_arrays{};
        size_t own_count = 0;
        // Deletions and existing drives staged on this array are left out; the live member sets of
        // the staged ones that still live are collected so that other drives giving their place up
        // on exactly the same drives are left out below.
        for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
            const PEDITABLE_LOGICAL_DRIVE staged = config->editable_ld_list[n];
            if (StagedForDeletion(*config, n) ||
                (staged != nullptr && !(staged->flags & kEditableLDNewDrive) &&
                 staged->editable_array_number == editable_array_number)) {
                left_out.set(n);
                if (live[n] && !StagedForDeletion(*config, n)) {
                    own_arrays[own_count++] = live[n]->members;
                }
            }
        }
        // A drive moved onto the array goes out among the moves, before every other transformation; its
        // old array's drives give their places up after it (they close down behind it), and so does every
        // other move's.
        const std::span<const DriveSet> own(own_arrays.data(), own_count);
        for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
            if (!live[n] || !GivesPlaceUp(*config, n, *live[n])) {
                continue;
            }
            // Every move goes out before any other transformation: its place is free to a drive that
            // does not move itself.
            const PEDITABLE_LOGICAL_DRIVE staged = config->editable_ld_list[n];
            const bool moved_first = staged != nullptr && TransformationPass(staged->flags) == 0;
            if (moved_first || std::find(own.begin(), own.end(), live[n]->members) != own.end()) {
                left_out.set(n);
            }
        }
    }
    // Live extents remaining once the left-out drives are removed, at slots 0 to
    // kMaxLogicalDrivesSupported - 1.
    KeptExtents kept = LiveExtentsKept(live, drives, left_out);
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE staged = config->editable_ld_list[n];
        // A drive's own place on the array it leaves is never in its own way.
        if (n != placed && staged != nullptr && staged->editable_array_number != editable_array_number &&
            (staged->flags & kEditableLDArraySet)) {
            Layout l;
            l.members = EditableArrayDrives(cda, staged->editable_array_number);
            l.offset = staged->physical_drive_offset_block;
            l.blocks = staged->physical_drive_blocks_per_drive;
            if ((l.members & drives).any() && l.blocks != 0) {
                // A drive staged on another array that shares drives with this one keeps its
                // staged extent in the upper half of the slots, so its live slot of the same
                // number is not overwritten; staged extents of zero blocks are not kept.
                kept[kMaxLogicalDrivesSupported + n] = l;
            }
        }
    }
    return kept;
}

// Starts at `from` and, while the wanted range of `blocks` (at least 1) meets a kept extent on a
// shared drive, moves to the aligned offset from the farthest end among the extents it meets. An
// open-ended extent in the way returns ~0, meaning no place.
VK_QWORD FirstFreeOffset(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD from,
                         VK_QWORD blocks, VK_QWORD alignment) {
    Layout wanted;
    wanted.members = members;
    wanted.blocks = std::max<VK_QWORD>(blocks, 1);
    // An offset that is free stays as it is, aligned or not: only one moved past a kept extent is aligned.
    VK_QWORD offset = from;
    // Each pass moves past one kept extent for good, so one more pass than there are extents ends it.
    for (size_t pass = 0; pass <= kept.size(); ++pass) {
        wanted.offset = offset;
        const std::optional<VK_WORD> over = Meets(kept, kInvalidLDNumber, wanted, false);
        if (!over) {
            return offset;
        }
        // For example, wanted [0, 100) against kept [0, 50) and [40, 200) on a shared drive moves
        // to the aligned offset from 200, not from 50, since both overlap it.
        VK_QWORD end = 0;
        for (const std::optional<Layout>& k : kept) {
            if (k && (k->members & members).any() && offset < RangeEnd(*k) && k->offset < RangeEnd(wanted)) {
                end = std::max(end, RangeEnd(*k));
            }
        }
        if (end == ~VK_QWORD{0}) {
            return end;
        }
        offset = _VK_GetNextLogicalDriveAlignedOffset(nullptr, std::max<VK_QWORD>(alignment, 1), end);
    }
    return offset;
}

// The start of the nearest kept extent on a shared drive that ends past `from`; one that straddles
// `from` gives `from` itself, and none gives ~0.
VK_QWORD NextKeptStart(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD from) {
    VK_QWORD start = ~VK_QWORD{0};
    for (const std::optional<Layout>& k : kept) {
        if (k && (k->members & members).any() && RangeEnd(*k) > from) {
            start = std::min(start, std::max(k->offset, from));
        }
    }
    return start;
}

// Pushes `end` past every kept extent on a shared drive that starts within `slack` of it, capped
// at `limit`, until nothing moves it. With end 100 and slack 10, kept [105, 200) and [205, 300)
// carry it to 200 and then to 300.
VK_QWORD PastKept(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD end,
                  VK_QWORD slack, VK_QWORD limit) {
    for (size_t pass = 0; pass <= kept.size(); ++pass) {
        VK_QWORD next = end;
        for (const std::optional<Layout>& k : kept) {
            if (k && (k->members & members).any() && k->offset <= SaturatingAdd(end, slack)) {
                next = std::max(next, std::min(RangeEnd(*k), limit));
            }
        }
        if (next == end) {
            break;
        }
        end = next;
    }
    return end;
}

bool GapBelow(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD end,
              VK_QWORD offset, VK_QWORD blocks, VK_QWORD alignment) {
    // A gap of at most one alignment unit is too small to count; otherwise the answer is whether a
    // free place for `blocks`, searched from the aligned `end`, begins below `offset`.
    if (offset <= end || offset - end <= alignment) {
        return false;
    }
    const VK_QWORD from =
        _VK_GetNextLogicalDriveAlignedOffset(nullptr, std::max<VK_QWORD>(alignment, 1), end);
    return FirstFreeOffset(kept, members, from, blocks, alignment) < offset;
}

// The farthest end of any kept extent on a shared drive; an open-ended one gives ~0, none gives 0.
VK_QWORD FarthestKeptEnd(std::span<const std::optional<Layout>> kept, const DriveSet& members) {
    VK_QWORD end = 0;
    for (const std::optional<Layout>& k : kept) {
        if (k && (k->members & members).any()) {
            end = std::max(end, RangeEnd(*k));
        }
    }
    return end;
}

// Computes both kept sets once, against no particular drive, so FirstFree can answer many queries
// without reading the configuration again.
ArrayPlacement::ArrayPlacement(PCDA cda, VK_WORD editable_array_number)
    : kept_new_(ExtentsKeptBeside(cda, editable_array_number, Laying::kNew, kInvalidLDNumber)),
      kept_(ExtentsKeptBeside(cda, editable_array_number, Laying::kExisting, kInvalidLDNumber)),
      members_(EditableArrayDrives(cda, editable_array_number)) {
    if (const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number); array != nullptr) {
        alignment_ = array->alignment_size_blocks;
    }
}

// The same kept sets, but with members chosen by the caller and an alignment raised to at least 1.
ArrayPlacement::ArrayPlacement(PCDA cda, VK_WORD editable_array_number, const DriveSet& members,
                               VK_QWORD alignment)
    : kept_new_(ExtentsKeptBeside(cda, editable_array_number, Laying::kNew, kInvalidLDNumber)),
      kept_(ExtentsKeptBeside(cda, editable_array_number, Laying::kExisting, kInvalidLDNumber)),
      members_(members), alignment_(std::max<VK_QWORD>(alignment, 1)) {}

VK_QWORD ArrayPlacement::FirstFree(VK_QWORD from, VK_QWORD blocks, const EDITABLE_LOGICAL_DRIVE& ld) const {
    // Existing layouts search the set built for them; new and moved drives search the kNew set.
    if (LayingOf(ld) == Laying::kExisting) {
        return FirstFreeOffset(kept_, members_, from, blocks, alignment_);
    }
    // A drive's own live place is never in its own way (only a drive moved onto the array has one here).
    if (ld.ld_number < kMaxLogicalDrivesSupported && kept_new_[ld.ld_number]) {
        // Only the live slot is cleared, and in a copy, so the shared kept set stays whole for
        // later queries.
        KeptExtents kept = kept_new_;
        kept[ld.ld_number].reset();
        return FirstFreeOffset(kept, members_, from, blocks, alignment_);
    }
    return FirstFreeOffset(kept_new_, members_, from, blocks, alignment_);
}

namespace {

// The aligned end of the logical drives of `array` that `ld` is placed behind: those below it when it
// is one of them (the drives above it are laid out again behind it), else all of them; 0 for none.
VK_QWORD OwnEnd(PCDA cda, const EDITABLE_ARRAY& array, VK_WORD ld_number) {
    // For drives at offsets 0 and 200 of 100 blocks each, with ld_number the one at 200, the end
    // is aligned from 100; a drive not on the array is placed behind both, aligned from 300.
    const size_t count = std::min<size_t>(array.logical_drive_count, std::size(array.logical_drives));
    const std::span<const VK_WORD> drives(array.logical_drives, count);
    const PEDITABLE_LOGICAL_DRIVE placed = std::find(drives.begin(), drives.end(), ld_number) != drives.end()
                                               ? _VK_GetEditableLogicalDrive(cda, ld_number)
                                               : nullptr;
    VK_QWORD end = 0;
    for (const VK_WORD n : drives) {
        const PEDITABLE_LOGICAL_DRIVE ld = n != ld_number ? _VK_GetEditableLogicalDrive(cda, n) : nullptr;
        if (ld != nullptr &&
            (placed == nullptr || ld->physical_drive_offset_block < placed->physical_drive_offset_block)) {
            end = std::max(
                end, SaturatingAdd(ld->physical_drive_offset_block, ld->physical_drive_blocks_per_drive));
        }
    }
    // No drive below gives 0 rather than an aligned offset.
    return end == 0 ? 0 : _VK_GetNextLogicalDriveAlignedOffset(cda, array.alignment_size_blocks, end);
}

} // namespace

// The first free aligned place behind the array's own drives for `blocks` (never fewer than
// kSmallestRoomBlocks), against the places still kept when a new drive is created; 0 when the
// array is missing.
VK_QWORD NewDrivePlace(PCDA cda, VK_WORD editable_array_number, VK_WORD ld, VK_QWORD blocks) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return 0;
    }
    return FirstFreeOffset(ExtentsKeptBeside(cda, editable_array_number, Laying::kNew, ld),
                           EditableArrayDrives(cda, editable_array_number), OwnEnd(cda, *array, ld),
                           std::max(blocks, kSmallestRoomBlocks), array->alignment_size_blocks);
}

// Scans free runs from the end of the array's own drives up to the common drive size, each run
// starting at the first free place and ending at the next kept extent, and keeps the longest; an
// earlier run wins ties.
Room LargestRoom(PCDA cda, VK_WORD editable_array_number, VK_WORD ld) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return {};
    }
    const KeptExtents kept = ExtentsKeptBeside(cda, editable_array_number, Laying::kNew, ld);
    const DriveSet members = EditableArrayDrives(cda, editable_array_number);
    const VK_QWORD common = array->common_drive_size_blocks;
    Room largest;
    VK_QWORD from = OwnEnd(cda, *array, ld);
    // Each room found ends at a kept extent the next search starts past, so one more pass than there are
    // extents ends it.
    for (size_t pass = 0; pass <= kept.size() && from < common; ++pass) {
        const VK_QWORD at =
            FirstFreeOffset(kept, members, from, kSmallestRoomBlocks, array->alignment_size_blocks);
        if (at >= common) {
            break;
        }
        const VK_QWORD end = std::min(common, NextKeptStart(kept, members, at));
        // With common size 1000, nothing of the array's own and one kept extent [300, 400), the
        // runs are [0, 300) and one from past 400 up to 1000, and the longer one is kept.
        if (end - at > largest.blocks) {
            largest = {at, end - at};
        }
        from = end;
    }
    if (largest.blocks == 0) {
        // No room anywhere: the first place behind the array's end, which holds nothing.
        largest.offset = NewDrivePlace(cda, editable_array_number, ld, kSmallestRoomBlocks);
    }
    return largest;
}

// Whether [offset, offset + blocks) clashes with no kept extent on the drive's staged array,
// spares ignored. Passing the drive's own number makes Meets skip both its live slot and its
// staged slot.
bool FreeOnEditableArray(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_QWORD offset, VK_QWORD blocks) {
    Layout wanted;
    wanted.members = EditableArrayDrives(cda, ld.editable_array_number);
    wanted.offset = offset;
    wanted.blocks = std::max<VK_QWORD>(blocks, 1);
    return !Meets(ExtentsKeptBeside(cda, ld.editable_array_number, LayingOf(ld), ld.ld_number), ld.ld_number,
                  wanted, false);
}

} // namespace telmar::placement

// Locked form for callers outside; an unknown array returns the offset unchanged.
VK_QWORD VK_GetNextEditableLogicalDriveAlignedOffset(PCDA cda, VK_WORD editable_array_number,
                                                     VK_QWORD current_offset) {
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return current_offset;
    }
    return _VK_GetNextLogicalDriveAlignedOffset(cda, array->alignment_size_blocks, current_offset);
}

// ---- RAID level and parity-group rules -------------------------------------------------------------

VK_BOOL __VK_IsValidRAIDForArray(PCDA, VK_WORD data_drive_count, VK_BYTE raid_level,
                                 VK_BYTE parity_group_count) {
    // The controller data is not consulted; only the count, level and group count decide.
    return ValidRAID(data_drive_count, raid_level, parity_group_count) ? kTrue : kFalse;
}

// The group rules ValidRAID applies to RAID 50 and 60, on their own; every other level answers
// kFalse, since it takes no groups.
VK_BOOL __VK_IsParityGroupCountValidFor(VK_BYTE raid_level, VK_WORD drive_count, VK_BYTE parity_group_count) {
    const VK_DWORD n = drive_count;
    const VK_DWORD g = parity_group_count;
    switch (raid_level) {
        case kRAID50:
            return n > 5 && g > 1 && n % g == 0 && n / g > 2 ? kTrue : kFalse;
        case kRAID60:
            return n >= 8 && g >= 2 && n % g == 0 && n / g >= 4 ? kTrue : kFalse;
        default:
            return kFalse;
    }
}

VK_BYTE _VK_GetEditableArrayParityGroupCountValues(PCDA, VK_BYTE raid_level, VK_WORD data_drive_count,
                                                   VK_BYTE* max_parity_group_count,
                                                   VK_BYTE* parity_group_count_array,
                                                   VK_BYTE* default_parity_group_count) {
    if (max_parity_group_count == nullptr || parity_group_count_array == nullptr ||
        default_parity_group_count == nullptr) {
        return kGetEditableArrayParityGroupCountValuesInvalidArguments;
    }
    // On entry *max_parity_group_count is the output array's capacity, on return the number of
    // entries written; the whole capacity is zeroed first.
    const VK_BYTE room = *max_parity_group_count;
    std::fill_n(parity_group_count_array, room, VK_BYTE{0});
    VK_BYTE stored = 0;
    // Candidate counts run from 2 up to one below the drive count and stop before 255. RAID 50 on
    // 12 drives with room for 8 stores 2, 3 and 4 (6 would leave 2 per group), so the default is 2
    // and the count 3.
    for (VK_DWORD g = 2; stored < room && g < data_drive_count && g != 0xFF; ++g) {
        // A level other than RAID 50 or 60 stores its single 0 on the first pass; with two drives
        // or fewer the loop never runs and the count returned is 0.
        if (raid_level != kRAID50 && raid_level != kRAID60) {
            // Levels without groups offer the one count 0.
            parity_group_count_array[stored++] = 0;
            break;
        }
        if (__VK_IsParityGroupCountValidFor(raid_level, data_drive_count, static_cast<VK_BYTE>(g))) {
            parity_group_count_array[stored++] = static_cast<VK_BYTE>(g);
        }
    }
    *default_parity_group_count = room != 0 ? parity_group_count_array[0] : 0;
    *max_parity_group_count = stored;
    return kGetEditableArrayParityGroupCountValuesOK;
}

VK_BYTE VK_GetEditableArrayParityGroupCountValues(PCDA cda, VK_WORD editable_array_number, VK_BYTE raid_level,
                                                  VK_BYTE* max_parity_group_count,
                                                  VK_BYTE* parity_group_count_array,
                                                  VK_BYTE* default_parity_group_count) {
    // Checks run in order under the lock: no staged configuration, a null output or zero capacity,
    // no such array, an array without drives; only then are the counts worked out.
    CDALock guard(cda);
    if (_VK_GetEditableConfiguration(cda) == nullptr) {
        return kGetEditableArrayParityGroupCountValuesNoEditableConfigCreated;
    }
    if (max_parity_group_count == nullptr || parity_group_count_array == nullptr ||
        default_parity_group_count == nullptr || *max_parity_group_count == 0) {
        return kGetEditableArrayParityGroupCountValuesInvalidArguments;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, editable_array_number);
    if (array == nullptr) {
        return kGetEditableArrayParityGroupCountValuesNoArraySet;
    }
    if (array->data_drive_count == 0) {
        return kGetEditableArrayParityGroupCountValuesNoDrivesAdded;
    }
    return _VK_GetEditableArrayParityGroupCountValues(cda, raid_level, array->data_drive_count,
                                                      max_parity_group_count, parity_group_count_array,
                                                      default_parity_group_count);
}

// 0 means no valid group count after removing the drives; GroupCountAfter holds the rules.
VK_BYTE __VK_ParityGroupCountAfterShrink(VK_BYTE raid_level, VK_BYTE parity_group_count,
                                         VK_WORD pd_current_count, VK_WORD pd_remove_count,
                                         VK_BYTE ld_parity_shrink_type) {
    return GroupCountAfter(GroupChange::Shrink, raid_level, parity_group_count, pd_current_count,
                           pd_remove_count, ld_parity_shrink_type);
}

VK_BYTE __VK_ParityGroupCountAfterExpand(VK_BYTE raid_level, VK_BYTE parity_group_count,
                                         VK_WORD pd_current_count, VK_WORD pd_add_count,
                                         VK_BYTE ld_parity_expand_type) {
    return GroupCountAfter(GroupChange::Expand, raid_level, parity_group_count, pd_current_count,
                           pd_add_count, ld_parity_expand_type);
}

// Reads the staged drive's level and group count; an unknown drive number gives 0, as does no
// valid count.
VK_BYTE __VK_GetNumberOfParityGroupsForShrink(PCDA cda, VK_WORD ld_number, VK_WORD pd_current_count,
                                              VK_WORD pd_remove_count, VK_BYTE ld_parity_shrink_type) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    return ld != nullptr
               ? __VK_ParityGroupCountAfterShrink(ld->RAID_level, ld->num_parity_groups, pd_current_count,
                                                  pd_remove_count, ld_parity_shrink_type)
               : 0;
}

VK_BYTE __VK_GetNumberOfParityGroupsForExpand(PCDA cda, VK_WORD ld_number, VK_WORD pd_current_count,
                                              VK_WORD pd_add_count, VK_BYTE ld_parity_expand_type) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    return ld != nullptr
               ? __VK_ParityGroupCountAfterExpand(ld->RAID_level, ld->num_parity_groups, pd_current_count,
                                                  pd_add_count, ld_parity_expand_type)
               : 0;
}

// The level a drive grows into when drives are added: RAID 1 with an even number added becomes
// RAID 10, with one added RAID 5; RAID 10 stays with an even number; triple mirrors become RAID 10
// Triple in threes. Other mirror cases, such as RAID 1 plus 3, fall to RAID 6 when supported, else
// RAID 5; unlisted levels stay.
VK_BYTE _VK_ExpandRAIDLevel(PCDA cda, VK_BYTE current_raid, VK_WORD add_drive_count) {
    switch (current_raid) {
        case kRAID1:
            if (add_drive_count % 2 == 0) {
                return kRAID10;
            }
            if (add_drive_count == 1) {
                return kRAID5;
            }
            break;
        case kRAID10:
            if (add_drive_count % 2 == 0) {
                return kRAID10;
            }
            break;
        case kRAID1Triple:
        case kRAID10Triple:
            if (add_drive_count % 3 == 0) {
                return kRAID10Triple;
            }
            break;
        default:
            return current_raid;
    }
    return VK_ControllerSupportsRAIDLevel(cda, kRAID6) ? kRAID6 : kRAID5;
}

// ---- Strip sizes -------------------------------------------------------------------------------------

VK_BYTE __StripSizeBytesToExp(VK_DWORD byte_value) {
    // Floor of log2: 65,536 bytes give 16, 100,000 give 16 too, and 0 or 1 give 0.
    return byte_value > 1 ? static_cast<VK_BYTE>(std::bit_width(byte_value) - 1) : 0;
}

namespace telmar {

// Reads the seven controller limits under the lock as one snapshot; each getter below builds a
// fresh one per call.
StripSizeLimits ControllerStripSizeLimits(PCDA cda) {
    CDALock guard(cda);
    StripSizeLimits limits;
    limits.min_non_parity =
        VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMinNonParityStripSizeBytes);
    limits.min_parity = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMinParityStripSizeBytes);
    limits.max_raid01 = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxRAID01StripSizeBytes);
    limits.max_raid5 = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxRAID5StripSizeBytes);
    limits.max_raid6 = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxRAID6StripSizeBytes);
    limits.max_nvme = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxNVMeStripSizeBytes);
    limits.max_full_stripe =
        VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxFullStripeSizeBytes);
    return limits;
}

VK_BYTE MinStripSizeExp(const StripSizeLimits& limits, VK_BYTE raid_level) {
    const VK_DWORD bytes = IS_PARITY_RAID(raid_level) ? limits.min_parity : limits.min_non_parity;
    // A controller that reports no minimum gets exponent 13 on the same log2 scale.
    return bytes != 0 ? __StripSizeBytesToExp(bytes) : 13;
}

VK_BYTE MaxStripSizeExp(const StripSizeLimits& limits, VK_BYTE raid_level, VK_BYTE num_parity_groups,
                        VK_DWORD drive_type, VK_WORD data_drive_count) {
    // The non-parity maximum is the starting point; RAID 5/50 and RAID 6/60 switch to their own
    // limits.
    VK_DWORD bytes = limits.max_raid01;
    if (raid_level == kRAID5 || raid_level == kRAID50) {
        bytes = limits.max_raid5;
    } else if (raid_level == kRAID6 || raid_level == kRAID60) {
        bytes = limits.max_raid6;
    }
    // A controller without an NVMe limit reports 0: that lowers nothing.
    if ((drive_type & kPhysicalDriveTypeNVMe) && limits.max_nvme != 0 && limits.max_nvme < bytes) {
        bytes = limits.max_nvme;
    }
    // No reported maximum falls back to exponent 20.
    if (bytes == 0) {
        return 20;
    }
    VK_BYTE exp = __StripSizeBytesToExp(bytes);
    if (!IS_PARITY_RAID(raid_level)) {
        return exp;
    }
    if (limits.max_full_stripe == 0) {
        // Named for the public getter this limit serves.
        TELM_SOFT_ASSERT_AT("__VK_GetEditableLogicalDriveMaxStripSize", __LINE__,
                            "max_controller_strip_size_bytes > 0",
                            "Error: Failed to determine max safe full stripe size\n");
        return exp;
    }
    const VK_QWORD multiplier =
        __VK_GetFullStripeSizeMultiplier(data_drive_count, raid_level, num_parity_groups);
    // For parity levels the exponent steps down until a full stripe fits: RAID 5 on 5 drives
    // (multiplier 5) with a maximum of 2^20 bytes and a full-stripe limit of 1,048,576 finds 5 <<
    // 20, 19 and 18 too large and 5 << 17 = 655,360 fitting, so 17. A multiplier of 0 leaves the
    // exponent as it is.
    while (exp > 0 && (multiplier << exp) > limits.max_full_stripe) {
        --exp;
    }
    return exp;
}

VK_BYTE StripSizeRange(const StripSizeLimits& limits, VK_BYTE raid_level, VK_BYTE num_parity_groups,
                       VK_DWORD drive_type, VK_WORD data_drive_count, VK_BYTE* min_strip_size_exp,
                       VK_BYTE* max_strip_size_exp, VK_BYTE* default_strip_size_exp) {
    VK_BYTE min_exp = MinStripSizeExp(limits, raid_level);
    VK_BYTE max_exp = MaxStripSizeExp(limits, raid_level, num_parity_groups, drive_type, data_drive_count);
    VK_BYTE default_exp = 0;
    VK_BYTE result = kGetEditableLogicalDriveStripSizeRangeOK;
    // Both ends must be known; the default is 17 for NVMe arrays and 18 otherwise, lowered to the
    // maximum when that is smaller.
    if (min_exp != 0 && max_exp != 0) {
        default_exp = std::min<VK_BYTE>((drive_type & kPhysicalDriveTypeNVMe) ? 17 : 18, max_exp);
    } else {
        // Zero from either end reports no valid strip size, with every output 0.
        min_exp = max_exp = 0;
        result = kGetEditableLogicalDriveStripSizeRangeNoValidStripSize;
    }
    // Each output is optional; a null pointer is skipped.
    if (min_strip_size_exp != nullptr) {
        *min_strip_size_exp = min_exp;
    }
    if (max_strip_size_exp != nullptr) {
        *max_strip_size_exp = max_exp;
    }
    if (default_strip_size_exp != nullptr) {
        *default_strip_size_exp = default_exp;
    }
    return result;
}

// Non-parity levels are never limited by the full stripe; for parity levels strip_size times the
// multiplier must not exceed the limit, e.g. 4 * 262,144 = 1,048,576 fits a limit of 1,048,576
// exactly.
bool FullStripeSizeSafe(const StripSizeLimits& limits, VK_WORD data_drive_count, VK_BYTE raid_level,
                        VK_BYTE parity_group_count, VK_DWORD strip_size) {
    if (!IS_PARITY_RAID(raid_level)) {
        return true;
    }
    const VK_QWORD multiplier =
        __VK_GetFullStripeSizeMultiplier(data_drive_count, raid_level, parity_group_count);
    // Without a full stripe (no groups reported) nothing shows the stripe fits.
    return multiplier != 0 && VK_QWORD{strip_size} * multiplier <= limits.max_full_stripe;
}

} // namespace telmar

// Thin getters: each reads the controller limits again under the lock before applying the shared
// rule.
VK_BYTE __VK_GetEditableLogicalDriveMinStripSize(PCDA cda, VK_BYTE RAID_level) {
    return telmar::MinStripSizeExp(telmar::ControllerStripSizeLimits(cda), RAID_level);
}

VK_BYTE __VK_GetEditableLogicalDriveMaxStripSize(PCDA cda, VK_BYTE RAID_level, VK_BYTE num_parity_groups,
                                                 VK_DWORD drive_type, VK_WORD data_drive_count) {
    return telmar::MaxStripSizeExp(telmar::ControllerStripSizeLimits(cda), RAID_level, num_parity_groups,
                                   drive_type, data_drive_count);
}

VK_BYTE _VK_GetEditableLogicalDriveStripSizeRange(PCDA cda, VK_WORD, VK_BYTE raid_level,
                                                  VK_BYTE num_parity_groups, VK_DWORD drive_type,
                                                  VK_WORD data_drive_count, VK_BYTE* min_strip_size_exp,
                                                  VK_BYTE* max_strip_size_exp,
                                                  VK_BYTE* default_strip_size_exp) {
    return telmar::StripSizeRange(telmar::ControllerStripSizeLimits(cda), raid_level, num_parity_groups,
                                  drive_type, data_drive_count, min_strip_size_exp, max_strip_size_exp,
                                  default_strip_size_exp);
}

// Checks in order: a staged configuration, a drive with its array set and found, a RAID level set,
// and no LU cache flag; the range then uses the array's common drive type and data drive count.
VK_BYTE VK_GetEditableLogicalDriveStripSizeRange(PCDA cda, VK_WORD editable_ld_number,
                                                 VK_BYTE* min_strip_size_exp, VK_BYTE* max_strip_size_exp,
                                                 VK_BYTE* default_strip_size_exp) {
    CDALock guard(cda);
    if (_VK_GetEditableConfiguration(cda) == nullptr) {
        return kGetEditableLogicalDriveStripSizeRangeNoEditableConfigCreated;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    const PEDITABLE_ARRAY array = ld != nullptr && (ld->flags & kEditableLDArraySet)
                                      ? _VK_GetEditableArray(cda, ld->editable_array_number)
                                      : nullptr;
    if (array == nullptr) {
        return kGetEditableLogicalDriveStripSizeRangeNoArraySet;
    }
    if (!(ld->flags & kEditableLDRAIDSet)) {
        return kGetEditableLogicalDriveStripSizeRangeNoRAIDLevelSet;
    }
    if (ld->flags & kEditableLDLUCache) {
        return kGetEditableLogicalDriveStripSizeInvalidLUCache;
    }
    return _VK_GetEditableLogicalDriveStripSizeRange(
        cda, editable_ld_number, ld->RAID_level, ld->num_parity_groups, array->common_drive_type,
        array->data_drive_count, min_strip_size_exp, max_strip_size_exp, default_strip_size_exp);
}

VK_BOOL __VK_IsFullStripeSizeSafe(PCDA cda, VK_WORD data_drive_count, VK_BYTE raid_level,
                                  VK_BYTE parity_group_count, VK_DWORD strip_size) {
    // Answered before the limits are read, so non-parity levels touch no controller state.
    if (!IS_PARITY_RAID(raid_level)) {
        return kTrue;
    }
    return telmar::FullStripeSizeSafe(telmar::ControllerStripSizeLimits(cda), data_drive_count, raid_level,
                                      parity_group_count, strip_size)
               ? kTrue
               : kFalse;
}

// An array counts as NVMe only when every data drive reports the NVMe type bit; an array with no
// data drives answers kTrue, as no drive fails the test.
VK_BOOL __VK_IsNVMEArray(PCDA cda, PEDITABLE_ARRAY editable_array) {
    if (editable_array == nullptr) {
        return kFalse;
    }
    for (const VK_WORD pd_number : DataDrives(*editable_array)) {
        if (!(VK_GetPhysicalDriveBasicInfo(cda, pd_number) & kPhysicalDriveTypeNVMe)) {
            return kFalse;
        }
    }
    return kTrue;
}
