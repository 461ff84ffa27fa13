#include "doorkit/session_clock.h"

#include <algorithm>
#include <limits>

#include "doorkit/host_records.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/status_bar.h"
#include "platform/pc/clock.h"
#include "serial/port_services.h"

namespace doorkit {

std::int32_t ElapsedSecs = 0;

namespace {
constexpr double TicksPerSecond = 18.2;
constexpr std::int32_t InactivityLimit = 300;
constexpr std::int32_t WarningSeconds = 120;
}  // namespace

std::uint32_t TicksSince(std::uint32_t since_tick) {
  const std::uint32_t now = platform::BiosTickCount();
  // The count restarts at midnight; a session across it is still measured
  // forward in time.
  return now >= since_tick ? now - since_tick : now + platform::TicksPerDay - since_tick;
}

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
  if (StatusRefreshDue() <= 0) {
    if (DoorInfo.StatusBarOn()) DrawStatusBar(StatusBarPart::TimeAndMemory);
    StatusTick = platform::BiosTickCount();
  }
}

void ResetSessionClockState() { ElapsedSecs = 0; }

}  // namespace doorkit
