// Emulated time of day. Everything in the PC model runs on this clock: the
// BIOS tick count, UART character times, the CGA retrace bits. A monotonic
// host clock drives it in the doors; unit tests switch to the manual clock
// and step it, so no test ever sleeps.
#pragma once
#include <cstdint>

namespace platform {

using Nanos = std::int64_t;

inline constexpr std::uint32_t TicksPerDay = 1573040;  // 0x1800B0, BIOS wraps here
inline constexpr Nanos NanosPerSecond = 1'000'000'000;
inline constexpr Nanos NanosPerDay = 86'400 * NanosPerSecond;

// Nanoseconds since the emulated midnight at or before the start (it keeps
// growing past the next midnight; BiosTickCount wraps, this does not).
Nanos Now();
// The same to within a few milliseconds, never ahead of it, at a fraction
// of the cost: for timing only ever told to the sysop, never seen by the
// program. On the manual clock it is Now().
Nanos CoarseNow();
// What Now() last returned (on the manual clock, its time): the clock as
// the program last saw it, at no cost.
Nanos LastSeenNow();
// The later of the two: never behind what the program has seen nor ahead
// of Now(), and never more than a coarse tick stale, whatever reads the
// clock meanwhile. For moments the program cannot time to the nanosecond
// (turning interrupts off), at the coarse clock's cost.
Nanos RecentNow();

// The clock as one safe point (or one register access) sees it: read at
// the first ask, the same for every ask after. The devices a safe point
// advances share it, so they cost one read between them, and none when
// nothing runs on the clock.
class LazyClock {
 public:
  LazyClock() = default;
  explicit LazyClock(Nanos now) : now_(now), read_(true) {}
  Nanos Now() {
    if (!read_) {
      now_ = platform::Now();
      read_ = true;
    }
    return now_;
  }
  // Read already: the time costs nothing more.
  bool Read() const { return read_; }

 private:
  Nanos now_ = 0;
  bool read_ = false;
};

// The real reading whatever a hold says (on the manual clock, its time).
Nanos UnheldNow();
// A paced line's characters can be taken in groups (see IdleRelease): after
// a sleep the emulated clock is held behind the real one and stepped from
// one due event to the next, so the program meets each as it would have
// at its own time. While held, Now() and the readings above give the held
// time. HoldClock never moves the clock back nor past the real reading;
// ReleaseClock goes back to the real reading. The real clock only.
void HoldClock(Nanos at);
void ReleaseClock();
bool ClockHeld();

// Time of day at start: WQ_TIME=HH:MM:SS[.cc] or the local time. Called once
// by the machine start-up; tests call UseManualClock instead.
void StartRealClock(Nanos time_of_day);

// Manual clock for tests: time stands still until advanced.
void UseManualClock(Nanos time_of_day = 0);
bool ManualClockActive();
// How often Now() has read the manual clock, for tests that check a path
// reads it no more often than it must.
std::uint64_t ManualClockReads();
void AdvanceClock(Nanos delta);
void AdvanceTicks(std::uint32_t ticks);   // whole BIOS ticks from the current time
void SetTimeOfDay(Nanos time_of_day);     // manual clock only

// BIOS tick count (0040:006C) for a given emulated time, and back.
std::uint32_t TicksAt(Nanos t);
Nanos TickStart(std::uint64_t tick_since_start_midnight);

// The BIOS tick count now, 0..TicksPerDay-1. A safe point.
std::uint32_t BiosTickCount();

struct TimeOfDay {
  int hours, minutes, seconds, hundredths;
};
TimeOfDay CurrentTimeOfDay();  // DOS GetTime

}  // namespace platform
