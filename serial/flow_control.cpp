// The UART driver's flow-control settings and the states they report.
#include "serial/flow_control.h"

#include "serial/port_table.h"
#include "serial/uart_isr.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

// What HardwareFlowState and SoftwareFlowState answer.
constexpr std::uint8_t FlowOff = 0;
constexpr std::uint8_t FlowFree = 1;
constexpr std::uint8_t FlowHeldByRemote = 2;
constexpr std::uint8_t FlowHoldingRemote = 3;
constexpr std::uint8_t FlowBoth = 4;

// One modem line of hardware flow: the option bit that uses it, the one that
// makes its let-through level low, and its bit in MCR or MSR.
struct FlowLine {
  std::uint16_t used;
  std::uint16_t inverted;
  std::uint8_t bit;
};
constexpr FlowLine HoldRemoteLines[] = {{HwFlowDtrHoldsRemote, HwFlowDtrInverted, McrDtr},
                                        {HwFlowRtsHoldsRemote, HwFlowRtsInverted, McrRts}};
constexpr FlowLine HoldUsLines[] = {{HwFlowDsrHoldsUs, HwFlowDsrInverted, MsrDsr},
                                    {HwFlowCtsHoldsUs, HwFlowCtsInverted, MsrCts}};

// The mask of the lines `options` uses among `lines` and their let-through
// levels.
template <std::size_t N>
void FlowMask(const FlowLine (&lines)[N], std::uint16_t options, std::uint8_t& mask,
              std::uint8_t& level) {
  mask = level = 0;
  for (const FlowLine& line : lines) {
    if (!(options & line.used)) continue;
    mask |= line.bit;
    if (!(options & line.inverted)) level |= line.bit;
  }
}

bool FlowLevelsValid(const SerialPort* port, std::uint16_t stop_level,
                     std::uint16_t resume_level) {
  return InRange(stop_level, MinRingSize, port->InSize) &&
         InRange(resume_level, MinRingSize, stop_level);
}

}  // namespace

void SetHardwareFlow(SerialPort* port, bool enable, std::uint16_t stop_level,
                     std::uint16_t resume_level, std::uint16_t options) {
  SerialResult = 0;
  if (!enable) {
    port->HwRxMask = 0;
    port->HwTxMask = 0;
    return;
  }
  if (options == 0) {
    ReportError(port, ReportedClass + ErrBadArgument);
    return;
  }
  if (!FlowLevelsValid(port, stop_level, resume_level)) {
    ReportError(port, ReportedClass + ErrBadValue);
    return;
  }
  FlowMask(HoldRemoteLines, options, port->HwRxMask, port->HwRxLevel);
  FlowMask(HoldUsLines, options, port->HwTxMask, port->HwTxLevel);
  port->HwStopLevel = stop_level;
  port->HwResumeLevel = resume_level;
}

std::uint8_t HardwareFlowState(SerialPort* port) {
  if (port->HwRxMask == 0 && port->HwTxMask == 0) return FlowOff;
  const bool held_by_remote = port->TxBlocked == TxHeldByModem;
  if (port->HwRxHeld && held_by_remote) return FlowBoth;
  if (held_by_remote) return FlowHeldByRemote;
  if (port->HwRxHeld) return FlowHoldingRemote;
  return FlowFree;
}

void SetSoftwareFlow(SerialPort* port, bool enable, std::uint16_t stop_level,
                     std::uint16_t resume_level, std::uint16_t options) {
  SerialResult = 0;
  if (!enable) {
    port->SwFlowOptions = 0;
    return;
  }
  if ((options & SwHoldRemote) && !FlowLevelsValid(port, stop_level, resume_level)) {
    ReportError(port, ReportedClass + ErrBadValue);
    return;
  }
  port->SwFlowOptions = std::uint8_t(options & 0xFF);
  port->SwStopLevel = stop_level;
  port->SwResumeLevel = resume_level;
  port->XoffReceived = false;
  port->XoffSent = false;
}

std::uint8_t SoftwareFlowState(SerialPort* port) {
  if (port->SwFlowOptions == 0) return FlowOff;
  if (port->XoffSent && port->XoffReceived) return FlowBoth;
  if (port->XoffSent) return FlowHoldingRemote;
  if (port->XoffReceived) return FlowHeldByRemote;
  return FlowFree;
}

void SetFlowChars(SerialPort* port, std::uint8_t xon, std::uint8_t xoff, bool resume) {
  if (resume && port->XoffReceived) {
    port->XoffReceived = false;
    if (port->OutCount > 0) StartTransmit(port);
  }
  if (xon != xoff) {
    port->XonChar = xon;
    port->XoffChar = xoff;
  }
}

}  // namespace serial
