// The CGA status register at 3DAh: bit 0 while the display is not reading
// memory (horizontal or vertical retrace), bit 3 during the vertical retrace.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr std::uint16_t CgaStatusPort = 0x3DA;

// The register's value when the display's time is `beam` nanoseconds; the
// frame repeats at 60 Hz.
std::uint8_t CgaStatusAt(std::int64_t beam);
// Maps the status register on the I/O bus (ConfigureVideo does so for a
// CGA only) or takes it off.
void MapCgaStatus(bool mapped);

}  // namespace platform
