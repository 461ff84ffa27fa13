// The bottom of the UART driver: register names and bits, and the primitives
// every part of the driver uses (LSR reads, MCR writes, error reports).
#pragma once
#include <cstdint>

#include "platform/pc/cpu.h"
#include "serial/port.h"

namespace serial {

// ---- UART registers (offsets from the base) -------------------------------
inline constexpr std::uint16_t RegRbr = 0;  // read
inline constexpr std::uint16_t RegThr = 0;  // write
inline constexpr std::uint16_t RegDll = 0;  // with LcrDlab
inline constexpr std::uint16_t RegIer = 1;
inline constexpr std::uint16_t RegDlm = 1;  // with LcrDlab
inline constexpr std::uint16_t RegIir = 2;  // read
inline constexpr std::uint16_t RegFcr = 2;  // write
inline constexpr std::uint16_t RegLcr = 3;
inline constexpr std::uint16_t RegMcr = 4;
inline constexpr std::uint16_t RegLsr = 5;
inline constexpr std::uint16_t RegMsr = 6;
inline constexpr std::uint16_t RegScr = 7;

inline constexpr std::uint8_t IerRxData = 0x01;
inline constexpr std::uint8_t IerThrEmpty = 0x02;
inline constexpr std::uint8_t IerLineStatus = 0x04;
inline constexpr std::uint8_t IerModemStatus = 0x08;
// Receive, line and modem status always; THR empty only while transmitting.
inline constexpr std::uint8_t IerIdle = IerRxData | IerLineStatus | IerModemStatus;
inline constexpr std::uint8_t IerTransmitting = IerIdle | IerThrEmpty;

inline constexpr std::uint8_t IirNoInterrupt = 0x01;
inline constexpr std::uint8_t IirCauseMask = 0x06;
inline constexpr std::uint8_t IirLineStatus = 0x06;
inline constexpr std::uint8_t IirRxData = 0x04;  // also the FIFO character time-out
inline constexpr std::uint8_t IirThrEmpty = 0x02;
inline constexpr std::uint8_t IirModemStatus = 0x00;
inline constexpr std::uint8_t IirFifoMask = 0xC0;
inline constexpr std::uint8_t IirFifoWorking = 0xC0;
inline constexpr std::uint8_t IirUnknownBits = 0x30;  // read 0 on every 8250-family part

inline constexpr std::uint8_t FcrEnable = 0x01;
inline constexpr std::uint8_t FcrTrigger1 = 0x00;
inline constexpr std::uint8_t FcrTrigger4 = 0x40;
inline constexpr std::uint8_t FcrTrigger8 = 0x80;
inline constexpr std::uint8_t FcrTrigger14 = 0xC0;
inline constexpr std::uint8_t FcrProbe = FcrEnable | FcrTrigger14;

inline constexpr std::uint8_t LcrDataBitsMask = 0x03;
inline constexpr std::uint8_t LcrTwoStopBits = 0x04;
inline constexpr std::uint8_t LcrBreak = 0x40;
inline constexpr std::uint8_t LcrDlab = 0x80;

inline constexpr std::uint8_t McrDtr = 0x01;
inline constexpr std::uint8_t McrRts = 0x02;
inline constexpr std::uint8_t McrOut2 = 0x08;  // gates the UART's interrupt line
inline constexpr std::uint8_t McrUnknownBits = 0xE0;

inline constexpr std::uint8_t LsrDataReady = 0x01;
inline constexpr std::uint8_t LsrOverrun = 0x02;
inline constexpr std::uint8_t LsrParity = 0x04;
inline constexpr std::uint8_t LsrFraming = 0x08;
inline constexpr std::uint8_t LsrBreak = 0x10;
inline constexpr std::uint8_t LsrThrEmpty = 0x20;
inline constexpr std::uint8_t LsrTxEmpty = 0x40;
inline constexpr std::uint8_t LsrLineErrors = LsrOverrun | LsrParity | LsrFraming;
// What a read of LSR clears on the UART: kept in LsrShadow until reported.
inline constexpr std::uint8_t LsrErrorBits = LsrLineErrors | LsrBreak;

inline constexpr std::uint8_t MsrDeltaCts = 0x01;
inline constexpr std::uint8_t MsrDeltaDsr = 0x02;
inline constexpr std::uint8_t MsrTrailingRi = 0x04;
inline constexpr std::uint8_t MsrDeltaDcd = 0x08;
inline constexpr std::uint8_t MsrCts = 0x10;
inline constexpr std::uint8_t MsrDsr = 0x20;
inline constexpr std::uint8_t MsrRi = 0x40;
inline constexpr std::uint8_t MsrDcd = 0x80;
// Deltas that gather in MsrShadow until TakeModemStatus clears them.
inline constexpr std::uint8_t MsrKeptDeltas = MsrDeltaCts | MsrDeltaDsr | MsrDeltaDcd;

inline constexpr std::uint8_t IerUnknownBits = 0xF0;
inline constexpr std::uint8_t ScratchProbe = 0xF0;

// ---- The 8259 pair ------------------------------------------------------
inline constexpr std::uint16_t PicMasterCommand = 0x20;
inline constexpr std::uint16_t PicMasterMask = 0x21;
inline constexpr std::uint16_t PicSlaveCommand = 0xA0;
inline constexpr std::uint16_t PicSlaveMask = 0xA1;
inline constexpr std::uint8_t PicEoi = 0x20;          // non-specific end of interrupt
inline constexpr std::uint8_t PicCascadeBit = 0x04;   // the slave sits on master IRQ 2

// ---- Line speed ---------------------------------------------------------
inline constexpr std::int32_t DivisorClock = 115200;  // 1.8432 MHz / 16
inline constexpr std::int32_t MinBaud = 110;
inline constexpr std::int32_t MaxBaud = 115200;
inline constexpr int TxEmptyPolls = 30000;  // GetLine's bounded wait

// SerialPort::TxBlocked: why the last try to transmit did not.
inline constexpr std::uint8_t TxFree = 0;
inline constexpr std::uint8_t TxHeldByModem = 1;
inline constexpr std::uint8_t TxHeldByXoff = 2;

// An interrupts-disabled section that restores the previous flag, so a
// routine may be entered with interrupts already off.
class InterruptsOff {
 public:
  InterruptsOff() : previous_(platform::DisableInterrupts()) {}
  ~InterruptsOff() { platform::RestoreInterrupts(previous_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool previous_;
};

// ---- PortOps entries every part of the driver calls -----------------------------
void SetModemControl(SerialPort* port, bool dtr, bool rts);
void ReportError(SerialPort* port, std::uint16_t code);

// Every LSR read of the driver outside the interrupt service goes through
// ReadLsr, which keeps the error bits in LsrShadow for the next report.
std::uint8_t ReadLsr(SerialPort* port);
// LsrShadow := LSR, keeping the error bits not yet reported.
void ResetLineStatus(SerialPort* port);
// Polls LSR until one of `bits` is set, for at most WaitPolls(port) reads;
// false when it gave up. On working hardware the wait is at most one
// character time; a line that takes nothing must not hold it for ever.
bool WaitForLsr(SerialPort* port, std::uint8_t bits);
std::uint32_t WaitPolls(const SerialPort* port);

}  // namespace serial
