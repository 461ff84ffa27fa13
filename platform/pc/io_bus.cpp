#include "platform/pc/io_bus.h"

#include <algorithm>
#include <vector>

#include "platform/pc/cpu.h"

namespace platform {
namespace {

struct Mapping {
  std::uint16_t base;
  std::uint16_t count;
  IoDevice* device;
};

// A handful of devices at most: a linear search beats anything clever.
std::vector<Mapping> mappings;

const Mapping* Find(std::uint16_t port) {
  for (const Mapping& m : mappings) {
    if (port >= m.base && port - m.base < m.count) return &m;
  }
  return nullptr;
}

}  // namespace

void MapIo(std::uint16_t base, std::uint16_t count, IoDevice* device) {
  mappings.push_back({base, count, device});
}

void UnmapIo(IoDevice* device) {
  std::erase_if(mappings, [device](const Mapping& m) { return m.device == device; });
}

void ResetIoBus() { mappings.clear(); }

std::uint8_t InPort(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  if (const Mapping* m = Find(port)) value = m->device->ReadPort(static_cast<std::uint16_t>(port - m->base));
  SafePoint();
  return value;
}

void OutPort(std::uint16_t port, std::uint8_t value) {
  if (const Mapping* m = Find(port)) m->device->WritePort(static_cast<std::uint16_t>(port - m->base), value);
  SafePoint();
}

}  // namespace platform
