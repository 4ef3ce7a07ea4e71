// RAID geometry and rules: usable drives, stripe multipliers, drive and logical-drive sizes, parity
// group counts, strip-size ranges and the controller's strip-size limits (telmar::StripSizeLimits),
// with the two staged-array forms that need the staged walks.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <span>

#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Drives of a RAID level that carry data, and strips per full stripe. Neither wraps nor divides by a
// parity-group count of 0: both give 0 instead.
VK_WORD __VK_GetUsableDriveCount(VK_WORD data_drive_count, VK_BYTE raid_level, VK_BYTE parity_group_count);
VK_DWORD __VK_GetFullStripeSizeMultiplier(VK_WORD data_drive_count, VK_BYTE raid_level,
                                          VK_BYTE parity_group_count);
VK_BOOL __VK_IsParityRAID(VK_BYTE raid_level);
// Sizes in blocks; logic type 0 cylinder-compatible, 1 exact, 2 strip-aligned. Results saturate at
// the largest 64-bit count rather than wrap.
VK_QWORD __VK_ConvertDriveSizeInBlocks(VK_QWORD drive_size_blocks, VK_WORD current_block_size,
                                       VK_WORD target_block_size);
VK_QWORD __VK_GetLogicalDriveMaxUsableSize(VK_WORD num_usable_drives, VK_QWORD per_drive_free_space,
                                           VK_DWORD strip_size_blocks, VK_BYTE logic_type);
VK_QWORD __VK_GetLogicalDriveAdjustedSize(VK_QWORD usable_space, VK_WORD sectors_per_track,
                                          VK_BYTE logic_type);
VK_QWORD __VK_GetLogicalDriveUsageBlocks(VK_QWORD usable_size_blocks, VK_DWORD strip_size_blocks,
                                         VK_WORD num_usable_drives);
// The largest new logical drive on `array` when the next one would start at `next_offset` and its room
// ends at `room_end` (at most the common drive size).
VK_QWORD _VK_GetEditableArrayUsableFreeBlocksFrom(const EDITABLE_ARRAY* array, VK_QWORD next_offset,
                                                  VK_QWORD room_end, VK_BYTE raid_level,
                                                  VK_BYTE num_parity_groups, VK_DWORD strip_size_blocks,
                                                  VK_WORD sectors_per_track, VK_BYTE size_logic_type);
// The smallest drive (live usable size) of a staged array after removing and adding drives; 0xFFFF
// and size 0 when none remains.
VK_WORD __VK_GetEditableArrayNewCommonDriveSize(PCDA cda, VK_WORD array_number,
                                                const VK_WORD* pd_numbers_to_remove,
                                                size_t pd_remove_list_size, const VK_WORD* pd_numbers_to_add,
                                                size_t pd_add_list_size, VK_QWORD* smallest_drive_size);

// A walk over an array's drives: the next drive after `pd_number` (0xFFFF starts and ends).
typedef VK_WORD (*PhysicalDriveEnumerator)(PCDA cda, VK_WORD array_number, VK_WORD pd_number);
VK_WORD __VK_GetArrayPhysicalDriveBySize(PCDA cda, VK_WORD array_number, VK_QWORD* pd_usable_blocks,
                                         PhysicalDriveEnumerator enumerator, VK_BOOL largest);
VK_WORD __VK_GetArraySmallestPhysicalDrive(PCDA cda, VK_WORD array_number, VK_QWORD* pd_usable_blocks,
                                           PhysicalDriveEnumerator enumerator);
VK_WORD _VK_GetArraySmallestPhysicalDrive(PCDA cda, VK_WORD array_number, VK_QWORD* pd_usable_blocks);
VK_DWORD _VK_GetPhysicalDriveAlignmentSizeBlocks(PCDA cda, VK_WORD pd_number);
VK_QWORD __VK_GetArrayMinimumSwappablePhysicalDriveBlocks(PCDA cda, VK_WORD editable_array_number);
// The end of the farthest extent (offset plus blocks per drive, saturating) of the logical drives of
// staged array `editable_array_number`: the blocks every member drive must have for the staged
// layout. Only the drives the commit lays out (new, or with a transformation staged) count when
// `laid_out_only`. 0 for none, and for an array not staged.
VK_QWORD _VK_GetEditableArrayLayoutEnd(PCDA cda, VK_WORD editable_array_number, VK_BOOL laid_out_only);
// The one rule of where a layout may go: whether drive `pd_number` has blocks up to `end`, by the
// usable size of its live record (read when not cached). A drive of unknown size holds none; an end
// of 0 asks for nothing.
VK_BOOL _VK_PhysicalDriveHoldsBlocks(PCDA cda, VK_WORD pd_number, VK_QWORD end);

VK_BOOL __VK_IsValidRAIDForArray(PCDA cda, VK_WORD data_drive_count, VK_BYTE raid_level,
                                 VK_BYTE parity_group_count);
VK_BOOL __VK_IsParityGroupCountValidFor(VK_BYTE raid_level, VK_WORD drive_count, VK_BYTE parity_group_count);
VK_BYTE _VK_GetEditableArrayParityGroupCountValues(PCDA cda, VK_BYTE raid_level, VK_WORD data_drive_count,
                                                   VK_BYTE* max_parity_group_count,
                                                   VK_BYTE* parity_group_count_array,
                                                   VK_BYTE* default_parity_group_count);
// The group count of a logical drive of `raid_level` with `parity_group_count` groups once drives
// leave or join it; 0 for none.
VK_BYTE __VK_ParityGroupCountAfterShrink(VK_BYTE raid_level, VK_BYTE parity_group_count,
                                         VK_WORD pd_current_count, VK_WORD pd_remove_count,
                                         VK_BYTE ld_parity_shrink_type);
VK_BYTE __VK_ParityGroupCountAfterExpand(VK_BYTE raid_level, VK_BYTE parity_group_count,
                                         VK_WORD pd_current_count, VK_WORD pd_add_count,
                                         VK_BYTE ld_parity_expand_type);
VK_BYTE __VK_GetNumberOfParityGroupsForShrink(PCDA cda, VK_WORD ld_number, VK_WORD pd_current_count,
                                              VK_WORD pd_remove_count, VK_BYTE ld_parity_shrink_type);
VK_BYTE __VK_GetNumberOfParityGroupsForExpand(PCDA cda, VK_WORD ld_number, VK_WORD pd_current_count,
                                              VK_WORD pd_add_count, VK_BYTE ld_parity_expand_type);
VK_BYTE _VK_ExpandRAIDLevel(PCDA cda, VK_BYTE current_raid, VK_WORD add_drive_count);
VK_BYTE __StripSizeBytesToExp(VK_DWORD byte_value);
VK_BYTE __VK_GetEditableLogicalDriveMinStripSize(PCDA cda, VK_BYTE RAID_level);
VK_BYTE __VK_GetEditableLogicalDriveMaxStripSize(PCDA cda, VK_BYTE RAID_level, VK_BYTE num_parity_groups,
                                                 VK_DWORD drive_type, VK_WORD data_drive_count);
VK_BYTE _VK_GetEditableLogicalDriveStripSizeRange(PCDA cda, VK_WORD editable_ld_number, VK_BYTE raid_level,
                                                  VK_BYTE num_parity_groups, VK_DWORD drive_type,
                                                  VK_WORD data_drive_count, VK_BYTE* min_strip_size_exp,
                                                  VK_BYTE* max_strip_size_exp,
                                                  VK_BYTE* default_strip_size_exp);
VK_BOOL __VK_IsFullStripeSizeSafe(PCDA cda, VK_WORD data_drive_count, VK_BYTE raid_level,
                                  VK_BYTE parity_group_count, VK_DWORD strip_size);
VK_BOOL __VK_IsNVMEArray(PCDA cda, PEDITABLE_ARRAY editable_array);

// Defined with the staged logical drives and arrays.
VK_QWORD VK_GetEditableArrayNextLogicalDriveOffset(PCDA cda, VK_WORD editable_array_number);
VK_WORD VK_EnumerateEditableArraySpareDrives(PCDA cda, VK_WORD array_number, VK_WORD pd_number);

PN_EXTERN_C_END

namespace telmar::placement {
// Free blocks per drive from `offset` on.
struct Room {
    VK_QWORD offset = 0;
    VK_QWORD blocks = 0;
};
// Where a drive of `blocks` blocks per drive placed on staged array `editable_array_number` after the
// array's own logical drives but `ld` goes: the first place at or above their aligned end where that
// many blocks, and at least the least room a drive is placed in, meet no extent kept from a new drive.
// A new drive goes there, and so does a drive moved onto the array.
VK_QWORD NewDrivePlace(PCDA cda, VK_WORD editable_array_number, VK_WORD ld, VK_QWORD blocks);
// The largest room among those places, the first of them when two are as large, its end the first kept
// extent above it or the array's common drive size: the largest new drive, the array's free size and
// the room a moved drive needs all measure it, so whatever fits there NewDrivePlace places.
Room LargestRoom(PCDA cda, VK_WORD editable_array_number, VK_WORD ld);
} // namespace telmar::placement

// The two staged-array forms that need the staged walks: the caller holds the data area's lock.
inline VK_QWORD __VK_GetEditableArrayUsableFreeBlocks(PCDA cda, VK_WORD editable_array_number,
                                                      VK_BYTE raid_level, VK_BYTE num_parity_groups,
                                                      VK_DWORD strip_size_blocks, VK_WORD sectors_per_track,
                                                      VK_BYTE size_logic_type) {
    const PEDITABLE_CONFIGURATION config = cda != nullptr ? _VK_CDA(cda)->editable_configuration : nullptr;
    if (config == nullptr || editable_array_number >= kMaxArraysSupported) {
        return 0;
    }
    const telmar::placement::Room room =
        telmar::placement::LargestRoom(cda, editable_array_number, kInvalidLDNumber);
    return _VK_GetEditableArrayUsableFreeBlocksFrom(
        config->editable_array_list[editable_array_number], room.offset,
        telmar::SaturatingAdd(room.offset, room.blocks), raid_level, num_parity_groups, strip_size_blocks,
        sectors_per_track, size_logic_type);
}
inline VK_WORD _VK_GetEditableArraySmallestSpareDrive(PCDA cda, VK_WORD array_number,
                                                      VK_QWORD* pd_usable_blocks) {
    return __VK_GetArraySmallestPhysicalDrive(cda, array_number, pd_usable_blocks,
                                              VK_EnumerateEditableArraySpareDrives);
}

namespace telmar::placement {

// Where a logical drive lies: blocks [offset, offset + blocks) on each member drive, and the drives it
// keeps as spares (whole drives). A length of 0 is unknown and reaches the end of the drive.
using DriveSet = std::bitset<kMaxPhysicalDrivesSupported>;
struct Layout {
    DriveSet members;
    VK_QWORD offset = 0;
    VK_QWORD blocks = 0;
    DriveSet spares;
};
using Layouts = std::array<std::optional<Layout>, kMaxLogicalDrivesSupported>;

// The end of a layout's range of blocks, saturating; a range of unknown length reaches the drive's end.
VK_QWORD RangeEnd(const Layout& l);

// Every live logical drive's layout as the model reads it, per physical drive: its own member drives
// (the model groups drives of identical member maps into one array), that array's spares, and its
// offset and blocks on each member.
Layouts LiveLayouts(PCDA cda);

// The one question every placement asks: the kept drive (slot of `kept`, not `ld` itself) whose blocks
// `wanted` for logical drive `ld` would go over on a member drive they share; with `spares`, also a
// wanted member that is a kept drive's spare, or a wanted spare that is a kept member. Nothing when the
// layout is free of every kept one.
std::optional<VK_WORD> Meets(std::span<const std::optional<Layout>> kept, VK_WORD ld, const Layout& wanted,
                             bool spares);

using LogicalDriveNumbers = std::bitset<kMaxLogicalDrivesSupported>;

// The one question of what a live drive keeps, asked by staging and by the commit alike: whether the
// staged configuration gives live logical drive `n`, lying at `live`, its place up. It does when it
// deletes the drive or lays it out anew: a transformation staged, or a staged offset, size or set of
// data drives other than the live one (an edit moving it may not have marked it yet).
bool GivesPlaceUp(const EDITABLE_CONFIGURATION& config, VK_WORD n, const Layout& live);
// Every live drive of `live` whose place `config` gives up.
LogicalDriveNumbers PlacesGivenUp(const EDITABLE_CONFIGURATION& config, const Layouts& live);

// Where each existing drive's transformation (0x54) goes in the commit's order of them: `rank[n]` for
// logical drive n, kNoRank for a drive with none. Every creation goes out before the first of them.
constexpr VK_WORD kNoRank = 0xFFFF;
using SendRanks = std::array<VK_WORD, kMaxLogicalDrivesSupported>;
// The one rule of when a place a live drive gives up is free to the layout of staged drive `n`: a
// deletion frees it before the commit creates or lays out anything; a transformation only once it is
// taken, so only to the transformations `ranks` sends after it, never to a new drive. `n` itself is
// never in its own way.
LogicalDriveNumbers PlacesFreedFor(const EDITABLE_CONFIGURATION& config, const Layouts& live,
                                   const SendRanks& ranks, VK_WORD n);

// Extents a placement keeps clear of. Slots below 64 are live drives at their live place, those above
// staged drives at their staged place.
using KeptExtents = std::array<std::optional<Layout>, 2 * kMaxLogicalDrivesSupported>;
// The one builder of the live extents kept: every live drive of `live` on one of `members` but those
// in `left_out` (the ones whose place is given up, and those the placement's own walk lays out).
KeptExtents LiveExtentsKept(const Layouts& live, const DriveSet& members,
                            const LogicalDriveNumbers& left_out);
// The commit's passes of transformations (0x54), each once where arrays lose or keep drives and once
// where they gain some: moves, shrinking extents, growing extents, the rest. The pass that sends an
// existing drive staged with `flags` (its first that fits), kNoPass for a drive with no transformation.
// The commit's order of them and staging's rule of which place a move frees both read it.
inline constexpr int kLogicalDrivePasses = 4;
inline constexpr int kNoPass = -1;
int TransformationPass(VK_QWORD flags);

// Whom a placement lays out: a new drive, which the commit creates before any transformation is
// taken, or an existing one moved onto the array, a move among the moves (both keep clear of the same
// places); or an existing one laid out by a transformation on its own array.
enum class Laying { kNew, kExisting };
Laying LayingOf(const EDITABLE_LOGICAL_DRIVE& ld);
// The extents a placement of logical drive `placed` (kInvalidLDNumber for one not yet staged) on staged
// array `editable_array_number` keeps clear of. A new drive, which the commit creates before any
// transformation, and a drive moved onto the array, a move among the moves: every live logical drive on
// one of the array's data drives at its live place but those the commit's rule (PlacesFreedFor, asked
// as for a drive sent before every transformation) frees to it, a deletion's and its own. An existing
// drive that stays on its array: those beside the array's own logical drives (which its own walk lays
// out), but for the places of deletions, of every move (which the commit sends before any other
// transformation), and of a transformation on the same live array as one of the array's own, which the
// commit sends first (moves and shrinking extents go before the drives laid out behind them). Every
// staged drive of another array at its staged place.
KeptExtents ExtentsKeptBeside(PCDA cda, VK_WORD editable_array_number, Laying laying, VK_WORD placed);
// The staged array's data drives.
DriveSet EditableArrayDrives(PCDA cda, VK_WORD editable_array_number);

// The lowest offset at or above `from` where `blocks` blocks on `members` meet none of `kept`: `from`
// itself when free, else the end of a kept extent aligned to `alignment`; saturates rather than wrap.
VK_QWORD FirstFreeOffset(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD from,
                         VK_QWORD blocks, VK_QWORD alignment);
// The start of the first kept extent on `members` reaching above `from` (its start when above, `from`
// when it already covers it); the largest count when none.
VK_QWORD NextKeptStart(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD from);
// `end` carried over every kept extent on `members` that begins within `slack` blocks of it, up to
// `limit` at most: blocks another logical drive keeps are no gap.
VK_QWORD PastKept(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD end,
                  VK_QWORD slack, VK_QWORD limit);
// Whether a logical drive of `blocks` blocks per drive at `offset`, the one before it ending at `end`,
// sits above a gap: more than `alignment` blocks above that end, with a free place for it lower down
// (FirstFreeOffset from the aligned end). A hole below it too small for it is no gap: closing gaps
// would leave it there.
bool GapBelow(std::span<const std::optional<Layout>> kept, const DriveSet& members, VK_QWORD end,
              VK_QWORD offset, VK_QWORD blocks, VK_QWORD alignment);
// The end of the farthest kept extent on `members`; 0 for none.
VK_QWORD FarthestKeptEnd(std::span<const std::optional<Layout>> kept, const DriveSet& members);

// Where the drives a walk lays out one after another on a staged array go, under the caller's lock.
// The extents kept beside the array are measured once, when the walk starts: the walk moves only the
// array's own drives, which are no part of them.
class ArrayPlacement {
public:
    ArrayPlacement(PCDA cda, VK_WORD editable_array_number);
    // The same array once its data drives are `members` and its alignment `alignment`: the checks of an
    // addition or a removal, which measure the layout before they stage it.
    ArrayPlacement(PCDA cda, VK_WORD editable_array_number, const DriveSet& members, VK_QWORD alignment);
    // Where drive `ld`, of `blocks` blocks per drive, laid out from `from` goes.
    VK_QWORD FirstFree(VK_QWORD from, VK_QWORD blocks, const EDITABLE_LOGICAL_DRIVE& ld) const;

private:
    KeptExtents kept_new_; // for a new drive and a drive moved onto the array
    KeptExtents kept_;     // for an existing drive that stays on the array
    DriveSet members_;
    VK_QWORD alignment_ = 1;
};
// The least room, per drive, a drive is placed in: what a new drive's array must have at its next offset.
inline constexpr VK_QWORD kSmallestRoomBlocks = 0x8000;
// Whether [offset, offset + blocks) on the staged array of `ld` is free of every extent kept from it.
bool FreeOnEditableArray(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_QWORD offset, VK_QWORD blocks);

} // namespace telmar::placement

namespace telmar {

// The controller's strip-size limits in bytes (VK_GetControllerStripSizeSupport), gathered once so
// that the strip rules can be worked out without a controller.
struct StripSizeLimits {
    VK_DWORD min_non_parity = 0;
    VK_DWORD min_parity = 0;
    VK_DWORD max_raid01 = 0;
    VK_DWORD max_raid5 = 0;
    VK_DWORD max_raid6 = 0;
    VK_DWORD max_nvme = 0;
    VK_DWORD max_full_stripe = 0;
};
StripSizeLimits ControllerStripSizeLimits(PCDA cda);
VK_BYTE MinStripSizeExp(const StripSizeLimits& limits, VK_BYTE raid_level);
VK_BYTE MaxStripSizeExp(const StripSizeLimits& limits, VK_BYTE raid_level, VK_BYTE num_parity_groups,
                        VK_DWORD drive_type, VK_WORD data_drive_count);
VK_BYTE StripSizeRange(const StripSizeLimits& limits, VK_BYTE raid_level, VK_BYTE num_parity_groups,
                       VK_DWORD drive_type, VK_WORD data_drive_count, VK_BYTE* min_strip_size_exp,
                       VK_BYTE* max_strip_size_exp, VK_BYTE* default_strip_size_exp);
bool FullStripeSizeSafe(const StripSizeLimits& limits, VK_WORD data_drive_count, VK_BYTE raid_level,
                        VK_BYTE parity_group_count, VK_DWORD strip_size);

} // namespace telmar
