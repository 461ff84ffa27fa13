// Time limits in BIOS clock ticks (about 18.2 a second), across midnight.
#pragma once
#include <cstdint>

namespace serial {

inline constexpr std::int32_t TicksPerDay = 1573040;

struct TickTimer {
  std::int32_t StartTick = 0;
  std::int32_t ExpireTick = 0;  // may exceed TicksPerDay
};

void TimerInit();
std::uint32_t ReadTickCount();
void StartTimer(TickTimer& timer, std::int32_t ticks);
bool TimerExpired(const TickTimer& timer);

}  // namespace serial
