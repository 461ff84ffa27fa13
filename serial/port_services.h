// Port services the door kit uses besides the plain operation table entries.
// They reach the driver only through PortOps and the SerialPort fields.
#pragma once
#include <cstdint>

#include "serial/port.h"
#include "serial/tick_timer.h"

namespace serial {

std::uint16_t OutputFree(SerialPort* port);
void DrainPort(SerialPort* port, std::uint16_t ticks);
bool TimeoutOrAbort(SerialPort* port, TickTimer& timer);
void SetDtr(SerialPort* port, bool on);
void SetRts(SerialPort* port, bool on);
std::uint8_t TakeModemStatus(SerialPort* port, std::uint8_t keep);
bool CarrierDetect(SerialPort* port);
void ClearOptions(SerialPort* port, std::uint16_t mask);

}  // namespace serial
