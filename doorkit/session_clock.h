// The session clock: elapsed whole seconds from BIOS ticks, the time and
// inactivity limits, the once-a-second refresh.
#pragma once
#include <cstdint>

namespace doorkit {

extern std::int32_t ElapsedSecs;

// BIOS ticks from `since_tick` to now, counted forward across midnight.
std::uint32_t TicksSince(std::uint32_t since_tick);
std::int32_t ElapsedSeconds(std::uint32_t since_tick);
std::int32_t TimeLeft();
std::int32_t InactivityLeft();
std::int32_t StatusRefreshDue();

// The carrier test made at the start of every key poll (ends the session
// on carrier loss).
void CheckCarrier();
// The checks made after reading keys: time-out, two-minute warning and its
// re-arming, inactivity, once-a-second refresh.
void RunClockChecks();
// The BIOS tick at which RunClockChecks next has something to do with the
// status bar off, time passing and no key: the time-out, the warning or
// inactivity, whichever comes first.
std::uint32_t NextClockCheckTick();
// For a loop waiting for keys, once a pass: tells the platform the tick
// before which nothing the loop shows changes but for a key or the carrier
// (NextClockCheckTick, or sooner the bar's next refresh that changes what
// it shows), so the wait blocks across ticks. The next RunClockChecks then
// keeps the refresh on the beat a loop seeing every tick would have had.
// Returns the tick.
std::uint32_t SayNextClockDeadline();

// Back to the values at program start, for tests.
void ResetSessionClockState();

}  // namespace doorkit
