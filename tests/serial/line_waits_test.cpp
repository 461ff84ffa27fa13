// The driver's own waits on LSR with interrupts off, on a line that never
// takes a byte: each ends, THR keeps what it holds and the byte waits for the
// next THR empty. And the error bits of every LSR read the driver makes
// itself reach the next report.
#include <algorithm>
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
  // A wait that gave up is reported once, by the next PutChar (of "de").
  static void ExpectGiveUpReported(SerialPort* port) {
    PutChar(port, 'd');
    EXPECT_EQ(SerialResult, ReportedClass + ErrTimeout) << "the give-up was not reported";
    PutChar(port, 'e');
    EXPECT_EQ(SerialResult, 0) << "the give-up was reported twice";
  }
  // All the line was given, once it takes bytes again.
  std::string LineMovesAgain() {
    rig_->line.SetCapacity(SIZE_MAX, SIZE_MAX);
    rig_->line.TakeToCaller();
    for (int i = 0; i < 8; ++i) Deliver();
    return rig_->line.ToCaller();
  }
  UartRig* rig_ = nullptr;
};

// What makes the interrupt service send the next queued byte while THR is
// still full.
struct TransmitNextCase {
  const char* name;
  std::function<void(platform::TestLine&)> cause;
  friend void PrintTo(const TransmitNextCase& c, std::ostream* out) { *out << c.name; }
};

class StalledTransmitNext : public StalledLine,
                            public ::testing::WithParamInterface<TransmitNextCase> {};

TEST_P(StalledTransmitNext, KeepsTheNextByteQueued) {
  SerialPort* port = OpenStalled();
  SetSoftwareFlow(port, true, 0, 0, SwObeyRemote);
  FillTransmitter(port, "abc");
  ASSERT_EQ(port->OutCount, 1);
  GetParam().cause(rig_->line);
  Deliver();
  ExpectWaitEnded();
  EXPECT_EQ(rig_->regs().thr, 'b') << "THR was written while full";
  EXPECT_EQ(port->OutCount, 1) << "the byte stays queued for the next THR empty";
  EXPECT_TRUE(platform::InterruptsEnabled());
  ExpectGiveUpReported(port);
  EXPECT_EQ(LineMovesAgain(), "abcde");
}

INSTANTIATE_TEST_SUITE_P(
    All, StalledTransmitNext,
    ::testing::Values(
        TransmitNextCase{"ModemStatus", [](platform::TestLine& line) { line.SetDsr(false); }},
        TransmitNextCase{"XoffAndXon",
                         [](platform::TestLine& line) { line.PushFromCaller(std::string{char(Xoff), char(Xon)}); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StalledLine, XoffFromTheInterruptServiceGoesAtTheNextThrEmpty) {
  SerialPort* port = OpenStalled();
  SetSoftwareFlow(port, true, 10, 10, SwHoldRemote);
  ASSERT_EQ(SerialResult, 0);
  FillTransmitter(port, "abc");
  rig_->line.PushFromCaller(std::string(11, 'r'));  // the eleventh finds 10 waiting
  Deliver();
  ExpectWaitEnded();
  EXPECT_TRUE(port->XoffSent);
  EXPECT_EQ(rig_->regs().thr, 'b') << "THR was written while full";
  EXPECT_EQ(port->InCount, 11);
  ExpectGiveUpReported(port);
  EXPECT_EQ(LineMovesAgain(), std::string("ab") + char(Xoff) + "cde") << "XOFF goes ahead of the queue";
}

TEST_F(StalledLine, XonFromGetCharGoesAtTheNextThrEmpty) {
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
  EXPECT_EQ(rig_->regs().thr, 'a') << "THR was written while full";
  EXPECT_TRUE(platform::InterruptsEnabled());
  ExpectGiveUpReported(port);
  EXPECT_EQ(LineMovesAgain(), std::string(1, char(Xoff)) + "a" + char(Xon) + "de");
}

// An XON from the remote as the line moves again: the XOFF still waiting
// goes ahead of the output it resumes.
TEST_F(StalledLine, AWaitingXoffGoesAheadOfTheOutputAnXonResumes) {
  SerialPort* port = OpenStalled();
  SetSoftwareFlow(port, true, 10, 10, SwHoldRemote | SwObeyRemote);
  FillTransmitter(port, "abc");
  rig_->line.PushFromCaller(std::string(11, 'r'));
  Deliver();
  ASSERT_TRUE(port->XoffSent);
  rig_->line.PushFromCaller(std::string(1, char(Xon)));
  EXPECT_EQ(LineMovesAgain(), std::string("ab") + char(Xoff) + "c");
}

// XOFF waits for THR, then the remote's ring drains before THR empties:
// only the XON goes, as the latest says what the remote may do.
TEST_F(StalledLine, AWaitingXoffIsReplacedByTheXonAfterIt) {
  SerialPort* port = OpenStalled();
  SetSoftwareFlow(port, true, 10, 10, SwHoldRemote);
  FillTransmitter(port, "ab");
  rig_->line.PushFromCaller(std::string(11, 'r'));
  Deliver();
  ASSERT_TRUE(port->XoffSent);
  std::uint8_t c = 0;
  GetChar(port, c);
  GetChar(port, c);
  ASSERT_FALSE(port->XoffSent);
  ExpectGiveUpReported(port);
  EXPECT_EQ(LineMovesAgain(), std::string("ab") + char(Xon) + "de");
}

// A break needs THR and the shifter: on a line that takes nothing it is not
// sent, and what the UART holds is kept.
TEST_F(StalledLine, SendBreakGivesUpWithoutWritingAndReportsTheTimeOut) {
  SerialPort* port = OpenStalled();
  FillTransmitter(port, "ab");
  const std::uint8_t lcr = rig_->regs().lcr;
  rig_->log.Clear();
  SendBreak(port);
  ExpectWaitEnded();
  EXPECT_EQ(SerialResult, ReportedClass + ErrTimeout);
  EXPECT_EQ(rig_->log.WritesTo(RegThr), std::vector<std::uint8_t>{}) << "THR was written while full";
  EXPECT_EQ(rig_->log.WritesTo(RegLcr), std::vector<std::uint8_t>{});
  EXPECT_EQ(rig_->regs().lcr, lcr);
  EXPECT_EQ(rig_->line.break_changes(), 0);
  EXPECT_TRUE(platform::InterruptsEnabled());
  PutChar(port, 'd');
  EXPECT_EQ(SerialResult, 0) << "the give-up was reported by SendBreak";
  EXPECT_EQ(LineMovesAgain(), "abd");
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

// A caller reading at 100 KiB/s from a line that holds 4 KiB: the line is
// full nearly all the time, and THR with it. After every 8 KiB its terminal
// stops reading, sends XOFF, and a few milliseconds later XON, and reads
// on. Every byte the door sends arrives, in order, with the FIFO off or on.
struct SlowReaderCase {
  const char* name;
  UartKind kind;
  bool fifo;
  friend void PrintTo(const SlowReaderCase& c, std::ostream* out) { *out << c.name; }
};

class SlowReader : public SerialMachine, public ::testing::WithParamInterface<SlowReaderCase> {
 protected:
  static constexpr std::size_t BytesPerMillisecond = 102;  // 100 KiB/s
  static constexpr std::size_t PauseEvery = 8192;
  static constexpr int PauseMilliseconds = 5;

  // One millisecond of the caller: it reads, or it pauses between an XOFF
  // and an XON.
  void CallerMillisecond(platform::TestLine& line) {
    if (pause_left_ > 0) {
      if (--pause_left_ == 0) line.PushFromCaller(std::string(1, char(Xon)));
    } else if (received_.size() >= next_pause_) {
      line.PushFromCaller(std::string(1, char(Xoff)));
      pause_left_ = PauseMilliseconds;
      next_pause_ += PauseEvery;
    } else {
      received_ += line.TakeToCaller(BytesPerMillisecond);
    }
  }

  std::string received_;
  std::size_t next_pause_ = PauseEvery;
  int pause_left_ = 0;
};

TEST_P(SlowReader, WithXonAndXoffGetsEveryByte) {
  constexpr std::size_t Total = 200'000;
  UartRig& rig = AddUart(0x3F8, 4, GetParam().kind);
  rig.line.SetCapacity(2048, 4096);
  SerialPort* port = Open(0, 100, 1000);
  if (GetParam().fifo) platform::OutPort(0x3F8 + RegFcr, 0x01);
  SetSoftwareFlow(port, true, 0, 0, SwObeyRemote);
  std::string sent;
  for (int ms = 0; received_.size() < Total && ms < 4000; ++ms) {
    while (sent.size() < Total && OutputFree(port) > 0) {
      sent.push_back(char('A' + sent.size() % 26));
      PutChar(port, std::uint8_t(sent.back()));
    }
    platform::AdvanceClock(platform::NanosPerSecond / 1000);
    CallerMillisecond(rig.line);
    Deliver();
    rig.log.Clear();
  }
  const auto lost_at = std::mismatch(sent.begin(), sent.end(), received_.begin(), received_.end()).first;
  EXPECT_EQ(received_.size(), Total) << Total - received_.size() << " of " << Total
                                     << " bytes lost, the first at byte " << lost_at - sent.begin();
  EXPECT_TRUE(received_ == sent) << "the bytes that came differ from those sent";
}

INSTANTIATE_TEST_SUITE_P(All, SlowReader,
                         ::testing::Values(SlowReaderCase{"NoFifo", UartKind::U16450, false},
                                           SlowReaderCase{"Fifo", UartKind::U16550A, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
