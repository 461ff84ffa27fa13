// The UART driver's control side at register level, against the UART and
// 8259 models: detection, open, line settings, modem control, break,
// activation and close.
#include "serial_machine.h"

namespace serial_test {
namespace {

using namespace serial;
using platform::UartKind;

class UartDriver : public SerialMachine {};

// ---- Detection ------------------------------------------------------------------

struct DetectCase {
  UartKind kind;
  bool fifo_on;  // as another program left it
  UartType expected;
  std::vector<std::uint8_t> fcr_writes;
  std::uint8_t fcr_after;
};
void PrintTo(const DetectCase& c, std::ostream* os) {
  *os << "kind " << int(c.kind) << (c.fifo_on ? " with FIFO on" : "");
}

class DetectCases : public UartDriver, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectCases, ClassifiesAndLeavesTheFifoAsFound) {
  const DetectCase& param = GetParam();
  UartRig& rig = AddUart(0x3F8, 4, param.kind);
  if (param.fifo_on) platform::OutPort(0x3FA, FcrEnable);
  platform::OutPort(0x3FF, 0x5A);
  rig.log.Clear();

  EXPECT_EQ(DetectUart(0x3F8, PresenceCheck::Probe), param.expected);
  EXPECT_EQ(rig.log.WritesTo(RegFcr), param.fcr_writes);
  EXPECT_EQ(rig.regs().fcr, param.fcr_after);
  if (param.kind != UartKind::U8250B) {
    EXPECT_EQ(rig.regs().scr, 0x5A) << "scratch not put back";
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, DetectCases,
    ::testing::Values(DetectCase{UartKind::U8250B, false, Uart8250B, {}, 0},
                      DetectCase{UartKind::U16450, false, Uart16450, {0xC1, 0x01, 0x00}, 0},
                      DetectCase{UartKind::U16550, false, Uart16550, {0xC1, 0x01, 0x00}, 0},
                      DetectCase{UartKind::U16550A, false, Uart16550A, {0xC1, 0x01, 0x00}, 0},
                      // An enabled FIFO stays on, now with trigger level 14.
                      DetectCase{UartKind::U16550A, true, Uart16550A, {0xC1}, 0xC1}));

// A part whose IIR FIFO bits read 01 once FCR is written: no known type.
class OddFifoBits final : public platform::IoDevice {
 public:
  std::uint8_t ReadPort(std::uint16_t offset) override {
    switch (offset) {
      case RegIer: return ier_;
      case RegIir: return fcr_written_ ? 0x41 : 0x01;
      case RegScr: return scr_;
      default: return 0;
    }
  }
  void WritePort(std::uint16_t offset, std::uint8_t value) override {
    if (offset == RegIer) ier_ = value;
    if (offset == RegFcr) fcr_written_ = true;
    if (offset == RegScr) scr_ = value;
  }

 private:
  std::uint8_t ier_ = 0, scr_ = 0;
  bool fcr_written_ = false;
};

TEST_F(UartDriver, DetectionTakesFifoBits01AsA16450AndNothingAsNoUart) {
  OddFifoBits odd;
  platform::MapIo(0x2F8, 8, &odd);
  EXPECT_EQ(DetectUart(0x2F8, PresenceCheck::Probe), Uart16450);
  platform::UnmapIo(&odd);
  EXPECT_EQ(DetectUart(0x2F8, PresenceCheck::Probe), NoUart);
}

// ---- Open ------------------------------------------------------------------------

TEST_F(UartDriver, OpenWritesTheRegistersInOrderAndKeepsTheLineAsFound) {
  UartRig& rig = AddUart();
  rig.log.Clear();
  SerialPort* port = Open();

  const std::vector<Access> expected = {
      W(RegIer, 0x00), W(RegIer, 0x00),                    // IER writable?
      W(RegLcr, 0x83), W(RegLcr, 0x03),                    // divisor saved
      W(RegScr, 0xF0), W(RegScr, 0x00),                    // type, for the FIFO state
      W(RegFcr, 0xC1), W(RegFcr, 0x01), W(RegFcr, 0x00),   //
      W(RegScr, 0xF0), W(RegScr, 0x00),                    // type, for NoScratch
      W(RegFcr, 0xC1), W(RegFcr, 0x01), W(RegFcr, 0x00),   //
      W(RegLcr, 0x80), W(RegLcr, 0x03),                    // line read back
      W(RegMcr, 0x03), W(RegIer, 0x00),                    // deactivated
      W(RegIer, 0x00), W(RegIer, 0x0D), W(RegMcr, 0x0B),   // activated
  };
  EXPECT_EQ(rig.log.Writes(), expected);

  EXPECT_EQ(port->Baud, 115200);
  EXPECT_EQ(port->Parity, ParityNone);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->LcrShadow, 0);
  EXPECT_EQ(port->McrShadow, 0x0B);
  EXPECT_EQ(port->Options, DefaultOptions);
  EXPECT_FALSE(port->NoScratch);
  EXPECT_EQ(port->SavedState.SavedMcr, 0x03);
  EXPECT_EQ(port->SavedState.SavedLcr, 0x03);
  EXPECT_EQ(port->SavedState.DivisorLow, 1);
  EXPECT_EQ(platform::GetVector(0x0C), IsrEntry[1]);
  EXPECT_TRUE(rig.line.dtr());
  EXPECT_TRUE(rig.line.rts());
}

TEST_F(UartDriver, OpenOnAnEightyTwoFiftyMarksNoScratch) {
  AddUart(0x3F8, 4, UartKind::U8250B);
  EXPECT_TRUE(Open()->NoScratch);
}

struct RefusedOpen {
  const char* what;
  std::uint8_t number;
  std::uint16_t in_size, out_size;
  std::uint16_t result;
};

TEST_F(UartDriver, RefusedOpensAllocateNothingAndLeaveTheUartAlone) {
  UartRig& rig = AddUart();
  const RefusedOpen cases[] = {
      {"input ring 9", 0, 9, 100, ErrBadValue},
      {"output ring 9", 0, 100, 9, ErrBadValue},
      {"input ring 65522", 0, 65522, 100, ErrBadValue},
      {"output ring 65522", 0, 100, 65522, ErrBadValue},
      {"port number 8", 8, 100, 100, ErrBadValue},
      {"no UART at COM2", 1, 100, 100, ErrNoUart},
  };
  for (const RefusedOpen& c : cases) {
    SCOPED_TRACE(c.what);
    rig.log.Clear();
    SerialPort stale;
    SerialPort* port = &stale;  // must come back none
    OpenPort(port, c.number, c.in_size, c.out_size);
    EXPECT_EQ(SerialResult, c.result);
    EXPECT_EQ(port, nullptr);
    EXPECT_TRUE(rig.log.All().empty());
    EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget);
    EXPECT_EQ(serial::PortTable[1], nullptr);
    EXPECT_FALSE(IsrInUse[1]);
  }

  SCOPED_TRACE("IRQ above 15");
  PortIrq[0] = 16;
  SerialPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  EXPECT_EQ(SerialResult, ErrBadValue);
  EXPECT_EQ(port, nullptr);
  EXPECT_TRUE(rig.log.All().empty());
  EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget);
}

TEST_F(UartDriver, SmallestAndLargestRingsOpen) {
  AddUart();
  SerialPort* port = Open(0, 10, 65521);
  EXPECT_EQ(port->InEnd, 10);
  EXPECT_EQ(port->OutEnd, 65521);
  ClosePort(port);
  port = Open(0, 65521, 10);
  EXPECT_EQ(port->InSize, 65521);
}

TEST_F(UartDriver, OpenPortFullSetsTheLineAndTheModemLinesByTheOptions) {
  UartRig& rig = AddUart();
  SerialPort* port = nullptr;
  OpenPortFull(port, 0, 2400, ParityEven, 7, 2, 100, 100, OptRaiseOnOpen);
  ASSERT_EQ(SerialResult, 0);
  EXPECT_EQ(rig.regs().divisor, 48);
  EXPECT_EQ(rig.regs().lcr, 0x1E);
  EXPECT_EQ(rig.regs().mcr, 0x0B);
  EXPECT_EQ(port->Options, OptRaiseOnOpen);
  ClosePort(port);

  OpenPortFull(port, 0, 9600, ParityNone, 8, 1, 100, 100, 0);
  ASSERT_EQ(SerialResult, 0);
  EXPECT_EQ(rig.regs().mcr, 0x08);
  EXPECT_FALSE(rig.line.dtr());
  EXPECT_FALSE(rig.line.rts());
}

TEST_F(UartDriver, OpenPortFullKeepsTheSlavePicBit) {
  AddUart(0x3F8, 10);
  PortOps.SetPortDefaults(0, 0, 10, 0x72);
  SerialPort* port = nullptr;
  OpenPortFull(port, 0, 9600, ParityNone, 8, 1, 100, 100, OptRaiseOnOpen);
  ASSERT_EQ(SerialResult, 0);
  EXPECT_EQ(port->Options, OptRaiseOnOpen | OptSlavePic);
}

void OldComHandler() {}

TEST_F(UartDriver, OpenPortFullWithARefusedSpeedIsUndoneCompletely) {
  UartRig& rig = AddUart();
  platform::SetVector(0x0C, OldComHandler);
  SerialPort* port = nullptr;
  OpenPortFull(port, 0, 50, ParityNone, 8, 1, 100, 100, OptRaiseOnOpen);
  EXPECT_EQ(SerialResult, ReportedClass + ErrBadBaud);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(serial::PortTable[1], nullptr);
  EXPECT_FALSE(IsrInUse[1]);
  EXPECT_EQ(platform::GetVector(0x0C), &OldComHandler);
  EXPECT_EQ(platform::PicMask(false) & 0x10, 0x10);
  EXPECT_EQ(rig.regs().divisor, 1);
  EXPECT_EQ(rig.regs().ier, 0);
  EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget);
}

// ---- Line settings ---------------------------------------------------------------

struct SetLineCase {
  std::int32_t baud;
  Parity parity;
  std::uint8_t data_bits, stop_bits;
  std::uint16_t result;
  std::vector<Access> writes;  // after the open
  std::int32_t baud_after;
};
void PrintTo(const SetLineCase& c, std::ostream* os) {
  *os << c.baud << " parity " << int(c.parity) << " " << int(c.data_bits) << "/"
      << int(c.stop_bits);
}

class SetLineCases : public UartDriver, public ::testing::WithParamInterface<SetLineCase> {};

TEST_P(SetLineCases, ProgramsDivisorAndLineControl) {
  const SetLineCase& param = GetParam();
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  rig.log.Clear();

  SetLine(port, param.baud, param.parity, param.data_bits, param.stop_bits);
  EXPECT_EQ(SerialResult, param.result);
  EXPECT_EQ(rig.log.Writes(), param.writes);
  EXPECT_EQ(port->Baud, param.baud_after);
  if (param.result == 0) {
    EXPECT_EQ(port->Parity, param.parity);
    EXPECT_EQ(port->DataBits, param.data_bits);
    EXPECT_EQ(port->StopBits, param.stop_bits);
  } else {
    EXPECT_EQ(port->LcrShadow, 0);
    EXPECT_EQ(rig.regs().divisor, 1);
  }
}

std::vector<Access> DivisorThenFormat(std::uint16_t divisor, std::uint8_t lcr) {
  return {W(RegLcr, 0x80), W(RegDll, divisor & 0xFF), W(RegDlm, divisor >> 8), W(RegLcr, 0x00),
          W(RegLcr, lcr)};
}

INSTANTIATE_TEST_SUITE_P(
    All, SetLineCases,
    ::testing::Values(
        SetLineCase{9600, ParityNone, 8, 1, 0, DivisorThenFormat(12, 0x03), 9600},
        SetLineCase{110, ParityNone, 8, 1, 0, DivisorThenFormat(1047, 0x03), 110},
        SetLineCase{115200, ParityNone, 8, 1, 0, DivisorThenFormat(1, 0x03), 115200},
        SetLineCase{56000, ParityNone, 8, 1, 0, DivisorThenFormat(2, 0x03), 56000},
        SetLineCase{2400, ParityOdd, 8, 2, 0, DivisorThenFormat(48, 0x0F), 2400},
        SetLineCase{300, ParityMark, 5, 1, 0, DivisorThenFormat(384, 0x28), 300},
        SetLineCase{38400, ParitySpace, 6, 2, 0, DivisorThenFormat(3, 0x3D), 38400},
        SetLineCase{0, ParityEven, 7, 1, 0, {W(RegLcr, 0x1A)}, 115200},
        SetLineCase{109, ParityNone, 8, 1, 18903, {}, 115200},
        SetLineCase{115201, ParityNone, 8, 1, 18903, {}, 115200},
        SetLineCase{-9600, ParityNone, 8, 1, 18903, {}, 115200},
        SetLineCase{9600, Parity(5), 8, 1, 18901, {}, 115200},
        SetLineCase{9600, ParityNone, 4, 1, 18901, {}, 115200},
        SetLineCase{9600, ParityNone, 9, 1, 18901, {}, 115200},
        SetLineCase{0, ParityNone, 8, 0, 18901, {}, 115200},
        SetLineCase{9600, ParityNone, 8, 3, 18901, {}, 115200}));

struct GetLineCase {
  std::uint8_t lcr;
  std::uint16_t divisor;
  std::int32_t baud;
  Parity parity;
  std::uint8_t data_bits, stop_bits;
};

TEST_F(UartDriver, GetLineReadsTheUartBack) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  const GetLineCase cases[] = {
      {0x03, 12, 9600, ParityNone, 8, 1},   {0x03, 0, 115200, ParityNone, 8, 1},
      {0x03, 1047, 110, ParityNone, 8, 1},  {0x0B, 12, 9600, ParityOdd, 8, 1},
      {0x1A, 48, 2400, ParityEven, 7, 1},   {0x2D, 3, 38400, ParityMark, 6, 2},
      {0x3C, 2, 57600, ParitySpace, 5, 2},  {0x13, 12, 9600, ParityNone, 8, 1},
      {0x23, 12, 9600, ParityNone, 8, 1},   {0x33, 12, 9600, ParityNone, 8, 1},
  };
  for (const GetLineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "LCR " << int(c.lcr) << " divisor " << c.divisor);
    rig.Program(c.lcr, c.divisor);
    std::int32_t baud = 0;
    Parity parity = ParityNone;
    std::uint8_t data_bits = 0, stop_bits = 0;
    GetLine(port, baud, parity, data_bits, stop_bits, FromUart);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(data_bits, c.data_bits);
    EXPECT_EQ(stop_bits, c.stop_bits);
    EXPECT_EQ(rig.regs().lcr, c.lcr) << "LCR not put back";
    EXPECT_EQ(port->Baud, c.baud) << "not stored in the record";
  }

  // From the record only: the UART is not read.
  rig.Program(0x03, 12);
  SetLine(port, 0, ParityEven, 7, 1);
  rig.log.Clear();
  std::int32_t baud = 0;
  Parity parity = ParityNone;
  std::uint8_t data_bits = 0, stop_bits = 0;
  GetLine(port, baud, parity, data_bits, stop_bits, FromRecord);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(parity, ParityEven);
  EXPECT_EQ(data_bits, 7);
  EXPECT_TRUE(rig.log.All().empty());
}

// ---- Modem control and break ---------------------------------------------------

enum class ModemOp { Control, Dtr, Rts };
struct ModemCase {
  bool dtr_before, rts_before;
  ModemOp op;
  bool a, b;  // Control: dtr, rts; Dtr/Rts: on
  std::uint8_t mcr;
};

class ModemCases : public UartDriver, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(ModemCases, WritesMcrWithOut2AlwaysOn) {
  const ModemCase& param = GetParam();
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  SetModemControl(port, param.dtr_before, param.rts_before);
  rig.log.Clear();

  switch (param.op) {
    case ModemOp::Control: SetModemControl(port, param.a, param.b); break;
    case ModemOp::Dtr: SetDtr(port, param.a); break;
    case ModemOp::Rts: SetRts(port, param.a); break;
  }
  EXPECT_EQ(rig.log.Writes(), std::vector<Access>{W(RegMcr, param.mcr)});
  EXPECT_EQ(port->McrShadow, param.mcr);
  EXPECT_EQ(rig.line.dtr(), (param.mcr & 1) != 0);
  EXPECT_EQ(rig.line.rts(), (param.mcr & 2) != 0);

  bool dtr = false, rts = false;
  GetModemControl(port, dtr, rts);
  EXPECT_EQ(dtr, (param.mcr & 1) != 0);
  EXPECT_EQ(rts, (param.mcr & 2) != 0);
}

INSTANTIATE_TEST_SUITE_P(All, ModemCases,
                         ::testing::Values(ModemCase{true, true, ModemOp::Control, false, false, 0x08},
                                           ModemCase{false, false, ModemOp::Control, true, false, 0x09},
                                           ModemCase{false, false, ModemOp::Control, false, true, 0x0A},
                                           ModemCase{false, false, ModemOp::Control, true, true, 0x0B},
                                           ModemCase{true, true, ModemOp::Dtr, false, false, 0x0A},
                                           ModemCase{false, false, ModemOp::Dtr, true, false, 0x09},
                                           ModemCase{true, true, ModemOp::Rts, false, false, 0x09},
                                           ModemCase{false, false, ModemOp::Rts, true, false, 0x0A}));

TEST_F(UartDriver, SendBreakHoldsTheLineForOneNulAndRestoresLcr) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  SetLine(port, 9600, ParityEven, 7, 1);
  rig.log.Clear();
  SendBreak(port);
  EXPECT_EQ(SerialResult, 0);
  const std::vector<Access> expected = {W(RegThr, 0x00), W(RegLcr, 0x5A), W(RegLcr, 0x1A)};
  EXPECT_EQ(rig.log.Writes(), expected);
  EXPECT_EQ(rig.line.break_changes(), 2);
  EXPECT_FALSE(rig.line.break_on());
  EXPECT_EQ(rig.line.ToCaller(), "") << "the NUL is shifted out under the break";
}

// ---- Activation and close --------------------------------------------------------

void MarkerHandler() {}

struct IrqCase {
  int irq;
  std::uint8_t vector;
  std::uint8_t master_before;
  std::uint8_t master_open, slave_open;  // masks while open
  std::uint8_t master_closed, slave_closed;
  bool slave_pic;
};
void PrintTo(const IrqCase& c, std::ostream* os) { *os << "IRQ " << c.irq; }

class IrqCases : public UartDriver, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(IrqCases, UnmasksServesWithEndOfInterruptAndMasksAgain) {
  const IrqCase& param = GetParam();
  UartRig& rig = AddUart(0x3F8, param.irq);
  PortOps.SetPortDefaults(0, 0, std::uint8_t(param.irq), param.vector);
  platform::OutPort(0x21, param.master_before);
  platform::SetVector(param.vector, MarkerHandler);

  SerialPort* port = Open();
  EXPECT_EQ(platform::PicMask(false), param.master_open);
  EXPECT_EQ(platform::PicMask(true), param.slave_open);
  EXPECT_EQ((port->Options & OptSlavePic) != 0, param.slave_pic);
  EXPECT_EQ(platform::GetVector(param.vector), IsrEntry[1]);

  // Two interrupts in a row: the second only comes if the first ended with
  // the end-of-interrupt commands the line needs.
  for (char c : std::string("ab")) {
    rig.line.PushFromCaller(std::string(1, c));
    Deliver();
    EXPECT_EQ(platform::PicInService(false), 0);
    EXPECT_EQ(platform::PicInService(true), 0);
  }
  EXPECT_EQ(TakeInput(port), "ab");

  ClosePort(port);
  EXPECT_EQ(platform::PicMask(false), param.master_closed);
  EXPECT_EQ(platform::PicMask(true), param.slave_closed);
  EXPECT_EQ(platform::GetVector(param.vector), &MarkerHandler);
}

INSTANTIATE_TEST_SUITE_P(All, IrqCases,
                         ::testing::Values(IrqCase{4, 0x0C, 0xF8, 0xE8, 0xFF, 0xF8, 0xFF, false},
                                           IrqCase{3, 0x0B, 0xF8, 0xF0, 0xFF, 0xF8, 0xFF, false},
                                           // The cascade input is opened and left open.
                                           IrqCase{10, 0x72, 0xFC, 0xF8, 0xFB, 0xF8, 0xFF, true}));

// A port set up on another IRQ or vector than the UART's: the machine says
// so once on stderr after a few seconds of requests no one takes, and the
// driver is left to go on as it does.
TEST_F(UartDriver, AnInterruptNoOneTakesIsNamedOnceOnStderr) {
  struct Case {
    const char* name;
    std::uint8_t irq, vector;  // as the program sets the port up
    bool interrupts_off;       // the program polls with the flag clear meanwhile
    std::string expected;      // on stderr
  };
  const Case cases[] = {
      {"wrong IRQ", 3, 0x0B, false,
       "the UART at 3F8h interrupts on IRQ 4 (vector 0Ch), but none has been taken for 3 s; "
       "unmasked at the 8259: IRQ 0, 1, 2, 3; hooked: vector 0Bh (IRQ 3)\n"},
      {"wrong vector", 4, 0x0B, false,
       "the UART at 3F8h interrupts on IRQ 4 (vector 0Ch), but none has been taken for 3 s; "
       "unmasked at the 8259: IRQ 0, 1, 2, 4; hooked: vector 0Bh (IRQ 3)\n"},
      {"as the UART", 4, 0x0C, false, ""},
      {"as the UART, interrupts off", 4, 0x0C, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UartRig& rig = AddUart(0x3F8, 4);
    PortOps.SetPortDefaults(0, 0, c.irq, c.vector);
    SerialPort* port = Open();
    ::testing::internal::CaptureStderr();
    const bool flag = c.interrupts_off ? platform::DisableInterrupts() : true;
    rig.line.PushFromCaller("x");
    for (int step = 0; step < 40; ++step) {  // 10 s
      platform::AdvanceClock(platform::NanosPerSecond / 4);
      platform::SafePoint();
      if (step == 10) {
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "before 3 s";
        ::testing::internal::CaptureStderr();
      }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    platform::RestoreInterrupts(flag);
    EXPECT_EQ(TakeInput(port), c.expected.empty() ? "x" : "");
    TearDown();
  }
}

struct CloseCase {
  std::uint16_t options;
  std::uint8_t ier, mcr, lcr;
  std::uint16_t divisor;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << "options " << c.options; }

class CloseCases : public UartDriver, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseCases, LeavesTheUartAsTheOptionsSay) {
  const CloseCase& param = GetParam();
  UartRig& rig = AddUart();
  // As another program left the UART: 2400 7E1, receive interrupt, DTR only.
  rig.Program(0x1A, 48);
  platform::OutPort(0x3F9, 0x01);
  platform::OutPort(0x3FC, 0x01);
  platform::SetVector(0x0C, MarkerHandler);

  SerialPort* port = Open();
  SetLine(port, 9600, ParityNone, 8, 1);
  SetModemControl(port, true, true);
  port->Options = param.options;
  ClosePort(port);

  EXPECT_EQ(SerialResult, 0);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(rig.regs().ier, param.ier);
  EXPECT_EQ(rig.regs().mcr, param.mcr);
  EXPECT_EQ(rig.regs().lcr, param.lcr);
  EXPECT_EQ(rig.regs().divisor, param.divisor);
  EXPECT_EQ(platform::GetVector(0x0C), &MarkerHandler);
  EXPECT_EQ(platform::PicMask(false) & 0x10, 0x10);
  EXPECT_EQ(serial::PortTable[1], nullptr);
  EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget);
}

INSTANTIATE_TEST_SUITE_P(
    All, CloseCases,
    ::testing::Values(CloseCase{DefaultOptions, 0x01, 0x00, 0x1A, 48},  // restored, then dropped
                      CloseCase{OptRestoreState, 0x01, 0x01, 0x1A, 48},
                      CloseCase{OptDropOnClose, 0x00, 0x00, 0x03, 12},
                      // The kit's way: the caller stays connected.
                      CloseCase{0, 0x00, 0x03, 0x03, 12}));

TEST_F(UartDriver, ClosingNoneDoesNothing) {
  SerialPort* port = nullptr;
  SerialResult = 1;
  ClosePort(port);
  EXPECT_EQ(SerialResult, 0);
}

// Drops the carrier at the first safe point after the driver has read MSR,
// where the modem status interrupt comes between that read and the store
// of its value.
class HangUpAfterMsrRead final : public platform::TimedDevice {
 public:
  explicit HangUpAfterMsrRead(UartRig& rig) : rig_(rig) { platform::AttachDevice(this); }
  ~HangUpAfterMsrRead() override { platform::DetachDevice(this); }
  HangUpAfterMsrRead(const HangUpAfterMsrRead&) = delete;
  HangUpAfterMsrRead& operator=(const HangUpAfterMsrRead&) = delete;
  void Advance(platform::LazyClock&) override {
    const std::vector<Access>& log = rig_.log.All();
    if (done_ || log.empty() || log.back().write || log.back().offset != RegMsr) return;
    done_ = true;
    rig_.line.HangUp();
  }
  bool done() const { return done_; }

 private:
  UartRig& rig_;
  bool done_ = false;
};

TEST_F(UartDriver, SetLineMissesNoCarrierLossWhileItRefreshesTheShadows) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  ASSERT_TRUE(CarrierDetect(port));
  rig.log.Clear();
  HangUpAfterMsrRead hangup(rig);
  SetLine(port, 38400, ParityNone, 8, 1);
  ASSERT_TRUE(hangup.done());
  Deliver();
  EXPECT_FALSE(CarrierDetect(port));
}

TEST_F(UartDriver, RestoreStatePutsAnEnabledFifoBackAtTriggerEight) {
  UartRig& rig = AddUart();
  platform::OutPort(0x3FA, FcrEnable);
  SerialPort* port = Open();
  EXPECT_EQ(port->SavedState.FifoStatus & IirFifoMask, IirFifoWorking);
  rig.log.Clear();
  ClosePort(port);
  EXPECT_EQ(rig.log.WritesTo(RegFcr), (std::vector<std::uint8_t>{0xC1, 0x01, 0x81}));
  EXPECT_EQ(rig.regs().fcr, 0x81);
}

TEST_F(UartDriver, DeactivatedPortReceivesNothingUntilActivatedAgain) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  DeactivatePort(port, LeaveVector);
  EXPECT_EQ(rig.regs().ier, 0);
  EXPECT_EQ(rig.regs().mcr & McrOut2, 0);
  rig.line.PushFromCaller("x");
  Deliver();
  EXPECT_FALSE(CharReady(port));

  ActivatePort(port, InstallVector);
  rig.line.PushFromCaller("y");
  Deliver();
  // The byte that waited in RBR was read away by the activation.
  EXPECT_EQ(TakeInput(port), "y");
}

}  // namespace
}  // namespace serial_test
