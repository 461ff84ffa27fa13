#include "serial/port_services.h"

#include "platform/pc/cpu.h"
#include "serial/port_table.h"

namespace serial {

namespace {
constexpr std::uint8_t DtrBit = 0x01;
constexpr std::uint8_t RtsBit = 0x02;
constexpr std::uint8_t DcdBit = 0x80;
}  // namespace

std::uint16_t OutputFree(SerialPort* port) {
  std::uint16_t in_free, out_free, in_used, out_used;
  PortOps.BufferStatus(port, in_free, out_free, in_used, out_used);
  return out_free;
}

void DrainPort(SerialPort* port, std::uint16_t ticks) {
  SerialResult = 0;
  TickTimer timer;
  StartTimer(timer, ticks);
  // Busy wait: the interrupt service empties the ring meanwhile.
  while (SerialResult == 0 && port->OutCount != 0 && !TimeoutOrAbort(port, timer)) {
  }
  const std::uint16_t plain = SerialResult % ReportedClass;
  if (plain == ErrTimeout || plain == ErrUserAbort) {
    PortOps.ReportError(port, std::uint16_t(plain + ReportedClass));
  }
}

bool TimeoutOrAbort(SerialPort* port, const TickTimer& timer) {
  if (TimerExpired(timer)) {
    SerialResult = ErrTimeout;
    return true;
  }
  if (port->AbortFunc != nullptr && port->AbortFunc()) {
    SerialResult = ErrUserAbort;
    return true;
  }
  return false;
}

void SetDtr(SerialPort* port, bool on) {
  PortOps.SetModemControl(port, on, (port->McrShadow & RtsBit) != 0);
}

void SetRts(SerialPort* port, bool on) {
  PortOps.SetModemControl(port, (port->McrShadow & DtrBit) != 0, on);
}

std::uint8_t TakeModemStatus(SerialPort* port, std::uint8_t keep) {
  // The modem status interrupt ORs new deltas in; read and clear as one.
  const bool previous = platform::DisableInterrupts();
  port->MsrShadow = PortOps.ModemStatus(port);
  const std::uint8_t status = port->MsrShadow;
  port->MsrShadow &= keep;
  platform::RestoreInterrupts(previous);
  return status;
}

bool CarrierDetect(SerialPort* port) { return (TakeModemStatus(port, 0xFF) & DcdBit) != 0; }

void ClearOptions(SerialPort* port, std::uint16_t mask) {
  port->Options &= std::uint16_t(~(mask & ~ProtectedOptions));
}

}  // namespace serial
