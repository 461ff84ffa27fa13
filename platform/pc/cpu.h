// The CPU as the drivers see it: the interrupt flag, the 256-entry vector
// table and the delivery of hardware interrupts at safe points.
//
// All emulated hardware lives on the foreground thread. A "safe point" is any
// platform call the foreground makes (port in/out, tick read, keyboard test or
// read, restore/enable interrupts): devices are first brought up to the
// clock's now, then, with the flag set, pending unmasked IRQs are acknowledged
// in priority order and their handlers run with the flag clear.
#pragma once
#include <cstdint>

#include "platform/pc/clock.h"

namespace platform {

using InterruptHandler = void (*)();

bool DisableInterrupts();              // returns the previous flag
void RestoreInterrupts(bool previous); // a safe point when it sets the flag
void EnableInterrupts();
bool InterruptsEnabled();
// Emulated time at which the flag was last cleared. The timer interrupt is
// not taken while it is clear, so the BIOS tick count stands at that time.
std::int64_t InterruptsDisabledSince();

InterruptHandler GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, InterruptHandler handler);
// A program's own handler is on the vector (not the default, nor the
// default put back).
bool VectorHooked(std::uint8_t number);

// A device that advances with time (UARTs, the keyboard, line backends).
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // Bring the device's state up to the safe point's time, asking `clock`
  // only when something runs on it (a read costs more than most advances).
  // May raise IRQ lines.
  virtual void Advance(LazyClock& clock) = 0;
  // Earliest emulated time at which the device will change by itself, or
  // INT64_MAX when it waits for something outside (used by idle release).
  virtual std::int64_t NextDeadline() const { return INT64_MAX; }
  // The earliest deadline that must be met on time: NextDeadline less those
  // a held clock may take late, in their order (a paced transmitter's
  // characters, see IdleRelease).
  virtual std::int64_t NextUrgentDeadline() const { return NextDeadline(); }
  // Handlers ran and their IRET set the flag again, before the foreground
  // goes on: for what a device holds only while interrupts are off (the
  // flag set by the program is a safe point, and so an Advance).
  virtual void InterruptsReturned() {}
};
void AttachDevice(TimedDevice* device);
void DetachDevice(TimedDevice* device);
// The earliest NextDeadline of the attached devices (INT64_MAX: none).
std::int64_t NextDeviceDeadline();
// The earliest NextUrgentDeadline.
std::int64_t NextUrgentDeviceDeadline();

// Advance every device to now and deliver pending interrupts if the flag is
// set. Every platform call of the foreground ends here.
void SafePoint();

// Async-signal-safe: the next safe point on the foreground (outside any
// handler) halts the program with that exit code, so a termination signal
// still runs the exit chain and restores the machine. A negative code
// cancels a request.
void RequestHalt(int exit_code);
// What a requested halt runs: DOS installs its Halt when the program is
// loaded, as it installs its vectors; the CPU does not know DOS. A reset of
// the CPU keeps it.
using HaltHandler = void (*)(int exit_code);
void SetHaltHandler(HaltHandler handler);

// Resets the CPU model (flag set, no devices, vectors to the defaults: a
// no-op, or for the IRQ vectors 08h-0Fh/70h-77h a non-specific EOI as the
// BIOS leaves them):
// for tests that build a fresh machine per case.
void ResetCpu();

}  // namespace platform
