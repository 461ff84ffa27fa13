// The serial port library's shared definitions: the open-port record, the
// option bits, the operation table every port operation is dispatched
// through, and the result codes. The module state is in port_table.h.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/pc/cpu.h"

namespace serial {

// ---- Numbers of things ------------------------------------------------
inline constexpr std::uint8_t PortCount = 8;     // COM1..COM8, numbered 0..7
inline constexpr std::uint8_t TableSlots = 36;   // PortTable slots 1..36
inline constexpr std::uint8_t IsrSlots = 4;      // interrupt slots 1..4
inline constexpr std::uint16_t MinRingSize = 10;
inline constexpr std::uint16_t MaxRingSize = 65521;
inline constexpr std::uint8_t MaxIrq = 15;       // two cascaded 8259s

inline constexpr std::uint8_t DefaultXon = 0x11;
inline constexpr std::uint8_t DefaultXoff = 0x13;

// ---- Option bits --------------------------------------------------------
inline constexpr std::uint16_t OptRestoreState = 0x0010;  // close writes SavedState back
inline constexpr std::uint16_t OptDropOnClose = 0x0020;   // close writes MCR 0
inline constexpr std::uint16_t OptRaiseOnOpen = 0x0040;   // OpenPortFull raises DTR and RTS
inline constexpr std::uint16_t OptSlavePic = 0x1000;      // IRQ 8..15, kept by ActivatePort
// What a close does to the UART's lines besides switching its interrupt
// off; with both clear, DTR and RTS stay as they are.
inline constexpr std::uint16_t OptCloseChangesLines = OptRestoreState | OptDropOnClose;
// Bits 0x01, 0x02 and 0x04 are set by default but mean nothing to any operation.
inline constexpr std::uint16_t DefaultOptions = 0x0077;
inline constexpr std::uint16_t ProtectedOptions = 0x1000;

// ---- Flow control options ---------------------------------------------------
// SetHardwareFlow: DTR and RTS hold the remote, DSR and CTS hold the
// transmitter; an Inverted bit makes its line's let-through level low.
inline constexpr std::uint16_t HwFlowDtrHoldsRemote = 0x01;
inline constexpr std::uint16_t HwFlowRtsHoldsRemote = 0x02;
inline constexpr std::uint16_t HwFlowDsrHoldsUs = 0x04;
inline constexpr std::uint16_t HwFlowCtsHoldsUs = 0x08;
inline constexpr std::uint16_t HwFlowDtrInverted = 0x10;
inline constexpr std::uint16_t HwFlowRtsInverted = 0x20;
inline constexpr std::uint16_t HwFlowDsrInverted = 0x40;
inline constexpr std::uint16_t HwFlowCtsInverted = 0x80;
// SetSoftwareFlow.
inline constexpr std::uint8_t SwHoldRemote = 0x01;  // send XOFF/XON as the input ring fills/drains
inline constexpr std::uint8_t SwObeyRemote = 0x02;  // obey XOFF/XON from the remote

// ---- Result codes -------------------------------------------------------
// A code that goes through ReportError carries ReportedClass on top unless
// the port asks for plain codes; callers compare SerialResult mod 10000.
inline constexpr std::uint16_t ReportedClass = 10000;
inline constexpr std::uint16_t ErrOutOfMemory = 8;
inline constexpr std::uint16_t ErrNoPortSlot = 2900;
inline constexpr std::uint16_t ErrOverrun = 2901;
inline constexpr std::uint16_t ErrParity = 2902;
inline constexpr std::uint16_t ErrFraming = 2903;
inline constexpr std::uint16_t ErrBufferFull = 2921;
inline constexpr std::uint16_t ErrBufferEmpty = 2922;
inline constexpr std::uint16_t ErrTimeout = 2923;
inline constexpr std::uint16_t ErrUserAbort = 2926;
inline constexpr std::uint16_t ErrBadValue = 8901;
inline constexpr std::uint16_t ErrBadBaud = 8903;
inline constexpr std::uint16_t ErrBadArgument = 8904;
inline constexpr std::uint16_t ErrNotSupported = 8905;
inline constexpr std::uint16_t ErrNoUart = 8906;

// ---- Enumerations -------------------------------------------------------
enum Parity : std::uint8_t {
  ParityNone = 0,
  ParityOdd = 1,
  ParityEven = 2,
  ParityMark = 3,
  ParitySpace = 4,
};
inline constexpr std::array<std::string_view, 5> ParityNames = {"None", "Odd", "Even", "Mark",
                                                                "Space"};

enum UartType : std::uint8_t {
  NoUart = 0,
  Uart8250B = 1,
  Uart16450 = 2,
  Uart16550 = 3,
  Uart16550A = 4,
};
inline constexpr std::array<std::string_view, 5> UartTypeNames = {"No UART", "8250B",
                                                                  "8250A/16450", "16550",
                                                                  "16550A"};

// ---- Records ------------------------------------------------------------
// A UART and its interrupt vector as found, to put a port back that way.
struct UartState {
  std::uint8_t SavedIer = 0;
  std::uint8_t SavedMcr = 0;
  std::uint8_t SavedLcr = 0;
  std::uint8_t DivisorLow = 0;
  std::uint8_t DivisorHigh = 0;
  std::uint8_t FifoStatus = 0;  // IIR as read; captured only on a 16550A
  platform::InterruptHandler OldVector = nullptr;
};

struct SerialPort;
using DoneProcType = void (*)(SerialPort*& port);
using ErrorProcType = void (*)(std::uint32_t error_data, std::uint16_t& code);
using AbortFuncType = bool (*)();

// The open port. Allocated with its two rings by an open, freed by a close;
// ring positions are indices into InBuf/OutBuf, InEnd/OutEnd one past the
// last byte (== the size).
struct SerialPort {
  std::uint16_t Base = 0;
  std::uint16_t Options = 0;
  std::uint16_t InSize = 0;
  std::uint16_t InCount = 0;
  std::uint16_t OutSize = 0;
  std::uint16_t OutCount = 0;
  std::uint16_t RxOverflows = 0;  // dropped on a full input ring since GetChar last said so
  std::uint16_t SwStopLevel = 0;
  std::uint16_t SwResumeLevel = 0;
  std::uint16_t HwStopLevel = 0;
  std::uint16_t HwResumeLevel = 0;
  std::int32_t Baud = 0;
  std::uint8_t* InBuf = nullptr;
  std::uint16_t InHead = 0;  // where the interrupt service stores the next byte
  std::uint16_t InTail = 0;  // the next byte GetChar returns
  std::uint16_t InEnd = 0;
  std::uint8_t* OutBuf = nullptr;
  std::uint16_t OutHead = 0;  // where PutChar stores
  std::uint16_t OutTail = 0;  // the next byte to transmit
  std::uint16_t OutEnd = 0;
  std::uint8_t PortNumber = 0;
  std::uint8_t Vector = 0;
  std::uint8_t Irq = 0;
  std::uint8_t TableIndex = 0;  // PortTable slot, 1..36
  std::uint8_t IsrSlot = 0;     // interrupt slot, 1..4; equals TableIndex
  std::uint8_t MsrShadow = 0;   // delta bits 0, 1, 3 gather until TakeModemStatus
  std::uint8_t McrShadow = 0;
  std::uint8_t LsrShadow = 0;   // error bits gathered by the interrupt service
  std::uint8_t LcrShadow = 0;
  std::uint8_t SwFlowOptions = 0;  // SwHoldRemote, SwObeyRemote
  bool XoffReceived = false;
  bool XoffSent = false;
  std::uint8_t XonChar = DefaultXon;
  std::uint8_t XoffChar = DefaultXoff;
  bool TxIdle = true;  // no THR-empty interrupt expected: queuing must start the transmitter
  // An XON or XOFF THR could not take yet; the next THR-empty interrupt sends it.
  bool FlowCharPending = false;
  std::uint8_t PendingFlowChar = 0;
  bool TxWaitGaveUp = false;  // a wait for THR empty gave up since PutChar last said so
  bool Buffered = true;
  bool TxIntArmed = false;
  bool NoScratch = false;
  serial::Parity Parity = ParityNone;
  std::uint8_t DataBits = 0;
  std::uint8_t StopBits = 0;
  std::uint8_t TxBlocked = 0;  // 0 free, 1 held by modem lines, 2 held by XOFF
  std::uint8_t HwTxLevel = 0;
  std::uint8_t HwTxMask = 0;   // MSR bits watched before transmitting: 0x10 CTS, 0x20 DSR
  std::uint8_t HwRxLevel = 0;
  std::uint8_t HwRxMask = 0;   // MCR bits that hold the remote: 1 DTR, 2 RTS
  bool HwRxHeld = false;
  bool PlainCodes = false;
  DoneProcType DoneProc = nullptr;
  ErrorProcType ErrorProc = nullptr;
  std::uint32_t ErrorData = 0;
  AbortFuncType AbortFunc = nullptr;
  UartState SavedState;
};

// ---- Operation table ----------------------------------------------------
// Named values of the entries' flags.
inline constexpr bool FromUart = true;        // GetLine: read the UART, not the record
inline constexpr bool FromRecord = false;
inline constexpr bool InstallVector = true;   // ActivatePort
inline constexpr bool RestoreVector = true;   // DeactivatePort
inline constexpr bool LeaveVector = false;    // either

// The 29 entries in table order. A driver fills them at start-up.
struct PortOpsTable {
  void (*OpenPortFull)(SerialPort*& port, std::uint8_t number, std::int32_t baud,
                       Parity parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                       std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options);
  void (*OpenPort)(SerialPort*& port, std::uint8_t number, std::uint16_t in_size,
                   std::uint16_t out_size);
  void (*ClosePort)(SerialPort*& port);
  void (*SetLine)(SerialPort* port, std::int32_t baud, Parity parity, std::uint8_t data_bits,
                  std::uint8_t stop_bits);
  void (*GetLine)(SerialPort* port, std::int32_t& baud, Parity& parity,
                  std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_uart);
  void (*SetModemControl)(SerialPort* port, bool dtr, bool rts);
  void (*GetModemControl)(SerialPort* port, bool& dtr, bool& rts);
  void (*GetChar)(SerialPort* port, std::uint8_t& c);
  void (*PeekChar)(SerialPort* port, std::uint8_t& c, std::uint16_t position);
  void (*PutChar)(SerialPort* port, std::uint8_t c);
  void (*StartTransmit)(SerialPort* port);
  bool (*CharReady)(SerialPort* port);
  bool (*TransmitReady)(SerialPort* port);
  void (*SendBreak)(SerialPort* port);
  void (*ActivatePort)(SerialPort* port, bool install_vector);
  void (*DeactivatePort)(SerialPort* port, bool restore_vector);
  void (*SaveUartState)(SerialPort* port, UartState& state);
  void (*RestoreUartState)(SerialPort* port, const UartState& state);
  void (*ReportError)(SerialPort* port, std::uint16_t code);
  std::uint8_t (*ReadLineStatus)(SerialPort* port);
  std::uint8_t (*ModemStatus)(SerialPort* port);
  void (*SetHardwareFlow)(SerialPort* port, bool enable, std::uint16_t stop_level,
                          std::uint16_t resume_level, std::uint16_t options);
  std::uint8_t (*HardwareFlowState)(SerialPort* port);
  void (*SetSoftwareFlow)(SerialPort* port, bool enable, std::uint16_t stop_level,
                          std::uint16_t resume_level, std::uint16_t options);
  std::uint8_t (*SoftwareFlowState)(SerialPort* port);
  void (*SetFlowChars)(SerialPort* port, std::uint8_t xon, std::uint8_t xoff, bool resume);
  void (*BufferStatus)(SerialPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                       std::uint16_t& in_used, std::uint16_t& out_used);
  void (*FlushBuffers)(SerialPort* port, bool flush_input, bool flush_output);
  void (*SetPortDefaults)(std::uint8_t number, std::uint16_t base, std::uint8_t irq,
                          std::uint8_t vector);
};
using SendCharProcType = void (*)(SerialPort* port, std::uint8_t c);

// ---- Small routines -----------------------------------------------------
inline bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}

}  // namespace serial
