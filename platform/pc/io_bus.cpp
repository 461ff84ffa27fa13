#include "platform/pc/io_bus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/pc/cpu.h"

namespace platform {
namespace {

struct Mapping {
  std::uint16_t base;
  std::uint16_t count;
  IoDevice* device;
};

// In the order mapped: where two overlap, the earlier one answers.
std::vector<Mapping> mappings;

// Every port's mapping as an index into `mappings` plus one (0: nothing
// there), so an access finds its device in one load.
using PortIndex = std::uint16_t;
std::array<PortIndex, 0x10000> port_index{};

void IndexMapping(std::size_t i) {
  const Mapping& m = mappings[i];
  for (std::uint32_t port = m.base; port < std::uint32_t{m.base} + m.count && port <= 0xFFFF; ++port) {
    if (port_index[port] == 0) port_index[port] = static_cast<PortIndex>(i + 1);
  }
}

void Reindex() {
  port_index.fill(0);
  for (std::size_t i = 0; i < mappings.size(); ++i) IndexMapping(i);
}

const Mapping* Find(std::uint16_t port) {
  const PortIndex i = port_index[port];
  return i == 0 ? nullptr : &mappings[i - 1];
}

}  // namespace

void MapIo(std::uint16_t base, std::uint16_t count, IoDevice* device) {
  mappings.push_back({base, count, device});
  IndexMapping(mappings.size() - 1);
}

void UnmapIo(IoDevice* device) {
  if (std::erase_if(mappings, [device](const Mapping& m) { return m.device == device; }) != 0) Reindex();
}

void ResetIoBus() {
  mappings.clear();
  port_index.fill(0);
}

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
