#pragma once

#include <cstdint>
#include <optional>

namespace wendril {

// The macOS virtual key code of the key at this Linux evdev position (X key code minus 8),
// laid out as on a US keyboard: Super is Command, Alt is Option, left and right apart.
// None for keys that have no counterpart.
std::optional<std::uint16_t> macKeyCodeForEvdev(int evdevCode);

}  // namespace wendril
