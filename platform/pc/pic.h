// The two 8259 interrupt controllers as the PC wires them: edge-triggered,
// master at 20h/21h with vectors 08h-0Fh for IRQ 0-7, slave at A0h/A1h with
// vectors 70h-77h for IRQ 8-15, cascaded on master IRQ 2.
#pragma once
#include <cstdint>

namespace platform {

// Maps the four ports and resets both controllers: all IRQs masked except
// as a PC BIOS leaves them (IRQ 0, 1, 2 unmasked), nothing requested or in
// service.
void ResetPic();

// A device's interrupt output. Only a rising edge sets the request bit.
void SetIrqLine(int irq, bool level);

// For the CPU's safe point: the vector of the highest-priority pending,
// unmasked request not blocked by one in service, moving it from IRR to
// ISR (both controllers for a slave IRQ); -1 when there is none.
int PicAcknowledge();

// How many times IRQ `irq` has been acknowledged since the reset, so a
// device can tell whether anyone services its requests.
std::uint32_t PicAcknowledged(int irq);
// The vector IRQ `irq` is delivered on, as the controllers are programmed.
int PicVector(int irq);

// Register views for tests.
std::uint8_t PicMask(bool slave);
std::uint8_t PicRequests(bool slave);
std::uint8_t PicInService(bool slave);

}  // namespace platform
