// Time limits in BIOS clock ticks (about 18.2 a second), good across
// midnight, when the tick count starts again from 0.
#pragma once
#include <cstdint>

namespace serial {

inline constexpr std::int32_t TicksPerDay = 1573040;  // 0x1800B0

struct TickTimer {
  std::int32_t StartTick = 0;
  std::int32_t ExpireTick = 0;  // StartTick + the limit; may lie past TicksPerDay
};

// Module start-up, after the UART driver's and before the door kit's.
void TimerInit();

// The BIOS tick count, read as one consistent value.
std::uint32_t ReadTickCount();

// A limit longer than a day is cut to one day.
void StartTimer(TickTimer& timer, std::int32_t ticks);
// A timer started with 0 ticks expires at the next tick.
bool TimerExpired(const TickTimer& timer);

}  // namespace serial
