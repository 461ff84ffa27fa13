// Wakes a foreground blocked by idle release. I/O threads call SignalWakeup
// when they queue input for the foreground or change a connection's state;
// the foreground waits on it together with the sysop terminal's input.
#pragma once
#include "platform/pc/clock.h"

namespace platform {

// Async-signal-safe and callable from any thread.
void SignalWakeup();
// Blocks until SignalWakeup, input on `extra_fd` (ignored when negative), or
// `timeout` of real time. Returns true when woken before the timeout (a
// signal counts: its handler may have set a flag for the foreground).
bool WaitForWakeup(Nanos timeout, int extra_fd = -1);
// The descriptor behind the wakeup (an eventfd), for poll loops.
int WakeupFd();

}  // namespace platform
