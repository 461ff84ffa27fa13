// INT 10h, the video BIOS, per the configured adapter.
#pragma once
#include "platform/pc/bios.h"

namespace platform {

// 01h cursor shape, 02h/03h cursor, 0Fh mode, 12h, 1Ch.
void VideoBios(Regs& r);

}  // namespace platform
