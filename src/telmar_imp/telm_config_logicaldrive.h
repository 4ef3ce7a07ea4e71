// Staged logical drives: lookup and positions, removal and relayout, transformation bookkeeping
// (LogicalDriveTransformation), the LU cache of the staged configuration (its C workers and
// telmar::lucache), the RAID and strip migration of an existing drive, and telmar::ldprops.
#pragma once

#include <cstddef>
#include <optional>

#include "pavl_bytes.h"
#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// The staged logical drive in slot `ld_number`, or NULL (no configuration, 64 or more, empty slot).
PEDITABLE_LOGICAL_DRIVE _VK_GetEditableLogicalDrive(PCDA cda, VK_WORD ld_number);
// Index of the drive in the staged array's `logical_drives` or the live array's `ld_index_array`,
// (size_t)-1 when absent.
size_t _VK_EditableArrayLogicalDriveAt(PCDA cda, VK_WORD array_number, VK_WORD ld_number);
size_t _VK_ArrayLogicalDriveAt(PCDA cda, VK_WORD array_number, VK_WORD ld_number);
VK_WORD _VK_EnumerateEditableArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                        VK_BOOL ascending);
VK_WORD _VK_EnumerateArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                VK_BOOL ascending);
// Takes a drive out of a staged array's list (the last entry fills its place, so the order is not
// kept) and sets or clears the array's new-drive bit from the drives that stay.
void _VK_EditableArrayRemoveEditableLogicalDrive(PCDA cda, VK_WORD array_number, VK_WORD ld_number);
// Lays the drives of a staged array after `ld_number` (by rising offset) out again: the first at
// `start_offset` exactly, each next one at the end of the one before aligned to the array. Sums
// saturate. TRUE when one of the moved drives exists on the controller.
VK_BOOL _VK_RelayoutEditableArrayLogicalDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                               VK_QWORD start_offset);
// Whether the existing drives after `ld_number`, laid out again from `start_offset`, can be
// transformed there: 1 when they can, the first other answer of _VK_CanTransformLogicalDrive, or
// kLaterLogicalDrivesExceedTransformationQueue when the drives that would newly need a
// transformation do not fit in the controller's queue. Each caller maps these to its own reasons.
inline constexpr VK_BYTE kLaterLogicalDrivesExceedTransformationQueue = 7;
VK_BYTE _VK_CheckLaterLogicalDriveTransformations(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                  VK_QWORD start_offset);

// Transformation bookkeeping: the transformation bits of one (or every) existing staged logical
// drive from a comparison with its live record, and the queue counts (controller's alone, and with
// the staged drives that need a transformation). The queue holds at most this many.
inline constexpr VK_WORD kMaxQueuedTransformations = 64;
void __VK_RefreshEditableLogicalDriveTransformationFlags(PCDA cda, VK_WORD ld_number);
void _VK_RefreshEditableLogicalDriveTransformationFlags(PCDA cda);
VK_WORD _VK_GetLogicalDriveTransformationQueueCount(PCDA cda);
VK_WORD _VK_GetEditableLogicalDriveTransformationQueueCount(PCDA cda);

// The geometry of one logical drive, as it is or as it is staged to become.
typedef struct _LogicalDriveTransformation {
    VK_WORD array_number;
    VK_WORD data_drive_count;
    VK_DWORD block_size_bytes;
    VK_BYTE RAID_level;
    VK_BYTE num_parity_groups;
    VK_DWORD strip_size_blocks;
    VK_QWORD drive_size_blocks;
    VK_QWORD physical_drive_offset_block;
    VK_WORD num_usable_drives;
    VK_QWORD physical_drive_blocks_per_drive;
} LogicalDriveTransformation, *PLogicalDriveTransformation;

void __VK_InitializeLogicalDriveCurrentSettings(PCDA cda, VK_WORD ld_number,
                                                PLogicalDriveTransformation record);
VK_BYTE _VK_InitializeLogicalDriveTransformationSettings(PCDA cda, VK_WORD ld_number,
                                                         PLogicalDriveTransformation record);
// 1 transformable, 2 transformation memory too small, 3 offset up with fewer blocks per drive, 4 no
// data-preserving transformation possible, 5 full stripe unsafe, 6 invalid drive or no controller
// data. Completes the target's usable drives and blocks per drive.
VK_BYTE _VK_CanTransformLogicalDrive(PCDA cda, VK_WORD ld_number, PLogicalDriveTransformation target);
VK_BYTE _VK_IsLogicalDriveTransformable(PCDA cda, VK_WORD ld_number);

PN_EXTERN_C_END

PN_EXTERN_C_BEGIN

// Capacity from the controller's LU-cache memory; 0 when it cannot be read. `algorithm` 1 to 4,
// line sizes in blocks. The caller holds the lock.
VK_DWORD _VK_GetAvailableEditableLUCacheLines(PCDA cda, VK_BYTE algorithm);
VK_QWORD _VK_GetEditableLUCacheBlocksPerCacheLine(PCDA cda, VK_BYTE algorithm);
VK_QWORD _VK_GetEditableLUCachedDataBlocksPerCacheLine(PCDA cda, VK_BYTE algorithm);
VK_QWORD _VK_GetMaxEditableLUCacheSizeBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks);
VK_QWORD _VK_GetMaxEditableDataVolumePossibleBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks);
VK_QWORD _VK_GetMaxEditableLUCachedDataSizeBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks);
// Strip geometry of a cache logical drive, whose full stripe is its line; sizes in bytes, 0 when
// nothing fits.
VK_DWORD __VK_ControllerEnumerateSupportedLUCacheLineSizes(PCDA cda, VK_DWORD line_size_bytes);
VK_DWORD __VK_GetEditableLUCacheStripSizeFromStripe(PCDA cda, VK_WORD ld_number, VK_DWORD stripe_size_bytes,
                                                    VK_BYTE raid_level, VK_BYTE num_parity_groups);
VK_DWORD __VK_GetEditableLUCacheStripAndStripeSize(PCDA cda, VK_WORD ld_number, VK_BYTE raid_level,
                                                   VK_BYTE num_parity_groups, VK_DWORD* stripe_size_bytes);
VK_DWORD __VK_GetEditableLUCacheStripSize(PCDA cda, VK_WORD ld_number, VK_BYTE raid_level,
                                          VK_BYTE num_parity_groups);
// Rapid initialisation for every RAID level, not only the parity levels.
VK_BOOL _VK_AllRAIDRapidInitializationSupported(PCDA cda);

// Stages a new RAID level, parity group count and strip size (blocks) on an existing drive: its
// footprint follows, the drives after it are laid out again when it changed, and every existing
// drive's transformation bits are recomputed. The caller holds the lock.
void __VK_MigrateEditableLogicalDriveRAIDAndStripSize(PCDA cda, VK_WORD editable_ld_number,
                                                      VK_BYTE raid_level, VK_BYTE parity_group_count,
                                                      VK_DWORD strip_size_blocks);

PN_EXTERN_C_END

namespace telmar::lucache {

// The LU-cache RAM reply, field by field from its bytes; nothing when it is shorter than 39 bytes.
std::optional<LU_CACHE_RAM_INFO> DecodeRAMInfo(pavlin::ByteView reply);

// Cache lines a volume may span for a size in bits from the controller: 0 none, 64 or more (2^b is
// past 64 bits from 64 on) the largest count the controller means.
VK_QWORD LinesForSizeBits(VK_BYTE bits);

// Lines left for a new cache drive of `algorithm` once the locked staged cache drives of `config`
// have taken theirs; the staged drives' algorithms outside 1 to 4 take nothing.
VK_DWORD AvailableLines(const LU_CACHE_RAM_INFO& info, const EDITABLE_CONFIGURATION& config,
                        VK_BYTE algorithm);
// Lines per cache volume (`data` false) or per data volume (true); 0 for an algorithm outside 1 to 4.
VK_QWORD LinesPerVolume(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm, bool data);
// Largest cache drive and data volume in blocks; products saturate. The cache size and the rounded
// data size are cylinder-rounded.
VK_QWORD MaxCacheSizeBlocks(const LU_CACHE_RAM_INFO& info, const EDITABLE_CONFIGURATION& config,
                            VK_BYTE algorithm, VK_DWORD line_size_blocks);
VK_QWORD MaxDataVolumeBlocks(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm, VK_DWORD line_size_blocks,
                             bool rounded);

// The strip of a parity cache drive whose `usable` strips make up `stripe` bytes: the first
// power-of-two multiple of `min_strip` up to `max_strip` that does, 0 when none.
VK_DWORD StripForStripe(VK_DWORD stripe, VK_WORD usable, VK_DWORD min_strip, VK_DWORD max_strip);

// Bytes of a line-size code (1, 2, 4), 0 for any other.
VK_DWORD LineSizeCodeBytes(VK_BYTE code);

} // namespace telmar::lucache

namespace telmar::ldprops {

// The characters of a label of `buffer_size` bytes (not NULL, 1 to 64): 0 when they pass, else the
// label family's reason (an invalid character, or an empty label).
VK_BYTE CheckLabelText(const char* label, size_t buffer_size);

} // namespace telmar::ldprops
