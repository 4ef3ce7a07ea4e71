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

    // The largest size after extension: the drive's size grown by whole cylinders, by the most whose
    // size as the size check stores it takes no more blocks per drive than the room the grown drive has
    // (GrowthRoom). Measured from the footprint itself, not from a largest usable size of the room, which
    // is not monotone in the room and falls short of what fits. Never below the drive's own size.
    VK_QWORD MaxResizeable() const {
        // A new drive is created at its size, not extended: its largest size is the one its size check
        // allows, as its smallest is.
        if (IsNew(ld)) {
            return MaxCreatable();
        }
        if (ld.strip_size_blocks == 0 || usable == 0) {
            return LUCacheCap(ld.drive_size_blocks);
        }
        const VK_QWORD room = GrowthRoom();
        // The rounding counts 0 sectors per track as 32; passed as such, the search logs nothing.
        const VK_WORD sectors = ld.sectors_per_track != 0 ? ld.sectors_per_track : kCheckedSectorsPerTrack;
        const auto fits = [&](VK_QWORD growth) {
            const VK_QWORD size = __VK_GetLogicalDriveAdjustedSize(
                telmar::SaturatingAdd(ld.drive_size_blocks,
                                      __VK_GetLogicalDriveAdjustedSize(growth, sectors, 0)),
                kCheckedSectorsPerTrack, 0);
            return __VK_GetLogicalDriveUsageBlocks(size, ld.strip_size_blocks, usable) <= room;
        };
        VK_QWORD growth = 0;
        if (fits(0)) {
            // A size whose footprint fits takes at most `usable` x `room` blocks; the two roundings take
            // less than a cylinder each.
            const VK_QWORD cylinders = 255 * (VK_QWORD{kCheckedSectorsPerTrack} + sectors);
            growth = __VK_GetLogicalDriveAdjustedSize(
                LargestWhere(0, telmar::SaturatingAdd(telmar::SaturatingMul(usable, room), cylinders), fits),
                sectors, 0);
        }
        return LUCacheCap(telmar::SaturatingAdd(ld.drive_size_blocks, growth));
    }

    // The blocks per drive the grown drive may take from its offset, as the size check and the commit
    // measure them: up to the array's common drive size (the blocks every member has), below the first
    // extent another logical drive keeps there, and no more than lets the drives after it, laid out
    // behind it as the size check lays them, end within the array.
    VK_QWORD GrowthRoom() const {
        const VK_QWORD offset = ld.physical_drive_offset_block;
        const VK_QWORD kept = telmar::placement::NextKeptStart(
            telmar::placement::ExtentsKeptBeside(cda, array.editable_array_number,
                                                 telmar::placement::LayingOf(ld), ld.ld_number),
            telmar::placement::EditableArrayDrives(cda, array.editable_array_number), offset);
        return LargestWhere(0, Less(std::min(array.common_drive_size_blocks, kept), offset),
                            [&](VK_QWORD blocks) { return LaterDrivesFitBehind(blocks); });
    }

    // Whether the drives after this one, laid out as the size check lays them behind it grown to
    // `blocks` blocks per drive, end within the array.
    bool LaterDrivesFitBehind(VK_QWORD blocks) const {
        const VK_QWORD start = VK_GetNextEditableLogicalDriveAlignedOffset(
            cda, array.editable_array_number, telmar::SaturatingAdd(ld.physical_drive_offset_block, blocks));
        return telmar::transformation::PlanLaterDrives(cda, array.editable_array_number, ld.ld_number, start)
            .Fits();
    }

    // The largest value in [lo, hi] that `holds`, which holds for lo and, above some value, for nothing.
    template <typename Holds> static VK_QWORD LargestWhere(VK_QWORD lo, VK_QWORD hi, Holds holds) {
        if (hi <= lo || holds(hi)) {
            return std::max(lo, hi);
        }
        while (hi - lo > 1) {
            const VK_QWORD mid = lo + (hi - lo) / 2;
            (holds(mid) ? lo : hi) = mid;
        }
        return lo;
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
