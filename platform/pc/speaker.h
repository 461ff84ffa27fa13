// The PC's speaker, as far as the door sounds it: the bell of the local
// text window. Rings are counted on the foreground; the sysop's terminal
// sounds them, and headless nobody does.
#pragma once
#include <cstdint>

namespace platform {

void RingBell();
// Rings since the program started.
std::uint64_t BellsRung();

}  // namespace platform
