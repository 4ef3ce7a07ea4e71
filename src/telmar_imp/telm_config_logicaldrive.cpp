// The staged logical drives themselves: their population from the live drives, the walks over them
// (by number, and over an array by offset on its drives, staged or live), their public flag word,
// array, RAID level and type; creating and deleting them; and their assignment to an array.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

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
#include "telm_config_lucache.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_encryption_status.h"
#include "telm_log.h"
#include "telm_records.h"

using telmar::ld::IsNew;
using telmar::ld::kLabelSize;
using telmar::ld::kMinCreatableFreeBlocks;
using telmar::ld::LaterDrives;
using telmar::ld::ReadStagedDrive;
using telmar::lucache::kCacheableBlockSize;
using telmar::lucache::kMinimumCachedDataBytes;
using telmar::staged::EditAllowed;
using telmar::staged::EditAllowedAt;
using telmar::staged::StagedAnswer;
using telmar::staged::UnderLock;
using telmar::transformation::ControllerTakesTransformation;
using telmar::transformation::QueueHasRoom;
using telmar::transformation::RAID0SpareConflict;
using telmar::transformation::StatusBlocksTransformation;
using telmar::transformation::TransformationAnswer;
using telmar::transformation::TransformationAnswers;

namespace {

// Slot count of a staged array's logical drive list, derived from the member's byte size so it
// follows the structure. Every walk below clamps `logical_drive_count` to it, and appends stop at
// it. For example, a member of 128 bytes of 2-byte words would give 64 slots.
constexpr size_t kArrayLogicalDriveCapacity = sizeof(EDITABLE_ARRAY::logical_drives) / sizeof(VK_WORD);

// Flags of every record made from a live drive: locked, RAID level, strip size, size and array set,
// placed, label unchanged.
constexpr VK_QWORD kFromLiveFlags = kEditableLDLocked | kEditableLDRAIDSet | kEditableLDFromLive |
                                    kEditableLDStripSizeSet | kEditableLDSizeSet | kEditableLDPlaced |
                                    kEditableLDArraySet | kEditableLDLabelUnchanged;
// Pins the combined value of the eight flags, so a change to any one of those constants stops the
// build instead of silently changing what every record made from a live drive starts with.
static_assert(kFromLiveFlags == 0x3F9);

// The drive's LU cache settings from the live info word; a policy that cannot be read is logged at
// `function` and `line`.
void FillLUCache(PCDA cda, EDITABLE_LOGICAL_DRIVE& ld, const char* function, int line) {
    // The whole LU cache state comes from this one info word; each field below is a bit field of
    // it.
    const VK_WORD info = VK_GetLogicalDriveLUCacheInfo(cda, ld.ld_number);
    // The low three bits hold the cache algorithm.
    ld.lu_cache_algorithm = static_cast<VK_BYTE>(info & 0x7);
    // Bits 8-10 hold a line size code that LineSizeCodeBytes turns into bytes; the record keeps
    // blocks.
    const VK_DWORD line_bytes = telmar::lucache::LineSizeCodeBytes(static_cast<VK_BYTE>((info >> 8) & 0x7));
    // A zero block size stores 0 instead of dividing by zero. For example, a code worth 65536
    // bytes on 512-byte blocks gives 128 blocks.
    ld.lu_cache_line_size_blocks = ld.block_size_bytes != 0 ? line_bytes / ld.block_size_bytes : 0;
    // Bits 5-6 hold the requested write policy; 0 means it could not be read.
    ld.lu_cache_policy = static_cast<VK_BYTE>((info >> 5) & 0x3);
    if (ld.lu_cache_policy == 0) {
        TELM_SOFT_ASSERT_AT(function, line, "editable_ld->lu_cache_policy != 0",
                            "Unable to determine requested lu cache write policy for ld %u\n", ld.ld_number);
        // Falls back to the policy in force, bits 3-4. If that is 0 too, the policy stays 0, and
        // VK_GetEditableLogicalDriveFlags then reports a cache drive as having no LU cache drive
        // set.
        ld.lu_cache_policy = static_cast<VK_BYTE>((info >> 3) & 0x3);
        if (ld.lu_cache_policy == 0) {
            TELM_SOFT_ASSERT_AT(function, line, "editable_ld->lu_cache_policy != 0",
                                "Unable to determine actual lu cache write policy for ld %u\n", ld.ld_number);
        }
    }
}

// The flag bits a live drive's encryption info and type add.
void FillFlags(PCDA cda, EDITABLE_LOGICAL_DRIVE& ld, VK_DWORD basic) {
    // Assigns rather than ORs, so the record's flags start from exactly the live set; the
    // encryption and type bits are added to it below.
    ld.flags = kFromLiveFlags;
    // One read of the live encryption word feeds all three encryption flags.
    const VK_DWORD encryption = VK_GetLogicalDriveEncryptionInfo(cda, ld.ld_number);
    if (encryption & kLogicalDriveEncryptionEnabled) {
        ld.flags |= kEditableLDEncrypted;
    }
    // Only a field value of exactly 1 sets the volatile key flag; any other value leaves it clear.
    if (((encryption & kLogicalDriveEncryptionVolatileKeyMask) >> kLogicalDriveEncryptionVolatileKeyShift) ==
        1) {
        ld.flags |= kEditableLDVolatileKey;
    }
    // The backup field is masked, shifted down by 10 and compared with 1, in the same way as the
    // field above.
    if (((encryption & kLogicalDriveEncryptionVolatileKeyBackupMask) >> 10) == 1) {
        ld.flags |= kEditableLDVolatileKeyBackup;
    }
    // At most one of the four type flags is set; a data drive or any other type adds none.
    // VK_GetEditableLogicalDriveType maps these flags back to the same type values.
    switch (LOGICAL_DRIVE_TYPE(basic)) {
        case kLogicalDriveTypeCache:
            ld.flags |= kEditableLDLUCache;
            break;
        case kLogicalDriveTypeSplitMirrorSetPrimary:
            ld.flags |= kEditableLDSplitMirrorPrimary;
            break;
        case kLogicalDriveTypeSplitMirrorSetBackup:
            ld.flags |= kEditableLDSplitMirrorBackup;
            break;
        case kLogicalDriveTypeSplitMirrorSetBackupOrphan:
            ld.flags |= kEditableLDSplitMirrorOrphan;
            break;
        default:
            break;
    }
}

// The offset of one logical drive of a list on the drives: staged or live.
struct StagedOffsets {
    // An ld number with no staged record reads as offset 0, so in an ascending walk it sorts as if
    // it began the array.
    PCDA cda;
    VK_QWORD operator()(VK_WORD ld_number) const {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
        return ld != nullptr ? ld->physical_drive_offset_block : 0;
    }
};

// Reads the live records in the data area; a number at or past kMaxLogicalDrivesSupported reads as
// 0 instead of indexing past the list.
struct LiveOffsets {
    const _CDA* c;
    VK_QWORD operator()(VK_WORD ld_number) const {
        return ld_number < kMaxLogicalDrivesSupported
                   ? c->ld_record_list[ld_number].physical_drive_offset_block
                   : 0;
    }
};

// The nearest drive of `list` strictly above (ascending) or below the given drive's offset, ties to
// the earliest in the list; from 0xFFFF the lowest (highest) offset. Drives at the given drive's own
// offset are never next, so two drives at one offset are not both reached from one of them.
template <typename OffsetOf>
VK_WORD NextByOffset(const VK_WORD* list, size_t count, VK_WORD ld_number, bool ascending,
                     OffsetOf offset_of) {
    // Starting from kInvalidLDNumber leaves the walk unbounded, so every entry qualifies and the
    // lowest (or highest) offset wins.
    bool bounded = false;
    VK_QWORD bound = 0;
    if (ld_number != kInvalidLDNumber) {
        // A starting drive that is not in the list ends the walk with kInvalidLDNumber instead of
        // resuming from some other place.
        if (_VK_InDeviceList(list, ld_number, count) == static_cast<size_t>(-1)) {
            return kInvalidLDNumber;
        }
        bound = offset_of(ld_number);
        bounded = true;
    }
    VK_WORD best = kInvalidLDNumber;
    VK_QWORD best_offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const VK_QWORD offset = offset_of(list[i]);
        // Strict bounds: an entry at the starting drive's own offset, the starting drive included,
        // is skipped.
        if (bounded && (ascending ? offset <= bound : offset >= bound)) {
            continue;
        }
        // The strict comparison keeps the earlier list entry on ties. For example, with list {5,
        // 2, 7} at offsets {100, 0, 100}, an ascending walk from kInvalidLDNumber gives 2, then 5
        // (before 7), and from 5 gives kInvalidLDNumber, because 7's 100 is not above 100.
        if (best == kInvalidLDNumber || (ascending ? offset < best_offset : offset > best_offset)) {
            best = list[i];
            best_offset = offset;
        }
    }
    return best;
}

// Asks for the array configuration information on every call. A number out of range or a failed
// request gives null, which the walks below turn into "not found".
const ArrayRecord* LiveArray(PCDA cda, VK_WORD array_number) {
    if (array_number >= kMaxArraysSupported || !VK_RequestArrayConfigurationInformation(cda)) {
        return nullptr;
    }
    return &_VK_CDA(cda)->array_record_list[array_number];
}

} // namespace

// Null when there is no staged configuration or the number is out of range (kInvalidLDNumber
// included); otherwise the slot, which is itself null for an unused number.
PEDITABLE_LOGICAL_DRIVE _VK_GetEditableLogicalDrive(PCDA cda, VK_WORD ld_number) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || ld_number >= kMaxLogicalDrivesSupported) {
        return nullptr;
    }
    return config->editable_ld_list[ld_number];
}

// Builds one staged record from the live drive and appends its number to `editable_array`, in the
// order the drives are populated.
void _VK_PopulateEditableLogicalDrive(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration,
                                      PEDITABLE_ARRAY editable_array, VK_WORD ld_number) {
    // Checked before any indexing of the configuration's list or the live record list.
    if (ld_number > kMaxLogicalDrivesSupported - 1) {
        TELM_SOFT_ASSERT("ld_number < 64", "ld number out of range\n");
        return;
    }
    // A drive that a faulty model lists twice keeps its first record.
    if (editable_configuration->editable_ld_list[ld_number] != nullptr ||
        editable_array->logical_drive_count >= kArrayLogicalDriveCapacity) {
        // Nothing is allocated or appended here, so the record count and the array's list stay in
        // step; the capacity test also keeps the append below inside the list.
        TELM_LOG(1, "ld %u listed twice or past the array's list; left out\n", ld_number);
        return;
    }
    // The record stays in the tracked holder until release() hands it to the configuration list at
    // the end.
    pavlin::TrackedPtr<EDITABLE_LOGICAL_DRIVE> ld(
        static_cast<PEDITABLE_LOGICAL_DRIVE>(VK_malloc(sizeof(EDITABLE_LOGICAL_DRIVE))));
    // A failed allocation returns before the array's list or creatable offset is touched.
    if (!ld) {
        return;
    }
    // Requested before the live record is read: its logicalDriveParamTable supplies
    // `sectors_per_track` below.
    VK_RequestSenseConfigurationBuffer(cda, ld_number);
    const LogicalDriveRecord& live = _VK_CDA(cda)->ld_record_list[ld_number];
    const VK_DWORD basic = VK_GetLogicalDriveBasicInfo(cda, ld_number);
    // One IO-bypass drive marks the whole staged array, and the assignment code later gives that
    // accelerator to drives placed in it.
    if (LOGICAL_DRIVE_ACCELERATOR(basic) == kLogicalDriveAcceleratorIOBypass) {
        editable_array->flags |= kEditableArrIOBypass;
    }
    editable_array->logical_drives[editable_array->logical_drive_count++] = ld_number;
    // End of this drive's footprint; the saturating add keeps huge values from wrapping round to a
    // small offset.
    const VK_QWORD end =
        telmar::SaturatingAdd(live.physical_drive_offset_block, live.physical_drive_blocks_per_drive);
    // Each populated drive overwrites this value, so once a whole array is populated it holds the
    // aligned offset after the footprint of the drive populated last.
    editable_array->offset_to_creatable_space =
        VK_GetNextLogicalDriveAlignedOffset(cda, live.array_number, end);

    // Zeroing first leaves every field not set below, such as the initialization method and the
    // label's tail, at 0.
    std::memset(ld.get(), 0, sizeof(EDITABLE_LOGICAL_DRIVE));
    ld->ld_number = ld_number;
    ld->lu_cache_ld_number = VK_GetLogicalDriveLUCacheNumber(cda, ld_number);
    ld->block_size_bytes = live.block_size_bytes;
    // LU cache settings are read only for a paired drive; an unpaired one keeps zeroes.
    if (ld->lu_cache_ld_number != kInvalidLDNumber) {
        FillLUCache(cda, *ld, __func__, __LINE__);
    }
    // The low byte is the RAID level and the high byte the parity group count;
    // VK_GetEditableLogicalDriveRAIDInfo packs them back the same way.
    const VK_WORD raid = VK_GetLogicalDriveRAIDInfo(cda, ld_number);
    ld->RAID_level = static_cast<VK_BYTE>(raid & 0xFF);
    ld->num_parity_groups = static_cast<VK_BYTE>(raid >> 8);
    ld->editable_array_number = editable_array->editable_array_number;
    ld->strip_size_blocks =
        static_cast<VK_DWORD>(VK_GetLogicalDriveSize(cda, ld_number, kLogicalDriveStripSizeBlocks));
    ld->drive_size_blocks = VK_GetLogicalDriveSize(cda, ld_number, kLogicalDriveSizeBlocks);
    ld->physical_drive_offset_block = live.physical_drive_offset_block;
    ld->physical_drive_blocks_per_drive = live.physical_drive_blocks_per_drive;
    ld->sectors_per_track = live.sense_config_buffer.logicalDriveParamTable.bSectorsPerTrack;
    ld->logical_drive_accelerator = LOGICAL_DRIVE_ACCELERATOR(basic);

    // The buffer is one longer than kLabelSize and zeroed. The copy takes only the label's
    // characters, at most kLabelSize, without the terminator, and the rest of the field stays zero
    // from the memset.
    char label[kLabelSize + 1] = {};
    VK_GetLogicalDriveVolumeLabel(cda, ld_number, label, sizeof(label));
    std::memcpy(ld->logical_drive_label, label, _VK_strnlen_s(label, kLabelSize));

    // Flags are set last; FillFlags replaces the whole word, so nothing set earlier in `flags`
    // would survive it.
    FillFlags(cda, *ld, basic);
    // Ownership passes to the configuration here, and the count rises only for a record actually
    // stored.
    editable_configuration->editable_ld_list[ld_number] = ld.release();
    ++editable_configuration->editable_ld_count;
}

// Returns the next number above `ld_number` that has a staged record. Starting from
// kInvalidLDNumber works because 0xFFFF + 1 wraps to 0 in a VK_WORD, so the walk begins at drive
// 0; kInvalidLDNumber ends it.
VK_WORD VK_EnumerateEditableLogicalDrives(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kInvalidLDNumber;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kInvalidLDNumber;
    }
    for (VK_WORD n = static_cast<VK_WORD>(ld_number + 1); n < kMaxLogicalDrivesSupported; ++n) {
        if (config->editable_ld_list[n] != nullptr) {
            return n;
        }
    }
    return kInvalidLDNumber;
}

// Maps the internal 64-bit flag word to the public 32-bit one; a number with no staged record
// answers 0.
VK_DWORD VK_GetEditableLogicalDriveFlags(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(cda, editable_ld_number, VK_DWORD{0}, [](const EDITABLE_LOGICAL_DRIVE& ld) {
        const VK_QWORD f = ld.flags;
        // Settings-missing and initialization bits are reported only for new drives, and queued
        // transformation or encode bits only for existing ones; lock, encryption and LU cache bits
        // apply to both.
        const bool is_new = (f & kEditableLDNewDrive) != 0;
        VK_DWORD flags = 0;
        // Sets the public bit only when its condition holds; no other code adds bits to `flags`.
        const auto set = [&flags](bool condition, VK_DWORD bit) {
            if (condition) {
                flags |= bit;
            }
        };
        set(is_new, kEditableLogicalDriveFlagNewLogicalDrive);
        set(f & kEditableLDLocked, kEditableLogicalDriveFlagLocked);
        set(is_new && (ld.logical_drive_initialization_method & 0x1),
            kEditableLogicalDriveFlagRapidParityInit);
        set(is_new && (ld.logical_drive_initialization_method & 0x2), kEditableLogicalDriveFlagOPO);
        set(!is_new && (f & kEditableLDTransformation), kEditableLogicalDriveFlagTransformationQueued);
        set(!is_new && (f & kEditableLDTransformEncode), kEditableLogicalDriveFlagEncodeQueued);
        set(is_new && !(f & kEditableLDRAIDSet), kEditableLogicalDriveFlagNoRAIDLevelSet);
        set(is_new && !(f & kEditableLDStripSizeSet), kEditableLogicalDriveFlagNoStripSizeSet);
        set(is_new && !(f & kEditableLDSizeSet), kEditableLogicalDriveFlagNoSizeSet);
        set(is_new && !(f & kEditableLDArraySet), kEditableLogicalDriveFlagNoArraySet);
        set(f & kEditableLDEncrypted, kEditableLogicalDriveFlagEncrypted);
        set(f & kEditableLDVolatileKey, kEditableLogicalDriveFlagVolatileKeyEnabled);
        set(f & kEditableLDVolatileKeyBackup, kEditableLogicalDriveFlagVolatileKeyBackupEnabled);
        set((f & kEditableLDLUCache) &&
                (ld.lu_cache_ld_number == kInvalidLDNumber || ld.lu_cache_policy == 0),
            kEditableLogicalDriveFlagNoLUCacheLogicalDriveSet);
        return flags;
    });
}

// A drive without kEditableLDArraySet answers kInvalidArrayNumber, the same as a number with no
// record, whatever its stored array number.
VK_WORD VK_GetEditableLogicalDriveArray(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(
        cda, editable_ld_number, VK_WORD{kInvalidArrayNumber}, [](const EDITABLE_LOGICAL_DRIVE& ld) {
            return (ld.flags & kEditableLDArraySet) ? ld.editable_array_number : kInvalidArrayNumber;
        });
}

// Packs parity groups into the high byte and the level into the low byte. For example, RAID_level
// 5 with 2 parity groups gives 0x0205. An unset level or a missing record gives kInvalidRAID.
VK_WORD VK_GetEditableLogicalDriveRAIDInfo(PCDA cda, VK_WORD ld_number) {
    return ReadStagedDrive(cda, ld_number, VK_WORD{kInvalidRAID}, [](const EDITABLE_LOGICAL_DRIVE& ld) {
        return (ld.flags & kEditableLDRAIDSet)
                   ? static_cast<VK_WORD>(ld.num_parity_groups << 8 | ld.RAID_level)
                   : VK_WORD{kInvalidRAID};
    });
}

// Tests the flags in a fixed order, so if more than one were set, the cache type would win, then
// primary, backup and orphan. FillFlags sets at most one; a missing record answers 0.
VK_BYTE VK_GetEditableLogicalDriveType(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(cda, editable_ld_number, VK_BYTE{0}, [](const EDITABLE_LOGICAL_DRIVE& ld) {
        if (ld.flags & kEditableLDLUCache) {
            return kLogicalDriveTypeCache;
        }
        if (ld.flags & kEditableLDSplitMirrorPrimary) {
            return kLogicalDriveTypeSplitMirrorSetPrimary;
        }
        if (ld.flags & kEditableLDSplitMirrorBackup) {
            return kLogicalDriveTypeSplitMirrorSetBackup;
        }
        if (ld.flags & kEditableLDSplitMirrorOrphan) {
            return kLogicalDriveTypeSplitMirrorSetBackupOrphan;
        }
        return kLogicalDriveTypeData;
    });
}

// Position of `ld_number` in the staged array's list, or (size_t)-1 when the array or the drive is
// not found. The count is clamped so a count above the list's size cannot read past it.
size_t _VK_EditableArrayLogicalDriveAt(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return static_cast<size_t>(-1);
    }
    return _VK_InDeviceList(array->logical_drives, ld_number,
                            std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity));
}

// The live counterpart: the array record's index list, with `ld_count` clamped to
// kMaxLogicalDrivesSupported.
size_t _VK_ArrayLogicalDriveAt(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    const ArrayRecord* array = LiveArray(cda, array_number);
    if (array == nullptr) {
        return static_cast<size_t>(-1);
    }
    return _VK_InDeviceList(array->ld_index_array, ld_number,
                            std::min<size_t>(array->ld_count, kMaxLogicalDrivesSupported));
}

// Staged walk by offset; any `ascending` value other than kFalse walks upward.
VK_WORD _VK_EnumerateEditableArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                        VK_BOOL ascending) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kInvalidLDNumber;
    }
    return NextByOffset(array->logical_drives,
                        std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity), ld_number,
                        ascending != kFalse, StagedOffsets{cda});
}

// Live walk by offset. LiveArray asks for the array information again on each step, and the
// offsets come from the live records.
VK_WORD _VK_EnumerateArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                VK_BOOL ascending) {
    const ArrayRecord* array = LiveArray(cda, array_number);
    if (array == nullptr) {
        return kInvalidLDNumber;
    }
    return NextByOffset(array->ld_index_array, std::min<size_t>(array->ld_count, kMaxLogicalDrivesSupported),
                        ld_number, ascending != kFalse, LiveOffsets{_VK_CDA(cda)});
}

// Public ascending walk under the lock: kInvalidLDNumber starts at the lowest offset, each answer
// is fed back as the next `ld_number`, and kInvalidLDNumber ends it.
VK_WORD VK_EnumerateEditableArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    return UnderLock(cda, kInvalidLDNumber, _VK_EnumerateEditableArrayLogicalDrivesByOffset, array_number,
                     ld_number, kTrue);
}

// The same staged walk, descending from the highest offset.
VK_WORD VK_rEnumerateEditableArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    return UnderLock(cda, kInvalidLDNumber, _VK_EnumerateEditableArrayLogicalDrivesByOffset, array_number,
                     ld_number, kFalse);
}

// Public ascending walk over the live array's drives.
VK_WORD VK_EnumerateArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    return UnderLock(cda, kInvalidLDNumber, _VK_EnumerateArrayLogicalDrivesByOffset, array_number, ld_number,
                     kTrue);
}

// The live walk, descending.
VK_WORD VK_rEnumerateArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    return UnderLock(cda, kInvalidLDNumber, _VK_EnumerateArrayLogicalDrivesByOffset, array_number, ld_number,
                     kFalse);
}

// ---- Creating and deleting staged logical drives ----

namespace {

// The write policy in force, bits 3-4 of the LU cache info word.
constexpr VK_WORD kLUCacheActualPolicyShift = 3;
// An LU cache state that makes the cache's own state moot: power-up failure or the cache offline.
constexpr VK_WORD kLUCacheStateGone = kLUCacheStatePowerupFail | kLUCacheStateCacheLUNOffline;
// The SED-enabled value moved to the SED status field of the live encryption word; the assertion
// pins the result.
constexpr VK_DWORD kLiveSEDEncryptionEnabled = static_cast<VK_DWORD>(kLogicalDriveEncryptionSEDEnabled)
                                               << kLogicalDriveSEDEncryptionStatusShift;
static_assert(kLiveSEDEncryptionEnabled == 0x10000);

} // namespace

namespace telmar::ld {

// Collects, in ascending offset order, the drives that lie beyond `ld_number`, capped at
// kMaxLogicalDrivesSupported entries. The walk starts from `ld_number` itself, so that drive must
// still be in the array's list; a drive at its exact offset is not collected.
size_t LaterDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                   VK_WORD (&order)[kMaxLogicalDrivesSupported]) {
    size_t count = 0;
    for (VK_WORD n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, array_number, ld_number, kTrue);
         n != kInvalidLDNumber && count < kMaxLogicalDrivesSupported;
         n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, array_number, n, kTrue)) {
        order[count++] = n;
    }
    return count;
}

} // namespace telmar::ld

namespace {

// A stripe-size answer to a delete is reported as the transformation memory reason.
constexpr TransformationAnswers kDeleteTransformation{
    .ok = kCanDeleteEditableLogicalDriveOK,
    .memory = kCanDeleteEditableLogicalDriveExceedsTransformationMemory,
    .no_preservation = kCanDeleteEditableLogicalDriveDataPreservationNotAvailable,
    .unsafe_stripe = kCanDeleteEditableLogicalDriveExceedsTransformationMemory,
    .queue_full = kCanDeleteEditableLogicalDriveMaxTransformationsReached,
    .other = kCanDeleteEditableLogicalDriveArrayStatusNotOK,
};

// Last means highest offset: a descending walk from kInvalidLDNumber gives it. With two drives at
// the top offset, only the one earlier in the list counts as last.
bool IsLastInArray(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    return _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, ld.editable_array_number, kInvalidLDNumber,
                                                           kFalse) == ld.ld_number;
}

// Checks in order: the drive count against the controller's maximum (an unreadable identify buffer
// answers the same), then free space, then encryption lockout.
VK_BYTE CanCreateEditableLogicalDrive(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        config->editable_ld_count >=
            _VK_CDA(cda)->identify_controller_buffer.wMaximumLogicalDevicesSupported) {
        return kCanCreateEditableLogicalDriveMaxLDReached;
    }
    bool space = false;
    const VK_WORD limit = _VK_GetEditablePhysicalDriveLimit(cda);
    // Any unassigned physical drive counts as room, and the loop stops at the first one.
    for (VK_WORD p = 0; p < limit && !space; ++p) {
        space = config->editable_pd_list[p].config_usage_info == kPhysicalDriveUsageUnassigned;
    }
    // Arrays are looked at only when no unassigned drive was found; an array qualifies when its
    // free bytes exceed kMinCreatableFreeBlocks blocks of its own block size, e.g. more than
    // kMinCreatableFreeBlocks × 512 bytes on 512-byte blocks.
    for (VK_WORD a = 0; a < kMaxArraysSupported && !space; ++a) {
        const PEDITABLE_ARRAY array = config->editable_array_list[a];
        space = array != nullptr && VK_GetEditableArraySize(cda, a, kArrayFreeSizeBytes) >
                                        kMinCreatableFreeBlocks * array->common_block_size;
    }
    if (!space) {
        return kCanCreateEditableLogicalDriveNoFreeSpaceAvailable;
    }
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanCreateEditableLogicalDriveControllerEncryptionLockoutState;
    }
    return kCanCreateEditableLogicalDriveOK;
}

// The LU cache and self-encrypting-drive reasons that keep a drive from being deleted; OK otherwise.
VK_BYTE CanDeleteForItsPairing(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    // The locked-SED test comes first, then LU cache order, then the cache's own state.
    const VK_WORD n = ld.ld_number;
    const bool existing = !IsNew(ld);
    const bool lu_cache = (ld.flags & kEditableLDLUCache) != 0;
    // Refused when an existing drive has no live SED encryption yet reports the locked-SED unit
    // status, or when a non-cache drive's staged array holds a locked SED physical drive.
    if ((existing && !(VK_GetLogicalDriveEncryptionInfo(cda, n) & kLiveSEDEncryptionEnabled) &&
         LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, n)) ==
             kLogicalDriveUnitStatus28HasLockedSED) ||
        (!lu_cache && (ld.flags & kEditableLDArraySet) &&
         _VK_EditableArrayHasLockedSEDPhysicalDrive(cda, ld.editable_array_number))) {
        return kCanDeleteEditableLogicalDriveContainsLockedSED;
    }
    // A kInvalidLDNumber pairing lies out of range, so `partner` is null for an unpaired drive.
    const PEDITABLE_LOGICAL_DRIVE partner = _VK_GetEditableLogicalDrive(cda, ld.lu_cache_ld_number);
    // An existing cache drive must be last in its array. A data drive's paired cache drive must be
    // last in its own array, whether the data drive is new or existing.
    if ((existing && lu_cache && !IsLastInArray(cda, ld)) ||
        (!lu_cache && partner != nullptr && !IsLastInArray(cda, *partner))) {
        return kCanDeleteEditableLogicalDriveLUCacheLDNotLastLDInCacheArray;
    }
    if (existing && lu_cache) {
        const VK_WORD state = LU_CACHE_STATE(VK_GetLogicalDriveLUCacheStatusInfo(cda, n));
        // Write-back refusal needs all four of: a partner, the policy in force being write-back,
        // no SED qualification failure, and the cache neither failed at power-up nor offline.
        if (partner != nullptr &&
            ((VK_GetLogicalDriveLUCacheInfo(cda, n) >> kLUCacheActualPolicyShift) & 0x3) ==
                kLUCacheWritePolicyWriteBack &&
            LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, n)) !=
                kLogicalDriveUnitStatus30SEDQualificationFailed &&
            !(state & kLUCacheStateGone)) {
            return kCanDeleteEditableLogicalDriveLUCacheWriteBackPolicy;
        }
        // A flushing cache is refused too, unless it is gone.
        if ((state & kLUCacheStateFlushing) && !(state & kLUCacheStateGone)) {
            return kCanDeleteEditableLogicalDriveLUCacheFlushing;
        }
    }
    return kCanDeleteEditableLogicalDriveOK;
}

// Reasons that keep an existing drive that is not last from being deleted: the later drives of its
// array would have to move on the controller. A drive without its array is logged at `function` and
// `line`.
VK_BYTE CanDeleteMovingLaterDrives(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const char* function,
                                   int line) {
    // Deleting a drive that is not last makes the later drives move, so the controller must
    // support logical drive moves.
    if (!(VK_ControllerSupportsTransformations(cda) & kControllerSupportsLogicalDriveMove)) {
        return kCanDeleteEditableLogicalDriveMoveLogicalDriveNotSupported;
    }
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, ld.editable_array_number);
    if (array == nullptr) {
        TELM_SOFT_ASSERT_AT(function, line, "editable_array != NULL", "Error: Failed to get array of ld %u\n",
                            ld.ld_number);
        return kCanDeleteEditableLogicalDriveInvalidLogicalDrive;
    }
    // Refused while the array holds drives not yet sent to the controller.
    if (array->flags & kEditableArrHasNewLD) {
        return kCanDeleteEditableLogicalDriveArrayHasUnsavedLogicalDrives;
    }
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, ld.editable_array_number);
    // On a healthy array the controller and its cache must also be OK. On any other status,
    // StatusBlocksTransformation alone decides.
    if (status == kArrayStatusOK) {
        const VK_DWORD controller = VK_GetControllerStatusInfo(cda);
        if (CONTROLLER_STATUS(controller) != kControllerStatusOK) {
            return kCanDeleteEditableLogicalDriveControllerStatusNotOK;
        }
        const VK_BYTE cache = CACHE_STATUS(controller);
        if (cache == kControllerCacheStatusTemporarilyDisabled ||
            cache == kControllerCacheStatusPermanentlyDisabled) {
            return kCanDeleteEditableLogicalDriveControllerCacheStatusNotOK;
        }
    } else if (StatusBlocksTransformation(cda, ld.editable_array_number, status)) {
        return kCanDeleteEditableLogicalDriveArrayStatusNotOK;
    }
    // Refused while LU caching is enabled in the staged controller settings.
    if (VK_IsEditableControllerLUCacheEnabled(cda)) {
        return kCanDeleteEditableLogicalDriveLUCachingEnabled;
    }
    return kCanDeleteEditableLogicalDriveOK;
}

VK_BYTE CanDeleteEditableLogicalDrive(PCDA cda, VK_WORD editable_ld_number, const char* function, int line) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // A pairing number that names no staged drive makes the drive itself count as invalid.
    if (ld == nullptr || (ld->lu_cache_ld_number != kInvalidLDNumber &&
                          _VK_GetEditableLogicalDrive(cda, ld->lu_cache_ld_number) == nullptr)) {
        return kCanDeleteEditableLogicalDriveInvalidLogicalDrive;
    }
    VK_BYTE reason = CanDeleteForItsPairing(cda, *ld);
    if (reason != kCanDeleteEditableLogicalDriveOK) {
        return reason;
    }
    // Only an existing drive that is not last can make others move; a new drive has nothing on the
    // controller behind it.
    if (!IsNew(*ld) && !IsLastInArray(cda, *ld)) {
        reason = CanDeleteMovingLaterDrives(cda, *ld, function, line);
        if (reason != kCanDeleteEditableLogicalDriveOK) {
            return reason;
        }
    }
    // A drive with no array has no later drives, so the transformation check is skipped.
    if (!(ld->flags & kEditableLDArraySet)) {
        return kCanDeleteEditableLogicalDriveOK;
    }
    // The later drives are checked from the deleted drive's offset, where the relayout will start
    // them.
    return TransformationAnswer(_VK_CheckLaterLogicalDriveTransformations(cda, ld->editable_array_number,
                                                                          editable_ld_number,
                                                                          ld->physical_drive_offset_block),
                                kDeleteTransformation);
}

// Unpairs the LU cache partner of a drive that goes; a cache drive whose data drive is gone is logged
// at `function` and `line`.
void ReleaseLUCachePartner(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const char* function, int line) {
    // An unpaired drive has nothing to release.
    if (ld.lu_cache_ld_number == kInvalidLDNumber) {
        return;
    }
    const PEDITABLE_LOGICAL_DRIVE partner = _VK_GetEditableLogicalDrive(cda, ld.lu_cache_ld_number);
    if (ld.flags & kEditableLDLUCache) {
        if (partner == nullptr) {
            TELM_SOFT_ASSERT_AT(function, line, "data_ld != NULL",
                                "Failed to find data ld %u of lu cache ld %u\n", ld.lu_cache_ld_number,
                                ld.ld_number);
            return;
        }
        // A deleted cache drive leaves its data drive unpaired and with write policy 0.
        partner->lu_cache_ld_number = kInvalidLDNumber;
        partner->lu_cache_policy = 0;
    } else if (partner != nullptr) {
        // A deleted data drive leaves its cache drive unpaired and marked as changed.
        partner->lu_cache_ld_number = kInvalidLDNumber;
        partner->flags |= kEditableLDLUCacheChanged;
    }
}

} // namespace

void _VK_EditableArrayRemoveEditableLogicalDrive(PCDA cda, VK_WORD array_number, VK_WORD ld_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return;
    }
    // Clamped like every other walk, so a count above the list's size cannot read past it.
    const size_t count = std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity);
    const size_t at = _VK_InDeviceList(array->logical_drives, ld_number, count);
    if (at == static_cast<size_t>(-1) || count == 0) {
        TELM_SOFT_ASSERT("ld_index != (size_t)-1 && editable_array->logical_drive_count > 0",
                         "Could not find the ld in the array.\n");
    } else {
        // Removal swaps the last entry into the gap, so list order changes. The walks by offset
        // rely on list order only to break ties.
        array->logical_drives[at] = array->logical_drives[count - 1];
        array->logical_drive_count = static_cast<VK_WORD>(count - 1);
    }
    // kEditableArrHasNewLD is recomputed from the drives left and cleared once none of them is
    // new.
    bool has_new = false;
    for (size_t i = 0; i < std::min<size_t>(array->logical_drive_count, kArrayLogicalDriveCapacity); ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
        has_new = has_new || (ld != nullptr && IsNew(*ld));
    }
    array->flags = static_cast<VK_WORD>(has_new ? array->flags | kEditableArrHasNewLD
                                                : array->flags & ~kEditableArrHasNewLD);
}

VK_BOOL _VK_RelayoutEditableArrayLogicalDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                               VK_QWORD start_offset) {
    // Taken while `ld_number` is still in the array's list, since the walk that collects the later
    // drives starts from it.
    VK_WORD order[kMaxLogicalDrivesSupported];
    const size_t count = LaterDrives(cda, array_number, ld_number, order);
    const telmar::placement::ArrayPlacement placement(cda, array_number);
    // Each later drive, in offset order, takes the place FirstFree gives from the running offset,
    // and the next one starts at the aligned offset after that drive's footprint.
    VK_QWORD running = start_offset;
    bool existing = false;
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, order[i]);
        if (ld == nullptr) {
            continue;
        }
        running = placement.FirstFree(running, ld->physical_drive_blocks_per_drive, *ld);
        ld->physical_drive_offset_block = running;
        running = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, array_number, telmar::SaturatingAdd(running, ld->physical_drive_blocks_per_drive));
        // The true result tells the caller that a drive already on the controller moved, so the
        // transformation flags need refreshing.
        existing = existing || !IsNew(*ld);
    }
    return existing ? kTrue : kFalse;
}

VK_BYTE VK_CanCreateEditableLogicalDrive(PCDA cda) {
    // Public check through StagedAnswer, with the no-staged-configuration answer as its fallback.
    return StagedAnswer(cda, kCanCreateEditableLogicalDriveNoEditableConfigCreated,
                        CanCreateEditableLogicalDrive);
}

VK_WORD VK_CreateEditableLogicalDrive(PCDA cda) {
    CDALock guard(cda);
    // The check runs again under the same lock that the creation holds.
    if (!EditAllowed(cda, kCanCreateEditableLogicalDriveOK, VK_CanCreateEditableLogicalDrive)) {
        return kInvalidLDNumber;
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    pavlin::TrackedPtr<EDITABLE_LOGICAL_DRIVE> ld(
        static_cast<PEDITABLE_LOGICAL_DRIVE>(VK_malloc(sizeof(EDITABLE_LOGICAL_DRIVE))));
    if (!ld) {
        return kInvalidLDNumber;
    }
    std::memset(ld.get(), 0, sizeof(EDITABLE_LOGICAL_DRIVE));
    // The list has 64 slots, whatever number of logical drives the controller counts.
    const VK_WORD limit = std::min<VK_WORD>(
        _VK_CDA(cda)->identify_controller_buffer.wMaximumLogicalDevicesSupported, kMaxLogicalDrivesSupported);
    VK_WORD slot = 0;
    while (slot < limit && config->editable_ld_list[slot] != nullptr) {
        ++slot;
    }
    // With every slot in use, no record is added and kInvalidLDNumber is returned.
    if (slot >= limit) {
        return kInvalidLDNumber;
    }
    // A new drive starts with its array, RAID level, strip size and size unset, so the public
    // flags report each as not set until it is given.
    ld->flags = kEditableLDNewDrive | kEditableLDLabelUnchanged;
    if (config->flags & kEditableConfigEncryptionEnabled) {
        ld->flags |= kEditableLDEncrypted;
    }
    ld->ld_number = slot;
    ld->editable_array_number = kInvalidArrayNumber;
    ld->lu_cache_ld_number = kInvalidLDNumber;
    ld->lu_cache_policy = 0;
    // Placement replaces this block size with the array's common block size.
    ld->block_size_bytes = 512;
    ld->sectors_per_track = 32;
    ld->logical_drive_accelerator = kLogicalDriveAcceleratorUnknown;
    char label[20] = {};
    if (_VK_GetLogicalDriveDefaultLabel(slot, label, sizeof(label))) {
        // Copies at most the smaller of the buffer size and kLabelSize. Having a default label
        // clears kEditableLDLabelUnchanged, so the label counts as changed.
        std::memcpy(ld->logical_drive_label, label,
                    _VK_strnlen_s(label, std::min(sizeof(label), kLabelSize)));
        ld->flags &= ~kEditableLDLabelUnchanged;
    }
    config->editable_ld_list[slot] = ld.release();
    ++config->editable_ld_count;
    return slot;
}

VK_BYTE VK_CanDeleteEditableLogicalDrive(PCDA cda, VK_WORD editable_ld_number) {
    return StagedAnswer(cda, kCanDeleteEditableLogicalDriveNoEditableConfigCreated,
                        CanDeleteEditableLogicalDrive, editable_ld_number, __func__, __LINE__);
}

VK_BYTE VK_DeleteEditableLogicalDrive(PCDA cda, VK_WORD editable_ld_number) {
    CDALock guard(cda);
    if (!EditAllowedAt({__FILE__, __LINE__, "VK_CanDeleteEditableLogicalDrive"}, cda,
                       kCanDeleteEditableLogicalDriveOK, VK_CanDeleteEditableLogicalDrive,
                       editable_ld_number)) {
        return kDeleteEditableLogicalDriveFailedUnknown;
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    // The check above has passed under this lock, so the record exists.
    const PEDITABLE_LOGICAL_DRIVE ld = config->editable_ld_list[editable_ld_number];
    const PEDITABLE_ARRAY array =
        (ld->flags & kEditableLDArraySet) ? _VK_GetEditableArray(cda, ld->editable_array_number) : nullptr;
    bool moved_existing = false;
    if (array != nullptr) {
        if (IsLastInArray(cda, *ld)) {
            if (!IsNew(*ld)) {
                // The space the drive held becomes creatable again; a bad footprint empties it.
                array->offset_to_creatable_space -=
                    std::min(array->offset_to_creatable_space, ld->physical_drive_blocks_per_drive);
            }
        } else {
            // The relayout runs before the drive leaves the list, because the walk for its later
            // drives starts from it; the later drives slide down to start at its offset.
            moved_existing =
                _VK_RelayoutEditableArrayLogicalDrives(cda, ld->editable_array_number, editable_ld_number,
                                                       ld->physical_drive_offset_block) != kFalse;
        }
        // Only drives already on the controller are recorded for deletion, and never past the
        // list's size.
        if (!IsNew(*ld) && config->deleted_ld_count < std::size(config->deleted_logical_drives)) {
            config->deleted_logical_drives[config->deleted_ld_count++] = editable_ld_number;
        }
        _VK_EditableArrayRemoveEditableLogicalDrive(cda, ld->editable_array_number, editable_ld_number);
    }
    if (moved_existing) {
        // Transformation flags are refreshed only when a drive already on the controller moved.
        _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
    }
    // The partner is released while `ld` is still valid, because the release reads its pairing and
    // flags.
    ReleaseLUCachePartner(cda, *ld, __func__, __LINE__);
    config->editable_ld_list[editable_ld_number] = nullptr;
    VK_free(ld);
    --config->editable_ld_count;
    _VK_RefreshEditableControllerBootVolumes(cda);
    return kDeleteEditableLogicalDriveOK;
}

// ---- Staged logical-drive array assignment ----
//
// A new drive is placed at the end of a staged array; an existing drive is moved to another staged
// array, which the controller carries out as a transformation at commit.

namespace {

// Smallest logical drive, in blocks, before cylinder rounding.
constexpr VK_QWORD kSmallestAssignableBlocks = 0x8000;
// The staged controller's SED status bit: the adapter password has not been given yet.
constexpr VK_QWORD kSEDAdapterPasswordAwaited = 0x40;
// Cache line of a new LU-cache drive, in blocks.
constexpr VK_DWORD kNewLUCacheLineBlocks = 128;
// Array statuses a new drive may still be placed behind.
constexpr VK_DWORD kNewDriveTolerableStatus =
    kArrayStatusHasFailedLogicalDrive | kArrayStatusHasInitializingLogicalDrive |
    kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive |
    kArrayStatusHasQueuedLogicalDriveTransformation;

VK_BYTE NewLUCacheAlgorithm(PCDA cda) {
    // Algorithm 2 when the controller supports write-back LU caching, else 1.
    return (VK_ControllerSupportsLUCache(cda) & kControllerSupportsWriteBack) ? 2 : 1;
}

bool SEDPasswordAwaited(PCDA cda, const EDITABLE_ARRAY& target) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    // Only an SED-encrypted target can be held up by the adapter password.
    return (target.flags & kEditableArrSEDEncryption) && config != nullptr &&
           (config->controller_sed_encryption_status & kSEDAdapterPasswordAwaited);
}

// The target's status rules, in their order; OK when they let the drive through.
VK_BYTE CanAssignForTargetStatus(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const EDITABLE_ARRAY& target,
                                 VK_QWORD next_offset) {
    const VK_WORD t = target.editable_array_number;
    const VK_DWORD status = _VK_GetEditableArrayStatusForChecks(cda, t);
    // Unlocked logical drives block any assignment, before any other status rule.
    if (status & kArrayStatusHasUnlockedLogicalDrive) {
        return kCanSetEditableLogicalDriveArrayHasUnlockedLD;
    }
    // True when the next offset lies in space not yet creatable again.
    const bool below_creatable = next_offset < target.offset_to_creatable_space;
    // On a healthy or initializing array, only space and the SED password can refuse.
    if (status == kArrayStatusOK || status == kArrayStatusHasInitializingLogicalDrive) {
        if (IsNew(ld) && below_creatable) {
            return kCanSetEditableLogicalDriveArraySpaceNotCurrentlyAvailable;
        }
        if (SEDPasswordAwaited(cda, target)) {
            return kCanSetEditableLogicalDriveArrayWaitingOnSEDControllerPassword;
        }
        return kCanSetEditableLogicalDriveArrayOK;
    }
    if (!IsNew(ld)) {
        // An existing drive may join a troubled array only when the status is solely a queued
        // transformation and the queued work is array moves alone.
        if (status != kArrayStatusHasQueuedLogicalDriveTransformation ||
            _VK_GetEditableArrayQueuedTransformations(cda, t) != kEditableLDArrayMove) {
            return kCanSetEditableLogicalDriveArrayArrayStatusNotOK;
        }
    } else if (below_creatable || (status & ~kNewDriveTolerableStatus) ||
               ((status & kArrayStatusHasFailedLogicalDrive) &&
                _VK_EditableArrayHasFailedSEDLogicalDrive(cda, t))) {
        return kCanSetEditableLogicalDriveArrayArrayStatusNotOK;
    }
    return kCanSetEditableLogicalDriveArrayOK;
}

// What keeps an existing drive from leaving its array on this controller now.
VK_BYTE CanMoveFromSource(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const EDITABLE_ARRAY& target) {
    if (VK_IsEditableControllerLUCacheEnabled(cda)) {
        return kCanSetEditableLogicalDriveArrayLUCachingEnabled;
    }
    const VK_DWORD transformations = VK_ControllerSupportsTransformations(cda);
    if (!(transformations & kControllerSupportsLogicalDriveMove)) {
        return kCanSetEditableLogicalDriveArrayNotSupported;
    }
    const VK_DWORD source_status = _VK_GetEditableArrayStatusForChecks(cda, ld.editable_array_number);
    if (source_status & kArrayStatusHasUnlockedLogicalDrive) {
        return kCanSetEditableLogicalDriveArrayHasUnlockedLD;
    }
    if (StatusBlocksTransformation(cda, ld.editable_array_number, source_status)) {
        return kCanSetEditableLogicalDriveArrayArrayStatusNotOK;
    }
    // Answers OK or one of the controller-status and controller-cache reasons.
    const VK_BYTE controller =
        ControllerTakesTransformation(cda, transformations, kCanSetEditableLogicalDriveArrayOK,
                                      kCanSetEditableLogicalDriveArrayControllerStatusNotOK,
                                      kCanSetEditableLogicalDriveArrayControllerCacheStatusNotOK);
    if (controller != kCanSetEditableLogicalDriveArrayOK) {
        return controller;
    }
    if (SEDPasswordAwaited(cda, target)) {
        return kCanSetEditableLogicalDriveArrayWaitingOnSEDControllerPassword;
    }
    return kCanSetEditableLogicalDriveArrayOK;
}

constexpr TransformationAnswers kAssignTransformation{
    .ok = kCanSetEditableLogicalDriveArrayOK,
    .memory = kCanSetEditableLogicalDriveArrayExceedsTransformationMemory,
    .no_preservation = kCanSetEditableLogicalDriveArrayDataPreservationNotAvailable,
    .unsafe_stripe = kCanSetEditableLogicalDriveArrayFullStripeSizeOverflow,
    .queue_full = kCanSetEditableLogicalDriveArrayMaxTransformationsReached,
    .other = kCanSetEditableLogicalDriveArrayArrayStatusNotOK,
    .no_room = kCanSetEditableLogicalDriveArraySpaceNotCurrentlyAvailable,
};

// The move itself and the source's later drives laid out again behind its old place: each must be
// transformable, and those not yet queued must fit in the controller's queue.
VK_BYTE CanTransformForMove(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld, const EDITABLE_ARRAY& target) {
    // Starts from the drive's current settings and changes only the array, data drive count and
    // block size to the target's.
    LogicalDriveTransformation moved;
    _VK_InitializeLogicalDriveTransformationSettings(cda, ld.ld_number, &moved);
    moved.array_number = target.editable_array_number;
    moved.data_drive_count = target.data_drive_count;
    moved.block_size_bytes = target.common_block_size;
    VK_BYTE reason =
        TransformationAnswer(_VK_CanTransformLogicalDrive(cda, ld.ld_number, &moved), kAssignTransformation);
    if (reason != kCanSetEditableLogicalDriveArrayOK) {
        return reason;
    }
    // The source's later drives are checked from the moved drive's offset, where they will be laid
    // out again.
    reason =
        TransformationAnswer(_VK_CheckLaterLogicalDriveTransformations(
                                 cda, ld.editable_array_number, ld.ld_number, ld.physical_drive_offset_block),
                             kAssignTransformation);
    // A drive already queued for a transformation has its queue place; otherwise it needs one more
    // beyond those counted for the later drives.
    if (reason != kCanSetEditableLogicalDriveArrayOK || (ld.flags & kEditableLDTransformation)) {
        return reason;
    }
    // The later-drive check counted the drives behind; the moved drive needs a place of its own.
    return QueueHasRoom(cda, ld, true) ? kCanSetEditableLogicalDriveArrayOK
                                       : kCanSetEditableLogicalDriveArrayMaxTransformationsReached;
}

VK_BYTE CanSetEditableLogicalDriveArray(PCDA cda, VK_WORD editable_ld_number, VK_WORD editable_array_number) {
    // Nothing of the drive is read before it is known to exist.
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (ld == nullptr) {
        return kCanSetEditableLogicalDriveArrayInvalidLogicalDrive;
    }
    const bool is_new = IsNew(*ld);
    // An existing drive always has a source; one whose array cannot be found is not a drive to move.
    const PEDITABLE_ARRAY source = is_new ? nullptr : _VK_GetEditableArray(cda, ld->editable_array_number);
    if (!is_new && source == nullptr) {
        return kCanSetEditableLogicalDriveArrayInvalidLogicalDrive;
    }
    const PEDITABLE_ARRAY target = _VK_GetEditableArray(cda, editable_array_number);
    if (target == nullptr) {
        return kCanSetEditableLogicalDriveArrayInvalidArray;
    }
    // No assignment goes to an array without data drives.
    if (target->data_drive_count == 0) {
        return kCanSetEditableLogicalDriveArrayArrayHasNoDataDrives;
    }
    // An existing drive must keep the same number of data drives.
    if (!is_new && target->data_drive_count != source->data_drive_count) {
        return kCanSetEditableLogicalDriveArrayMismatchDriveCount;
    }
    if (is_new) {
        if (ld->flags & kEditableLDLocked) {
            return kCanSetEditableLogicalDriveArrayLogicalDriveIsLocked;
        }
        if (ld->flags & kEditableLDArraySet) {
            // For a new drive already placed, the same array answers AlreadySet and a different
            // one ChangeNotAllowed.
            return ld->editable_array_number == target->editable_array_number
                       ? kCanSetEditableLogicalDriveArrayAlreadySet
                       : kCanSetEditableLogicalDriveArrayChangeArrayNotAllowed;
        }
        if (target->flags & kEditableArrLUCache) {
            // The minimum cached data in the target's blocks; a zero common block size falls back
            // to kCacheableBlockSize. On 512-byte blocks, for example, the limit is
            // kMinimumCachedDataBytes / 512 blocks.
            const VK_QWORD sixteen_gib =
                kMinimumCachedDataBytes /
                (target->common_block_size != 0 ? target->common_block_size : kCacheableBlockSize);
            if (_VK_GetMaxEditableLUCacheSizeBlocks(cda, NewLUCacheAlgorithm(cda), kNewLUCacheLineBlocks) <
                sixteen_gib) {
                return kCanSetEditableLogicalDriveArrayCacheMemoryExhausted;
            }
        }
    }
    // Only an existing drive can reach here with a matching array; a new unplaced drive carries
    // kInvalidArrayNumber.
    if (ld->editable_array_number == target->editable_array_number) {
        return kCanSetEditableLogicalDriveArrayAlreadySet;
    }
    const VK_QWORD next_offset = VK_GetEditableArrayNextLogicalDriveOffset(cda, editable_array_number);
    VK_BYTE reason = CanAssignForTargetStatus(cda, *ld, *target, next_offset);
    if (reason != kCanSetEditableLogicalDriveArrayOK) {
        return reason;
    }
    if (!is_new) {
        reason = CanMoveFromSource(cda, *ld, *target);
        if (reason != kCanSetEditableLogicalDriveArrayOK) {
            return reason;
        }
    }
    // No drive goes into a split-mirror array, and an existing drive may neither leave a
    // split-mirror or LU cache array nor enter an LU cache array.
    if ((target->flags & kEditableArrSplitMirror) ||
        (!is_new && ((source->flags & (kEditableArrSplitMirror | kEditableArrLUCache)) ||
                     (target->flags & kEditableArrLUCache)))) {
        return kCanSetEditableLogicalDriveArrayNotDataArray;
    }
    if (is_new) {
        // A new drive needs kSmallestAssignableBlocks past the next offset. For example, a next
        // offset of 0x10000 gives 0x18000, refused on a 0x17000-block drive.
        if (telmar::SaturatingAdd(next_offset, kSmallestAssignableBlocks) >
            target->common_drive_size_blocks) {
            return kCanSetEditableLogicalDriveArrayNoSpaceAvailableOnArray;
        }
        if (next_offset < target->offset_to_creatable_space) {
            return kCanSetEditableLogicalDriveArraySpaceNotCurrentlyAvailable;
        }
    } else {
        // The drive's size in the target's blocks.
        const VK_QWORD converted = __VK_ConvertDriveSizeInBlocks(ld->drive_size_blocks, ld->block_size_bytes,
                                                                 target->common_block_size);
        // The too-small test applies only when the block sizes already match.
        if (ld->block_size_bytes == target->common_block_size &&
            converted <
                __VK_GetLogicalDriveAdjustedSize(kSmallestAssignableBlocks, ld->sectors_per_track, 0)) {
            return kCanSetEditableLogicalDriveArrayLogicalDriveTooSmall;
        }
        // The drive goes where the move places it, its blocks per drive as recorded.
        if (__VK_GetEditableArrayUsableFreeBlocks(cda, editable_array_number, ld->RAID_level,
                                                  ld->num_parity_groups, ld->strip_size_blocks, 32,
                                                  0) < converted ||
            telmar::SaturatingAdd(telmar::placement::NewDrivePlace(cda, editable_array_number, ld->ld_number,
                                                                   ld->physical_drive_blocks_per_drive),
                                  ld->physical_drive_blocks_per_drive) > target->common_drive_size_blocks) {
            return kCanSetEditableLogicalDriveArrayNoSpaceAvailableOnArray;
        }
        // A block size mismatch is reported only after the space checks have passed.
        if (ld->block_size_bytes != target->common_block_size) {
            return kCanSetEditableLogicalDriveArrayIncompatibleBlockSize;
        }
        // The source must not hold unsaved new drives, since the move lays them out again.
        if (source->flags & kEditableArrHasNewLD) {
            return kCanSetEditableLogicalDriveArrayHasUnsavedLogicalDrive;
        }
        reason = CanTransformForMove(cda, *ld, *target);
        if (reason != kCanSetEditableLogicalDriveArrayOK) {
            return reason;
        }
    }
    // The spare conflict check applies only when the drive's RAID level is set and the target has
    // spares.
    if ((ld->flags & kEditableLDRAIDSet) && target->spare_drive_count > 0 &&
        RAID0SpareConflict(cda, editable_array_number, ld->RAID_level)) {
        return kCanSetEditableLogicalDriveArrayInvalidSpareConfiguration;
    }
    return kCanSetEditableLogicalDriveArrayOK;
}

bool AppendToArray(EDITABLE_ARRAY& array, VK_WORD ld_number) {
    // Returns false when the list is full.
    if (array.logical_drive_count >= kArrayLogicalDriveCapacity) {
        return false;
    }
    array.logical_drives[array.logical_drive_count++] = ld_number;
    return true;
}

void PlaceNewDrive(PCDA cda, EDITABLE_LOGICAL_DRIVE& ld, EDITABLE_ARRAY& target) {
    // Marks the target as holding an unsaved drive, which blocks deletes and moves that rely on
    // it.
    target.flags |= kEditableArrHasNewLD;
    AppendToArray(target, ld.ld_number);
    ld.editable_array_number = target.editable_array_number;
    ld.flags |= kEditableLDArraySet | kEditableLDPlaced;
    // Replaces the 512-byte default given at creation.
    ld.block_size_bytes = target.common_block_size;
    ld.physical_drive_offset_block =
        VK_GetEditableArrayNextLogicalDriveOffset(cda, target.editable_array_number);
    // Joining an LU cache array makes the drive a cache drive with no accelerator, the new
    // algorithm and a 128-block line; an IO-bypass array gives it the bypass accelerator.
    if (target.flags & kEditableArrLUCache) {
        ld.flags |= kEditableLDLUCache;
        ld.logical_drive_accelerator = kLogicalDriveAcceleratorNone;
        ld.lu_cache_algorithm = NewLUCacheAlgorithm(cda);
        ld.lu_cache_line_size_blocks = kNewLUCacheLineBlocks;
    } else if (target.flags & kEditableArrIOBypass) {
        ld.logical_drive_accelerator = kLogicalDriveAcceleratorIOBypass;
    }
    if (target.flags & kEditableArrSEDEncryption) {
        // An SED-encrypted target turns on SED for the drive.
        ld.flags |= kEditableLDEnableSED;
    }
}

// Moves an existing drive to `target` and lays its old array's later drives out behind its old place.
// A new drive among them, which the check should have refused, is logged at `function` and `line`.
void MoveExistingDrive(PCDA cda, EDITABLE_LOGICAL_DRIVE& ld, EDITABLE_ARRAY& target, const char* function,
                       int line) {
    const VK_QWORD old_offset = ld.physical_drive_offset_block;
    const VK_WORD source = ld.editable_array_number;
    // The source's drives from the follower on, taken while the moved drive still orders them.
    VK_WORD order[kMaxLogicalDrivesSupported];
    // Taken before the removal below, because the walk starts from the moved drive.
    const size_t count = LaterDrives(cda, source, ld.ld_number, order);

    _VK_EditableArrayRemoveEditableLogicalDrive(cda, source, ld.ld_number);
    // The place on the target is chosen before the drive joins its list.
    ld.physical_drive_offset_block = telmar::placement::NewDrivePlace(
        cda, target.editable_array_number, ld.ld_number, ld.physical_drive_blocks_per_drive);
    AppendToArray(target, ld.ld_number);
    ld.editable_array_number = target.editable_array_number;
    // The accelerator follows the target: bypass in a bypass array, and a drive leaving one loses
    // it.
    if (target.flags & kEditableArrIOBypass) {
        ld.logical_drive_accelerator = kLogicalDriveAcceleratorIOBypass;
    } else if (ld.logical_drive_accelerator == kLogicalDriveAcceleratorIOBypass) {
        ld.logical_drive_accelerator = kLogicalDriveAcceleratorNone;
    }

    const telmar::placement::ArrayPlacement placement(cda, source);
    // The source's later drives are packed again from the moved drive's old offset.
    VK_QWORD running = old_offset;
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE impacted_ld = _VK_GetEditableLogicalDrive(cda, order[i]);
        if (impacted_ld == nullptr) {
            continue;
        }
        if (IsNew(*impacted_ld)) {
            TELM_SOFT_ASSERT_AT(function, line, "!(impacted_ld->flags & kEditableLDNewDrive)",
                                "Moving ld from array with new ld which should not be allowed\n");
        }
        running = placement.FirstFree(running, impacted_ld->physical_drive_blocks_per_drive, *impacted_ld);
        impacted_ld->physical_drive_offset_block = running;
        running = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, source, telmar::SaturatingAdd(running, impacted_ld->physical_drive_blocks_per_drive));
    }
    // Marks the drive's spares as changed.
    ld.flags |= kEditableLDSparesChanged;
    _VK_RefreshEditableLogicalDriveTransformationFlags(cda);
}

} // namespace

VK_BYTE VK_CanSetEditableLogicalDriveArray(PCDA cda, VK_WORD editable_ld_number,
                                           VK_WORD editable_array_number) {
    // Public check, run under StagedAnswer with the no-staged-configuration answer as its
    // fallback.
    return StagedAnswer(cda, kCanSetEditableLogicalDriveArrayNoEditableConfigCreated,
                        CanSetEditableLogicalDriveArray, editable_ld_number, editable_array_number);
}

VK_BYTE VK_SetEditableLogicalDriveArray(PCDA cda, VK_WORD editable_ld_number, VK_WORD editable_array_number) {
    CDALock guard(cda);
    if (!EditAllowedAt({__FILE__, __LINE__, "VK_CanSetEditableLogicalDriveArray"}, cda,
                       kCanSetEditableLogicalDriveArrayOK, VK_CanSetEditableLogicalDriveArray,
                       editable_ld_number, editable_array_number)) {
        return kSetEditableLogicalDriveArrayFailedUnknown;
    }
    // The check passed under this lock and answers InvalidLogicalDrive or InvalidArray for a
    // missing record, so neither pointer is null here.
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    const PEDITABLE_ARRAY target = _VK_GetEditableArray(cda, editable_array_number);
    // A new drive is placed at the target's next offset; an existing one is moved and its old
    // array laid out again.
    if (IsNew(*ld)) {
        PlaceNewDrive(cda, *ld, *target);
    } else {
        MoveExistingDrive(cda, *ld, *target, __func__, __LINE__);
    }
    return kSetEditableLogicalDriveArrayOK;
}
