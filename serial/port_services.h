// The calls the door kit makes besides the plain PortOps entries. They reach
// the driver only through PortOps and the port record, so they work with
// any driver.
#pragma once
#include <cstdint>

#include "serial/port.h"
#include "serial/tick_timer.h"

namespace serial {

// Free bytes in the output ring.
std::uint16_t OutputFree(SerialPort* port);

// Waits until the output ring is empty (not the UART's shift register), the
// time limit runs out (12923) or the port's AbortFunc says so (12926).
// Bytes still queued at a time-out stay queued.
void DrainPort(SerialPort* port, std::uint16_t ticks);
bool TimeoutOrAbort(SerialPort* port, const TickTimer& timer);

// Switch one line; the other keeps its level and OUT2 stays on.
void SetDtr(SerialPort* port, bool on);
void SetRts(SerialPort* port, bool on);

// The gathered modem status; the bits outside `keep` (the deltas among them)
// are cleared for the next call.
std::uint8_t TakeModemStatus(SerialPort* port, std::uint8_t keep);
// DCD as the last modem status interrupt left it; it does not read MSR.
bool CarrierDetect(SerialPort* port);

// Clears option bits, never the protected ones.
void ClearOptions(SerialPort* port, std::uint16_t mask);

}  // namespace serial
