// What the controller getters of telm_prop_controller.cpp and telm_prop_controller_settings.cpp
// share: the check of a caller's text buffer; and the drive types of the drive write cache policy,
// which the staged settings share too.
#pragma once

#include <cstddef>

#include "telm_private.h"

namespace telmar::ctrlprops {

// Checks a caller's text buffer: NULL and too-small buffers are logged under the getter's name.
// False when the getter ends here (a too-small buffer is returned empty, a size of 0 untouched).
bool TextBufferUsable(const char* function, int line, char* buffer, size_t size, size_t minimum,
                      const char* null_explanation, const char* small_explanation);

// The drive types the controller keeps a drive write cache policy for: 6 with NVMe RAID, else 4.
VK_BYTE PolicyDriveTypes(PCDA cda);

} // namespace telmar::ctrlprops
