// The emulated PC as a program finds it at start, the same for every test,
// fuzz target and benchmark that runs code on it.
#pragma once

#include "platform/pc/clock.h"

namespace platform {

struct PcResetOptions {
  Nanos time_of_day = 0;    // where the clock starts
  bool real_clock = false;  // the host's clock from time_of_day on, not the manual one
  // When set: a VGA of this many text rows and the console over all of it;
  // 0 leaves the video as it is.
  int vga_rows = 0;
};

// The CPU (no handlers, no devices, interrupts on), an empty I/O bus with
// the 8259s on it, the clock, the whole heap free, an AT as the model, an empty
// keyboard buffer, a fresh idle watch, and the video when asked for.
void ResetEmulatedPc(const PcResetOptions& options = {});

}  // namespace platform
