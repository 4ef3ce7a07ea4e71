// Transformations of the existing staged logical drives: the bookkeeping of what each needs and of the
// controller's queue, the checks of whether a drive can be transformed, the RAID and strip migration
// of an existing drive, and what the edits that transform share (telmar::transformation).
#pragma once

#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Whether the existing drives after `ld_number`, laid out again from `start_offset`, can be
// transformed there: kTransformable when they can, the first other answer of
// _VK_CanTransformLogicalDrive, kLaterLogicalDrivesExceedTransformationQueue when the drives that
// would newly need a transformation do not fit in the controller's queue, or kLaterLogicalDrivesDoNotFit
// when a drive laid out past what other logical drives keep would end past the array's common drive
// size. Each caller maps these to its own reasons.
inline constexpr VK_BYTE kLaterLogicalDrivesExceedTransformationQueue = 7;
inline constexpr VK_BYTE kLaterLogicalDrivesDoNotFit = 8;
VK_BYTE _VK_CheckLaterLogicalDriveTransformations(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                  VK_QWORD start_offset);

PN_EXTERN_C_END

namespace telmar::transformation {

// The drives after `ld_number` on staged array `array_number` laid out one after another from
// `start_offset`, each at the first free place (placement::ArrayPlacement) at or above the aligned end
// of the one before: their numbers and offsets by rising offset, and how many of them, from the first,
// end within the array's common drive size. The later-drive check and the largest size after
// extension both read it.
struct LaterLayout {
    VK_WORD drives[kMaxLogicalDrivesSupported];
    VK_QWORD offsets[kMaxLogicalDrivesSupported];
    size_t count = 0;
    size_t fitting = 0;
    bool Fits() const { return fitting == count; }
};
LaterLayout PlanLaterDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number, VK_QWORD start_offset);

} // namespace telmar::transformation

PN_EXTERN_C_BEGIN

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

// The answers of the transformation checks of one drive; each edit maps them to its own reasons.
enum TransformationCheck : VK_BYTE {
    kTransformable = 1,
    kTransformationMemoryTooSmall = 2,   // more transformation memory than the controller has
    kTransformationOffsetUpShrinks = 3,  // the drive would start higher with fewer blocks per drive
    kTransformationDataNotPreserved = 4, // the data could not be kept safe while it moves
    kTransformationFullStripeUnsafe = 5, // a full stripe past the safe limit
    kTransformationInvalidDrive = 6,     // no such drive, or no controller data
};

void __VK_InitializeLogicalDriveCurrentSettings(PCDA cda, VK_WORD ld_number,
                                                PLogicalDriveTransformation record);
VK_BYTE _VK_InitializeLogicalDriveTransformationSettings(PCDA cda, VK_WORD ld_number,
                                                         PLogicalDriveTransformation record);
// What the transformation checks answer. Completes the target's usable drives and blocks per drive.
VK_BYTE _VK_CanTransformLogicalDrive(PCDA cda, VK_WORD ld_number, PLogicalDriveTransformation target);
VK_BYTE _VK_IsLogicalDriveTransformable(PCDA cda, VK_WORD ld_number);

// Stages a new RAID level, parity group count and strip size (blocks) on an existing drive: its
// footprint follows, the drives after it are laid out again when it changed, and every existing
// drive's transformation bits are recomputed. The caller holds the lock.
void __VK_MigrateEditableLogicalDriveRAIDAndStripSize(PCDA cda, VK_WORD editable_ld_number,
                                                      VK_BYTE raid_level, VK_BYTE parity_group_count,
                                                      VK_DWORD strip_size_blocks);

PN_EXTERN_C_END

namespace telmar::transformation {

// Only plain queued transformations may wait behind another transformation on an array; any other
// state of the array blocks it.
bool StatusBlocksTransformation(PCDA cda, VK_WORD array_number, VK_DWORD status);

// What an edit answers for each outcome of the transformation checks; each edit has its own codes,
// and some answer two outcomes alike.
struct TransformationAnswers {
    VK_BYTE ok;              // kTransformable
    VK_BYTE memory;          // kTransformationMemoryTooSmall
    VK_BYTE no_preservation; // kTransformationDataNotPreserved
    VK_BYTE unsafe_stripe;   // kTransformationFullStripeUnsafe
    VK_BYTE queue_full;      // kLaterLogicalDrivesExceedTransformationQueue
    VK_BYTE other;
    VK_BYTE no_room = other; // kLaterLogicalDrivesDoNotFit
};

VK_BYTE TransformationAnswer(VK_BYTE outcome, const TransformationAnswers& answers);

// Whether the drives that newly need a transformation (this one, and the existing drives after it
// when `later_too`) still fit in the controller's queue.
bool QueueHasRoom(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, bool later_too);

// Whether the controller can take a transformation now: its status and encryption lock, and its cache
// unless it transforms without power protection. `ok`, or the edit's answer for what stops it.
VK_BYTE ControllerTakesTransformation(PCDA cda, VK_DWORD transformations, VK_BYTE ok,
                                      VK_BYTE controller_not_ok, VK_BYTE cache_not_ok);

// RAID 0 leaves an auto-replace spare nothing to rebuild, so it only fits when spares activate on
// prediction (before the drive fails).
bool RAID0SpareConflict(PCDA cda, VK_WORD array_number, VK_BYTE raid_level);

} // namespace telmar::transformation
