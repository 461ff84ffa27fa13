// The driver's primitives: what the control side, the interrupt service and
// flow control all call.
#include "serial/uart_registers.h"

#include <algorithm>

#include "platform/pc/io_bus.h"
#include "serial/port_table.h"

namespace serial {
namespace {

std::uint8_t In(std::uint16_t base, std::uint16_t reg) { return platform::InPort(base + reg); }
void Out(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
  platform::OutPort(base + reg, value);
}

// The bound of a wait for THR or the transmitter to empty: one of the
// longest characters (start, 8 data, parity, 2 stop bits) at the port's
// speed, counted as if every LSR read took FastestLsrRead. A read takes
// about 1 us on an ISA bus and some 60 ns in the interrupt service of the
// emulated PC (where nothing else runs), so a line that moves always ends
// the wait first and the bound only ever ends a wait on one that does not.
// The BIOS tick count cannot bound it: with interrupts off it stands still.
constexpr std::int64_t LongestCharacterBits = 12;
constexpr std::int64_t FastestLsrReadNanos = 16;
constexpr std::int64_t NanosPerSecond = 1'000'000'000;

}  // namespace

void SetModemControl(SerialPort* port, bool dtr, bool rts) {
  SerialResult = 0;
  port->McrShadow = std::uint8_t(McrOut2 | (dtr ? McrDtr : 0) | (rts ? McrRts : 0));
  Out(port->Base, RegMcr, port->McrShadow);
}

void ReportError(SerialPort* port, std::uint16_t code) {
  SerialResult = code;
  if (port == nullptr) return;
  if (port->ErrorProc != nullptr && port->ErrorProc != IgnoreError) {
    std::uint16_t handed = code;  // what the handler does with it stays its own
    port->ErrorProc(port->ErrorData, handed);
  }
  if (port->PlainCodes) SerialResult = SerialResult % ReportedClass;
}

// ---- The driver's own LSR reads -------------------------------------------------

std::uint8_t ReadLsr(SerialPort* port) {
  const std::uint8_t lsr = In(port->Base, RegLsr);
  port->LsrShadow |= lsr & LsrErrorBits;
  return lsr;
}

void ResetLineStatus(SerialPort* port) {
  const std::uint8_t unreported = port->LsrShadow & LsrErrorBits;
  port->LsrShadow = In(port->Base, RegLsr) | unreported;
}

std::uint32_t WaitPolls(const SerialPort* port) {
  const std::int64_t baud = std::clamp(port->Baud, MinBaud, MaxBaud);
  return std::uint32_t(LongestCharacterBits * NanosPerSecond / baud / FastestLsrReadNanos);
}

bool WaitForLsr(SerialPort* port, std::uint8_t bits) {
  for (std::uint32_t polls = WaitPolls(port); polls != 0; --polls) {
    if (ReadLsr(port) & bits) return true;
  }
  return false;
}

}  // namespace serial
