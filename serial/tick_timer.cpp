#include "serial/tick_timer.h"

#include "platform/pc/clock.h"

namespace serial {

static_assert(TicksPerDay == std::int32_t(platform::TicksPerDay));

void TimerInit() {
  // Nothing to set up: the platform's tick count is read whole. The start-up
  // delay-loop calibration is left out, since nothing would read its figure
  // and it would hold every start for one to two ticks.
}

std::uint32_t ReadTickCount() {
  // The platform hands over all 32 bits at once, so a clock tick cannot fall
  // between the two halves.
  return platform::BiosTickCount();
}

void StartTimer(TickTimer& timer, std::int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = std::int32_t(ReadTickCount());
  timer.ExpireTick = timer.StartTick + ticks;
}

bool TimerExpired(const TickTimer& timer) {
  const auto now = std::int32_t(ReadTickCount());
  if (now > timer.ExpireTick) return true;
  if (now < timer.StartTick) return now + TicksPerDay > timer.ExpireTick;  // past midnight
  return false;
}

}  // namespace serial
