#include "doorkit/session_clock.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "doorkit/host_records.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/status_bar.h"
#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "serial/port_services.h"

namespace doorkit {

std::int32_t ElapsedSecs = 0;

namespace {
constexpr double TicksPerSecond = 18.2;
constexpr std::int32_t InactivityLimit = 300;
constexpr std::int32_t WarningSeconds = 120;

// The count restarts at midnight; a session across it is still measured
// forward in time.
std::uint32_t TicksBetween(std::uint32_t since_tick, std::uint32_t now) {
  return now >= since_tick ? now - since_tick : now + platform::TicksPerDay - since_tick;
}

// The fewest ticks after which ElapsedSeconds reads `seconds`.
std::int64_t TicksToReach(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  // A first guess, put right by the two loops.
  auto ticks = static_cast<std::int64_t>(static_cast<double>(seconds) * TicksPerSecond);
  const auto reads = [](std::int64_t t) { return static_cast<std::int64_t>(static_cast<double>(t) / TicksPerSecond); };
  while (ticks > 0 && reads(ticks - 1) >= seconds) --ticks;
  while (reads(ticks) < seconds) ++ticks;
  return ticks;
}

// A refresh seen at every tick comes this many ticks after the last.
const std::int64_t StatusRefreshTicks = TicksToReach(1);

// Set when a waiting loop said its next deadline (SayNextClockDeadline):
// until its next look it only polled, so it would have seen every tick.
bool idle_since_last_look = false;

// The waiting loop may have slept through refreshes that changed nothing:
// they fall on their beat, as for a loop that saw every tick, up to the
// last one before now (one due now is the refresh RunClockChecks makes).
void KeepRefreshBeat() {
  const std::int64_t since = TicksSince(StatusTick);
  if (since <= StatusRefreshTicks) return;
  const std::int64_t beats = (since - 1) / StatusRefreshTicks;
  StatusTick = static_cast<std::uint32_t>((StatusTick + beats * StatusRefreshTicks) % platform::TicksPerDay);
}

// Ticks from now to the moment the time left shown in minutes next moves,
// time passing and no key; INT64_MAX when it does not before the session
// ends (no name, so no time shown; or under a minute left).
std::int64_t TicksToMinuteChange() {
  if (DoorInfo.UserName().empty()) return std::numeric_limits<std::int64_t>::max();
  const std::int64_t elapsed_ticks = TicksSince(SessionStartTick);
  const std::int64_t seconds_left = DoorInfo.SecondsLeft();
  const auto left = seconds_left - static_cast<std::int64_t>(static_cast<double>(elapsed_ticks) / TicksPerSecond);
  const std::int64_t minutes = left / 60;
  if (minutes <= 0) return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(0, TicksToReach(seconds_left - 60 * minutes + 1) - elapsed_ticks);
}

// Ticks from now to the first refresh on the beat that changes what the bar
// shows: the next one when the bar is not up to date already (the memory
// figure moved, or something wrote over it), else the first after the
// minutes move.
std::int64_t TicksToBarChange() {
  const std::int64_t next_refresh = std::max<std::int64_t>(0, StatusRefreshTicks - TicksSince(StatusTick));
  const std::int64_t change = TimeAndMemoryShown() ? TicksToMinuteChange() : 0;
  if (change == std::numeric_limits<std::int64_t>::max()) return change;
  const std::int64_t beats = change <= next_refresh ? 0 : (change - next_refresh + StatusRefreshTicks - 1) / StatusRefreshTicks;
  return next_refresh + beats * StatusRefreshTicks;
}

// Ticks from `now` to NextClockCheckTick.
std::int64_t TicksToNextClockCheck(std::uint32_t now) {
  const auto ahead = [now](std::uint32_t base, std::int64_t seconds) {
    return std::max<std::int64_t>(0, TicksToReach(seconds) - TicksBetween(base, now));
  };
  const std::int64_t seconds_left = DoorInfo.SecondsLeft();
  // Inactivity is never more than its limit away, so neither is the result.
  std::int64_t next = ahead(LastKeyTick, InactivityLimit);
  next = std::min(next, ahead(SessionStartTick, seconds_left));
  if (!TwoMinuteWarned) next = std::min(next, ahead(SessionStartTick, seconds_left - WarningSeconds));
  return next;
}

}  // namespace

std::uint32_t TicksSince(std::uint32_t since_tick) { return TicksBetween(since_tick, platform::BiosTickCount()); }

std::int32_t ElapsedSeconds(std::uint32_t since_tick) {
  ElapsedSecs = static_cast<std::int32_t>(TicksSince(since_tick) / TicksPerSecond);
  return ElapsedSecs;
}

// The host may write any allowance: near the bottom of the range the
// result stays at the lowest value instead of wrapping round to positive.
std::int32_t TimeLeft() {
  const std::int64_t left = std::int64_t{DoorInfo.SecondsLeft()} - ElapsedSeconds(SessionStartTick);
  return static_cast<std::int32_t>(std::max<std::int64_t>(left, std::numeric_limits<std::int32_t>::min()));
}

std::int32_t InactivityLeft() { return InactivityLimit - ElapsedSeconds(LastKeyTick); }

std::int32_t StatusRefreshDue() { return 1 - ElapsedSeconds(StatusTick); }

void CheckCarrier() {
  if (DoorInfo.LocalMode()) return;
  if (!serial::CarrierDetect(DoorPort)) {
    DoorInfo.SetFlag(door_info::CarrierLost, true);
    EndSession();
  }
}

void RunClockChecks() {
  if (TimeLeft() <= 0) EndSession();
  if (TimeLeft() <= WarningSeconds && !TwoMinuteWarned) {
    TwoMinuteWarned = true;
    DoorWrite("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (TimeLeft() > WarningSeconds && TwoMinuteWarned) TwoMinuteWarned = false;
  if (InactivityLeft() <= 0) EndSession();
  if (std::exchange(idle_since_last_look, false)) KeepRefreshBeat();
  if (StatusRefreshDue() <= 0) {
    if (DoorInfo.StatusBarOn()) {
      DrawStatusBar(StatusBarPart::TimeAndMemory);
      StatusTick = platform::BiosTickCount();
    } else {
      // Nothing is drawn, and the loop may not have seen every tick: the
      // refresh keeps the phase it would have had, so a bar turned on later
      // is refreshed at the same moments.
      const std::int64_t missed = TicksSince(StatusTick) / StatusRefreshTicks;
      StatusTick = static_cast<std::uint32_t>((StatusTick + missed * StatusRefreshTicks) % platform::TicksPerDay);
    }
  }
}

std::uint32_t NextClockCheckTick() {
  const std::uint32_t now = platform::BiosTickCount();
  return static_cast<std::uint32_t>((now + TicksToNextClockCheck(now)) % platform::TicksPerDay);
}

std::uint32_t SayNextClockDeadline() {
  const std::uint32_t now = platform::BiosTickCount();
  std::int64_t ahead = TicksToNextClockCheck(now);
  if (DoorInfo.StatusBarOn()) ahead = std::min(ahead, TicksToBarChange());
  const auto tick = static_cast<std::uint32_t>((now + ahead) % platform::TicksPerDay);
  idle_since_last_look = true;
  platform::NothingDueBefore(tick);
  return tick;
}

void ResetSessionClockState() {
  ElapsedSecs = 0;
  idle_since_last_look = false;
}

}  // namespace doorkit
