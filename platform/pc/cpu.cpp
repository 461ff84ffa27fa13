#include "platform/pc/cpu.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic.h"

namespace platform {
namespace {

constexpr std::uint16_t MasterCommand = 0x20;
constexpr std::uint16_t SlaveCommand = 0xA0;
constexpr std::uint8_t NonSpecificEoi = 0x20;

bool interrupt_flag = true;
Nanos disabled_since = 0;
InterruptHandler vectors[256];  // null: the default for that vector

std::vector<TimedDevice*> devices;
bool advancing = false;         // devices may detach themselves from Advance
bool devices_to_compact = false;

bool in_safe_point = false;     // a handler's own port I/O must not nest
volatile std::sig_atomic_t halt_requested = -1;
HaltHandler halt_handler = nullptr;

void NoOperation() {}

// What the BIOS leaves on the hardware vectors: acknowledge and return, so
// an unexpected interrupt does not block every lower-priority IRQ.
void UnexpectedMasterIrq() { OutPort(MasterCommand, NonSpecificEoi); }
void UnexpectedSlaveIrq() {
  OutPort(SlaveCommand, NonSpecificEoi);
  OutPort(MasterCommand, NonSpecificEoi);
}

InterruptHandler DefaultVector(int v) {
  if (v >= 0x08 && v <= 0x0F) return UnexpectedMasterIrq;
  if (v >= 0x70 && v <= 0x77) return UnexpectedSlaveIrq;
  return NoOperation;
}

// The count read with the flag clear stands where it was at the clear. The
// program cannot time the clear to the nanosecond, so the coarse clock
// serves (no precise read at every clear), but never the clock as last
// seen alone: when nothing else reads the clock that stands still, and so
// would a loop that reads the count with interrupts off.
void ClearFlag(Nanos now) {
  if (interrupt_flag) {
    interrupt_flag = false;
    disabled_since = now;
  }
}

void AdvanceDevices(LazyClock& clock) {
  advancing = true;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (TimedDevice* device = devices[i]) device->Advance(clock);
  }
  advancing = false;
  if (devices_to_compact) {
    std::erase(devices, nullptr);
    devices_to_compact = false;
  }
}

// Runs one handler as the CPU takes an interrupt at `now`: flag clear while
// it runs, set again by the IRET, also when the handler leaves by a halt.
void TakeInterrupt(int vector, Nanos now) {
  struct Iret {
    ~Iret() { interrupt_flag = true; }
  } iret;
  ClearFlag(now);
  GetVector(static_cast<std::uint8_t>(vector))();
}

// `clock`: the one the devices were advanced on. Returns when the handlers
// were entered (its time if read, or else the coarse clock, read once),
// or nothing when none ran. Their IRET set the flag again; the devices
// hear of it before the foreground goes on.
std::optional<Nanos> DeliverInterrupts(LazyClock& clock) {
  std::optional<Nanos> entered;
  while (interrupt_flag) {
    int vector = PicAcknowledge();
    if (vector < 0) break;
    if (!entered) entered = clock.Read() ? clock.Now() : RecentNow();
    TakeInterrupt(vector, *entered);
  }
  if (entered) {
    for (TimedDevice* device : devices) {
      if (device) device->InterruptsReturned();
    }
  }
  return entered;
}

}  // namespace

bool DisableInterrupts() {
  bool previous = interrupt_flag;
  if (previous) ClearFlag(RecentNow());
  return previous;
}

void RestoreInterrupts(bool previous) {
  if (previous) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
}

void EnableInterrupts() {
  interrupt_flag = true;
  SafePoint();
}

bool InterruptsEnabled() { return interrupt_flag; }

std::int64_t InterruptsDisabledSince() { return disabled_since; }

InterruptHandler GetVector(std::uint8_t number) {
  return vectors[number] ? vectors[number] : DefaultVector(number);
}

void SetVector(std::uint8_t number, InterruptHandler handler) { vectors[number] = handler; }

bool VectorHooked(std::uint8_t number) {
  return vectors[number] != nullptr && vectors[number] != DefaultVector(number);
}

void AttachDevice(TimedDevice* device) {
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
    devices.push_back(device);
  }
}

void DetachDevice(TimedDevice* device) {
  auto it = std::find(devices.begin(), devices.end(), device);
  if (it == devices.end()) return;
  if (advancing) {
    *it = nullptr;
    devices_to_compact = true;
  } else {
    devices.erase(it);
  }
}

void BeforeHostWait() {
  for (TimedDevice* device : devices) {
    if (device) device->HostWaitAhead();
  }
}

namespace {

std::int64_t EarliestOf(std::int64_t (TimedDevice::*deadline)() const) {
  std::int64_t earliest = INT64_MAX;
  for (const TimedDevice* device : devices) {
    if (device) earliest = std::min(earliest, (device->*deadline)());
  }
  return earliest;
}

}  // namespace

std::int64_t NextDeviceDeadline() { return EarliestOf(&TimedDevice::NextDeadline); }

std::int64_t NextUrgentDeviceDeadline() { return EarliestOf(&TimedDevice::NextUrgentDeadline); }

void SafePoint() {
  if (in_safe_point) return;
  in_safe_point = true;
  struct Leave {
    ~Leave() { in_safe_point = false; }
  } leave;

  if (halt_requested >= 0 && halt_handler) {
    int code = halt_requested;
    halt_requested = -1;
    // A halt that ends the process runs the exit chain from here, and its
    // port I/O has safe points of its own.
    in_safe_point = false;
    halt_handler(code);
    in_safe_point = true;
  }
  LazyClock clock;
  AdvanceDevices(clock);
  // A foreground polling with nothing changing is blocked here until
  // something can have changed; then it sees that change at once. A handler
  // that ran is a change however long it took: the watch starts over from
  // the time the handlers were entered, without a precise read of its own.
  const std::optional<Nanos> entered = DeliverInterrupts(clock);
  if (IdleRelease(entered, clock)) {
    // The watch must see a handler that ran here, or it could block again
    // before the foreground has looked at what the handler brought.
    LazyClock after_block;
    AdvanceDevices(after_block);
    if (DeliverInterrupts(after_block)) NoteActivity();
  }
}

void RequestHalt(int exit_code) { halt_requested = exit_code; }

void SetHaltHandler(HaltHandler handler) { halt_handler = handler; }

void ResetCpu() {
  interrupt_flag = true;
  disabled_since = 0;
  std::fill(std::begin(vectors), std::end(vectors), nullptr);
  devices.clear();
  advancing = false;
  devices_to_compact = false;
  in_safe_point = false;
  halt_requested = -1;
}

}  // namespace platform
