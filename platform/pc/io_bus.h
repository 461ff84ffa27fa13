// The PC's I/O port space. Devices map a range of ports; an unmapped port
// reads FFh and swallows writes, as a bus with nothing on it does.
#pragma once
#include <cstdint>

namespace platform {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t ReadPort(std::uint16_t offset) = 0;
  virtual void WritePort(std::uint16_t offset, std::uint8_t value) = 0;
};

void MapIo(std::uint16_t base, std::uint16_t count, IoDevice* device);
void UnmapIo(IoDevice* device);
void ResetIoBus();

// IN and OUT instructions. Both are safe points (after the access).
std::uint8_t InPort(std::uint16_t port);
void OutPort(std::uint16_t port, std::uint8_t value);

}  // namespace platform
