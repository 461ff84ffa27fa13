// Setting up the display adapter, as the machine does at power-on: the video
// state, and the ports only that adapter has.
#pragma once
#include "platform/pc/video.h"

namespace platform {

// ResetVideo, then the CGA status register mapped on a CGA and off the bus
// on any other adapter.
void ConfigureVideo(Adapter adapter, int rows);

}  // namespace platform
