// The UART driver's data path: the interrupt service that moves bytes
// between a UART and its port's rings, and the foreground ends of the rings.
#pragma once
#include <cstdint>

#include "platform/pc/cpu.h"
#include "serial/port.h"

namespace serial {

// Interrupt entry point k serves PortTable slot k (1..4).
platform::InterruptHandler InterruptEntryPoint(std::uint8_t slot);

// Sends the next byte of the output ring unless flow control holds it.
void TransmitNext(SerialPort* port);
// Writes one byte to THR once it is empty, bypassing the ring. False when
// the wait gave up: THR is left as it was, the byte not written.
bool SendDirect(SerialPort* port, std::uint8_t b);
// Sends XON or XOFF ahead of the queued output: at once, or at the next
// THR-empty interrupt when THR cannot take it yet.
void SendFlowChar(SerialPort* port, std::uint8_t c);

// ---- PortOps entries ----------------------------------------------------------
void StartTransmit(SerialPort* port);
void PutChar(SerialPort* port, std::uint8_t c);
bool TransmitReady(SerialPort* port);
void GetChar(SerialPort* port, std::uint8_t& c);
void PeekChar(SerialPort* port, std::uint8_t& c, std::uint16_t position);
bool CharReady(SerialPort* port);
void BufferStatus(SerialPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                  std::uint16_t& in_used, std::uint16_t& out_used);
void FlushBuffers(SerialPort* port, bool flush_input, bool flush_output);

// Bytes received before this port was opened (a port closed to open this
// one again) go in front of what it has received since, in their order.
// What the input ring has no room for counts as an overflow.
void PutBackInput(SerialPort* port, const std::uint8_t* bytes, std::uint16_t count);

}  // namespace serial
