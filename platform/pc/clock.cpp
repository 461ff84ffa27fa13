#include "platform/pc/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "platform/pc/cpu.h"

namespace platform {
namespace {

// The PIT runs at 1193180 Hz and the BIOS counts one tick per 65536 of its
// cycles, so a tick lasts 65536e9 / 1193180 ns (about 54.9 ms).
constexpr std::int64_t PitHz = 1193180;
constexpr std::int64_t PitCyclesPerTick = 65536;

Nanos Monotonic(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<Nanos>(t.tv_sec) * NanosPerSecond + t.tv_nsec;
}

bool manual_active = false;
Nanos manual_now = 0;
std::uint64_t manual_reads = 0;
Nanos real_start_time_of_day = 0;
// Both clocks count from the same reading of the precise one: the coarse
// clock is the precise one as of its last update, so it is never ahead.
Nanos real_start = Monotonic(CLOCK_MONOTONIC);
// Atomic: Now() may be called from other threads too (tests' helpers do).
std::atomic<Nanos> last_seen{0};
constexpr Nanos NotHeld = INT64_MIN;
std::atomic<Nanos> held{NotHeld};  // see HoldClock

Nanos RealReading() { return real_start_time_of_day + (Monotonic(CLOCK_MONOTONIC) - real_start); }

}  // namespace

Nanos Now() {
  if (manual_active) {
    ++manual_reads;
    return manual_now;
  }
  if (const Nanos at = held.load(std::memory_order_relaxed); at != NotHeld) return at;
  const Nanos now = RealReading();
  last_seen.store(now, std::memory_order_relaxed);
  return now;
}

Nanos LastSeenNow() {
  if (manual_active) return manual_now;
  if (const Nanos at = held.load(std::memory_order_relaxed); at != NotHeld) return at;
  return last_seen.load(std::memory_order_relaxed);
}

Nanos CoarseNow() {
  if (manual_active) return manual_now;
  if (const Nanos at = held.load(std::memory_order_relaxed); at != NotHeld) return at;
  return real_start_time_of_day + (Monotonic(CLOCK_MONOTONIC_COARSE) - real_start);
}

Nanos RecentNow() {
  if (manual_active) return manual_now;
  return std::max(LastSeenNow(), CoarseNow());
}

Nanos UnheldNow() { return manual_active ? manual_now : RealReading(); }

// Monotonic and never ahead: a hold starts at or after what the program
// last saw and at or before the real reading, each step goes forward to a
// time already past in real time, and the release returns to the real
// reading, which is later still.
void HoldClock(Nanos at) {
  if (manual_active) return;
  const Nanos seen = LastSeenNow();
  held.store(std::clamp(at, seen, std::max(seen, RealReading())), std::memory_order_relaxed);
}

void ReleaseClock() {
  if (held.load(std::memory_order_relaxed) == NotHeld) return;
  held.store(NotHeld, std::memory_order_relaxed);
  Now();
}

bool ClockHeld() { return held.load(std::memory_order_relaxed) != NotHeld; }

void StartRealClock(Nanos time_of_day) {
  manual_active = false;
  held.store(NotHeld, std::memory_order_relaxed);
  real_start_time_of_day = time_of_day;
  last_seen.store(time_of_day, std::memory_order_relaxed);
  real_start = Monotonic(CLOCK_MONOTONIC);
}

void UseManualClock(Nanos time_of_day) {
  held.store(NotHeld, std::memory_order_relaxed);
  manual_active = true;
  manual_now = time_of_day;
}

bool ManualClockActive() { return manual_active; }
std::uint64_t ManualClockReads() { return manual_reads; }

void AdvanceClock(Nanos delta) { manual_now += delta; }

void AdvanceTicks(std::uint32_t ticks) {
  std::uint64_t current = static_cast<std::uint64_t>(
      static_cast<__int128>(manual_now) * PitHz / (PitCyclesPerTick * NanosPerSecond));
  manual_now = TickStart(current + ticks);
}

void SetTimeOfDay(Nanos time_of_day) { manual_now = time_of_day; }

// Ticks count from the emulated midnight before the start and wrap at the
// BIOS's 1573040, as the real counter does: the tick day is a little
// shorter than the clock day, so the count stays monotonic modulo the wrap
// and a tick difference across midnight is still exact.
std::uint32_t TicksAt(Nanos t) {
  if (t < 0) t = 0;
  __int128 ticks = static_cast<__int128>(t) * PitHz / (PitCyclesPerTick * NanosPerSecond);
  return static_cast<std::uint32_t>(ticks % TicksPerDay);
}

// The first nanosecond at which the unwrapped tick count reaches `tick`.
Nanos TickStart(std::uint64_t tick) {
  __int128 numerator = static_cast<__int128>(tick) * PitCyclesPerTick * NanosPerSecond;
  return static_cast<Nanos>((numerator + PitHz - 1) / PitHz);
}

// The timer interrupt that advances the count is only taken with the flag
// set, so while interrupts are off the count stands at the value it had
// when they were turned off (to within the coarse clock): a two-word read
// under DisableInterrupts is consistent, as on the PC.
std::uint32_t BiosTickCount() {
  SafePoint();
  if (InterruptsEnabled()) return TicksAt(Now());
  return TicksAt(InterruptsDisabledSince());
}

TimeOfDay CurrentTimeOfDay() {
  Nanos t = Now() % NanosPerDay;
  std::int64_t centis = t / (NanosPerSecond / 100);
  TimeOfDay tod;
  tod.hundredths = static_cast<int>(centis % 100);
  tod.seconds = static_cast<int>(centis / 100 % 60);
  tod.minutes = static_cast<int>(centis / 6000 % 60);
  tod.hours = static_cast<int>(centis / 360000);
  return tod;
}

}  // namespace platform
