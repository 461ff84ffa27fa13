// The UART driver's data path: the interrupt service that moves bytes
// between a UART and its port's rings, and the foreground ends of the rings.
#include "serial/uart_isr.h"

#include <algorithm>

#include "platform/pc/idle.h"
#include "platform/pc/io_bus.h"
#include "serial/port_table.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

std::uint8_t In(const SerialPort* port, std::uint16_t reg) {
  return platform::InPort(port->Base + reg);
}
void Out(const SerialPort* port, std::uint16_t reg, std::uint8_t value) {
  platform::OutPort(port->Base + reg, value);
}

constexpr std::uint8_t NoCharacter = 0xFF;  // what an empty ring yields

// Queued output may go on after a change of flow. An XON or XOFF still
// waiting goes first, at the THR-empty interrupt armed for it.
void ResumeTransmit(SerialPort* p) {
  if (p->OutCount != 0 && !p->FlowCharPending) TransmitNext(p);
}

void ReceiveBytes(SerialPort* p, std::uint8_t iir) {
  for (;;) {
    const std::uint8_t b = In(p, RegRbr);
    bool flow_char = false;
    if (p->SwFlowOptions & SwObeyRemote) {
      if (b == p->XoffChar) {
        p->XoffReceived = true;
        flow_char = true;
      } else if (b == p->XonChar) {
        p->XoffReceived = false;
        ResumeTransmit(p);
        flow_char = true;
      }
    }
    if (!flow_char) {
      // The stop tests see the count before this byte is stored.
      if ((p->SwFlowOptions & SwHoldRemote) && p->InCount >= p->SwStopLevel && !p->XoffSent) {
        p->XoffSent = true;
        SendFlowChar(p, p->XoffChar);
      }
      if ((p->HwRxMask & (McrDtr | McrRts)) && p->InCount >= p->HwStopLevel && !p->HwRxHeld) {
        p->McrShadow ^= p->HwRxMask;
        p->HwRxHeld = true;
        Out(p, RegMcr, p->McrShadow);
      }
      if (p->InCount >= p->InSize) {
        // Saturating, so a flood cannot wrap the count back to "no loss".
        if (p->RxOverflows != 0xFFFF) ++p->RxOverflows;
        return;
      }
      p->InBuf[p->InHead] = b;
      ++p->InCount;
      if (++p->InHead == p->InEnd) p->InHead = 0;
    }
    if ((iir & IirFifoMask) == 0) return;
    // Drain the FIFO in this pass.
    const std::uint8_t lsr = In(p, RegLsr);
    p->LsrShadow |= lsr;
    if (!(lsr & LsrDataReady)) return;
  }
}

void TransmitDone(SerialPort* p) {
  p->TxIdle = true;
  p->LsrShadow |= In(p, RegLsr);
  if (p->FlowCharPending) {
    SendFlowChar(p, p->PendingFlowChar);
  } else if (p->OutCount != 0 && p->TxBlocked == TxFree) {
    TransmitNext(p);
  } else {
    Out(p, RegIer, IerIdle);
    p->TxIntArmed = false;
  }
}

void ServiceInterrupt(std::uint8_t slot) {
  SerialPort* p = PortTable[slot];
  if (p == nullptr) {
    // Cannot happen while open and close keep their order; acknowledge
    // both controllers so a stray request does not block the rest.
    platform::OutPort(PicSlaveCommand, PicEoi);
    platform::OutPort(PicMasterCommand, PicEoi);
    return;
  }
  for (std::uint8_t iir = In(p, RegIir); !(iir & IirNoInterrupt); iir = In(p, RegIir)) {
    switch (iir & IirCauseMask) {
      case IirLineStatus:
        p->LsrShadow |= In(p, RegLsr);
        break;
      case IirRxData:
        ReceiveBytes(p, iir);
        break;
      case IirThrEmpty:
        TransmitDone(p);
        break;
      case IirModemStatus:
        p->MsrShadow = In(p, RegMsr) | (p->MsrShadow & MsrKeptDeltas);
        ResumeTransmit(p);
        break;
    }
  }
  if (p->Options & OptSlavePic) platform::OutPort(PicSlaveCommand, PicEoi);
  platform::OutPort(PicMasterCommand, PicEoi);
  if (!p->NoScratch) {
    // Drop and raise the interrupt line: a cause that came up meanwhile
    // makes a new edge, which the edge-triggered 8259 needs to see.
    const std::uint8_t ier = In(p, RegIer);
    Out(p, RegIer, 0);
    Out(p, RegIer, ier);
  }
}

template <std::uint8_t Slot>
void InterruptEntry() {
  ServiceInterrupt(Slot);
}

constexpr std::array<platform::InterruptHandler, IsrSlots + 1> Entries = {
    nullptr, InterruptEntry<1>, InterruptEntry<2>, InterruptEntry<3>, InterruptEntry<4>};

}  // namespace

platform::InterruptHandler InterruptEntryPoint(std::uint8_t slot) {
  return slot >= 1 && slot <= IsrSlots ? Entries[slot] : nullptr;
}

// ---- Transmitter ------------------------------------------------------------

void TransmitNext(SerialPort* p) {
  if ((p->MsrShadow ^ p->HwTxLevel) & p->HwTxMask) {
    p->TxBlocked = TxHeldByModem;
    return;
  }
  if (p->SwFlowOptions & SwObeyRemote) {
    p->TxBlocked = TxHeldByXoff;
    if (p->XoffReceived) return;
  }
  Out(p, RegIer, IerTransmitting);
  p->TxIntArmed = true;
  p->TxBlocked = TxFree;
  // Not taken: the byte stays queued for the armed THR-empty interrupt.
  if (!SendDirect(p, p->OutBuf[p->OutTail])) return;
  --p->OutCount;
  if (++p->OutTail == p->OutEnd) p->OutTail = 0;
}

bool SendDirect(SerialPort* p, std::uint8_t b) {
  if (p->TxIntArmed) p->TxIdle = false;
  // THR empties within a character time on a line that moves. On one that
  // takes nothing the wait gives up; a write then would destroy the byte
  // THR holds, so the caller keeps its own for the next THR empty.
  if (!WaitForLsr(p, LsrThrEmpty)) {
    p->TxWaitGaveUp = true;
    return false;
  }
  Out(p, RegThr, b);
  return true;
}

void SendFlowChar(SerialPort* p, std::uint8_t c) {
  // A newer XON or XOFF replaces one still waiting: the latest is what the
  // remote may do.
  p->FlowCharPending = false;
  if (SendDirect(p, c)) return;
  p->PendingFlowChar = c;
  p->FlowCharPending = true;
  Out(p, RegIer, IerTransmitting);
  p->TxIntArmed = true;
  p->TxIdle = false;
}

void StartTransmit(SerialPort* port) {
  InterruptsOff off;
  if (port->TxIdle && port->OutCount != 0) TransmitNext(port);
}

void PutChar(SerialPort* port, std::uint8_t c) {
  SerialResult = 0;
  if (!port->Buffered) {
    if (ReadLsr(port) & LsrThrEmpty) {
      Out(port, RegThr, c);
    } else {
      ReportError(port, ReportedClass + ErrBufferFull);
    }
    return;
  }
  if (port->OutCount >= port->OutSize) {
    ReportError(port, ReportedClass + ErrBufferFull);
    return;
  }
  {
    InterruptsOff off;
    port->OutBuf[port->OutHead] = c;
    ++port->OutCount;
    if (++port->OutHead == port->OutEnd) port->OutHead = 0;
    StartTransmit(port);
  }
  // The interrupt service reports nothing itself; a wait that gave up is
  // told here, once.
  if (port->TxWaitGaveUp) {
    port->TxWaitGaveUp = false;
    ReportError(port, ReportedClass + ErrTimeout);
  }
}

bool TransmitReady(SerialPort* port) {
  if (port->Buffered) return port->OutCount < port->OutSize;
  return (ReadLsr(port) & LsrThrEmpty) != 0;
}

// ---- Receiver -----------------------------------------------------------------

void GetChar(SerialPort* port, std::uint8_t& c) {
  SerialResult = 0;
  if (port->InCount == 0) {
    c = NoCharacter;
    ReportError(port, ReportedClass + ErrBufferEmpty);
    SerialResult = ErrBufferEmpty;
    return;
  }
  c = port->InBuf[port->InTail];
  if (++port->InTail == port->InEnd) port->InTail = 0;
  --port->InCount;
  // A door working through a full ring is busy, not idling, though its
  // loop touches no device until the ring is down to the resume level.
  platform::NoteActivity();

  // One line error per call, by priority; all three are cleared together.
  std::uint16_t code = 0;
  if (port->LsrShadow & LsrOverrun) {
    code = ErrOverrun;
  } else if (port->LsrShadow & LsrParity) {
    code = ErrParity;
  } else if (port->LsrShadow & LsrFraming) {
    code = ErrFraming;
  }
  if (code != 0) {
    port->LsrShadow &= std::uint8_t(~LsrLineErrors);
  } else if (port->RxOverflows > 0) {
    code = ErrBufferFull;
    port->RxOverflows = 0;
  }
  if (code != 0) ReportError(port, ReportedClass + code);

  if (port->HwRxMask != 0 && port->HwRxHeld && port->InCount < port->HwResumeLevel) {
    port->McrShadow ^= port->HwRxMask;
    Out(port, RegMcr, port->McrShadow);
    port->HwRxHeld = false;
  }
  if (port->SwFlowOptions != 0 && port->XoffSent && port->InCount < port->SwResumeLevel) {
    port->XoffSent = false;
    InterruptsOff off;
    SendFlowChar(port, port->XonChar);
  }
}

void PeekChar(SerialPort* port, std::uint8_t& c, std::uint16_t position) {
  SerialResult = 0;
  if (position == 0) {
    c = NoCharacter;
    ReportError(port, ReportedClass + ErrBadValue);
    return;
  }
  if (port->InCount < position) {
    c = NoCharacter;
    ReportError(port, ReportedClass + ErrBufferEmpty);
    SerialResult = ErrBufferEmpty;
    return;
  }
  const std::uint32_t at = std::uint32_t(port->InTail) + position - 1;
  c = port->InBuf[at % port->InSize];
}

bool CharReady(SerialPort* port) { return port->InCount > 0; }

void PutBackInput(SerialPort* port, const std::uint8_t* bytes, std::uint16_t count) {
  InterruptsOff off;
  const auto room = std::uint16_t(port->InSize - port->InCount);
  if (count > room) {
    port->RxOverflows = std::uint16_t(std::min<unsigned>(0xFFFFu, port->RxOverflows + unsigned(count - room)));
    count = room;
  }
  while (count > 0) {
    port->InTail = port->InTail == 0 ? std::uint16_t(port->InEnd - 1) : std::uint16_t(port->InTail - 1);
    port->InBuf[port->InTail] = bytes[--count];
    ++port->InCount;
  }
}

void BufferStatus(SerialPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                  std::uint16_t& in_used, std::uint16_t& out_used) {
  in_free = std::uint16_t(port->InSize - port->InCount);
  out_free = std::uint16_t(port->OutSize - port->OutCount);
  in_used = port->InCount;
  out_used = port->OutCount;
}

void FlushBuffers(SerialPort* port, bool flush_input, bool flush_output) {
  if (flush_input) {
    {
      InterruptsOff off;
      port->InTail = port->InHead;
      port->InCount = 0;
    }
    if (port->HwRxHeld) {
      port->HwRxHeld = false;
      if (port->HwRxMask & McrDtr) {
        SetModemControl(port, port->HwRxLevel & McrDtr, port->McrShadow & McrRts);
      }
      if (port->HwRxMask & McrRts) {
        SetModemControl(port, port->McrShadow & McrDtr, port->HwRxLevel & McrRts);
      }
    }
    if (port->SwFlowOptions != 0 && port->XoffSent) {
      port->XoffSent = false;
      PutChar(port, port->XonChar);
    }
  }
  if (flush_output) {
    InterruptsOff off;
    port->OutTail = port->OutHead;
    port->OutCount = 0;
  }
}

}  // namespace serial
