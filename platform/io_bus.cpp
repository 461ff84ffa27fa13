#include "platform/io_bus.h"

namespace platform {

void MapIo(std::uint16_t, std::uint16_t, IoDevice*) {}
void UnmapIo(IoDevice*) {}
void ResetIoBus() {}
std::uint8_t InPort(std::uint16_t) { return 0xFF; }
void OutPort(std::uint16_t, std::uint8_t) {}

}  // namespace platform
