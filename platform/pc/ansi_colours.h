// The PC's colour numbers and ANSI's (SGR 30-37 and 40-47, curses'
// COLOR_*) name the same eight colours in different orders.
#pragma once
#include <array>
#include <cstdint>

namespace platform {

// The orders differ by swapping blue with red and cyan with yellow, so the
// table is its own inverse: indexed by a PC colour it gives ANSI's, indexed
// by ANSI's it gives the PC's.
inline constexpr std::array<std::uint8_t, 8> PcAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace platform
