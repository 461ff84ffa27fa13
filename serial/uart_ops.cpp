#include "serial/uart_ops.h"

#include "serial/flow_control.h"
#include "serial/port_table.h"
#include "serial/uart_driver.h"
#include "serial/uart_isr.h"

namespace serial {

void UartInit() {
  PortOps = PortOpsTable{
      OpenPortFull,     OpenPort,          ClosePort,       SetLine,
      GetLine,          SetModemControl,   GetModemControl, GetChar,
      PeekChar,         PutChar,           StartTransmit,   CharReady,
      TransmitReady,    SendBreak,         ActivatePort,    DeactivatePort,
      SaveUartState,    RestoreUartState,  ReportError,     ReadLineStatus,
      ModemStatus,      SetHardwareFlow,   HardwareFlowState, SetSoftwareFlow,
      SoftwareFlowState, SetFlowChars,     BufferStatus,    FlushBuffers,
      SetPortDefaults,
  };
  // No exit procedure of the driver's own: its one task would be to put the
  // previous procedure back, which the platform's chain does by itself.
  for (std::uint8_t slot = 1; slot <= IsrSlots; ++slot) {
    IsrEntry[slot] = InterruptEntryPoint(slot);
    IsrInUse[slot] = false;
  }
  SendCharProc = PutChar;
}

}  // namespace serial
