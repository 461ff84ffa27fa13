#include "platform/cpu.h"

namespace platform {

bool DisableInterrupts() { return true; }
void RestoreInterrupts(bool) {}
void EnableInterrupts() {}
bool InterruptsEnabled() { return true; }
InterruptHandler GetVector(std::uint8_t) { return nullptr; }
void SetVector(std::uint8_t, InterruptHandler) {}
void AttachDevice(TimedDevice*) {}
void DetachDevice(TimedDevice*) {}
void SafePoint() {}
void ResetCpu() {}

}  // namespace platform
