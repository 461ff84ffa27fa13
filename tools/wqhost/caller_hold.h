// The caller's line held after the door has ended. A door that shows a
// screen and exits leaves it to a BBS that may clear it at once; held, the
// caller has time to read it: until they send a key (read here, so that the
// BBS does not take it for a command), hang up, the time runs out, or
// wqhost is told to end (SIGTERM, SIGHUP, SIGINT).
#pragma once
#include <chrono>

namespace wqhost {

enum class HoldEnd { Key, HangUp, TimeOut, Signal };

// Holds `fd` (for the time alone when -1) for at most `time`. A terminal
// gives each key as it is typed, unechoed, while held, and gets its modes
// back afterwards.
HoldEnd HoldLine(int fd, std::chrono::milliseconds time);

}  // namespace wqhost
