// The UART driver's control side: open and close, line settings, modem
// control, break, activation against the 8259s, saving and restoring a UART,
// and detection of its type.
#include "serial/uart_driver.h"

#include <new>

#include "platform/pc/io_bus.h"
#include "serial/port_table.h"

namespace serial {

namespace {

std::uint8_t In(std::uint16_t base, std::uint16_t reg) { return platform::InPort(base + reg); }
void Out(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
  platform::OutPort(base + reg, value);
}

// LCR bits by Parity; data bits 5..8 are LCR 0..3, two stop bits LcrTwoStopBits.
constexpr std::array<std::uint8_t, 5> ParityLcrBits = {0x00, 0x08, 0x18, 0x28, 0x38};

// Parity by LCR bits 5-3: only the odd values have parity enabled.
constexpr std::array<Parity, 8> ParityByLcrField = {ParityNone, ParityOdd,  ParityNone, ParityEven,
                                                    ParityNone, ParityMark, ParityNone, ParitySpace};

bool LineFormatValid(Parity parity, std::uint8_t data_bits, std::uint8_t stop_bits) {
  return parity <= ParitySpace && data_bits >= 5 && data_bits <= 8 && stop_bits >= 1 &&
         stop_bits <= 2;
}

// The mask port and bit of an IRQ line; false for a line no 8259 has.
bool IrqMaskBit(std::uint8_t irq, std::uint16_t& mask_port, std::uint8_t& bit) {
  if (irq > MaxIrq) return false;
  mask_port = irq < 8 ? PicMasterMask : PicSlaveMask;
  bit = std::uint8_t(1u << (irq & 7));
  return true;
}

// Frees whatever part of a port record an open got to allocate.
void DiscardPort(SerialPort*& port) {
  FreeAndClear(port->InBuf, port->InSize);
  FreeAndClear(port->OutBuf, port->OutSize);
  FreeAndClear(port, sizeof(SerialPort));
}

// The first steps of an open: the sizes checked, the record and its rings
// allocated. The result code; `p` holds what was allocated either way.
std::uint16_t AllocatePort(SerialPort*& p, std::uint8_t number, std::uint16_t in_size,
                           std::uint16_t out_size) {
  if (number >= PortCount || !InRange(in_size, MinRingSize, MaxRingSize) ||
      !InRange(out_size, MinRingSize, MaxRingSize)) {
    return ErrBadValue;
  }
  if (!TryAlloc(p, sizeof(SerialPort))) return ErrOutOfMemory;
  new (p) SerialPort{};
  p->Options = DefaultOptions;
  p->InSize = p->InEnd = in_size;
  p->OutSize = p->OutEnd = out_size;
  p->DoneProc = ClosePort;
  p->ErrorProc = IgnoreError;
  p->AbortFunc = NeverAbort;
  if (!TryAlloc(p->InBuf, in_size) || !TryAlloc(p->OutBuf, out_size)) return ErrOutOfMemory;
  return 0;
}

// The port's UART found and its state saved, the port's slots taken.
std::uint16_t ClaimUart(SerialPort* p, std::uint8_t number) {
  ChooseCom34(number);
  p->Base = PortBase[number];
  p->Vector = PortVector[number];
  p->PortNumber = number;
  if (PortIrq[number] > MaxIrq) return ErrBadValue;
  if (!UartPresent(p->Base) || !IerWritable(p->Base)) return ErrNoUart;
  ReadUartState(p->Base, p->SavedState);
  if (!TakePortSlot(p)) return ErrNoPortSlot;
  return 0;
}

// The last steps of an open: the record takes the line settings and modem
// lines the UART has (LcrShadow stays 0 until SetLine), then the port is
// switched on.
void StartPort(SerialPort* p) {
  p->NoScratch = !UartTypes[DetectUart(p->Base, PresenceCheck::Skip)].has_scratch;
  std::int32_t baud;
  Parity parity;
  std::uint8_t data_bits, stop_bits;
  GetLine(p, baud, parity, data_bits, stop_bits, FromUart);
  bool dtr, rts;
  GetModemControl(p, dtr, rts);
  p->Irq = PortIrq[p->PortNumber];
  DeactivatePort(p, LeaveVector);
  ActivatePort(p, InstallVector);
}

bool HasWorkingFifo(std::uint16_t base) {
  return UartTypes[DetectUart(base, PresenceCheck::Skip)].working_fifo;
}

void ReadAndDiscardStatus(SerialPort* port) {
  const std::uint16_t base = port->Base;
  ReadLsr(port);
  In(base, RegMsr);
  In(base, RegRbr);
  In(base, RegIir);
}

}  // namespace

// ---- Open and close -------------------------------------------------------

void OpenPort(SerialPort*& port, std::uint8_t number, std::uint16_t in_size,
              std::uint16_t out_size) {
  port = nullptr;
  SerialPort* p = nullptr;
  SerialResult = AllocatePort(p, number, in_size, out_size);
  if (SerialResult == 0) SerialResult = ClaimUart(p, number);
  if (SerialResult == 0) {
    StartPort(p);
    port = p;
  } else if (p != nullptr) {
    DiscardPort(p);
  }
}

void OpenPortFull(SerialPort*& port, std::uint8_t number, std::int32_t baud, Parity parity,
                  std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
                  std::uint16_t out_size, std::uint16_t options) {
  OpenPort(port, number, in_size, out_size);
  if (SerialResult != 0) return;
  SetLine(port, baud, parity, data_bits, stop_bits);
  if (SerialResult != 0) {
    // Undo the open completely; the code from SetLine stays.
    DeactivatePort(port, RestoreVector);
    ReleasePortSlot(port);
    DiscardPort(port);
    return;
  }
  port->Options = options | (port->Options & OptSlavePic);
  const bool raise = (port->Options & OptRaiseOnOpen) != 0;
  SetModemControl(port, raise, raise);
}

void ClosePort(SerialPort*& port) {
  SerialResult = 0;
  if (port == nullptr) return;
  SerialPort* p = port;
  const std::uint16_t base = p->Base;
  const std::uint8_t slot = p->TableIndex;
  DeactivatePort(p, LeaveVector);
  if (p->Options & OptRestoreState) {
    WriteUartState(base, p->SavedState);
  } else {
    platform::SetVector(p->Vector, p->SavedState.OldVector);
    p->McrShadow &= std::uint8_t(~McrOut2);
    Out(base, RegMcr, p->McrShadow);
  }
  if (p->Options & OptDropOnClose) Out(base, RegMcr, 0);
  ReadAndDiscardStatus(p);

  FreeAndClear(p->InBuf, p->InSize);
  FreeAndClear(p->OutBuf, p->OutSize);
  IsrInUse[p->IsrSlot] = false;
  FreeAndClear(p, sizeof(SerialPort));
  // The caller's reference may be the table slot itself (the exit chain).
  port = nullptr;
  PortTable[slot] = nullptr;
}

// ---- Line settings --------------------------------------------------------

void SetLine(SerialPort* port, std::int32_t baud, Parity parity, std::uint8_t data_bits,
             std::uint8_t stop_bits) {
  SerialResult = 0;
  if (baud != 0 && (baud < MinBaud || baud > MaxBaud)) {
    ReportError(port, ReportedClass + ErrBadBaud);
    return;
  }
  if (!LineFormatValid(parity, data_bits, stop_bits)) {
    ReportError(port, ReportedClass + ErrBadValue);
    return;
  }
  const std::uint16_t base = port->Base;
  const auto lcr = std::uint8_t(ParityLcrBits[parity] | (data_bits - 5) | (stop_bits == 2 ? LcrTwoStopBits : 0));
  if (baud != 0) {
    const auto divisor = std::uint16_t(DivisorClock / baud);
    InterruptsOff off;
    Out(base, RegLcr, LcrDlab);
    Out(base, RegDll, std::uint8_t(divisor & 0xFF));
    Out(base, RegDlm, std::uint8_t(divisor >> 8));
    Out(base, RegLcr, port->LcrShadow);
    // Still with interrupts off: no character is taken in the old shadow's
    // format (5 data bits after an open).
    Out(base, RegLcr, lcr);
    port->Baud = baud;
  } else {
    Out(base, RegLcr, lcr);
  }
  port->LcrShadow = lcr;
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  if (baud != 0) {
    // No interrupt between a read and the store of its value: the ISR's
    // newer status would be overwritten and its delta lost.
    InterruptsOff off;
    ResetLineStatus(port);
    port->MsrShadow = In(base, RegMsr);
    In(base, RegRbr);
    In(base, RegIir);
  }
}

void GetLine(SerialPort* port, std::int32_t& baud, Parity& parity, std::uint8_t& data_bits,
             std::uint8_t& stop_bits, bool from_uart) {
  SerialResult = 0;
  if (from_uart) {
    const std::uint16_t base = port->Base;
    std::uint8_t lcr, dll, dlm;
    {
      InterruptsOff off;
      // Reading the divisor changes the line format for a moment; wait for
      // the last byte to leave first, but not forever.
      for (int poll = 0; poll < TxEmptyPolls; ++poll) {
        if (ReadLsr(port) & LsrTxEmpty) break;
      }
      lcr = In(base, RegLcr);
      Out(base, RegLcr, LcrDlab);
      dll = In(base, RegDll);
      dlm = In(base, RegDlm);
      Out(base, RegLcr, lcr);
    }
    const unsigned divisor = dlm * 256u + dll;
    port->Baud = divisor == 0 ? DivisorClock : std::int32_t(DivisorClock / divisor);
    port->DataBits = std::uint8_t((lcr & LcrDataBitsMask) + 5);
    port->StopBits = (lcr & LcrTwoStopBits) ? 2 : 1;
    port->Parity = ParityByLcrField[(lcr >> 3) & 7];
  }
  baud = port->Baud;
  parity = port->Parity;
  data_bits = port->DataBits;
  stop_bits = port->StopBits;
}

// ---- Modem control and break ------------------------------------------------

void GetModemControl(SerialPort* port, bool& dtr, bool& rts) {
  SerialResult = 0;
  const std::uint8_t mcr = In(port->Base, RegMcr);
  dtr = (mcr & McrDtr) != 0;
  rts = (mcr & McrRts) != 0;
  port->McrShadow = mcr;
}

void SendBreak(SerialPort* port) {
  SerialResult = 0;
  const std::uint16_t base = port->Base;
  const std::uint8_t lcr = In(base, RegLcr);
  bool waits_ended = false;
  {
    InterruptsOff off;
    // A NUL shifted out under break holds the line for one character time.
    // On a line that takes nothing a wait gives up, and the break is not
    // sent: the NUL would go over the byte THR holds, the break over the
    // one in the shifter.
    if (WaitForLsr(port, LsrThrEmpty)) {
      Out(base, RegThr, 0x00);
      if (WaitForLsr(port, LsrThrEmpty)) {
        Out(base, RegLcr, lcr | LcrBreak);
        waits_ended = WaitForLsr(port, LsrTxEmpty);
        Out(base, RegLcr, lcr);
      }
    }
  }
  if (!waits_ended) ReportError(port, ReportedClass + ErrTimeout);
}

// ---- Activation -------------------------------------------------------------

void ActivatePort(SerialPort* port, bool install_vector) {
  InterruptsOff off;
  const std::uint16_t base = port->Base;
  Out(base, RegIer, 0);
  Out(base, RegIer, IerIdle);
  ResetLineStatus(port);
  port->MsrShadow = In(base, RegMsr);
  In(base, RegRbr);
  In(base, RegIir);

  port->Irq = PortIrq[port->PortNumber];
  std::uint16_t mask_port = 0;
  std::uint8_t bit = 0;
  const bool on_pic = IrqMaskBit(port->Irq, mask_port, bit);
  if (on_pic) {
    if (port->Irq < 8) {
      port->Options &= std::uint16_t(~OptSlavePic);
    } else {
      port->Options |= OptSlavePic;
    }
  }
  if (install_vector) platform::SetVector(port->Vector, IsrEntry[port->IsrSlot]);
  if (on_pic) {
    platform::OutPort(mask_port, std::uint8_t(platform::InPort(mask_port) & ~bit));
    if (port->Irq > 7) {
      platform::OutPort(PicMasterMask,
                        std::uint8_t(platform::InPort(PicMasterMask) & ~PicCascadeBit));
    }
  }
  port->McrShadow = In(base, RegMcr) | McrOut2;
  Out(base, RegMcr, port->McrShadow);
  port->TxIdle = true;
  port->TxIntArmed = false;
  port->FlowCharPending = false;  // no THR-empty interrupt is armed to send it
}

void DeactivatePort(SerialPort* port, bool restore_vector) {
  InterruptsOff off;
  const std::uint16_t base = port->Base;
  port->McrShadow &= std::uint8_t(~McrOut2);
  Out(base, RegMcr, port->McrShadow);
  Out(base, RegIer, 0);
  ReadAndDiscardStatus(port);
  // Masking is per line: a second port on the same IRQ is masked too. The
  // cascade input stays open for other slave IRQs.
  std::uint16_t mask_port = 0;
  std::uint8_t bit = 0;
  if (IrqMaskBit(port->Irq, mask_port, bit)) {
    platform::OutPort(mask_port, platform::InPort(mask_port) | bit);
  }
  if (restore_vector) platform::SetVector(port->Vector, port->SavedState.OldVector);
}

// ---- Saving and restoring a UART --------------------------------------------

void SaveUartState(SerialPort* port, UartState& state) { ReadUartState(port->Base, state); }

void RestoreUartState(SerialPort* port, const UartState& state) {
  const std::uint16_t base = port->Base;
  WriteUartState(base, state);
  ResetLineStatus(port);
  port->MsrShadow = In(base, RegMsr);
  In(base, RegRbr);
  In(base, RegIir);
}

void ReadUartState(std::uint16_t base, UartState& state) {
  state.SavedIer = In(base, RegIer);
  state.SavedMcr = In(base, RegMcr);
  state.SavedLcr = In(base, RegLcr);
  {
    InterruptsOff off;
    Out(base, RegLcr, state.SavedLcr | LcrDlab);
    state.DivisorLow = In(base, RegDll);
    state.DivisorHigh = In(base, RegDlm);
    Out(base, RegLcr, state.SavedLcr);
  }
  if (HasWorkingFifo(base)) state.FifoStatus = In(base, RegIir);
  for (std::uint8_t n = 0; n < PortCount; ++n) {
    if (PortBase[n] == base) {
      state.OldVector = platform::GetVector(PortVector[n]);
      break;
    }
  }
}

void WriteUartState(std::uint16_t base, const UartState& state) {
  Out(base, RegIer, state.SavedIer);
  Out(base, RegMcr, state.SavedMcr);
  {
    InterruptsOff off;
    Out(base, RegLcr, state.SavedLcr | LcrDlab);
    Out(base, RegDll, state.DivisorLow);
    Out(base, RegDlm, state.DivisorHigh);
    Out(base, RegLcr, state.SavedLcr);
  }
  if (HasWorkingFifo(base)) {
    if ((state.FifoStatus & IirFifoMask) == IirFifoWorking) {
      EnableFifo(base, 8);
    } else {
      DisableFifo(base);
    }
  }
  for (std::uint8_t n = 0; n < PortCount; ++n) {
    if (PortBase[n] == base) platform::SetVector(PortVector[n], state.OldVector);
  }
}

// FCR's other bits take only while bit 0 is written as 1, so both first
// write it alone.
void EnableFifo(std::uint16_t base, std::uint8_t level) {
  Out(base, RegFcr, FcrEnable);
  const std::uint8_t trigger = level < 4    ? FcrTrigger1
                               : level < 8  ? FcrTrigger4
                               : level < 14 ? FcrTrigger8
                                            : FcrTrigger14;
  Out(base, RegFcr, FcrEnable | trigger);
}

void DisableFifo(std::uint16_t base) {
  Out(base, RegFcr, FcrEnable);
  Out(base, RegFcr, 0x00);
}

// ---- Detection ----------------------------------------------------------------

bool UartPresent(std::uint16_t base) {
  // Bits no 8250-family part sets; an empty bus reads FFh.
  return (In(base, RegIer) & IerUnknownBits) == 0 && (In(base, RegIir) & IirUnknownBits) == 0 &&
         (In(base, RegMcr) & McrUnknownBits) == 0;
}

bool IerWritable(std::uint16_t base) {
  const std::uint8_t saved = In(base, RegIer);
  Out(base, RegIer, 0);
  const bool ok = In(base, RegIer) == 0;
  Out(base, RegIer, saved);
  return ok;
}

UartType DetectUart(std::uint16_t base, PresenceCheck presence) {
  if (presence == PresenceCheck::Probe && (!UartPresent(base) || !IerWritable(base))) {
    return NoUart;
  }

  const std::uint8_t scratch = In(base, RegScr);
  Out(base, RegScr, ScratchProbe);
  if (In(base, RegScr) != ScratchProbe) return Uart8250B;
  Out(base, RegScr, scratch);

  const std::uint8_t before = In(base, RegIir);
  Out(base, RegFcr, FcrProbe);
  const std::uint8_t after = In(base, RegIir);
  if ((before & IirFifoMask) != IirFifoWorking) DisableFifo(base);  // it was off: leave it off
  return UartTypeByFifoBits[after >> 6];
}

// ---- Errors, status and per-port defaults ------------------------------------

std::uint8_t ReadLineStatus(SerialPort* port) {
  // The shadow is replaced by LSR as read; what had gathered in it is
  // reported here with it rather than dropped.
  const std::uint8_t gathered = port->LsrShadow & LsrErrorBits;
  port->LsrShadow = In(port->Base, RegLsr);
  return port->LsrShadow | gathered;
}

std::uint8_t ModemStatus(SerialPort* port) { return port->MsrShadow; }

void SetPortDefaults(std::uint8_t number, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector) {
  SerialResult = 0;
  // An IRQ above 15 is kept: the open refuses it, so the sysop is told.
  if (number >= PortCount) {
    SerialResult = ErrBadValue;
    return;
  }
  if (base != 0) PortBase[number] = base;
  if (irq != 0) PortIrq[number] = irq;
  if (vector != 0) PortVector[number] = vector;
}

}  // namespace serial
