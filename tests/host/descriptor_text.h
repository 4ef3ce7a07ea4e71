// A descriptor's property as text, for tests that read what discovery described.
#pragma once

#include <optional>
#include <string>

#include "ppavl_discovery.h"

namespace qvtest {

// The property's bytes as they are (no terminator added); nothing when the descriptor lacks it.
inline std::optional<std::string> Text(DeviceDescriptor d, VK_BYTE id) {
    const VK_WORD n = PN_GetDeviceSystemPropertySize(d, id);
    std::string s(n, '\0');
    if (PN_GetDeviceSystemProperty(d, id, s.data(), n) != 0) {
        return std::nullopt;
    }
    return s;
}

} // namespace qvtest
