// The driver's own waits on LSR with interrupts off, on a line that never
// takes a byte: each ends, and the character is still written. And the error
// bits of every LSR read the driver makes itself reach the next report.
#include <functional>

#include "serial_machine.h"

namespace serial_test {
namespace {

using namespace serial;
using platform::UartKind;

constexpr std::uint8_t Xon = 0x11;
constexpr std::uint8_t Xoff = 0x13;
// Far more LSR reads than a bounded wait makes at 115200 bit/s (the speed
// these ports open with): reaching it means the
// wait would not have ended.
constexpr long WatchdogReads = 2'000'000;

class StalledLine : public SerialMachine {
 protected:
  // A 16450 whose line refuses every byte: the first one written stays in
  // the shifter, the second in THR, for good.
  SerialPort* OpenStalled(std::uint16_t in_size = 100) {
    rig_ = &AddUart(0x3F8, 4, UartKind::U16450);
    rig_->line.SetCapacity(0, 0);
    SerialPort* port = Open(0, in_size, 100);
    rig_->log.SetLsrWatchdog(WatchdogReads);
    return port;
  }
  // Puts the first byte of `text` in the shifter and the second in THR;
  // the rest stays queued.
  void FillTransmitter(SerialPort* port, std::string_view text) {
    PutText(port, text);
    Deliver();
    ASSERT_EQ(rig_->regs().lsr & (LsrThrEmpty | LsrTxEmpty), 0) << "THR should be held full";
  }
  void ExpectWaitEnded() const {
    EXPECT_FALSE(rig_->log.WatchdogFired()) << "a wait for THR empty did not end";
  }
  UartRig* rig_ = nullptr;
};

TEST_F(StalledLine, ModemStatusInterruptWritesTheNextByteAfterABoundedWait) {
  SerialPort* port = OpenStalled();
  FillTransmitter(port, "abc");
  ASSERT_EQ(port->OutCount, 1);
  rig_->line.SetDsr(false);  // a modem status interrupt with output queued
  Deliver();
  ExpectWaitEnded();
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(rig_->regs().thr, 'c') << "the character is still written";
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST_F(StalledLine, XoffFromTheInterruptServiceIsWrittenAfterABoundedWait) {
  SerialPort* port = OpenStalled();
  SetSoftwareFlow(port, true, 10, 10, SwHoldRemote);
  ASSERT_EQ(SerialResult, 0);
  FillTransmitter(port, "ab");
  rig_->line.PushFromCaller(std::string(11, 'r'));  // the eleventh finds 10 waiting
  Deliver();
  ExpectWaitEnded();
  EXPECT_TRUE(port->XoffSent);
  EXPECT_EQ(rig_->regs().thr, Xoff);
  EXPECT_EQ(port->InCount, 11);
}

TEST_F(StalledLine, XonFromGetCharIsWrittenAfterABoundedWait) {
  SerialPort* port = OpenStalled();
  SetSoftwareFlow(port, true, 10, 10, SwHoldRemote);
  rig_->line.PushFromCaller(std::string(11, 'r'));
  Deliver();
  ASSERT_TRUE(port->XoffSent);  // XOFF took the shifter
  FillTransmitter(port, "a");   // and 'a' THR
  std::uint8_t c = 0;
  GetChar(port, c);
  GetChar(port, c);  // 9 left: below the resume level
  ExpectWaitEnded();
  EXPECT_FALSE(port->XoffSent);
  EXPECT_EQ(rig_->regs().thr, Xon);
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST_F(StalledLine, SendBreakEndsAndReportsTheTimeOut) {
  SerialPort* port = OpenStalled();
  FillTransmitter(port, "ab");
  const std::uint8_t lcr = rig_->regs().lcr;
  rig_->log.Clear();
  SendBreak(port);
  ExpectWaitEnded();
  EXPECT_EQ(SerialResult, ReportedClass + ErrTimeout);
  // The same writes in the same order as on a line that takes the NUL (a
  // request the 8259 latched meanwhile is served after them).
  const std::vector<Access> writes = rig_->log.Writes();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(std::vector<Access>(writes.begin(), writes.begin() + 3),
            (std::vector<Access>{W(RegThr, 0x00), W(RegLcr, std::uint8_t(lcr | LcrBreak)), W(RegLcr, lcr)}));
  EXPECT_FALSE(rig_->line.break_on());
  EXPECT_TRUE(platform::InterruptsEnabled());
}

// On a line that does move, a wait lasts until THR is empty: a modem status
// interrupt in the middle of a slow transmission loses nothing, with LSR
// reads as slow as an ISA bus makes them.
TEST_F(SerialMachine, ASlowLineIsWaitedForNotOverwritten) {
  UartRig& rig = AddUart(0x3F8, 4, UartKind::U16450, /*paced=*/true);
  SerialPort* port = Open();
  SetLine(port, 300, ParityNone, 8, 1);
  rig.log.SetLsrReadTime(1000);
  rig.log.SetLsrWatchdog(WatchdogReads);
  PutText(port, "slow");
  for (int i = 0; i < 2; ++i) {
    rig.line.SetDsr(i % 2 != 0);
    Deliver();
  }
  for (int i = 0; i < 8 && rig.line.ToCaller().size() < 4; ++i) {
    platform::AdvanceClock(rig.CharacterTime());
    Deliver();
  }
  EXPECT_FALSE(rig.log.WatchdogFired());
  EXPECT_EQ(rig.line.ToCaller(), "slow");
}

// ---- Error bits of the driver's own LSR reads ------------------------------------

struct SendBetweenErrorsCase {
  const char* name;
  bool buffered;
  bool arrives_during;  // the byte comes in while the send waits, not before
  std::function<void(SerialPort*)> send;
  friend void PrintTo(const SendBetweenErrorsCase& c, std::ostream* out) { *out << c.name; }
};

class ErrorsBetweenSends : public SerialMachine,
                           public ::testing::WithParamInterface<SendBetweenErrorsCase> {};

// A framing error arrives, the door sends, then reads the byte: each error
// is reported, however the send read LSR.
TEST_P(ErrorsBetweenSends, EveryFramingErrorIsReported) {
  const SendBetweenErrorsCase& param = GetParam();
  UartRig& rig = AddUart(0x3F8, 4, UartKind::U16450, /*paced=*/true);
  SerialPort* port = Open();
  port->Buffered = param.buffered;
  rig.log.SetLsrReadTime(1000);  // so a break's NUL can leave
  constexpr int Rounds = 100;
  int reported = 0;
  for (int i = 0; i < Rounds; ++i) {
    rig.line.PushFromCaller('e', LsrFraming);
    // In RBR before the send, no interrupt taken yet; or while it waits.
    if (!param.arrives_during) platform::AdvanceClock(rig.CharacterTime());
    param.send(port);
    platform::AdvanceClock(2 * rig.CharacterTime());
    Deliver();
    std::uint8_t c = 0;
    GetChar(port, c);
    EXPECT_EQ(c, 'e');
    reported += SerialResult == ReportedClass + ErrFraming;
  }
  EXPECT_EQ(reported, Rounds);
}

INSTANTIATE_TEST_SUITE_P(
    All, ErrorsBetweenSends,
    ::testing::Values(
        SendBetweenErrorsCase{"PutChar", true, false, [](SerialPort* p) { PutChar(p, 'x'); }},
        SendBetweenErrorsCase{"UnbufferedPutChar", false, false, [](SerialPort* p) { PutChar(p, 'x'); }},
        SendBetweenErrorsCase{"UnbufferedTransmitReady", false, false, [](SerialPort* p) { TransmitReady(p); }},
        SendBetweenErrorsCase{"SendBreak", true, true, [](SerialPort* p) { SendBreak(p); }},
        SendBetweenErrorsCase{"GetLine", true, false,
                              [](SerialPort* p) {
                                std::int32_t baud;
                                Parity parity;
                                std::uint8_t data, stop;
                                GetLine(p, baud, parity, data, stop, FromUart);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// Routines that reset the shadow from LSR (a new line setting, a port
// activated again, a UART restored) keep what had gathered and not yet been
// reported.
TEST_F(SerialMachine, ResettingTheShadowKeepsUnreportedErrors) {
  const std::pair<const char*, std::function<void(SerialPort*)>> resets[] = {
      {"SetLine", [](SerialPort* p) { SetLine(p, 2400, ParityNone, 8, 1); }},
      {"ActivatePort", [](SerialPort* p) {
         DeactivatePort(p, LeaveVector);
         ActivatePort(p, LeaveVector);
       }},
      {"RestoreUartState", [](SerialPort* p) {
         UartState state;
         SaveUartState(p, state);
         RestoreUartState(p, state);
       }},
  };
  AddUart();
  SerialPort* port = Open();
  for (const auto& [name, reset] : resets) {
    SCOPED_TRACE(name);
    port->LsrShadow |= LsrFraming;
    reset(port);
    std::uint8_t c = 0;
    GetChar(port, c);  // nothing received: the error waits for a byte
    EXPECT_EQ(port->LsrShadow & LsrFraming, LsrFraming);
  }
}

// ReadLineStatus replaces the shadow with LSR as read, and hands over what
// had gathered with it.
TEST_F(SerialMachine, ReadLineStatusHandsOverTheGatheredErrors) {
  AddUart();
  SerialPort* port = Open();
  port->LsrShadow |= LsrParity;
  const std::uint8_t status = ReadLineStatus(port);
  EXPECT_EQ(status & LsrLineErrors, LsrParity);
  EXPECT_EQ(status & LsrThrEmpty, LsrThrEmpty);
  EXPECT_EQ(port->LsrShadow & LsrLineErrors, 0);
}

}  // namespace
}  // namespace serial_test
