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

// Every port's device and the base it was mapped at, so an access reaches
// its handler in one lookup. Only the entries of mapped ports are ever
// written: the rest of the table is never touched, and costs no memory.
struct PortHandler {
  IoDevice* device = nullptr;
  std::uint16_t base = 0;
};
std::array<PortHandler, 0x10000> handlers{};

template <typename Visit>
void ForEachPort(const Mapping& m, Visit visit) {
  for (std::uint32_t port = m.base; port < std::uint32_t{m.base} + m.count && port <= 0xFFFF; ++port) visit(port);
}

void IndexMapping(const Mapping& m) {
  ForEachPort(m, [&m](std::uint32_t port) {
    if (handlers[port].device == nullptr) handlers[port] = {m.device, m.base};
  });
}

void ClearMapping(const Mapping& m) {
  ForEachPort(m, [](std::uint32_t port) { handlers[port] = {}; });
}

}  // namespace

void MapIo(std::uint16_t base, std::uint16_t count, IoDevice* device) {
  mappings.push_back({base, count, device});
  IndexMapping(mappings.back());
}

// The device's ports go to whichever earlier or later mapping also covers
// them, as if it had never been mapped.
void UnmapIo(IoDevice* device) {
  bool found = false;
  for (const Mapping& m : mappings) {
    if (m.device != device) continue;
    ClearMapping(m);
    found = true;
  }
  if (!found) return;
  std::erase_if(mappings, [device](const Mapping& m) { return m.device == device; });
  for (const Mapping& m : mappings) IndexMapping(m);
}

void ResetIoBus() {
  for (const Mapping& m : mappings) ClearMapping(m);
  mappings.clear();
}

std::uint8_t InPort(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  const PortHandler& h = handlers[port];
  if (h.device) value = h.device->ReadPort(static_cast<std::uint16_t>(port - h.base));
  SafePoint();
  return value;
}

void OutPort(std::uint16_t port, std::uint8_t value) {
  const PortHandler& h = handlers[port];
  if (h.device) h.device->WritePort(static_cast<std::uint16_t>(port - h.base), value);
  SafePoint();
}

}  // namespace platform
