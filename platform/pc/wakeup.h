// Wakes a foreground blocked by idle release. I/O threads call SignalWakeup
// when they queue input for the foreground or change a connection's state;
// the foreground waits on it together with the sysop terminal's input.
#pragma once
#include "platform/pc/clock.h"

namespace platform {

// Async-signal-safe and callable from any thread.
void SignalWakeup();
// Blocks until SignalWakeup, input on `extra_fd` (ignored when negative) or
// on a watch's descriptor, or `timeout` of real time. Returns true when
// woken before the timeout (a signal counts: its handler may have set a
// flag for the foreground).
bool WaitForWakeup(Nanos timeout, int extra_fd = -1);

// A descriptor the waiting foreground watches itself besides the wakeup (a
// line's): its input wakes the foreground at once, which takes it up,
// instead of an I/O thread waking first and signalling it. Foreground only.
class WakeWatch {
 public:
  virtual ~WakeWatch() = default;
  // Before a wait: the descriptor to wait on for input (and a socket's
  // hang-up), -1: none now.
  virtual int WatchFd() = 0;
  // After the wait, when it showed something: poll's revents.
  virtual void Watched(short revents) = 0;
};
// At most MaxWakeWatches are watched; more still wake through their threads.
inline constexpr int MaxWakeWatches = 8;
void AddWakeWatch(WakeWatch* watch);
void RemoveWakeWatch(WakeWatch* watch);
// The descriptor behind the wakeup (an eventfd), for poll loops.
int WakeupFd();

}  // namespace platform
