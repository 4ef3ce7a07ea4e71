// The properties of a staged logical drive (telmar::ldprops): its label's text, its array, and what
// its sizes and their bounds are worked out from.
#pragma once

#include <algorithm>
#include <cstddef>

#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_transformation.h"
#include "telm_config_lucache.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Rapid initialisation for every RAID level, not only the parity levels.
VK_BOOL _VK_AllRAIDRapidInitializationSupported(PCDA cda);

PN_EXTERN_C_END

namespace telmar::ldprops {

// The characters of a label of `buffer_size` bytes (not NULL, 1 to 64): 0 when they pass, else the
// label family's reason (an invalid character, or an empty label).
VK_BYTE CheckLabelText(const char* label, size_t buffer_size);

// The staged array the drive is set in; NULL before it has one.
PEDITABLE_ARRAY ArrayOf(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld);

using ld::IsNew;
using lucache::kMinimumCachedDataBytes;

inline constexpr VK_QWORD kSmallestCreatableBlocks = 32768;
// The sectors per track the size check rounds a requested size with.
inline constexpr VK_WORD kCheckedSectorsPerTrack = 32;
inline constexpr VK_DWORD kLargestLUCacheLineBytes = 0x40000;
inline constexpr VK_WORD kLUCacheLine256KBSupport = 0x400;

inline VK_QWORD Less(VK_QWORD a, VK_QWORD b) {
    return a > b ? a - b : 0;
}

// What the size getter works from: the drive, its array and their geometry.
struct SizeContext {
    PCDA cda;
    const EDITABLE_LOGICAL_DRIVE& ld;
    const EDITABLE_ARRAY& array;
    VK_WORD usable;
    VK_WORD block; // the array's common block size

    // 16 GiB in the array's blocks; none without a block size.
    VK_QWORD SixteenGiB() const { return block != 0 ? kMinimumCachedDataBytes / block : 0; }

    VK_QWORD LargestUsable(VK_QWORD free_per_drive, VK_DWORD strip_bytes) const {
        const VK_DWORD strip_blocks = block != 0 ? strip_bytes / block : 0;
        return __VK_GetLogicalDriveAdjustedSize(
            __VK_GetLogicalDriveMaxUsableSize(usable, free_per_drive, strip_blocks, 0), ld.sectors_per_track,
            0);
    }

    bool CachesData() const {
        return !(ld.flags & kEditableLDLUCache) && ld.lu_cache_ld_number != kInvalidLDNumber;
    }

    // The LU-cache limits on a largest size.
    VK_QWORD LUCacheCap(VK_QWORD size) const {
        if (ld.flags & kEditableLDLUCache) {
            size = std::min(size, _VK_GetMaxEditableLUCacheSizeBlocks(cda, ld.lu_cache_algorithm,
                                                                      ld.lu_cache_line_size_blocks));
            VK_QWORD data_size = 0;
            if (ld.lu_cache_ld_number < kMaxLogicalDrivesSupported &&
                VK_GetEditableLogicalDriveSize(cda, ld.lu_cache_ld_number, kLogicalDriveSizeBlocks,
                                               &data_size) == kGetEditableLogicalDriveSizeOK) {
                size = std::min(size, data_size);
            }
        } else if (CachesData()) {
            size = std::min(size, _VK_GetMaxEditableLUCachedDataSizeBlocks(cda, ld.lu_cache_algorithm,
                                                                           ld.lu_cache_line_size_blocks));
        }
        return size;
    }

    VK_QWORD MaxCreatable() const {
        VK_DWORD strip = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxStripSizeBytes);
        if (ld.flags & kEditableLDLUCache) {
            strip = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeLUCacheMaxStripSizeBytes);
            if (VK_ControllerSupportsLUCache(cda) & kLUCacheLine256KBSupport) {
                strip = std::max(strip, kLargestLUCacheLineBytes);
            }
        }
        // The drive goes to the first place behind the array's other drives its size fits in.
        return LUCacheCap(LargestUsable(
            telmar::placement::LargestRoom(cda, array.editable_array_number, ld.ld_number).blocks, strip));
    }

    VK_QWORD MinCreatable() const {
        if (ld.flags & kEditableLDLUCache) {
            return SixteenGiB();
        }
        const VK_QWORD smallest =
            __VK_GetLogicalDriveAdjustedSize(kSmallestCreatableBlocks, ld.sectors_per_track, 0);
        return CachesData() ? std::max(smallest, SixteenGiB()) : smallest;
    }

    // The free space at the array's end and every gap behind the drive, per drive.
    VK_QWORD MaxResizeable() const {
        VK_QWORD free_per_drive =
            Less(array.common_drive_size_blocks,
                 VK_GetEditableArrayNextLogicalDriveOffset(cda, array.editable_array_number));
        const EDITABLE_LOGICAL_DRIVE* previous = &ld;
        for (VK_WORD n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, array.editable_array_number,
                                                                         ld.ld_number, kTrue);
             n != kInvalidLDNumber; n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(
                                        cda, array.editable_array_number, n, kTrue)) {
            const PEDITABLE_LOGICAL_DRIVE next = _VK_GetEditableLogicalDrive(cda, n);
            if (next == nullptr) {
                break;
            }
            free_per_drive = telmar::SaturatingAdd(
                free_per_drive, Less(next->physical_drive_offset_block,
                                     telmar::SaturatingAdd(previous->physical_drive_offset_block,
                                                           previous->physical_drive_blocks_per_drive)));
            previous = next;
        }
        // Blocks another logical drive keeps above this one on a shared drive bound the growth: only the
        // room below them, less what this array's later drives below them take, is this array's.
        const telmar::placement::DriveSet drives =
            telmar::placement::EditableArrayDrives(cda, array.editable_array_number);
        const VK_QWORD bound = telmar::placement::NextKeptStart(
            telmar::placement::ExtentsKeptBeside(cda, array.editable_array_number,
                                                 telmar::placement::LayingOf(ld)),
            drives, ld.physical_drive_offset_block);
        if (bound != ~VK_QWORD{0}) {
            VK_QWORD below = Less(bound, telmar::SaturatingAdd(ld.physical_drive_offset_block,
                                                               ld.physical_drive_blocks_per_drive));
            for (VK_WORD n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, array.editable_array_number,
                                                                             ld.ld_number, kTrue);
                 n != kInvalidLDNumber; n = _VK_EnumerateEditableArrayLogicalDrivesByOffset(
                                            cda, array.editable_array_number, n, kTrue)) {
                const PEDITABLE_LOGICAL_DRIVE later = _VK_GetEditableLogicalDrive(cda, n);
                if (later != nullptr && later->physical_drive_offset_block < bound) {
                    below = Less(below, later->physical_drive_blocks_per_drive);
                }
            }
            free_per_drive = std::min(free_per_drive, below);
        }
        // The size check and the commit measure the grown drive from its footprint, the larger of the
        // blocks per drive recorded and those its size takes: a drive recorded below the footprint of
        // its size has that much less room to grow.
        const VK_QWORD footprint =
            __VK_GetLogicalDriveUsageBlocks(ld.drive_size_blocks, ld.strip_size_blocks, usable);
        free_per_drive = Less(free_per_drive, Less(footprint, ld.physical_drive_blocks_per_drive));
        const VK_DWORD strip = VK_GetControllerStripSizeSupport(cda, kControllerStripSizeMaxStripSizeBytes);
        const auto grown = [&](VK_QWORD per_drive) {
            return telmar::SaturatingAdd(LargestUsable(per_drive, strip), ld.drive_size_blocks);
        };
        // The gaps counted above are the gaps as they are; the size check lays the drives behind out
        // from the aligned end of the grown footprint, each at the first free place past the one before,
        // which can take more. The largest offered is one that lays out so.
        if (!LaterDrivesFit(grown(free_per_drive))) {
            VK_QWORD fits = 0, fails = free_per_drive;
            while (fails - fits > 1) {
                const VK_QWORD mid = fits + (fails - fits) / 2;
                (LaterDrivesFit(grown(mid)) ? fits : fails) = mid;
            }
            free_per_drive = fits;
        }
        return LUCacheCap(grown(free_per_drive));
    }

    // Whether the drives after this one, laid out behind it grown to `size` blocks as the size check
    // lays them, end within the array.
    bool LaterDrivesFit(VK_QWORD size) const {
        const VK_QWORD footprint = __VK_GetLogicalDriveUsageBlocks(
            __VK_GetLogicalDriveAdjustedSize(size, kCheckedSectorsPerTrack, 0), ld.strip_size_blocks, usable);
        const VK_QWORD start = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, array.editable_array_number,
            telmar::SaturatingAdd(ld.physical_drive_offset_block, footprint));
        return telmar::transformation::PlanLaterDrives(cda, array.editable_array_number, ld.ld_number, start)
            .Fits();
    }

    VK_QWORD MinResizeable() const {
        VK_QWORD smallest =
            IsNew(ld) ? MinCreatable() : VK_GetLogicalDriveSize(cda, ld.ld_number, kLogicalDriveSizeBlocks);
        if ((ld.flags & kEditableLDLUCache) || ld.lu_cache_ld_number != kInvalidLDNumber) {
            smallest = std::max(smallest, SixteenGiB());
        }
        return smallest;
    }
};

} // namespace telmar::ldprops
