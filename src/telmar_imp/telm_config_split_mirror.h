// What telm_config_split_mirror.cpp shares with the heal beside the workers in telm_config_live_array.h:
// the map helpers of a configuration copy and the levels a split-mirror primary may hold.
#pragma once

#include <cstddef>
#include <optional>

#include "pavl_bytes.h"
#include "ppavl_types.h"
#include "telm_bmic.h"

// The maps of a configuration copy the split-mirror and heal operations rewrite.
namespace telmar {

inline constexpr size_t kBigMapBytes = sizeof(LOGICAL_DRIVE_CONFIG::pbBigDriveAssignmentMap);

// The bytes of the copy the controller reads: its own total when that is shorter than the copy.
size_t ConfigLimit(const LOGICAL_DRIVE_CONFIG& config);
// A map at a controller-reported offset of the copy; absent when it would overlap the fixed fields
// this code writes itself or reach past the copy.
std::optional<pavlin::ByteSpan> ConfigMapSpan(LOGICAL_DRIVE_CONFIG& config, size_t offset, size_t bytes);
// The bytes of an extended map of the copy, one bit per drive the controller supports, rounded up.
size_t ConfigMapBytes(const LOGICAL_DRIVE_CONFIG& config);
// RAID 1 and RAID 1+0: the levels a split-mirror primary may hold.
bool IsTwoWayMirror(VK_BYTE level);

} // namespace telmar
