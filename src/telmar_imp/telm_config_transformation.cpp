// Transformations of staged logical drives: the bookkeeping of what each existing drive needs and of
// the controller's queue, and setting a drive's size, RAID level and strip size, which an existing
// drive takes as a transformation at commit. Everything that asks the transformation queue is here.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_config_array.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_logicaldrive_properties.h"
#include "telm_config_lucache.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_encryption_status.h"
#include "telm_log.h"
#include "telm_records.h"

using telmar::ld::IsNew;
using telmar::ld::kMinCreatableFreeBlocks;
using telmar::ld::LaterDrives;
using telmar::ldprops::ArrayOf;
using telmar::ldprops::SizeContext;
using telmar::staged::EditAllowed;
using telmar::staged::StagedAnswer;
using telmar::staged::TransformationQueueRoom;
using telmar::transformation::ControllerTakesTransformation;
using telmar::transformation::QueueHasRoom;
using telmar::transformation::RAID0SpareConflict;
using telmar::transformation::StatusBlocksTransformation;
using telmar::transformation::TransformationAnswer;
using telmar::transformation::TransformationAnswers;

// ---- Transformation bookkeeping ----
//
// An existing staged logical drive that differs from its live record needs a transformation; its
// bits say which kind, and the queued ones count against the controller's limit.

namespace {

// The bits the refresh recomputes from scratch for each drive, together with the
// destructive-encode bit. They are cleared from the drive's current flags first, so a difference
// that an earlier refresh saw and a later edit undid leaves no bit behind; flags outside this set
// carry over untouched.
constexpr VK_QWORD kRefreshedBits = 0x7FF000000ULL | kEditableLDDestructiveEncode;
// Below this fixed length the expansion-ability reply has no queue count.
constexpr VK_DWORD kExpansionQueuedMinimumFixedLength = 54;

} // namespace

namespace telmar::transformation {

// An array status blocks a transformation unless it is OK, or it only reports queued logical-drive
// transformations and none of them is an array move or an encode. For example, a queued size
// change leaves the array open to another one, while a queued array move on the same array closes
// it.
bool StatusBlocksTransformation(PCDA cda, VK_WORD array_number, VK_DWORD status) {
    return status != kArrayStatusOK && (status != kArrayStatusHasQueuedLogicalDriveTransformation ||
                                        (_VK_GetEditableArrayQueuedTransformations(cda, array_number) &
                                         (kEditableLDArrayMove | kEditableLDTransformEncode)));
}

// Turns a transformation outcome into the caller's own answer code, one field of `answers` for
// each outcome it names. Every outcome not listed here, such as kTransformationInvalidDrive or
// kTransformationOffsetUpShrinks, falls to `answers.other`.
VK_BYTE TransformationAnswer(VK_BYTE outcome, const TransformationAnswers& answers) {
    switch (outcome) {
        case kTransformable:
            return answers.ok;
        case kTransformationMemoryTooSmall:
            return answers.memory;
        case kTransformationDataNotPreserved:
            return answers.no_preservation;
        case kTransformationFullStripeUnsafe:
            return answers.unsafe_stripe;
        case kLaterLogicalDrivesExceedTransformationQueue:
            return answers.queue_full;
        case kLaterLogicalDrivesDoNotFit:
            return answers.no_room;
        default:
            return answers.other;
    }
}

} // namespace telmar::transformation

// Recomputes the transformation bits of one staged drive by comparing it with its live record. A
// missing staged drive, a new drive (it has no live record to differ from) or a configuration read
// that fails leaves the flags exactly as they were.
void __VK_RefreshEditableLogicalDriveTransformationFlags(PCDA cda, VK_WORD ld_number) {
    const PEDITABLE_LOGICAL_DRIVE e = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (e == nullptr || (e->flags & kEditableLDNewDrive) || !VK_RequestArrayConfigurationInformation(cda)) {
        return;
    }
    const LogicalDriveRecord& r = _VK_CDA(cda)->ld_record_list[ld_number];
    // Starts from the flags with every recomputed bit cleared; each test below may only add bits
    // back.
    VK_QWORD flags = e->flags & ~kRefreshedBits;
    // A drive staged as encrypted whose live drive does not yet have encryption enabled needs
    // encoding. It is an in-place encode when the drive keeps its data, and a destructive one
    // otherwise.
    if ((flags & kEditableLDEncrypted) &&
        !(VK_GetLogicalDriveEncryptionInfo(cda, ld_number) & kLogicalDriveEncryptionEnabled)) {
        flags |=
            (flags & kEditableLDPreserveData) ? kEditableLDTransformEncode : kEditableLDDestructiveEncode;
    }
    if (e->drive_size_blocks != r.drive_size_blocks) {
        flags |= kEditableLDSizeChange;
    }
    // The staged array stands for a live array that may sit in another slot once arrays before it
    // were deleted.
    const PEDITABLE_ARRAY target = _VK_GetEditableArray(cda, e->editable_array_number);
    // Extent, offset and drive-set differences mean something only when the staged drive still
    // belongs to the same live array. The array's staged slot number is mapped back to its live
    // number before the two are compared.
    if (target != nullptr && _VK_GetEditableArrayLiveNumber(cda, target) == r.array_number) {
        // The ends are compared, not the sizes, so a drive that both moves and grows is judged by
        // where it stops. For example, a live drive at offset 100 with 1000 blocks ends at 1100.
        // Staged at offset 100 with 1200 blocks it ends at 1300, which sets ExtentGrow and no
        // offset bit. Saturating addition keeps a huge offset from wrapping below a real end.
        const VK_QWORD staged_end =
            telmar::SaturatingAdd(e->physical_drive_offset_block, e->physical_drive_blocks_per_drive);
        const VK_QWORD live_end =
            telmar::SaturatingAdd(r.physical_drive_offset_block, r.physical_drive_blocks_per_drive);
        if (staged_end < live_end) {
            flags |= kEditableLDExtentShrink;
        } else if (staged_end > live_end) {
            flags |= kEditableLDExtentGrow;
        }
        if (e->physical_drive_offset_block < r.physical_drive_offset_block) {
            flags |= kEditableLDOffsetDown;
        } else if (e->physical_drive_offset_block > r.physical_drive_offset_block) {
            flags |= kEditableLDOffsetUp;
        }
        const PEDITABLE_ARRAY staged = target;
        const ArrayRecord* live = _VK_GetEditableArrayLiveRecord(cda, staged);
        // Without a live array record the drive-set bits are left out, because there is nothing to
        // count added or removed drives against.
        if (staged != nullptr && live != nullptr) {
            // The staged count is clamped to the table's length, so a corrupt count cannot read
            // past the table.
            const size_t count = std::min<size_t>(staged->data_drive_count, std::size(staged->data_drives));
            size_t added = 0;
            size_t removed = 0;
            // Counts each staged data drive whose bit is clear in the live array's bitmap: a drive
            // the array gains.
            for (size_t k = 0; k < count; ++k) {
                if (!telmar::MapBit(live->data_drive_bitmap, sizeof(live->data_drive_bitmap),
                                    staged->data_drives[k])) {
                    ++added;
                }
            }
            // The live bitmap and the staged table end at the 384 drives they hold, whatever the
            // controller counts.
            const VK_WORD limit = _VK_GetEditablePhysicalDriveLimit(cda);
            // Counts each live member that the staged drive list lacks: a drive the array loses.
            // `_VK_InDeviceList` reports "not found" as the all-ones size_t, which is what the
            // comparison tests for.
            for (VK_WORD p = 0; p < limit; ++p) {
                if (telmar::MapBit(live->data_drive_bitmap, sizeof(live->data_drive_bitmap), p) &&
                    _VK_InDeviceList(staged->data_drives, p, count) == static_cast<size_t>(-1)) {
                    ++removed;
                }
            }
            // Swapped means both gained and lost drives; Added or Removed then records the net
            // direction. For example, replacing one of four drives and adding a fifth gives added
            // 2 and removed 1, so both Swapped and Added are set. A one-for-one replacement sets
            // only Swapped.
            if (added != 0 && removed != 0) {
                flags |= kEditableLDDrivesSwapped;
            }
            if (added > removed) {
                flags |= kEditableLDDrivesAdded;
            } else if (removed > added) {
                flags |= kEditableLDDrivesRemoved;
            }
        }
    } else {
        // A drive whose staged array is missing or maps to another live array is moving arrays. It
        // takes the SED-enable bit only when its target array is new and staged with SED
        // encryption; otherwise any earlier SED bit is dropped.
        flags |= kEditableLDArrayMove;
        if (target != nullptr && (target->flags & kEditableArrNew) &&
            (target->flags & kEditableArrSEDEncryption)) {
            flags |= kEditableLDEnableSED;
        } else {
            flags &= ~kEditableLDEnableSED;
        }
    }
    // The RAID info word carries the level in its low byte and the parity-group count in its high
    // byte. The live strip size is read with the same size selector that
    // __VK_InitializeLogicalDriveCurrentSettings stores as the strip, so any difference in the
    // three values marks a geometry change.
    const VK_WORD raid = VK_GetLogicalDriveRAIDInfo(cda, ld_number);
    if (e->RAID_level != static_cast<VK_BYTE>(raid & 0xFF) ||
        e->num_parity_groups != static_cast<VK_BYTE>(raid >> 8) ||
        e->strip_size_blocks != VK_GetLogicalDriveSize(cda, ld_number, 2)) {
        flags |= kEditableLDGeometryChange;
    }
    // The flags are written back in one store, so a drive never holds a half-recomputed set.
    e->flags = flags;
}

// Refreshes every drive number the controller model supports. Slots without a staged drive, and
// new drives, return early inside the per-drive refresh and keep their flags.
void _VK_RefreshEditableLogicalDriveTransformationFlags(PCDA cda) {
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        __VK_RefreshEditableLogicalDriveTransformationFlags(cda, n);
    }
}

// The controller's own count of queued transformations. It is 0 without a data area, when the
// expansion-ability reply cannot be had, or when that reply is too short to carry the field.
VK_WORD _VK_GetLogicalDriveTransformationQueueCount(PCDA cda) {
    if (cda == nullptr || !VK_RequestSenseExpansionAbilityBuffer(cda)) {
        return 0;
    }
    const SENSE_EXPANSION_ABILITY& reply = _VK_CDA(cda)->sense_expansion_ability_buffer;
    return reply.dwFixedStructureLength >= kExpansionQueuedMinimumFixedLength ? reply.bExpansionQueued : 0;
}

// The live queue count plus one for each staged drive flagged as needing a transformation.
// TransformationQueueRoom subtracts this from the queue limit.
VK_WORD _VK_GetEditableLogicalDriveTransformationQueueCount(PCDA cda) {
    VK_WORD count = _VK_GetLogicalDriveTransformationQueueCount(cda);
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE e = _VK_GetEditableLogicalDrive(cda, n);
        if (e != nullptr && (e->flags & kEditableLDTransformation)) {
            ++count;
        }
    }
    return count;
}

// Fills `record` with the live settings of a drive, in the same shape the transformation check
// takes as its target.
void __VK_InitializeLogicalDriveCurrentSettings(PCDA cda, VK_WORD ld_number,
                                                PLogicalDriveTransformation record) {
    // Zeroed first, so an out-of-range drive number returns an all-zero record rather than stale
    // contents.
    std::memset(record, 0, sizeof(*record));
    if (ld_number >= kMaxLogicalDrivesSupported) {
        return;
    }
    const LogicalDriveRecord& r = _VK_CDA(cda)->ld_record_list[ld_number];
    record->array_number = r.array_number;
    record->block_size_bytes = r.block_size_bytes;
    record->drive_size_blocks = r.drive_size_blocks;
    record->physical_drive_offset_block = r.physical_drive_offset_block;
    record->physical_drive_blocks_per_drive = r.physical_drive_blocks_per_drive;
    // The data drive count is the low byte of the array's physical-drive counts; the usable count
    // is then derived from it together with the live RAID level and parity groups.
    record->data_drive_count =
        static_cast<VK_WORD>(VK_GetArrayPhysicalDriveCounts(cda, r.array_number) & 0xFF);
    const VK_WORD raid = VK_GetLogicalDriveRAIDInfo(cda, ld_number);
    record->RAID_level = static_cast<VK_BYTE>(raid & 0xFF);
    record->num_parity_groups = static_cast<VK_BYTE>(raid >> 8);
    record->strip_size_blocks = static_cast<VK_DWORD>(VK_GetLogicalDriveSize(cda, ld_number, 2));
    record->num_usable_drives =
        __VK_GetUsableDriveCount(record->data_drive_count, record->RAID_level, record->num_parity_groups);
}

// Fills `record` with the staged settings of a drive, under the data area's lock. The answer is 0
// whether or not the drive exists; a missing drive leaves the record zeroed and reporting no
// array.
VK_BYTE _VK_InitializeLogicalDriveTransformationSettings(PCDA cda, VK_WORD ld_number,
                                                         PLogicalDriveTransformation record) {
    CDALock guard(cda);
    std::memset(record, 0, sizeof(*record));
    const PEDITABLE_LOGICAL_DRIVE e = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (e == nullptr) {
        return 0;
    }
    record->array_number = e->editable_array_number;
    record->RAID_level = e->RAID_level;
    record->num_parity_groups = e->num_parity_groups;
    record->strip_size_blocks = e->strip_size_blocks;
    record->block_size_bytes = e->block_size_bytes;
    record->drive_size_blocks = e->drive_size_blocks;
    record->physical_drive_offset_block = e->physical_drive_offset_block;
    record->physical_drive_blocks_per_drive = e->physical_drive_blocks_per_drive;
    const PEDITABLE_ARRAY a = _VK_GetEditableArray(cda, e->editable_array_number);
    // A drive whose staged array is missing gets a data drive count of 0, and so a usable count
    // computed from no drives.
    record->data_drive_count = a != nullptr ? a->data_drive_count : 0;
    record->num_usable_drives =
        __VK_GetUsableDriveCount(record->data_drive_count, record->RAID_level, record->num_parity_groups);
    return 0;
}

// Checks `target` against the live drive and writes into it as it goes: its usable drive count and
// blocks per drive are recomputed from its size, strip and level. Callers read that footprint back
// afterwards, for example CheckMigration to place the later drives and the strip-size check to
// measure growth. The checks run in a fixed order, and the first one that fails gives the answer.
VK_BYTE _VK_CanTransformLogicalDrive(PCDA cda, VK_WORD ld_number, PLogicalDriveTransformation target) {
    if (cda == nullptr || target == nullptr) {
        return kTransformationInvalidDrive;
    }
    CDALock guard(cda);
    if (ld_number >= kMaxLogicalDrivesSupported || !VK_RequestIdentifyControllerBuffer(cda) ||
        !VK_RequestArrayConfigurationInformation(cda) ||
        ld_number >= _VK_CDA(cda)->identify_controller_buffer.wMaximumLogicalDevicesSupported) {
        return kTransformationInvalidDrive;
    }
    // These two derived fields are written before the existence test, so even a drive with no live
    // record (answered kTransformable) hands its footprint back to the caller.
    target->num_usable_drives =
        __VK_GetUsableDriveCount(target->data_drive_count, target->RAID_level, target->num_parity_groups);
    target->physical_drive_blocks_per_drive = __VK_GetLogicalDriveUsageBlocks(
        target->drive_size_blocks, target->strip_size_blocks, target->num_usable_drives);
    // A drive with no live record is only being created; none of the live-against-target limits
    // below apply to it.
    if (!(_VK_CDA(cda)->ld_record_list[ld_number].flags & kLDRecordExists)) {
        return kTransformable;
    }
    LogicalDriveTransformation cur;
    __VK_InitializeLogicalDriveCurrentSettings(cda, ld_number, &cur);
    // Data is kept through a transformation only if the controller supports powerless
    // transformations or its backup power source is present and charged.
    if (!(VK_ControllerSupportsTransformations(cda) & kControllerSupportsPowerlessTransformations) &&
        VK_GetControllerBackupPowerSourceStatus(cda) != kControllerBackupPowerSourcePresentAndCharged) {
        return kTransformationDataNotPreserved;
    }
    // The need saturates: a product past 64 bits is more memory than any controller has.
    const auto product = telmar::SaturatingMul;
    VK_QWORD need = 0;
    // The memory a migration needs. With the strip unchanged it is block size × strip × usable
    // drives: 512-byte blocks, a 128-block strip and 4 usable drives need 262,144 bytes. With the
    // strip changing it is the larger block size × the lcm of the old and new full stripes: old
    // 128×4 = 512 and new 256×4 = 1024 have lcm 1024, so with 512-byte blocks the need is 524,288.
    if (cur.strip_size_blocks != target->strip_size_blocks) {
        need = product(std::max(cur.block_size_bytes, target->block_size_bytes),
                       VK_lcm(product(target->strip_size_blocks, target->num_usable_drives),
                              product(cur.strip_size_blocks, cur.num_usable_drives)));
    } else {
        need =
            product(product(target->block_size_bytes, target->strip_size_blocks), target->num_usable_drives);
    }
    if (need > VK_GetControllerTransformationMemorySize(cda)) {
        return kTransformationMemoryTooSmall;
    }
    // On the same array, a drive may not both start higher and take fewer blocks per drive than it
    // does live.
    if (target->array_number == cur.array_number &&
        target->physical_drive_offset_block > cur.physical_drive_offset_block &&
        target->physical_drive_blocks_per_drive < cur.physical_drive_blocks_per_drive) {
        return kTransformationOffsetUpShrinks;
    }
    // The full-stripe check takes the strip in bytes as a 32-bit value; a larger product is capped
    // at the 32-bit maximum rather than wrapping to a small number.
    if (!__VK_IsFullStripeSizeSafe(cda, target->data_drive_count, target->RAID_level,
                                   target->num_parity_groups,
                                   static_cast<VK_DWORD>(std::min<VK_QWORD>(
                                       product(target->strip_size_blocks, target->block_size_bytes),
                                       std::numeric_limits<VK_DWORD>::max())))) {
        return kTransformationFullStripeUnsafe;
    }
    return kTransformable;
}

// Runs the transformation check with the drive's live settings as the target, so it asks whether
// the drive could be transformed at all, before any staged change.
VK_BYTE _VK_IsLogicalDriveTransformable(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kTransformationInvalidDrive;
    }
    CDALock guard(cda);
    // The drive's settings are taken from the model only once it is whole: read from a build that
    // failed, they would name no array and no drives, and the check below, building it again, would
    // measure the drive against nothing.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kTransformationInvalidDrive;
    }
    LogicalDriveTransformation live;
    __VK_InitializeLogicalDriveCurrentSettings(cda, ld_number, &live);
    return _VK_CanTransformLogicalDrive(cda, ld_number, &live);
}

namespace telmar::transformation {

// Lays out the drives that follow `ld_number` on the array, in the order LaterDrives gives, from
// `start_offset` on. Each drive takes the first free place from the running offset, and the next
// search starts at the aligned offset after that drive's end. Drives with no staged record are
// skipped and left out of the plan.
LaterLayout PlanLaterDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number, VK_QWORD start_offset) {
    LaterLayout plan;
    VK_WORD order[kMaxLogicalDrivesSupported];
    const size_t count = LaterDrives(cda, array_number, ld_number, order);
    const telmar::placement::ArrayPlacement placement(cda, array_number);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    const VK_QWORD common = array != nullptr ? array->common_drive_size_blocks : 0;
    VK_QWORD running = start_offset;
    bool fits = true;
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, order[i]);
        if (ld == nullptr) {
            continue;
        }
        running = placement.FirstFree(running, ld->physical_drive_blocks_per_drive, *ld);
        // Pushed past what another array's drive keeps, a drive can need more room than the growth
        // that pushed it.
        fits = fits && telmar::SaturatingAdd(running, ld->physical_drive_blocks_per_drive) <= common;
        plan.drives[plan.count] = order[i];
        plan.offsets[plan.count++] = running;
        plan.fitting += fits ? 1 : 0;
        running = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, array_number, telmar::SaturatingAdd(ld->physical_drive_blocks_per_drive, running));
    }
    return plan;
}

} // namespace telmar::transformation

// Checks that the drives after `ld_number`, laid out from `start_offset`, fit on the array, that
// each existing one can be transformed at its new offset, and that the queue has room for those
// not yet flagged. New drives are only placed, not checked. The plan holds only drives it found,
// so each drive looked up again here exists.
VK_BYTE _VK_CheckLaterLogicalDriveTransformations(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                  VK_QWORD start_offset) {
    const telmar::transformation::LaterLayout plan =
        telmar::transformation::PlanLaterDrives(cda, array_number, ld_number, start_offset);
    VK_WORD counter = 0;
    for (size_t i = 0; i < plan.count; ++i) {
        // Because `fitting` counts a leading run, the first drive past it answers DoNotFit, before
        // any transformation check runs on it.
        if (i >= plan.fitting) {
            return kLaterLogicalDrivesDoNotFit;
        }
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, plan.drives[i]);
        if (!IsNew(*ld)) {
            LogicalDriveTransformation target;
            _VK_InitializeLogicalDriveTransformationSettings(cda, plan.drives[i], &target);
            target.physical_drive_offset_block = plan.offsets[i];
            const VK_BYTE result = _VK_CanTransformLogicalDrive(cda, plan.drives[i], &target);
            if (result != kTransformable) {
                return result;
            }
            if (!(ld->flags & kEditableLDTransformation)) {
                ++counter;
            }
        }
    }
    // Only the drives that would newly join the queue are compared with the room left. A negative
    // room, from a staging that already overfills the queue, fails even when no drive is added.
    const int room = TransformationQueueRoom(cda);
    if (room < static_cast<int>(counter)) {
        return kLaterLogicalDrivesExceedTransformationQueue;
    }
    return kTransformable;
}

// ---- Setting the size of a staged logical drive ----
//
// A new drive takes its size between the creatable bounds; an existing drive can only grow, which the
// controller does as a transformation at commit, so the drive and the drives it pushes back must be
// transformable and fit in the controller's queue. Either way the drives after it are laid out again
// behind its new end.

namespace {

// A check that asks one thing of a new drive and another of an existing one; with no staged drive of
// that number the answer is `no_drive`.
template <typename... Args>
VK_BYTE NewOrExistingDrive(PCDA cda, VK_WORD ld_number, VK_BYTE no_drive,
                           VK_BYTE (*new_drive)(PCDA, const EDITABLE_LOGICAL_DRIVE&, Args...),
                           VK_BYTE (*existing_drive)(PCDA, const EDITABLE_LOGICAL_DRIVE&, Args...),
                           std::type_identity_t<Args>... args) {
    // Routes the check to `new_drive` or `existing_drive` by whether the staged drive is new. Both
    // receive the same trailing arguments; a missing drive answers `no_drive` without calling
    // either.
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (ld == nullptr) {
        return no_drive;
    }
    return IsNew(*ld) ? new_drive(cda, *ld, args...) : existing_drive(cda, *ld, args...);
}

// Staged sizes are adjusted as the controller lays out a drive it creates.
constexpr VK_WORD kSetSizeSectorsPerTrack = telmar::ldprops::kCheckedSectorsPerTrack;

// The requested size in blocks; nothing for a size type the drive cannot take.
std::optional<VK_QWORD> RequestedBlocks(const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE size_type,
                                        VK_QWORD ld_size) {
    // A size in blocks passes through unchanged. A size in bytes is divided by the drive's block
    // size and truncated: 1,048,576 bytes with 512-byte blocks is 2048 blocks, and 1000 bytes is 1
    // block. Bytes with a block size of 0, or any other size type, give nothing.
    if (size_type == kEditableLogicalDriveSizeBlocks) {
        return ld_size;
    }
    if (size_type == kEditableLogicalDriveSizeBytes && ld.block_size_bytes != 0) {
        return ld_size / ld.block_size_bytes;
    }
    return std::nullopt;
}

// The sizing bounds use the array's current data drive count with the drive's own level and parity
// groups, and the array's common block size.
SizeContext SizeContextOf(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const EDITABLE_ARRAY& array) {
    return SizeContext{cda, ld, array,
                       __VK_GetUsableDriveCount(array.data_drive_count, ld.RAID_level, ld.num_parity_groups),
                       array.common_block_size};
}

// A new drive's size can be set only after its array, RAID level and strip size, because the
// creatable bounds depend on them. The bounds are checked against the requested blocks before the
// cylinder adjustment that the setter applies.
VK_BYTE CanSetNewDriveSize(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE size_type, VK_QWORD ld_size) {
    if (ld.flags & kEditableLDLocked) {
        return kCanSetEditableLogicalDriveSizeLogicalDriveIsLocked;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveSizeNoArraySet;
    }
    if (!(ld.flags & kEditableLDRAIDSet)) {
        return kCanSetEditableLogicalDriveSizeNoRAIDLevelSet;
    }
    if (!(ld.flags & kEditableLDStripSizeSet)) {
        return kCanSetEditableLogicalDriveSizeNoStripSizeSet;
    }
    const std::optional<VK_QWORD> blocks = RequestedBlocks(ld, size_type, ld_size);
    if (!blocks) {
        return kCanSetEditableLogicalDriveSizeInvalidSizeType;
    }
    const SizeContext s = SizeContextOf(cda, ld, *array);
    if (*blocks < s.MinCreatable()) {
        return kCanSetEditableLogicalDriveSizeRequestedSizeTooSmall;
    }
    if (*blocks > s.MaxCreatable()) {
        return kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge;
    }
    return kCanSetEditableLogicalDriveSizeOK;
}

// The existing drives after `ld_number` that do not yet wait for a transformation and would need
// one once they move.
VK_WORD LaterDrivesNewlyTransformed(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    // Counts the later drives that moving would add to the queue; new drives and drives already
    // flagged add nothing.
    VK_WORD order[kMaxLogicalDrivesSupported];
    const size_t count = LaterDrives(cda, array_number, ld_number, order);
    VK_WORD newly = 0;
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE later = _VK_GetEditableLogicalDrive(cda, order[i]);
        if (later != nullptr && !IsNew(*later) && !(later->flags & kEditableLDTransformation)) {
            ++newly;
        }
    }
    return newly;
}

} // namespace

namespace telmar::transformation {

// The room this drive's transformation needs: one for the drive unless it is already flagged, plus
// its newly moved later drives when `later_too`. For example, with room 2, an unflagged drive and
// two unflagged later drives need 3, so the answer is false.
bool QueueHasRoom(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, bool later_too) {
    const int newly =
        ((ld.flags & kEditableLDTransformation) ? 0 : 1) +
        (later_too ? LaterDrivesNewlyTransformed(cda, ld.editable_array_number, ld.ld_number) : 0);
    return TransformationQueueRoom(cda) >= newly;
}

} // namespace telmar::transformation

namespace {

// The transformation outcome of an existing drive staged at `target`, and of the drives after it laid
// out from the aligned end of the target's footprint when `later_too`: kTransformable, an answer of
// the transformation check, or kLaterLogicalDrivesExceedTransformationQueue.
VK_BYTE CheckMigration(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, LogicalDriveTransformation& target,
                       bool later_too) {
    // The drive's own check comes first, and it also writes the target's new blocks per drive,
    // which the later layout below starts from.
    const VK_BYTE own = _VK_CanTransformLogicalDrive(cda, ld.ld_number, &target);
    if (own != kTransformable) {
        return own;
    }
    if (later_too) {
        // The later drives are laid out from the drive's unchanged start plus its new footprint,
        // moved to the next aligned offset.
        const VK_QWORD start = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, ld.editable_array_number,
            telmar::SaturatingAdd(ld.physical_drive_offset_block, target.physical_drive_blocks_per_drive));
        const VK_BYTE later =
            _VK_CheckLaterLogicalDriveTransformations(cda, ld.editable_array_number, ld.ld_number, start);
        if (later != kTransformable) {
            return later;
        }
    }
    // The later-drive check counted only the later drives against the queue; this also counts the
    // drive itself.
    if (!QueueHasRoom(cda, ld, later_too)) {
        return kLaterLogicalDrivesExceedTransformationQueue;
    }
    return kTransformable;
}

} // namespace

namespace telmar::transformation {

// Whether the controller's state lets a transformation be staged: a controller status that is not
// OK, or a controller that is locked or unread, answers `controller_not_ok`. A disabled cache
// refuses only controllers without powerless-transformation support.
VK_BYTE ControllerTakesTransformation(PCDA cda, VK_DWORD transformations, VK_BYTE ok,
                                      VK_BYTE controller_not_ok, VK_BYTE cache_not_ok) {
    const VK_DWORD controller = VK_GetControllerStatusInfo(cda);
    if (CONTROLLER_STATUS(controller) != kControllerStatusOK || telmar::ControllerLockedOrUnread(cda)) {
        return controller_not_ok;
    }
    const VK_BYTE cache = CACHE_STATUS(controller);
    if (!(transformations & kControllerSupportsPowerlessTransformations) &&
        (cache == kControllerCacheStatusTemporarilyDisabled ||
         cache == kControllerCacheStatusPermanentlyDisabled)) {
        return cache_not_ok;
    }
    return ok;
}

} // namespace telmar::transformation

namespace {

// The size setter's answers to transformation outcomes. An unsafe stripe answers NotAllowed, a
// layout that runs out of room answers TooLarge, and any unlisted outcome answers as the array's
// status.
constexpr TransformationAnswers kSizeTransformation{
    .ok = kCanSetEditableLogicalDriveSizeOK,
    .memory = kCanSetEditableLogicalDriveSizeExceedsTransformationMemory,
    .no_preservation = kCanSetEditableLogicalDriveSizeDataPreservationNotAvailable,
    .unsafe_stripe = kCanSetEditableLogicalDriveSizeNotAllowed,
    .queue_full = kCanSetEditableLogicalDriveSizeMaxTransformationsReached,
    .other = kCanSetEditableLogicalDriveSizeArrayStatusNotOK,
    .no_room = kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge,
};

// An existing drive can only grow, and only as a transformation. The checks run from controller
// support, through the requested size, bounds, array and controller state and the free space
// behind the drive, to the transformation of the drive and the drives it pushes back.
VK_BYTE CanExtendExistingDrive(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE size_type,
                               VK_QWORD ld_size) {
    const VK_DWORD transformations = VK_ControllerSupportsTransformations(cda);
    if (!(transformations & kControllerSupportsLogicalDriveExtension)) {
        return kCanSetEditableLogicalDriveSizeLogicalDriveExtensionNotSupported;
    }
    if (VK_IsEditableControllerLUCacheEnabled(cda)) {
        return kCanSetEditableLogicalDriveSizeLUCachingEnabled;
    }
    const std::optional<VK_QWORD> blocks = RequestedBlocks(ld, size_type, ld_size);
    if (!blocks) {
        return kCanSetEditableLogicalDriveSizeInvalidSizeType;
    }
    // An existing drive always sits in an array; one without is a damaged staging.
    const PEDITABLE_ARRAY array = ArrayOf(cda, ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveSizeNoArraySet;
    }
    // The size is adjusted as the controller lays out a created drive; the adjusted value is what
    // the setter would store.
    const VK_QWORD adjusted = __VK_GetLogicalDriveAdjustedSize(*blocks, kSetSizeSectorsPerTrack, 0);
    // A live size that is no whole number of cylinders adjusts below itself: asking for it is no
    // change, not a shrink.
    if (adjusted == ld.drive_size_blocks || *blocks == ld.drive_size_blocks) {
        return kCanSetEditableLogicalDriveSizeRequestedSizeNoSizeChange;
    }
    const SizeContext s = SizeContextOf(cda, ld, *array);
    // The size that would be stored is the adjusted one; below the live size it would shrink the drive.
    if (adjusted < s.MinResizeable()) {
        return kCanSetEditableLogicalDriveSizeRequestedSizeShrinkNotAllowed;
    }
    // The upper bound is checked against the requested size, while the lower bound above uses the
    // adjusted one.
    if (*blocks > s.MaxResizeable()) {
        return kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge;
    }
    // With an OK array the controller's state must also allow a transformation. With another
    // status that does not block (only non-move, non-encode transformations queued), that
    // controller check is not made here.
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, ld.editable_array_number);
    if (status == kArrayStatusOK) {
        const VK_BYTE controller =
            ControllerTakesTransformation(cda, transformations, kCanSetEditableLogicalDriveSizeOK,
                                          kCanSetEditableLogicalDriveSizeControllerStatusNotOK,
                                          kCanSetEditableLogicalDriveSizeControllerCacheStatusNotOK);
        if (controller != kCanSetEditableLogicalDriveSizeOK) {
            return controller;
        }
    } else if (StatusBlocksTransformation(cda, ld.editable_array_number, status)) {
        return kCanSetEditableLogicalDriveSizeArrayStatusNotOK;
    }
    // Cache arrays and split-mirror arrays hold no data drives that can be grown.
    if (array->flags & (kEditableArrLUCache | kEditableArrSplitMirror)) {
        return kCanSetEditableLogicalDriveSizeNotDataArray;
    }
    // The grown drive stays where it starts: its new end may not reach blocks another drive keeps.
    if (!telmar::placement::FreeOnEditableArray(
            cda, ld, ld.physical_drive_offset_block,
            __VK_GetLogicalDriveUsageBlocks(adjusted, ld.strip_size_blocks, s.usable))) {
        return kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge;
    }
    // The target is the staged drive with its size replaced by the adjusted one; the drives after
    // it are checked as they would be laid out behind its new end.
    LogicalDriveTransformation target;
    _VK_InitializeLogicalDriveTransformationSettings(cda, ld.ld_number, &target);
    target.drive_size_blocks = adjusted;
    return TransformationAnswer(CheckMigration(cda, ld, target, true), kSizeTransformation);
}

// A new drive goes to the first place behind its array's other drives where its blocks per drive fit.
void PlaceNewDriveBySize(PCDA cda, EDITABLE_LOGICAL_DRIVE& ld) {
    // Only a new drive that has an array is moved. An existing drive keeps its offset, and a drive
    // without an array has nowhere to go.
    if (IsNew(ld) && (ld.flags & kEditableLDArraySet)) {
        ld.physical_drive_offset_block = telmar::placement::NewDrivePlace(
            cda, ld.editable_array_number, ld.ld_number, ld.physical_drive_blocks_per_drive);
    }
}

void LogSizing(const EDITABLE_LOGICAL_DRIVE& ld) {
    TELM_LOG(2, "Setting ld %u sizing: { off:%llu, pd-size:%llu, ld-size:%llu }\n", ld.ld_number,
             static_cast<unsigned long long>(ld.physical_drive_offset_block),
             static_cast<unsigned long long>(ld.physical_drive_blocks_per_drive),
             static_cast<unsigned long long>(ld.drive_size_blocks));
}

VK_BYTE CanSetEditableLogicalDriveSize(PCDA cda, VK_WORD editable_ld_number, VK_BYTE size_type,
                                       VK_QWORD ld_size) {
    // No staged drive: nothing has an array yet.
    return NewOrExistingDrive(cda, editable_ld_number, kCanSetEditableLogicalDriveSizeNoArraySet,
                              CanSetNewDriveSize, CanExtendExistingDrive, size_type, ld_size);
}

} // namespace

// StagedAnswer takes the lock; without a staged configuration the answer is
// NoEditableConfigCreated, and the per-drive check does not run.
VK_BYTE VK_CanSetEditableLogicalDriveSize(PCDA cda, VK_WORD editable_ld_number, VK_BYTE size_type,
                                          VK_QWORD ld_size) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveSizeNoEditableConfigCreated,
                        CanSetEditableLogicalDriveSize, editable_ld_number, size_type, ld_size);
}

// Sets the size of a staged drive once the check, logged under the lock, allows it. The lock stays
// held through the writes and the relayout, so nothing can change between check and edit. Any
// refusal answers FailedUnknown.
VK_BYTE VK_SetEditableLogicalDriveSize(PCDA cda, VK_WORD editable_ld_number, VK_BYTE size_type,
                                       VK_QWORD ld_size) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveSizeOK, VK_CanSetEditableLogicalDriveSize,
                     editable_ld_number, size_type, ld_size)) {
        return kSetEditableLogicalDriveSizeFailedUnknown;
    }
    // The check has just passed under this same lock, so the staged drive exists.
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    const PEDITABLE_ARRAY array = ArrayOf(cda, *ld);
    const std::optional<VK_QWORD> blocks = RequestedBlocks(*ld, size_type, ld_size);
    if (array == nullptr || !blocks) {
        return kSetEditableLogicalDriveSizeFailedUnknown;
    }
    const VK_WORD array_number = ld->editable_array_number;
    // The stored size is the adjusted one, and the blocks per drive follow from it, the strip, and
    // the usable drives of the array's current drive count.
    const VK_QWORD adjusted = __VK_GetLogicalDriveAdjustedSize(*blocks, kSetSizeSectorsPerTrack, 0);
    const VK_WORD usable =
        __VK_GetUsableDriveCount(array->data_drive_count, ld->RAID_level, ld->num_parity_groups);
    ld->drive_size_blocks = adjusted;
    ld->physical_drive_blocks_per_drive =
        __VK_GetLogicalDriveUsageBlocks(adjusted, ld->strip_size_blocks, usable);
    ld->flags |= kEditableLDSizeSet;
    PlaceNewDriveBySize(cda, *ld);
    LogSizing(*ld);
    // With other drives on the array, those after this one are laid out again from the aligned end
    // of its new footprint. Their numbers are taken before the relayout so that each moved drive's
    // new sizing is logged.
    if (array->logical_drive_count > 1) {
        const VK_QWORD start = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, array_number,
            telmar::SaturatingAdd(ld->physical_drive_offset_block, ld->physical_drive_blocks_per_drive));
        VK_WORD order[kMaxLogicalDrivesSupported];
        const size_t count = LaterDrives(cda, array_number, ld->ld_number, order);
        _VK_RelayoutEditableArrayLogicalDrives(cda, array_number, ld->ld_number, start);
        for (size_t i = 0; i < count; ++i) {
            const PEDITABLE_LOGICAL_DRIVE later = _VK_GetEditableLogicalDrive(cda, order[i]);
            if (later != nullptr) {
                LogSizing(*later);
            }
        }
    }
    // For an existing drive, the transformation bits of every drive are recomputed, both the grown
    // drive's and those of the later drives the relayout moved.
    if (!IsNew(*ld)) {
        _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
    }
    TELM_LOG(2, "Next ld offset will be at %llu\n",
             static_cast<unsigned long long>(VK_GetEditableArrayNextLogicalDriveOffset(cda, array_number)));
    return kSetEditableLogicalDriveSizeOK;
}

// ---- Staged logical-drive RAID level and strip size ----

namespace {

bool IsLUCacheDrive(const EDITABLE_LOGICAL_DRIVE& ld) {
    return (ld.flags & kEditableLDLUCache) != 0;
}

// The parity-group count matters only for parity levels; for other levels a matching RAID level is
// enough.
bool SameRAID(const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE raid_level, VK_BYTE parity_group_count) {
    return ld.RAID_level == raid_level &&
           (!__VK_IsParityRAID(raid_level) || ld.num_parity_groups == parity_group_count);
}

// An encrypted drive cannot be changed while the controller is locked or unread.
bool EncryptionLocksDrive(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    return telmar::ControllerLockedOrUnread(cda) && (ld.flags & kEditableLDEncrypted);
}

bool ControllerNotOK(PCDA cda) {
    return CONTROLLER_STATUS(VK_GetControllerStatusInfo(cda)) != kControllerStatusOK;
}

// A cache that is disabled, temporarily or permanently, counts as not OK; any other cache status
// passes.
bool ControllerCacheNotOK(PCDA cda) {
    const VK_BYTE cache = CACHE_STATUS(VK_GetControllerStatusInfo(cda));
    return cache == kControllerCacheStatusTemporarilyDisabled ||
           cache == kControllerCacheStatusPermanentlyDisabled;
}

} // namespace

namespace telmar::transformation {

// RAID 0 cannot be chosen while the array's spare is of the auto-replace type, unless the
// controller's spare activation mode is predictive.
bool RAID0SpareConflict(PCDA cda, VK_WORD array_number, VK_BYTE raid_level) {
    return raid_level == kRAID0 &&
           VK_GetEditableArraySpareType(cda, array_number) == kSpareDriveTypeAutoReplace &&
           VK_GetEditableControllerSAM(cda) != kControllerSAMTypePredictive;
}

} // namespace telmar::transformation

namespace {

// Room the array leaves behind its last drive, in blocks per drive.
VK_QWORD ArrayFreeAtEnd(PCDA cda, const EDITABLE_ARRAY& array) {
    // The blocks per drive still free behind the array's last drive; 0 when the next offset is at
    // or past the common drive size. For example, a common size of 10,000 with the next offset at
    // 9,000 leaves 1,000.
    const VK_QWORD next = VK_GetEditableArrayNextLogicalDriveOffset(cda, array.editable_array_number);
    return array.common_drive_size_blocks > next ? array.common_drive_size_blocks - next : 0;
}

// The answers a migration of an existing drive (to another RAID level, or another strip size) gives
// for the refusals every such migration shares; each check has its own codes for them.
struct MigrationAnswers {
    VK_BYTE ok;
    VK_BYTE not_data_array;
    VK_BYTE unsaved_drives;
    VK_BYTE array_status;
    VK_BYTE controller_status;
    VK_BYTE controller_cache_status;
    VK_BYTE full_stripe_overflow;
    VK_BYTE no_data_preservation;
    VK_BYTE queue_full;
    VK_BYTE no_room;

    // A migration answers a transformation outcome of CheckMigration alike whether it is too much memory
    // or an unsafe stripe, and anything unknown as the array's state.
    constexpr TransformationAnswers Outcomes() const {
        return {
            .ok = ok,
            .memory = full_stripe_overflow,
            .no_preservation = no_data_preservation,
            .unsafe_stripe = full_stripe_overflow,
            .queue_full = queue_full,
            .other = array_status,
            .no_room = no_room,
        };
    }
};

// The codes are listed by position, so their order must match the field order of MigrationAnswers.
constexpr MigrationAnswers kRAIDLevelMigration{
    kCanSetEditableLogicalDriveRAIDLevelOK,
    kCanSetEditableLogicalDriveRAIDLevelNotDataArray,
    kCanSetEditableLogicalDriveRAIDLevelArrayHasUnsavedLogicalDrives,
    kCanSetEditableLogicalDriveRAIDLevelArrayStatusNotOK,
    kCanSetEditableLogicalDriveRAIDLevelControllerStatusNotOK,
    kCanSetEditableLogicalDriveRAIDLevelControllerCacheStatusNotOK,
    kCanSetEditableLogicalDriveRAIDLevelFullStripeSizeOverflow,
    kCanSetEditableLogicalDriveRAIDLevelDataPreservationNotAvailable,
    kCanSetEditableLogicalDriveRAIDLevelMaxTransformationsReached,
    kCanSetEditableLogicalDriveRAIDLevelNotEnoughFreeSpaceForRAID,
};

constexpr MigrationAnswers kStripSizeMigration{
    kCanSetEditableLogicalDriveStripSizeOK,
    kCanSetEditableLogicalDriveStripSizeNotDataArray,
    kCanSetEditableLogicalDriveStripSizeArrayHasUnsavedLogicalDrives,
    kCanSetEditableLogicalDriveStripSizeArrayStatusNotOK,
    kCanSetEditableLogicalDriveStripSizeControllerStatusNotOK,
    kCanSetEditableLogicalDriveStripSizeControllerCacheStatusNotOK,
    kCanSetEditableLogicalDriveStripSizeFullStripeSizeOverflow,
    kCanSetEditableLogicalDriveStripSizeDataPreservationNotAvailable,
    kCanSetEditableLogicalDriveStripSizeMaxTransformationsReached,
    kCanSetEditableLogicalDriveStripSizeNotEnoughFreeSpaceForRAID,
};

// Whether the array, its state and the controller let a drive of `array` migrate: `ok`, or why not.
VK_BYTE MigrationAllowedOn(PCDA cda, const EDITABLE_ARRAY& array, const MigrationAnswers& answers) {
    // The array refusals come in a fixed order: array kind, unsaved new drives, array status, then
    // controller status and cache. The first that applies is the answer.
    if (array.flags & (kEditableArrLUCache | kEditableArrSplitMirror)) {
        return answers.not_data_array;
    }
    if (array.flags & kEditableArrHasNewLD) {
        return answers.unsaved_drives;
    }
    if (StatusBlocksTransformation(cda, array.editable_array_number,
                                   _VK_GetEditableArrayStatusForChecks(cda, array.editable_array_number))) {
        return answers.array_status;
    }
    if (ControllerNotOK(cda)) {
        return answers.controller_status;
    }
    if (ControllerCacheNotOK(cda)) {
        return answers.controller_cache_status;
    }
    return answers.ok;
}

// 32,768 blocks over the usable drives, rounded up to whole MiB of the array's blocks.
bool NewDriveFootprintFits(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const EDITABLE_ARRAY& array,
                           VK_BYTE raid_level, VK_BYTE parity_group_count) {
    // Parity groups count only for parity levels. A usable count or block size of 0 cannot hold
    // any drive.
    const VK_BYTE groups = __VK_IsParityRAID(raid_level) ? parity_group_count : 0;
    const VK_WORD usable = __VK_GetUsableDriveCount(array.data_drive_count, raid_level, groups);
    if (usable == 0 || array.common_block_size == 0) {
        return false;
    }
    // The minimum is rounded up to whole MiB of blocks: a quotient of 10,922 with 512-byte blocks
    // (2048 blocks a MiB) rounds up to 12,288. With blocks larger than 1 MiB, `mib` is 0 and no
    // rounding is done.
    VK_QWORD minimum = kMinCreatableFreeBlocks / usable;
    const VK_QWORD mib = 0x100000u / array.common_block_size;
    if (mib != 0 && minimum % mib != 0) {
        minimum += mib - minimum % mib;
    }
    // The drive's own blocks per drive count as room it can reuse, so the test is whether that
    // room plus the common size reaches the minimum past the next free offset.
    const VK_QWORD reach =
        telmar::SaturatingAdd(ld.physical_drive_blocks_per_drive, array.common_drive_size_blocks);
    const VK_QWORD next = VK_GetEditableArrayNextLogicalDriveOffset(cda, array.editable_array_number);
    return reach >= next && reach - next >= minimum;
}

// A cache drive without a write policy yet may take the level if the controller supports it with
// either write-back or write-through; a set policy must be supported itself.
bool LUCacheLevelSupported(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE raid_level) {
    if (ld.lu_cache_policy == 0) {
        return VK_ControllerSupportsLUCacheRAIDPolicy(cda, raid_level, kLUCacheWritePolicyWriteBack) ||
               VK_ControllerSupportsLUCacheRAIDPolicy(cda, raid_level, kLUCacheWritePolicyWriteThru);
    }
    return VK_ControllerSupportsLUCacheRAIDPolicy(cda, raid_level, ld.lu_cache_policy) != kFalse;
}

// A new drive's level must be supported, must suit the array's drive count, must leave a safe full
// stripe at the smallest strip size, and must leave room for a minimal drive. A cache drive is
// judged by the strip its cache would use instead of the strip range.
VK_BYTE CanSetNewDriveRAIDLevel(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE raid_level,
                                VK_BYTE parity_group_count) {
    if (ld.flags & kEditableLDLocked) {
        return kCanSetEditableLogicalDriveRAIDLevelLogicalDriveIsLocked;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveRAIDLevelNoArraySet;
    }
    if ((ld.flags & kEditableLDRAIDSet) && SameRAID(ld, raid_level, parity_group_count)) {
        return kCanSetEditableLogicalDriveRAIDLevelAlreadySet;
    }
    const bool lu_cache = IsLUCacheDrive(ld);
    if (!VK_ControllerSupportsRAIDLevel(cda, raid_level) ||
        (lu_cache && !LUCacheLevelSupported(cda, ld, raid_level))) {
        return kCanSetEditableLogicalDriveRAIDLevelUnsupportedRAIDLevel;
    }
    VK_DWORD lu_strip = 0;
    if (lu_cache) {
        lu_strip = __VK_GetEditableLUCacheStripSize(cda, ld.ld_number, raid_level, parity_group_count);
    }
    if (!__VK_IsValidRAIDForArray(cda, array->data_drive_count, raid_level, parity_group_count) ||
        (lu_cache && lu_strip == 0)) {
        return kCanSetEditableLogicalDriveRAIDLevelUnsupportedDriveCount;
    }
    if (lu_cache) {
        if (!__VK_IsFullStripeSizeSafe(cda, array->data_drive_count, raid_level, parity_group_count,
                                       lu_strip)) {
            return kCanSetEditableLogicalDriveRAIDLevelFullStripeSizeOverflow;
        }
    } else {
        VK_BYTE min_exp = 0;
        VK_BYTE max_exp = 0;
        VK_BYTE default_exp = 0;
        const VK_BYTE range = _VK_GetEditableLogicalDriveStripSizeRange(
            cda, ld.ld_number, raid_level, parity_group_count, array->common_drive_type,
            array->data_drive_count, &min_exp, &max_exp, &default_exp);
        // An exponent of 32 or more would shift past the 32-bit strip value, so it is refused
        // before the shift.
        if (range != kGetEditableLogicalDriveStripSizeRangeOK || min_exp >= 32 ||
            !__VK_IsFullStripeSizeSafe(cda, array->data_drive_count, raid_level, parity_group_count,
                                       VK_DWORD{1} << min_exp)) {
            return kCanSetEditableLogicalDriveRAIDLevelFullStripeSizeOverflow;
        }
    }
    if (!NewDriveFootprintFits(cda, ld, *array, raid_level, parity_group_count)) {
        return kCanSetEditableLogicalDriveRAIDLevelNotEnoughFreeSpaceForRAID;
    }
    if (RAID0SpareConflict(cda, array->editable_array_number, raid_level)) {
        return kCanSetEditableLogicalDriveRAIDLevelInvalidSpareConfiguration;
    }
    return kCanSetEditableLogicalDriveRAIDLevelOK;
}

// An existing drive changes level by migration. Its footprint under the new level, with the
// current strip size, must fit where it stands, and the drive and the drives it pushes back must
// then pass the transformation checks.
VK_BYTE CanSetExistingDriveRAIDLevel(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE raid_level,
                                     VK_BYTE parity_group_count) {
    if (!(VK_ControllerSupportsTransformations(cda) & kControllerSupportsRAIDMigration)) {
        return kCanSetEditableLogicalDriveRAIDLevelRAIDMigrationNotSupported;
    }
    if (VK_IsEditableControllerLUCacheEnabled(cda)) {
        return kCanSetEditableLogicalDriveRAIDLevelLUCachingEnabled;
    }
    if (EncryptionLocksDrive(cda, ld)) {
        return kCanSetEditableLogicalDriveRAIDLevelControllerStatusNotOK;
    }
    if (!VK_ControllerSupportsRAIDLevel(cda, raid_level)) {
        return kCanSetEditableLogicalDriveRAIDLevelUnsupportedRAIDLevel;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveRAIDLevelNoArraySet;
    }
    if (!__VK_IsValidRAIDForArray(cda, array->data_drive_count, raid_level, parity_group_count)) {
        return kCanSetEditableLogicalDriveRAIDLevelUnsupportedDriveCount;
    }
    if (SameRAID(ld, raid_level, parity_group_count)) {
        return kCanSetEditableLogicalDriveRAIDLevelAlreadySet;
    }
    const VK_BYTE allowed = MigrationAllowedOn(cda, *array, kRAIDLevelMigration);
    if (allowed != kRAIDLevelMigration.ok) {
        return allowed;
    }
    // The footprint is recomputed with the usable drives the new level leaves on the array's
    // current drives.
    const VK_QWORD footprint = __VK_GetLogicalDriveUsageBlocks(
        ld.drive_size_blocks, ld.strip_size_blocks,
        __VK_GetUsableDriveCount(array->data_drive_count, raid_level, parity_group_count));
    // Only growth needs room, and it must fit both in the space free at the array's end and in the
    // blocks free from the drive's own offset. For example, growing from 1000 to 1200 blocks per
    // drive needs 200 free at the end.
    if (footprint > ld.physical_drive_blocks_per_drive &&
        (footprint - ld.physical_drive_blocks_per_drive > ArrayFreeAtEnd(cda, *array) ||
         !telmar::placement::FreeOnEditableArray(cda, ld, ld.physical_drive_offset_block, footprint))) {
        return kCanSetEditableLogicalDriveRAIDLevelNotEnoughFreeSpaceForRAID;
    }
    LogicalDriveTransformation target;
    _VK_InitializeLogicalDriveTransformationSettings(cda, ld.ld_number, &target);
    target.RAID_level = raid_level;
    target.num_parity_groups = parity_group_count;
    const VK_BYTE migration =
        TransformationAnswer(CheckMigration(cda, ld, target, true), kRAIDLevelMigration.Outcomes());
    if (migration != kRAIDLevelMigration.ok) {
        return migration;
    }
    if (RAID0SpareConflict(cda, array->editable_array_number, raid_level)) {
        return kCanSetEditableLogicalDriveRAIDLevelInvalidSpareConfiguration;
    }
    return kCanSetEditableLogicalDriveRAIDLevelOK;
}

VK_BYTE CanSetEditableLogicalDriveRAIDLevel(PCDA cda, VK_WORD editable_ld_number, VK_BYTE raid_level,
                                            VK_BYTE parity_group_count) {
    return NewOrExistingDrive(cda, editable_ld_number, kCanSetEditableLogicalDriveRAIDLevelNoArraySet,
                              CanSetNewDriveRAIDLevel, CanSetExistingDriveRAIDLevel, raid_level,
                              parity_group_count);
}

// A strip size in blocks that is 2^e bytes for an exponent e of [min_exp, max_exp]: 0 when it is one,
// else the reason (outside the range, or inside and no such power).
VK_BYTE StripSizeOutsideRange(VK_DWORD strip_size_blocks, VK_WORD block_size, VK_BYTE min_exp,
                              VK_BYTE max_exp) {
    if (block_size == 0 || min_exp > max_exp || max_exp >= 64) {
        return kCanSetEditableLogicalDriveStripSizeValueOutOfRange;
    }
    const VK_QWORD lowest = (VK_QWORD{1} << min_exp) / block_size;
    const VK_QWORD highest = (VK_QWORD{1} << max_exp) / block_size;
    if (strip_size_blocks < lowest || strip_size_blocks > highest) {
        return kCanSetEditableLogicalDriveStripSizeValueOutOfRange;
    }
    for (unsigned e = min_exp; e <= max_exp; ++e) {
        if ((VK_QWORD{1} << e) / block_size == strip_size_blocks) {
            return 0;
        }
    }
    return kCanSetEditableLogicalDriveStripSizeInvalidValue;
}

// An existing drive changes strip size by migration. The drive's own check runs first because it
// computes the footprint under the new strip, which the space test and the later-drive layout both
// read.
VK_BYTE CanSetExistingDriveStripSize(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, VK_DWORD strip_size_blocks) {
    if (!(VK_ControllerSupportsTransformations(cda) & kControllerSupportsStripeMigration)) {
        return kCanSetEditableLogicalDriveStripSizeStripeMigrationNotSupported;
    }
    if (VK_IsEditableControllerLUCacheEnabled(cda)) {
        return kCanSetEditableLogicalDriveStripSizeLUCachingEnabled;
    }
    if (ld.strip_size_blocks == strip_size_blocks) {
        return kCanSetEditableLogicalDriveStripSizeAlreadySet;
    }
    const PEDITABLE_ARRAY array = ArrayOf(cda, ld);
    if (array == nullptr) {
        return kCanSetEditableLogicalDriveStripSizeNoArraySet;
    }
    const VK_BYTE allowed = MigrationAllowedOn(cda, *array, kStripSizeMigration);
    if (allowed != kStripSizeMigration.ok) {
        return allowed;
    }
    LogicalDriveTransformation target;
    _VK_InitializeLogicalDriveTransformationSettings(cda, ld.ld_number, &target);
    target.strip_size_blocks = strip_size_blocks;
    const VK_BYTE own = _VK_CanTransformLogicalDrive(cda, ld.ld_number, &target);
    const bool grows = target.physical_drive_blocks_per_drive > ld.physical_drive_blocks_per_drive;
    if (grows && (target.physical_drive_blocks_per_drive - ld.physical_drive_blocks_per_drive >
                      ArrayFreeAtEnd(cda, *array) ||
                  !telmar::placement::FreeOnEditableArray(cda, ld, ld.physical_drive_offset_block,
                                                          target.physical_drive_blocks_per_drive))) {
        return kCanSetEditableLogicalDriveStripSizeNotEnoughFreeSpaceForRAID;
    }
    // The later drives are checked only when the footprint changes, because otherwise none of them
    // moves. A failed own check is answered as it stands.
    VK_BYTE outcome = own;
    if (own == kTransformable) {
        const bool moves = target.physical_drive_blocks_per_drive != ld.physical_drive_blocks_per_drive;
        outcome = CheckMigration(cda, ld, target, moves);
    }
    return TransformationAnswer(outcome, kStripSizeMigration.Outcomes());
}

// A new drive's strip size can be set only once it has an array and a RAID level. A cache drive's
// answer is always AlreadySet. A value must lie in the strip range the controller gives for the
// drive before an existing drive goes on to the migration checks.
VK_BYTE CanSetEditableLogicalDriveStripSize(PCDA cda, VK_WORD editable_ld_number,
                                            VK_DWORD strip_size_blocks) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (ld == nullptr) {
        return kCanSetEditableLogicalDriveStripSizeNoArraySet;
    }
    const bool is_new = IsNew(*ld);
    if (is_new) {
        if (ld->flags & kEditableLDLocked) {
            return kCanSetEditableLogicalDriveStripSizeLogicalDriveIsLocked;
        }
        if (ArrayOf(cda, *ld) == nullptr) {
            return kCanSetEditableLogicalDriveStripSizeNoArraySet;
        }
        if (!(ld->flags & kEditableLDRAIDSet)) {
            return kCanSetEditableLogicalDriveStripSizeNoRAIDLevelSet;
        }
    }
    // A cache drive's strip follows from its line size.
    if (IsLUCacheDrive(*ld) ||
        (is_new && (ld->flags & kEditableLDStripSizeSet) && ld->strip_size_blocks == strip_size_blocks)) {
        return kCanSetEditableLogicalDriveStripSizeAlreadySet;
    }
    if (EncryptionLocksDrive(cda, *ld)) {
        return kCanSetEditableLogicalDriveStripSizeControllerStatusNotOK;
    }
    VK_BYTE min_exp = 0;
    VK_BYTE max_exp = 0;
    VK_BYTE default_exp = 0;
    if (VK_GetEditableLogicalDriveStripSizeRange(cda, editable_ld_number, &min_exp, &max_exp, &default_exp) !=
        kGetEditableLogicalDriveStripSizeRangeOK) {
        return kCanSetEditableLogicalDriveStripSizeValueOutOfRange;
    }
    const VK_BYTE range = StripSizeOutsideRange(strip_size_blocks, ld->block_size_bytes, min_exp, max_exp);
    if (range != 0) {
        return range;
    }
    return is_new ? kCanSetEditableLogicalDriveStripSizeOK
                  : CanSetExistingDriveStripSize(cda, *ld, strip_size_blocks);
}

// Stages the RAID level of a new drive, with the strip and size that follow from it (a cache drive's
// always, the defaults when asked). A block or strip size that cannot be had is logged at `function`
// and `line`.
void SetNewDriveRAIDLevel(PCDA cda, EDITABLE_LOGICAL_DRIVE& ld, VK_BYTE raid_level,
                          VK_BYTE parity_group_count, bool defaults, const char* function, int line) {
    ld.RAID_level = raid_level;
    ld.num_parity_groups = parity_group_count;
    ld.flags |= kEditableLDRAIDSet;
    ld.logical_drive_initialization_method = 0;
    ld.flags &= ~(kEditableLDStripSizeSet | kEditableLDSizeSet);
    if (IsLUCacheDrive(ld)) {
        VK_DWORD stripe = 0;
        const VK_DWORD strip = __VK_GetEditableLUCacheStripAndStripeSize(cda, ld.ld_number, raid_level,
                                                                         parity_group_count, &stripe);
        if (ld.block_size_bytes > 0) {
            ld.strip_size_blocks = strip / ld.block_size_bytes;
            ld.lu_cache_line_size_blocks = stripe / ld.block_size_bytes;
        } else {
            TELM_SOFT_ASSERT_AT(function, line, "editable_ld->block_size_bytes > 0",
                                "Failed to get logical drive block size\n");
            ld.strip_size_blocks = 0;
            ld.lu_cache_line_size_blocks = 0;
        }
        ld.flags |= kEditableLDStripSizeSet;
    } else if (defaults) {
        VK_BYTE min_exp = 0;
        VK_BYTE max_exp = 0;
        VK_BYTE default_exp = 0;
        VK_GetEditableLogicalDriveStripSizeRange(cda, ld.ld_number, &min_exp, &max_exp, &default_exp);
        // The default strip is 2^default_exp bytes in blocks: exponent 16 with 512-byte blocks
        // gives 128 blocks. An exponent below 9 or of 32 or more, or a block size of 0, is logged
        // and leaves a zero strip that is still marked as set.
        if (default_exp >= 9 && default_exp < 32 && ld.block_size_bytes > 0) {
            ld.strip_size_blocks = static_cast<VK_DWORD>((VK_QWORD{1} << default_exp) / ld.block_size_bytes);
        } else {
            TELM_SOFT_ASSERT_AT(function, line,
                                "(default_strip_size_exp >= 9) && (editable_ld->block_size_bytes > 0)",
                                "Failed to get default strip size or logical drive block size\n");
            ld.strip_size_blocks = 0;
        }
        ld.flags |= kEditableLDStripSizeSet;
    }
    if (defaults) {
        VK_QWORD size = 0;
        VK_QWORD per_drive = 0;
        // The defaults take the maximum creatable size and blocks per drive, which are read after
        // the strip above is in place, and then place the drive where that footprint fits.
        VK_GetEditableLogicalDriveSize(cda, ld.ld_number, kLogicalDriveSizeMaxCreatableSizeBlocks, &size);
        VK_GetEditableLogicalDriveSize(cda, ld.ld_number, kLogicalDriveSizeMaxCreatableSizeBlocksPerDrive,
                                       &per_drive);
        ld.drive_size_blocks = size;
        ld.physical_drive_blocks_per_drive = per_drive;
        ld.flags |= kEditableLDSizeSet;
        PlaceNewDriveBySize(cda, ld);
    }
}

} // namespace

// Applies a level and strip to an existing staged drive. Its footprint is recomputed from its
// unchanged size, the later drives are laid out again only when that footprint changes and the
// array has other drives, and every drive's transformation bits are refreshed.
void __VK_MigrateEditableLogicalDriveRAIDAndStripSize(PCDA cda, VK_WORD editable_ld_number,
                                                      VK_BYTE raid_level, VK_BYTE parity_group_count,
                                                      VK_DWORD strip_size_blocks) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    const PEDITABLE_ARRAY array = ld != nullptr ? ArrayOf(cda, *ld) : nullptr;
    if (array == nullptr) {
        return;
    }
    const VK_QWORD footprint = __VK_GetLogicalDriveUsageBlocks(
        ld->drive_size_blocks, strip_size_blocks,
        __VK_GetUsableDriveCount(array->data_drive_count, raid_level, parity_group_count));
    // The old footprint is compared before it is overwritten, to decide whether the drives behind
    // it must move.
    const bool changed = footprint != ld->physical_drive_blocks_per_drive;
    ld->strip_size_blocks = strip_size_blocks;
    ld->physical_drive_blocks_per_drive = footprint;
    ld->RAID_level = raid_level;
    ld->num_parity_groups = parity_group_count;
    if (changed && array->logical_drive_count > 1) {
        _VK_RelayoutEditableArrayLogicalDrives(
            cda, array->editable_array_number, editable_ld_number,
            VK_GetNextEditableLogicalDriveAlignedOffset(
                cda, array->editable_array_number,
                telmar::SaturatingAdd(ld->physical_drive_offset_block, footprint)));
    }
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
}

VK_BYTE VK_CanSetEditableLogicalDriveRAIDLevel(PCDA cda, VK_WORD editable_ld_number, VK_BYTE raid_level,
                                               VK_BYTE parity_group_count) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveRAIDLevelNoEditableConfigCreated,
                        CanSetEditableLogicalDriveRAIDLevel, editable_ld_number, raid_level,
                        parity_group_count);
}

// Sets a staged drive's RAID level once the check allows it. A new drive is staged at once; an
// existing one is migrated with its current strip size kept.
VK_BYTE VK_SetEditableLogicalDriveRAIDLevel(PCDA cda, VK_WORD editable_ld_number, VK_BYTE raid_level,
                                            VK_BYTE parity_group_count,
                                            VK_BOOL set_default_strip_size_and_max_size) {
    CDALock guard(cda);
    // The check does not take the defaults flag; the log still shows the call as it was made.
    const auto check = [](PCDA c, VK_WORD n, VK_BYTE level, VK_BYTE groups, VK_BOOL) {
        return VK_CanSetEditableLogicalDriveRAIDLevel(c, n, level, groups);
    };
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveRAIDLevelOK, check, editable_ld_number, raid_level,
                     parity_group_count, set_default_strip_size_and_max_size)) {
        return kSetEditableLogicalDriveRAIDLevelFailedUnknown;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (IsNew(*ld)) {
        SetNewDriveRAIDLevel(cda, *ld, raid_level, parity_group_count,
                             set_default_strip_size_and_max_size != kFalse, __func__, __LINE__);
    } else {
        __VK_MigrateEditableLogicalDriveRAIDAndStripSize(cda, editable_ld_number, raid_level,
                                                         parity_group_count, ld->strip_size_blocks);
    }
    return kSetEditableLogicalDriveRAIDLevelOK;
}

VK_BYTE VK_CanSetEditableLogicalDriveStripSize(PCDA cda, VK_WORD editable_ld_number,
                                               VK_DWORD strip_size_blocks) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveStripSizeNoEditableConfigCreated,
                        CanSetEditableLogicalDriveStripSize, editable_ld_number, strip_size_blocks);
}

// Sets a staged drive's strip size once the check allows it. An existing drive is migrated at its
// current level.
VK_BYTE VK_SetEditableLogicalDriveStripSize(PCDA cda, VK_WORD editable_ld_number,
                                            VK_DWORD strip_size_blocks) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveStripSizeOK, VK_CanSetEditableLogicalDriveStripSize,
                     editable_ld_number, strip_size_blocks)) {
        return kSetEditableLogicalDriveStripSizeFailedUnknown;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (IsNew(*ld)) {
        // A new drive's size no longer matches the new strip, so its size and blocks per drive are
        // zeroed and its size flag is cleared; it must be sized again before it can be created.
        ld->strip_size_blocks = strip_size_blocks;
        ld->flags |= kEditableLDStripSizeSet;
        ld->flags &= ~kEditableLDSizeSet;
        ld->physical_drive_blocks_per_drive = 0;
        ld->drive_size_blocks = 0;
        PlaceNewDriveBySize(cda, *ld);
    } else {
        __VK_MigrateEditableLogicalDriveRAIDAndStripSize(cda, editable_ld_number, ld->RAID_level,
                                                         ld->num_parity_groups, strip_size_blocks);
    }
    return kSetEditableLogicalDriveStripSizeOK;
}
