// The data path under interrupts: bytes through both rings, wrap-around,
// overflow, line errors, the transmit interrupt's life, and both flow-control
// schemes holding and releasing both sides.
#include "platform/pc/idle.h"
#include "platform/pc/keyboard.h"
#include "serial_machine.h"

namespace serial_test {
namespace {

using namespace serial;
using platform::UartKind;

class DataPath : public SerialMachine {};

// ---- Both rings, every UART type ---------------------------------------------------

struct KindCase {
  const char* name;
  UartKind kind;
  bool fifo_on;
};

class RoundTrip : public DataPath, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RoundTrip, BytesFlowBothWaysThroughTheRings) {
  const KindCase& param = GetParam();
  UartRig& rig = AddUart(0x3F8, 4, param.kind);
  if (param.fifo_on) platform::OutPort(0x3FA, FcrEnable);
  SerialPort* port = Open();
  rig.log.Clear();

  const std::string from_caller = "Hello, door";
  rig.line.PushFromCaller(from_caller);
  platform::AdvanceClock(platform::NanosPerSecond / 1000);  // past a FIFO's time-out
  Deliver();
  EXPECT_EQ(port->InCount, from_caller.size());

  // Each service ends by dropping IER and putting it back, except on a part
  // without a scratch register.
  const std::vector<std::uint8_t> ier_writes = rig.log.WritesTo(RegIer);
  if (port->NoScratch) {
    EXPECT_TRUE(ier_writes.empty());
  } else {
    ASSERT_FALSE(ier_writes.empty());
    ASSERT_EQ(ier_writes.size() % 2, 0u);
    for (std::size_t i = 0; i < ier_writes.size(); i += 2) {
      EXPECT_EQ(ier_writes[i], 0x00);
      EXPECT_EQ(ier_writes[i + 1], IerIdle);
    }
  }
  if (param.fifo_on) {
    int iir_reads = 0;
    for (const Access& a : rig.log.All()) iir_reads += !a.write && a.offset == RegIir;
    EXPECT_EQ(iir_reads, 2) << "the FIFO should be emptied in one pass";
  }
  EXPECT_EQ(TakeInput(port), from_caller);

  const std::string to_caller = "Hello, caller";
  PutText(port, to_caller);
  EXPECT_EQ(SerialResult, 0);
  EXPECT_EQ(rig.line.ToCaller(), to_caller);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(rig.regs().ier, IerIdle);
}

INSTANTIATE_TEST_SUITE_P(All, RoundTrip,
                         ::testing::Values(KindCase{"U8250B", UartKind::U8250B, false},
                                           KindCase{"U16450", UartKind::U16450, false},
                                           KindCase{"U16550", UartKind::U16550, false},
                                           KindCase{"U16550A", UartKind::U16550A, false},
                                           KindCase{"U16550AFifo", UartKind::U16550A, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataPath, TransmitInterruptIsArmedOnlyWhileTheRingHoldsBytes) {
  UartRig& rig = AddUart(0x3F8, 4, UartKind::U16550A, /*paced=*/true);
  SerialPort* port = Open();
  rig.log.Clear();

  const bool previous = platform::DisableInterrupts();
  PutText(port, "abc");  // the first goes out at once, two wait
  EXPECT_EQ(port->OutCount, 2);
  EXPECT_FALSE(port->TxIdle);
  platform::RestoreInterrupts(previous);
  for (int i = 0; i < 3; ++i) {
    platform::AdvanceClock(rig.CharacterTime());
    Deliver();
  }
  EXPECT_EQ(rig.line.ToCaller(), "abc");
  // 0F from PutChar and at each THR-empty interrupt that sends a byte, 0D
  // when the ring is empty; every service ends by dropping IER and putting
  // it back.
  EXPECT_EQ(rig.log.WritesTo(RegIer),
            (std::vector<std::uint8_t>{0x0F, 0x0F, 0x00, 0x0F, 0x0F, 0x00, 0x0F, 0x0D, 0x00, 0x0D}));
  EXPECT_EQ(rig.regs().ier, IerIdle);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->TxIntArmed);

  rig.log.Clear();
  PutChar(port, 'd');
  const std::vector<Access> writes = rig.log.Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], W(RegIer, 0x0F));
  EXPECT_EQ(writes[1], W(RegThr, 'd'));
}

TEST_F(DataPath, UnbufferedPutCharWritesThrOrRefuses) {
  UartRig& rig = AddUart(0x3F8, 4, UartKind::U16450, /*paced=*/true);
  SerialPort* port = Open();
  port->Buffered = false;
  PutChar(port, 'a');  // into the shifter
  EXPECT_EQ(SerialResult, 0);
  PutChar(port, 'b');  // into THR
  EXPECT_EQ(SerialResult, 0);
  EXPECT_FALSE(TransmitReady(port));
  PutChar(port, 'c');
  EXPECT_EQ(SerialResult, ReportedClass + ErrBufferFull);
  platform::AdvanceClock(2 * rig.CharacterTime());
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), "ab");
  EXPECT_EQ(port->OutCount, 0);
}

// ---- Ring edges ------------------------------------------------------------------

class HeldTransmitter : public DataPath {
 protected:
  // A port whose transmitter waits for CTS, with CTS down.
  SerialPort* OpenHeld(UartRig& rig, std::uint16_t in_size, std::uint16_t out_size) {
    SerialPort* port = Open(0, in_size, out_size);
    SetHardwareFlow(port, true, in_size, MinRingSize, HwFlowCtsHoldsUs);
    EXPECT_EQ(SerialResult, 0);
    rig.line.SetCts(false);
    Deliver();
    return port;
  }
  void Release(UartRig& rig) {
    rig.line.SetCts(true);
    Deliver();
  }
};

TEST_F(HeldTransmitter, BothRingsWrapAroundInOrder) {
  UartRig& rig = AddUart();
  SerialPort* port = OpenHeld(rig, 10, 10);

  rig.line.PushFromCaller("0123456");
  Deliver();
  EXPECT_EQ(TakeInput(port), "0123456");
  rig.line.PushFromCaller("ABCDEFG");
  Deliver();
  EXPECT_EQ(port->InHead, 4) << "the head should have wrapped";
  std::string peeked;
  for (std::uint16_t position = 1; position <= 7; ++position) {
    std::uint8_t c = 0;
    PeekChar(port, c, position);
    EXPECT_EQ(SerialResult, 0);
    peeked.push_back(char(c));
  }
  EXPECT_EQ(peeked, "ABCDEFG");
  EXPECT_EQ(port->InCount, 7) << "peeking takes nothing";
  EXPECT_EQ(TakeInput(port), "ABCDEFG");

  PutText(port, "0123456");
  Release(rig);
  rig.line.SetCts(false);
  Deliver();
  PutText(port, "ABCDEFG");
  EXPECT_EQ(port->OutHead, 4);
  EXPECT_EQ(rig.line.ToCaller(), "0123456");
  Release(rig);
  EXPECT_EQ(rig.line.ToCaller(), "0123456ABCDEFG");
}

TEST_F(DataPath, PeekCharOutsideTheWaitingBytes) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  rig.line.PushFromCaller("xy");
  Deliver();
  struct {
    std::uint16_t position;
    std::uint8_t c;
    std::uint16_t result;
  } const cases[] = {{1, 'x', 0}, {2, 'y', 0}, {3, 0xFF, ErrBufferEmpty}, {0, 0xFF, 18901}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position);
    std::uint8_t got = 0;
    PeekChar(port, got, c.position);
    EXPECT_EQ(got, c.c);
    EXPECT_EQ(SerialResult, c.result);
  }
  EXPECT_EQ(port->InCount, 2);
}

// The port closed to open it again with other rings: what its caller had
// typed goes in front of what the new one received meanwhile, across the
// ring's end; what does not fit is an overflow.
TEST_F(DataPath, InputPutBackGoesInFrontInOrder) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 10, 10);
  rig.line.PushFromCaller("0123456");
  Deliver();
  EXPECT_EQ(TakeInput(port), "0123456");
  rig.line.PushFromCaller("XY");
  Deliver();
  const std::string carried = "abcdefghij";
  PutBackInput(port, reinterpret_cast<const std::uint8_t*>(carried.data()), std::uint16_t(carried.size()));
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->RxOverflows, 2);
  std::uint8_t c = 0;
  PeekChar(port, c, 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(TakeInput(port), "abcdefghXY");
}

TEST_F(DataPath, AFullInputRingDropsBytesAndGetCharSaysSoOnce) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 10, 10);
  rig.line.PushFromCaller("abcdefghijklm");
  Deliver();
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->RxOverflows, 3);

  std::uint8_t c = 0;
  GetChar(port, c);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(SerialResult, ReportedClass + ErrBufferFull);
  GetChar(port, c);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(SerialResult, 0);
  EXPECT_EQ(TakeInput(port), "cdefghij");
  EXPECT_EQ(port->RxOverflows, 0);

  GetChar(port, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(SerialResult, ErrBufferEmpty);
}

// On the real clock a door taking a full ring a byte at a time is working,
// though nothing it polls changes until the ring is down: the idle watch
// must not block it between bytes.
TEST_F(DataPath, WorkingThroughAFullRingIsNotIdling) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 1000, 10);
  rig.line.PushFromCaller(std::string(1000, 'k'));
  Deliver();
  ASSERT_EQ(port->InCount, 1000);
  platform::StartRealClock(Noon);
  platform::ResetIdle();
  std::size_t taken = 0;
  while (CharReady(port)) {
    std::uint8_t c = 0;
    GetChar(port, c);
    ++taken;
    platform::KeyWaiting();  // the kit's key poll looks at the keyboard too
  }
  EXPECT_EQ(taken, 1000u);
  EXPECT_EQ(platform::GetIdleStats().blocks, 0u);
  platform::UseManualClock(Noon);
}

// The 8259 keeps an edge until the CPU takes it, even when the cause has
// gone meanwhile: the service then finds none, acknowledges the PIC, and
// the next byte interrupts as usual.
TEST_F(DataPath, ServiceWithNoCauseLeftAcknowledgesAndWaitsForTheNext) {
  for (UartKind kind : {UartKind::U16450, UartKind::U16550A}) {
    SCOPED_TRACE(int(kind));
    SetUp();
    UartRig& rig = AddUart(0x3F8, 4, kind);
    SerialPort* port = Open();
    const bool flag = platform::DisableInterrupts();
    rig.line.PushFromCaller("a");
    platform::SafePoint();
    ASSERT_NE(platform::PicRequests(false) & 0x10, 0);
    platform::InPort(0x3F8 + RegRbr);  // someone else took the byte
    platform::RestoreInterrupts(flag);
    EXPECT_EQ(platform::PicInService(false), 0);
    EXPECT_EQ(platform::PicRequests(false) & 0x10, 0);
    EXPECT_EQ(port->InCount, 0);

    rig.line.PushFromCaller("b");
    Deliver();
    EXPECT_EQ(TakeInput(port), "b");
    TearDown();
  }
}

TEST_F(HeldTransmitter, PutCharOnAFullOutputRingRefusesTheByte) {
  UartRig& rig = AddUart();
  SerialPort* port = OpenHeld(rig, 100, 10);
  PutText(port, "0123456789");
  EXPECT_EQ(SerialResult, 0);
  EXPECT_FALSE(TransmitReady(port));
  EXPECT_EQ(OutputFree(port), 0);
  PutChar(port, 'X');
  EXPECT_EQ(SerialResult, ReportedClass + ErrBufferFull);
  EXPECT_EQ(port->OutCount, 10);
  EXPECT_EQ(port->OutHead, 0);
  Release(rig);
  EXPECT_EQ(rig.line.ToCaller(), "0123456789");
}

// ---- Line errors -------------------------------------------------------------------

struct LineErrorCase {
  std::uint8_t lsr;
  std::uint16_t overflows;
  std::vector<std::uint16_t> results;  // of successive GetChar calls
};

class LineErrors : public DataPath, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrors, ReportedOneACallByPriority) {
  const LineErrorCase& param = GetParam();
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  rig.line.PushFromCaller("abcd");
  Deliver();
  port->LsrShadow |= param.lsr;
  port->RxOverflows = param.overflows;

  std::vector<std::uint16_t> results;
  std::string bytes;
  for (std::size_t i = 0; i < param.results.size(); ++i) {
    std::uint8_t c = 0;
    GetChar(port, c);
    results.push_back(SerialResult);
    bytes.push_back(char(c));
  }
  EXPECT_EQ(results, param.results);
  EXPECT_EQ(bytes, std::string("abcd").substr(0, param.results.size())) << "bytes are delivered all the same";
  EXPECT_EQ(port->LsrShadow & LsrLineErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    All, LineErrors,
    ::testing::Values(LineErrorCase{LsrOverrun, 0, {12901, 0}},
                      LineErrorCase{LsrParity, 0, {12902, 0}},
                      LineErrorCase{LsrFraming, 0, {12903, 0}},
                      LineErrorCase{LsrParity | LsrFraming, 0, {12902, 0}},
                      LineErrorCase{LsrLineErrors, 0, {12901, 0}},
                      LineErrorCase{LsrFraming, 2, {12903, 12921, 0}},
                      LineErrorCase{0, 1, {12921, 0}}));

TEST_F(DataPath, ErrorsTheUartSeesReachGetChar) {
  UartRig& rig = AddUart(0x3F8, 4, UartKind::U16450, /*paced=*/true);
  SerialPort* port = Open();
  const platform::Nanos character = rig.CharacterTime();

  rig.line.PushFromCaller('p', LsrParity);
  platform::AdvanceClock(character);
  Deliver();
  std::uint8_t c = 0;
  GetChar(port, c);
  EXPECT_EQ(c, 'p');
  EXPECT_EQ(SerialResult, 12902);

  rig.line.PushFromCaller('f', LsrFraming);
  platform::AdvanceClock(character);
  Deliver();
  GetChar(port, c);
  EXPECT_EQ(c, 'f');
  EXPECT_EQ(SerialResult, 12903);

  // Three characters while the driver cannot run: the later ones overrun.
  const bool previous = platform::DisableInterrupts();
  rig.line.PushFromCaller("xyz");
  platform::AdvanceClock(3 * character);
  platform::RestoreInterrupts(previous);
  GetChar(port, c);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(SerialResult, 12901);
  EXPECT_FALSE(CharReady(port));
}

// ---- Software flow control ------------------------------------------------------------

constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

TEST_F(DataPath, ObeysXoffAndXonFromTheRemote) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  SetSoftwareFlow(port, true, 0, 0, SwObeyRemote);  // levels unused without SwHoldRemote
  ASSERT_EQ(SerialResult, 0);
  EXPECT_EQ(SoftwareFlowState(port), 1);

  rig.line.PushFromCaller(std::string(1, Xoff));
  Deliver();
  EXPECT_TRUE(port->XoffReceived);
  EXPECT_EQ(port->InCount, 0) << "XOFF is consumed";
  PutText(port, "xyz");
  EXPECT_EQ(port->OutCount, 3);
  EXPECT_EQ(port->TxBlocked, 2);
  EXPECT_EQ(SoftwareFlowState(port), 2);
  EXPECT_EQ(rig.line.ToCaller(), "");

  rig.line.PushFromCaller(std::string(1, Xon));
  Deliver();
  EXPECT_EQ(port->InCount, 0) << "XON is consumed";
  EXPECT_EQ(rig.line.ToCaller(), "xyz");
  EXPECT_EQ(SoftwareFlowState(port), 1);

  // Held again, then resumed by the foreground instead.
  rig.line.PushFromCaller(std::string(1, Xoff));
  Deliver();
  PutText(port, "uv");
  EXPECT_EQ(rig.line.ToCaller(), "xyz");
  SetFlowChars(port, Xon, Xoff, true);
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), "xyzuv");
}

TEST_F(DataPath, SendsXoffOnceAtTheStopLevelAndXonOnceBelowResume) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 200, 100);
  SetSoftwareFlow(port, true, 100, 50, SwHoldRemote);
  ASSERT_EQ(SerialResult, 0);

  rig.line.PushFromCaller(std::string(100, 'a'));
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), "") << "100 bytes waiting: the next one sends XOFF";
  rig.line.PushFromCaller("bcdef");
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), std::string(1, Xoff));
  EXPECT_EQ(port->InCount, 105);
  EXPECT_EQ(SoftwareFlowState(port), 3);

  std::uint8_t c = 0;
  while (port->InCount > 50) GetChar(port, c);
  EXPECT_EQ(rig.line.ToCaller(), std::string(1, Xoff));
  GetChar(port, c);
  EXPECT_EQ(port->InCount, 49);
  EXPECT_EQ(rig.line.ToCaller(), std::string({Xoff, Xon}));
  TakeInput(port);
  EXPECT_EQ(rig.line.ToCaller(), std::string({Xoff, Xon}));
  EXPECT_EQ(SoftwareFlowState(port), 1);
}

TEST_F(DataPath, SoftwareFlowHoldingBothSides) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 200, 100);
  SetSoftwareFlow(port, true, 100, 50, SwHoldRemote | SwObeyRemote);
  rig.line.PushFromCaller(std::string(101, 'a') + Xoff);
  Deliver();
  EXPECT_EQ(SoftwareFlowState(port), 4);
  PutText(port, "q");
  FlushBuffers(port, true, false);  // frees the remote: XON is queued
  EXPECT_EQ(port->InCount, 0);
  EXPECT_FALSE(port->XoffSent);
  EXPECT_EQ(SoftwareFlowState(port), 2);
  EXPECT_EQ(rig.line.ToCaller(), std::string(1, Xoff));
  rig.line.PushFromCaller(std::string(1, Xon));
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), std::string({Xoff, 'q', Xon}));
}

// ---- Hardware flow control ---------------------------------------------------------------

struct HoldRemoteCase {
  const char* name;
  std::uint16_t options;
  bool dtr_drops, rts_drops;
};

class HoldRemote : public DataPath, public ::testing::WithParamInterface<HoldRemoteCase> {};

TEST_P(HoldRemote, DropsTheLinesAtTheStopLevelAndRaisesThemBelowResume) {
  const HoldRemoteCase& param = GetParam();
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 200, 100);
  SetHardwareFlow(port, true, 100, 50, param.options);
  ASSERT_EQ(SerialResult, 0);

  rig.line.PushFromCaller(std::string(100, 'a'));
  Deliver();
  EXPECT_TRUE(rig.line.dtr());
  EXPECT_TRUE(rig.line.rts());
  rig.line.PushFromCaller("b");
  Deliver();
  EXPECT_EQ(rig.line.dtr(), !param.dtr_drops);
  EXPECT_EQ(rig.line.rts(), !param.rts_drops);
  EXPECT_EQ(HardwareFlowState(port), 3);

  std::uint8_t c = 0;
  while (port->InCount > 50) GetChar(port, c);
  EXPECT_EQ(HardwareFlowState(port), 3);
  GetChar(port, c);
  EXPECT_TRUE(rig.line.dtr());
  EXPECT_TRUE(rig.line.rts());
  EXPECT_EQ(HardwareFlowState(port), 1);
  EXPECT_EQ(rig.regs().mcr & McrOut2, McrOut2);
}

INSTANTIATE_TEST_SUITE_P(All, HoldRemote,
                         ::testing::Values(HoldRemoteCase{"Dtr", HwFlowDtrHoldsRemote, true, false},
                                           HoldRemoteCase{"Rts", HwFlowRtsHoldsRemote, false, true},
                                           HoldRemoteCase{"Both", HwFlowDtrHoldsRemote | HwFlowRtsHoldsRemote,
                                                          true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Watched { Cts, Dsr };
struct HeldByRemoteCase {
  const char* name;
  std::uint16_t options;
  Watched line;
  bool go_level;
};

class HeldByRemote : public DataPath, public ::testing::WithParamInterface<HeldByRemoteCase> {};

TEST_P(HeldByRemote, TransmitsOnlyAtTheGoLevel) {
  const HeldByRemoteCase& param = GetParam();
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  SetHardwareFlow(port, true, 100, 50, param.options);
  ASSERT_EQ(SerialResult, 0);
  auto set = [&](bool level) {
    if (param.line == Watched::Cts) {
      rig.line.SetCts(level);
    } else {
      rig.line.SetDsr(level);
    }
    Deliver();
  };

  set(!param.go_level);
  PutText(port, "abc");
  EXPECT_EQ(port->OutCount, 3);
  EXPECT_EQ(port->TxBlocked, 1);
  EXPECT_EQ(HardwareFlowState(port), 2);
  EXPECT_EQ(rig.line.ToCaller(), "");

  set(param.go_level);  // the modem status interrupt restarts the transmitter
  EXPECT_EQ(rig.line.ToCaller(), "abc");
  EXPECT_EQ(port->TxBlocked, 0);
  EXPECT_EQ(HardwareFlowState(port), 1);
  EXPECT_EQ(rig.regs().ier, IerIdle);
}

INSTANTIATE_TEST_SUITE_P(All, HeldByRemote,
                         ::testing::Values(HeldByRemoteCase{"Cts", HwFlowCtsHoldsUs, Watched::Cts, true},
                                           HeldByRemoteCase{"Dsr", HwFlowDsrHoldsUs, Watched::Dsr, true},
                                           HeldByRemoteCase{"CtsLow", HwFlowCtsHoldsUs | HwFlowCtsInverted,
                                                            Watched::Cts, false},
                                           HeldByRemoteCase{"DsrLow", HwFlowDsrHoldsUs | HwFlowDsrInverted,
                                                            Watched::Dsr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataPath, HardwareFlowHoldingBothSidesAndFlushes) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 200, 100);
  SetHardwareFlow(port, true, 100, 50, HwFlowRtsHoldsRemote | HwFlowCtsHoldsUs);
  rig.line.PushFromCaller(std::string(101, 'a'));
  rig.line.SetCts(false);
  Deliver();
  PutText(port, "abc");
  EXPECT_FALSE(rig.line.rts());
  EXPECT_EQ(HardwareFlowState(port), 4);

  port->RxOverflows = 1;
  FlushBuffers(port, true, true);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_TRUE(rig.line.rts()) << "the flush puts RTS at its ready level";
  EXPECT_TRUE(rig.line.dtr());
  EXPECT_FALSE(port->HwRxHeld);
  EXPECT_EQ(port->RxOverflows, 1) << "a flush leaves the overflow count";
  EXPECT_EQ(HardwareFlowState(port), 2);

  rig.line.SetCts(true);
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), "") << "flushed output is gone";
  // The hold is over once the next byte gets through.
  PutChar(port, 'z');
  EXPECT_EQ(rig.line.ToCaller(), "z");
  EXPECT_EQ(HardwareFlowState(port), 1);
}

struct FlowSettingCase {
  const char* what;
  bool hardware;
  std::uint16_t stop, resume, options;
  std::uint16_t result;
};

TEST_F(DataPath, FlowSettingsOutOfRangeChangeNothing) {
  AddUart();
  SerialPort* port = Open(0, 100, 100);
  const FlowSettingCase cases[] = {
      {"hardware options 0", true, 100, 50, 0, 18904},
      {"hardware stop 9", true, 9, 9, HwFlowDtrHoldsRemote, 18901},
      {"hardware stop above the ring", true, 101, 50, HwFlowDtrHoldsRemote, 18901},
      {"hardware resume above stop", true, 50, 51, HwFlowDtrHoldsRemote, 18901},
      {"hardware resume 9", true, 50, 9, HwFlowCtsHoldsUs, 18901},
      {"software stop 9", false, 9, 9, SwHoldRemote, 18901},
      {"software stop above the ring", false, 101, 50, SwHoldRemote | SwObeyRemote, 18901},
      {"software resume above stop", false, 50, 51, SwHoldRemote, 18901},
  };
  for (const FlowSettingCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.hardware) {
      SetHardwareFlow(port, true, c.stop, c.resume, c.options);
    } else {
      SetSoftwareFlow(port, true, c.stop, c.resume, c.options);
    }
    EXPECT_EQ(SerialResult, c.result);
    EXPECT_EQ(port->HwRxMask | port->HwTxMask | port->SwFlowOptions, 0);
    EXPECT_EQ(HardwareFlowState(port), 0);
    EXPECT_EQ(SoftwareFlowState(port), 0);
  }

  SetHardwareFlow(port, true, 100, 10, HwFlowDtrHoldsRemote);
  EXPECT_EQ(SerialResult, 0);
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowState(port), 0);
  SetSoftwareFlow(port, true, 9, 9, SwObeyRemote);  // levels unused
  EXPECT_EQ(SerialResult, 0);
  EXPECT_EQ(SoftwareFlowState(port), 1);
}

TEST_F(DataPath, SetFlowCharsIgnoresEqualCharacters) {
  AddUart();
  SerialPort* port = Open();
  SetFlowChars(port, 'Q', 'S', false);
  EXPECT_EQ(port->XonChar, 'Q');
  EXPECT_EQ(port->XoffChar, 'S');
  SetFlowChars(port, 'Z', 'Z', false);
  EXPECT_EQ(port->XonChar, 'Q');
  EXPECT_EQ(port->XoffChar, 'S');
}

}  // namespace
}  // namespace serial_test
