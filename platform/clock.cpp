#include "platform/clock.h"

namespace platform {

Nanos Now() { return 0; }
void StartRealClock(Nanos) {}
void UseManualClock(Nanos) {}
bool ManualClockActive() { return false; }
void AdvanceClock(Nanos) {}
void AdvanceTicks(std::uint32_t) {}
void SetTimeOfDay(Nanos) {}
std::uint32_t TicksAt(Nanos) { return 0; }
Nanos TickStart(std::uint64_t) { return 0; }
std::uint32_t BiosTickCount() { return 0; }
TimeOfDay CurrentTimeOfDay() { return {0, 0, 0, 0}; }

}  // namespace platform
