// The telnet commands and options as bytes on the line: the line's telnet
// side (line_telnet) and wqhost's relay of a caller's screen read the same.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr std::uint8_t TelnetIac = 255;
inline constexpr std::uint8_t TelnetDont = 254;
inline constexpr std::uint8_t TelnetDo = 253;
inline constexpr std::uint8_t TelnetWont = 252;
inline constexpr std::uint8_t TelnetWill = 251;
inline constexpr std::uint8_t TelnetSb = 250;
inline constexpr std::uint8_t TelnetBreak = 243;
inline constexpr std::uint8_t TelnetSe = 240;

inline constexpr std::uint8_t TelnetBinary = 0;
inline constexpr std::uint8_t TelnetEcho = 1;
inline constexpr std::uint8_t TelnetSga = 3;

}  // namespace platform
