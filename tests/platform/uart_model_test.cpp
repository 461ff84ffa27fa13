// Register-level behaviour of the UART model through the I/O bus, on the
// manual clock, with an in-process line as the caller.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/host/com_lines.h"
#include "platform/host/setting_error.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_model.h"
#include "tests/support/pc_reset.h"
#include "tests/support/test_line.h"

namespace platform {
namespace {

constexpr std::uint16_t Base = 0x3F8;
constexpr int Irq = 4;
constexpr std::uint8_t Irq4Vector = 0x0C;
constexpr std::uint8_t Irq4Bit = 1u << Irq;

// 2400 bit/s, 8N1: ten bits a character, 240 characters a second.
constexpr std::uint16_t Divisor2400 = 48;
constexpr Nanos CharTime2400 = NanosPerSecond / 240;

int interrupts_taken = 0;
void CountInterrupt() {
  ++interrupts_taken;
  OutPort(0x20, 0x20);
}

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc();
    interrupts_taken = 0;
  }
  void TearDown() override { uart.reset(); }

  void Make(UartKind kind, bool paced = false, bool holds_for_driver = false) {
    uart.reset();
    line = std::make_unique<TestLine>(paced);
    line->SetHoldsForDriver(holds_for_driver);
    uart = std::make_unique<UartModel>(Base, Irq, kind, *line);
  }

  static int In(std::uint16_t offset) { return InPort(Base + offset); }
  static void Out(std::uint16_t offset, int value) {
    OutPort(Base + offset, static_cast<std::uint8_t>(value));
  }
  static void SetDivisor(std::uint16_t divisor, int lcr = 0x03) {
    Out(UartLcr, 0x80);
    Out(UartRbrThr, divisor & 0xFF);
    Out(UartIer, divisor >> 8);
    Out(UartLcr, lcr);
  }
  // Unmasks IRQ 4 with a handler that only counts and acknowledges, so the
  // count is the number of rising edges the PIC saw.
  static void CountIrq4() {
    SetVector(Irq4Vector, CountInterrupt);
    OutPort(0x21, PicMask(false) & ~Irq4Bit);
  }
  static bool Irq4Requested() { return (PicRequests(false) & Irq4Bit) != 0; }

  std::unique_ptr<TestLine> line;
  std::unique_ptr<UartModel> uart;
};

// What a driver's detection and presence checks see, per type.
struct KindCase {
  UartKind kind;
  const char* name;
  bool scratch_works;
  int iir_fifo_bits_after_fcr_c1;
};

class UartKindTest : public UartTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(UartKindTest, DetectionRegisters) {
  const KindCase& c = GetParam();
  Make(c.kind);

  // Start-up state as the host left it: 8N1, DTR and RTS, nothing enabled.
  EXPECT_EQ(In(UartIer), 0x00);
  EXPECT_EQ(In(UartIirFcr), 0x01);
  EXPECT_EQ(In(UartLcr), 0x03);
  EXPECT_EQ(In(UartMcr), 0x03);
  EXPECT_EQ(In(UartLsr), 0x60);
  EXPECT_TRUE(line->dtr());
  EXPECT_TRUE(line->rts());

  // Unused bits read as zero, which is what a presence check relies on.
  Out(UartIer, 0xFF);
  EXPECT_EQ(In(UartIer), 0x0F);
  Out(UartIer, 0x00);
  Out(UartMcr, 0xE3);
  EXPECT_EQ(In(UartMcr), 0x03);

  Out(UartScr, 0xF0);
  if (c.scratch_works) {
    EXPECT_EQ(In(UartScr), 0xF0);
  } else {
    EXPECT_NE(In(UartScr), 0xF0);
  }

  Out(UartIirFcr, 0xC1);
  EXPECT_EQ(In(UartIirFcr), c.iir_fifo_bits_after_fcr_c1 | 0x01);
  Out(UartIirFcr, 0x00);
  EXPECT_EQ(In(UartIirFcr), 0x01);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, UartKindTest,
    ::testing::Values(KindCase{UartKind::U8250B, "U8250B", false, 0x00},
                      KindCase{UartKind::U16450, "U16450", true, 0x00},
                      KindCase{UartKind::U16550, "U16550", true, 0x80},
                      KindCase{UartKind::U16550A, "U16550A", true, 0xC0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
  Make(UartKind::U16450);
  Out(UartIer, 0x05);
  const int formats_before = line->format_changes();
  SetDivisor(0x0417);  // 110 bit/s

  Out(UartLcr, 0x83);
  EXPECT_EQ(In(UartRbrThr), 0x17);
  EXPECT_EQ(In(UartIer), 0x04);
  Out(UartLcr, 0x03);
  EXPECT_EQ(In(UartIer), 0x05);  // IER was not touched by the DLM write
  EXPECT_EQ(uart->Registers().divisor, 0x0417);
  EXPECT_EQ(In(UartLsr), 0x60);  // no stray character went out through THR
  EXPECT_EQ(line->ToCaller(), "");

  // The line hears of the new format once, when DLAB goes off.
  EXPECT_EQ(line->format_changes(), formats_before + 1);
  EXPECT_EQ(line->format().divisor, 0x0417u);
}

TEST_F(UartTest, LineFormatFromLcrAndDivisor) {
  struct Case {
    int lcr;
    std::uint16_t divisor;
    int data_bits;
    Parity parity;
    int stop_half_bits;
    Nanos character_time;
  };
  const Case cases[] = {
      {0x03, 48, 8, Parity::None, 2, NanosPerSecond / 240},
      {0x1A, 12, 7, Parity::Even, 2, 10 * 12 * NanosPerSecond / 115200},
      {0x0F, 1, 8, Parity::Odd, 4, 12 * NanosPerSecond / 115200},
      {0x04, 1047, 5, Parity::None, 3, 15 * 1047 * NanosPerSecond / (2 * 115200)},
      {0x3B, 3, 8, Parity::Space, 2, 11 * 3 * NanosPerSecond / 115200},
  };
  Make(UartKind::U16550A);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LCR 0x" << std::hex << c.lcr);
    SetDivisor(c.divisor, c.lcr);
    EXPECT_EQ(line->format().data_bits, c.data_bits);
    EXPECT_EQ(line->format().parity, c.parity);
    EXPECT_EQ(line->format().stop_half_bits, c.stop_half_bits);
    EXPECT_EQ(line->format().CharacterTime(), c.character_time);
  }
}

TEST_F(UartTest, InterruptPriorityAndClearing) {
  Make(UartKind::U16450, /*paced=*/true);
  Out(UartMcr, 0x0B);
  Out(UartIer, 0x0F);
  // Enabling the THRE interrupt with THR empty raises it at once.
  EXPECT_EQ(In(UartIirFcr), 0x02);
  Out(UartIer, 0x0D);  // the IIR read cleared it; bring it back
  Out(UartIer, 0x0F);

  line->SetCarrier(false);               // modem status: lowest
  EXPECT_EQ(uart->Registers().iir, 0x02);
  line->PushFromCaller("ab");            // received data over THRE
  AdvanceClock(NanosPerSecond / 1000);   // divisor 1: both are in by now
  EXPECT_EQ(In(UartIirFcr), 0x06);       // 'b' overran 'a': line status on top

  EXPECT_EQ(In(UartLsr) & 0x03, 0x03);   // reading LSR clears the overrun...
  EXPECT_EQ(In(UartIirFcr), 0x04);       // ...leaving received data
  EXPECT_EQ(In(UartRbrThr), 'b');
  EXPECT_EQ(In(UartIirFcr), 0x02);       // reading RBR cleared it; this read clears THRE
  EXPECT_EQ(In(UartIirFcr), 0x00);       // modem status remains
  EXPECT_EQ(In(UartMsr) & 0x08, 0x08);
  EXPECT_EQ(In(UartIirFcr), 0x01);
}

TEST_F(UartTest, ThrWriteClearsThreUntilTheShifterTakesIt) {
  Make(UartKind::U16450, /*paced=*/true);
  SetDivisor(Divisor2400);
  Out(UartIer, 0x02);
  ASSERT_EQ(uart->Registers().iir, 0x02);
  Out(UartRbrThr, 'x');                  // straight on to the idle shifter
  EXPECT_EQ(uart->Registers().iir, 0x02);
  EXPECT_EQ(In(UartLsr), 0x20);          // THR empty, transmitter busy
  Out(UartRbrThr, 'y');                  // waits in THR
  EXPECT_EQ(In(UartIirFcr), 0x01);
  EXPECT_EQ(In(UartLsr), 0x00);

  AdvanceClock(CharTime2400);
  SafePoint();                           // devices catch up with the clock here
  EXPECT_EQ(line->ToCaller(), "x");
  EXPECT_EQ(In(UartIirFcr), 0x02);       // 'y' moved to the shifter
  EXPECT_EQ(In(UartIirFcr), 0x01);
}

TEST_F(UartTest, Out2GatesTheIrqLineAndLoopbackForcesItOff) {
  Make(UartKind::U16550A);
  Out(UartIer, 0x02);                    // THRE pending at once
  EXPECT_EQ(uart->Registers().iir & 0x0F, 0x02);
  EXPECT_FALSE(Irq4Requested());         // IRQ 4 is masked: the request stays in IRR
  Out(UartMcr, 0x0B);
  EXPECT_TRUE(Irq4Requested());

  ResetPic();                            // forget the request; the line is still high
  Out(UartMcr, 0x1B);                    // loopback: OUT2 pin inactive, line drops
  Out(UartMcr, 0x0B);                    // and rises again
  EXPECT_TRUE(Irq4Requested());
}

TEST_F(UartTest, OnlyARisingEdgeInterruptsAgain) {
  Make(UartKind::U16450);
  CountIrq4();
  Out(UartMcr, 0x0B);
  Out(UartIer, 0x01);
  line->PushFromCaller("a");
  SafePoint();                           // the CPU takes interrupts only here
  EXPECT_EQ(interrupts_taken, 1);

  // The handler acknowledged the PIC but left the byte: the line stays high
  // and nothing new is seen, as on the hardware.
  line->PushFromCaller("b");
  SafePoint();
  EXPECT_EQ(In(UartLsr) & 0x01, 0x01);
  EXPECT_EQ(interrupts_taken, 1);

  // What the driver's service does at its end: IER off and on again.
  Out(UartIer, 0x00);
  Out(UartIer, 0x01);
  EXPECT_EQ(interrupts_taken, 2);

  // Reading RBR drops the line; the next byte comes in at the safe point
  // that ends the read and raises it.
  EXPECT_EQ(In(UartRbrThr), 'a');
  EXPECT_EQ(interrupts_taken, 3);
  EXPECT_EQ(In(UartRbrThr), 'b');
  EXPECT_EQ(In(UartIirFcr), 0x01);
}

// A caller who, once connected, always has another byte ready: 'a' to 'z'
// over and over.
class EndlessLine final : public Line {
 public:
  bool connected = false;
  bool Transmit(std::uint8_t) override { return true; }
  void SetModemControl(bool, bool) override {}
  void SetBreak(bool) override {}
  void FormatChanged(const LineFormat&) override {}
  bool HasReceived() const override { return connected; }
  ReceivedChar Receive() override { return {static_cast<std::uint8_t>('a' + sent_++ % 26), 0}; }
  ModemInputs Modem() const override { return {.dcd = true, .dsr = true, .cts = true, .ri = false}; }
  bool Paced() const override { return false; }

 private:
  int sent_ = 0;
};

// An interrupt service as drivers write it: every pending cause until IIR
// says none, then EOI. Gives up after Runaway reads, and masks its IRQ after
// Runaway services, rather than hang.
constexpr int Runaway = 1000;
std::string serviced;
int services = 0;
void DrainingService() {
  if (++services >= Runaway) OutPort(0x21, PicMask(false) | Irq4Bit);
  int reads = 0;
  for (int iir = InPort(Base + UartIirFcr); (iir & 0x01) == 0 && reads < Runaway;
       iir = InPort(Base + UartIirFcr)) {
    if ((iir & 0x0E) == 0x06) InPort(Base + UartLsr);
    if ((iir & 0x04) != 0) {
      serviced += static_cast<char>(InPort(Base + UartRbrThr));
      ++reads;
    }
  }
  OutPort(0x20, 0x20);
}

TEST_F(UartTest, ServiceEndsWhileTheCallerAlwaysHasMore) {
  struct Case {
    const char* name;
    UartKind kind;
    int fcr;
    std::size_t per_service;  // RBR, the FIFO, or the FIFO down to below its trigger
  };
  const Case cases[] = {
      {"16450", UartKind::U16450, 0x00, 1},
      {"16550A FIFO, trigger 1", UartKind::U16550A, 0x07, 16},
      {"16550A FIFO, trigger 14", UartKind::U16550A, 0xC7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uart.reset();
    EndlessLine endless;
    UartModel chip(Base, Irq, c.kind, endless);
    serviced.clear();
    services = 0;
    SetVector(Irq4Vector, DrainingService);
    OutPort(0x21, PicMask(false) & ~Irq4Bit);
    Out(UartIirFcr, c.fcr);
    Out(UartMcr, 0x0B);
    Out(UartIer, 0x01);
    endless.connected = true;
    SafePoint();  // the first service runs here
    for (int i = 0; i < 2; ++i) SafePoint();
    // One service per safe point, each ending with RBR or the FIFO empty;
    // the line refilled it in between, losing nothing.
    EXPECT_EQ(services, 3);
    EXPECT_EQ(serviced, std::string("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz").substr(0, 3 * c.per_service));
  }
}

TEST_F(UartTest, FifoTriggerLevels) {
  struct Case {
    int fcr;
    int trigger;
  };
  const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FCR 0x" << std::hex << c.fcr);
    Make(UartKind::U16550A);
    Out(UartIirFcr, c.fcr);
    Out(UartIer, 0x01);
    line->PushFromCaller(std::string(c.trigger - 1, 'x'));
    EXPECT_EQ(In(UartIirFcr), 0xC1);
    line->PushFromCaller("y");
    EXPECT_EQ(In(UartIirFcr), 0xC4);
    EXPECT_EQ(In(UartRbrThr), c.trigger == 1 ? 'y' : 'x');
  }
}

TEST_F(UartTest, FifoCharacterTimeout) {
  Make(UartKind::U16550A);
  SetDivisor(Divisor2400);
  Out(UartIirFcr, 0x81);                 // trigger 8
  Out(UartIer, 0x01);
  line->PushFromCaller("abc");           // unpaced: all three in the FIFO now
  EXPECT_EQ(In(UartLsr) & 0x01, 0x01);
  AdvanceClock(4 * CharTime2400 - 1);
  EXPECT_EQ(In(UartIirFcr), 0xC1);
  EXPECT_EQ(uart->NextDeadline(), Now() + 1);
  AdvanceClock(1);
  EXPECT_EQ(In(UartIirFcr), 0xCC);
  EXPECT_EQ(In(UartIirFcr), 0xCC);       // an IIR read does not clear it

  EXPECT_EQ(In(UartRbrThr), 'a');        // reading a character does
  EXPECT_EQ(In(UartIirFcr), 0xC1);
  AdvanceClock(4 * CharTime2400);        // and restarts the timer
  EXPECT_EQ(In(UartIirFcr), 0xCC);
  EXPECT_EQ(In(UartRbrThr), 'b');
  EXPECT_EQ(In(UartRbrThr), 'c');
  AdvanceClock(10 * CharTime2400);       // nothing left, nothing to time out
  EXPECT_EQ(In(UartIirFcr), 0xC1);
  EXPECT_EQ(In(UartLsr) & 0x01, 0x00);
}

TEST_F(UartTest, OverrunWhenTheDriverIsTooSlow) {
  struct Case {
    const char* name;
    UartKind kind;
    int fcr;
    int sent;
    std::string kept;  // what the driver reads afterwards
  };
  const Case cases[] = {
      // Without a FIFO the next character overwrites RBR.
      {"16450", UartKind::U16450, 0x00, 3, "c"},
      {"16550 FIFO bit set", UartKind::U16550, 0x01, 3, "c"},
      // With one the FIFO keeps its 16 and the 17th is lost.
      {"16550A FIFO", UartKind::U16550A, 0x01, 17, "abcdefghijklmnop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.kind, /*paced=*/true);
    SetDivisor(Divisor2400);
    Out(UartIirFcr, c.fcr);
    std::string sent;
    for (int i = 0; i < c.sent; ++i) sent += static_cast<char>('a' + i);
    line->PushFromCaller(sent);
    AdvanceClock(c.sent * CharTime2400);
    EXPECT_EQ(In(UartLsr) & 0x03, 0x03);
    EXPECT_EQ(In(UartLsr) & 0x02, 0x00);  // cleared by the read
    std::string read;
    while (In(UartLsr) & 0x01) read += static_cast<char>(In(UartRbrThr));
    EXPECT_EQ(read, c.kept);
  }
}

TEST_F(UartTest, PacedTransmitAt2400) {
  Make(UartKind::U16450, /*paced=*/true);
  SetDivisor(Divisor2400);
  // A driver polling THRE with interrupts off, as SendDirect does.
  const bool flag = DisableInterrupts();
  const Nanos start = Now();
  const std::string text(240, '*');
  for (char ch : text) {
    while ((In(UartLsr) & 0x20) == 0) AdvanceClock(CharTime2400 / 10);
    Out(UartRbrThr, ch);
  }
  while ((In(UartLsr) & 0x40) == 0) AdvanceClock(CharTime2400 / 10);
  RestoreInterrupts(flag);
  EXPECT_EQ(line->ToCaller(), text);
  // 240 characters take one second; polling steps add at most one step.
  EXPECT_GE(Now() - start, NanosPerSecond - 240);
  EXPECT_LE(Now() - start, NanosPerSecond + CharTime2400 / 10);
}
// The chip keeps its own copy of the line's pacing for a step; a line that
// changes between steps is heard at the next look, by the idle release too.
TEST_F(UartTest, PacingChangedBetweenStepsTakesEffectAtOnce) {
  Make(UartKind::U16450);
  SetDivisor(Divisor2400);
  Out(UartRbrThr, 'a');
  EXPECT_EQ(line->ToCaller(), "a") << "unpaced: out at once";
  line->SetPaced(true);
  EXPECT_EQ(uart->NextDeadline(), INT64_MAX) << "nothing in the shifter";
  Out(UartRbrThr, 'b');
  EXPECT_EQ(line->ToCaller(), "a") << "paced: one character time in the shifter";
  EXPECT_EQ(uart->NextDeadline(), Now() + CharTime2400);
  AdvanceClock(CharTime2400);
  EXPECT_EQ(In(UartLsr) & 0x40, 0x40);
  EXPECT_EQ(line->ToCaller(), "ab");
  line->SetPaced(false);
  Out(UartRbrThr, 'c');
  EXPECT_EQ(line->ToCaller(), "abc") << "unpaced again";
}

// A paced transmitter wakes the idle release when THR empties, not at every
// character: the FIFO's characters leave in groups spanning at most 20 ms,
// each no earlier than its own time on the clock.
TEST_F(UartTest, PacedTransmitDeadlineGroupsCharacters) {
  struct Case {
    const char* name;
    UartKind kind;
    std::uint16_t divisor;
    int written;
    int group;  // characters after the shifter's first that the wait spans
  };
  const Case cases[] = {
      {"16550A at 38400: the whole FIFO", UartKind::U16550A, 3, 17, 15},
      {"16550A at 2400: 20 ms of characters", UartKind::U16550A, Divisor2400, 17, 4},
      {"16550A at 300: one at a time", UartKind::U16550A, 384, 17, 0},
      {"16450 at 38400: THR alone", UartKind::U16450, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.kind, /*paced=*/true);
    SetDivisor(c.divisor);
    if (c.kind == UartKind::U16550A) Out(UartIirFcr, 0x01);
    const Nanos ct = static_cast<Nanos>(10) * c.divisor * NanosPerSecond / 115200;
    const Nanos start = Now();
    for (int i = 0; i < c.written; ++i) Out(UartRbrThr, 'a' + i);
    ASSERT_EQ(line->ToCaller(), "");
    const Nanos deadline = uart->NextDeadline();
    EXPECT_EQ(deadline, start + (1 + c.group) * ct);
    AdvanceClock(deadline - 1 - Now());
    SafePoint();
    EXPECT_EQ(line->ToCaller().size(), static_cast<std::size_t>(c.group));
    AdvanceClock(1);
    SafePoint();
    EXPECT_EQ(line->ToCaller().size(), static_cast<std::size_t>(c.group + 1));
    while ((In(UartLsr) & 0x40) == 0) AdvanceClock(uart->NextDeadline() - Now());
    EXPECT_EQ(Now() - start, c.written * ct);
    EXPECT_EQ(line->ToCaller().size(), static_cast<std::size_t>(c.written));
  }
}


TEST_F(UartTest, PacedCharacterTimesBothWays) {
  Make(UartKind::U16450, /*paced=*/true);
  SetDivisor(Divisor2400);
  Out(UartRbrThr, 'x');
  EXPECT_EQ(uart->NextDeadline(), Now() + CharTime2400);
  line->PushFromCaller("ab");
  AdvanceClock(CharTime2400 - 1);
  EXPECT_EQ(In(UartLsr), 0x20);          // nothing in, 'x' still shifting
  EXPECT_EQ(line->ToCaller(), "");
  AdvanceClock(1);
  EXPECT_EQ(In(UartLsr), 0x61);
  EXPECT_EQ(line->ToCaller(), "x");
  EXPECT_EQ(In(UartRbrThr), 'a');
  EXPECT_EQ(In(UartLsr), 0x60);          // 'b' is on its way
  AdvanceClock(CharTime2400);
  EXPECT_EQ(In(UartRbrThr), 'b');
}

// A caller's key typed before the driver opened the port: a line that holds
// it for the driver gives it only once the port is open for receiving, so
// the open's FIFO reset and RBR read find nothing, and again none once the
// port is closed.
TEST_F(UartTest, ALineHoldingForTheDriverGivesNothingBeforeItIsReady) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    interrupts_taken = 0;
    Make(UartKind::U16550A, paced, /*holds_for_driver=*/true);
    SetDivisor(Divisor2400);
    CountIrq4();
    line->PushFromCaller("k");
    const auto nothing_yet = [&](const char* step) {
      AdvanceClock(2 * CharTime2400);
      EXPECT_EQ(In(UartLsr) & 0x01, 0) << step;
      EXPECT_EQ(line->FromCallerWaiting(), 1u) << step;
    };
    nothing_yet("as the host left the UART");
    Out(UartIirFcr, 0xC1);  // a detection's probe resets the FIFO
    Out(UartIirFcr, 0x01);  // trigger level 1
    const bool flag = DisableInterrupts();
    Out(UartIer, 0x0D);
    nothing_yet("OUT2 still off");
    Out(UartMcr, 0x0B);
    nothing_yet("interrupts off");
    In(UartRbrThr);  // a line setting's read to clear stale data
    RestoreInterrupts(flag);
    AdvanceClock(CharTime2400);
    EXPECT_EQ(In(UartLsr) & 0x01, 0x01);
    EXPECT_EQ(line->FromCallerWaiting(), 0u);
    EXPECT_EQ(interrupts_taken, 1);
    EXPECT_EQ(In(UartRbrThr), 'k');

    Out(UartMcr, 0x03);  // a close: OUT2 off, then IER
    Out(UartIer, 0x00);
    line->PushFromCaller("m");
    nothing_yet("closed");
  }
}

// Open, the chip is a real one however the line holds for the driver: a
// driver that keeps interrupts off while characters arrive behind one it has
// not read loses them.
TEST_F(UartTest, ALineHoldingForTheDriverStillOverrunsAnOpenPort) {
  Make(UartKind::U16450, /*paced=*/true, /*holds_for_driver=*/true);
  SetDivisor(Divisor2400);
  Out(UartIer, 0x01);
  Out(UartMcr, 0x0B);  // the IRQ stays masked: nobody services it
  line->PushFromCaller("abc");
  AdvanceClock(CharTime2400 + CharTime2400 / 2);
  EXPECT_EQ(In(UartLsr) & 0x03, 0x01);  // 'a' unread, 'b' on its way
  const bool flag = DisableInterrupts();
  AdvanceClock(3 * CharTime2400);
  EXPECT_EQ(In(UartLsr) & 0x03, 0x03);
  EXPECT_EQ(In(UartRbrThr), 'c');
  RestoreInterrupts(flag);
}

// A key already on its way into an empty receiver when the driver turns
// interrupts off (a line setting that reads RBR to clear it) or closes the
// port (and a new open reads RBR) waits in the shifter, and arrives once the
// driver has the port open with interrupts on.
TEST_F(UartTest, ALineHoldingForTheDriverKeepsAKeyOnItsWayFromADriversClear) {
  struct Case {
    const char* name;
    bool close_and_reopen;
  };
  for (const Case& c : {Case{"interrupts off", false}, Case{"closed and opened again", true}}) {
    SCOPED_TRACE(c.name);
    Make(UartKind::U16450, /*paced=*/true, /*holds_for_driver=*/true);
    SetDivisor(Divisor2400);
    Out(UartIer, 0x01);
    Out(UartMcr, 0x0B);
    line->PushFromCaller("k");
    AdvanceClock(CharTime2400 / 2);
    EXPECT_EQ(In(UartLsr) & 0x01, 0x00);  // on its way
    const bool flag = DisableInterrupts();
    if (c.close_and_reopen) {
      Out(UartMcr, 0x03);
      Out(UartIer, 0x00);
      AdvanceClock(2 * CharTime2400);
      Out(UartIer, 0x01);
      Out(UartMcr, 0x0B);
    }
    AdvanceClock(2 * CharTime2400);
    EXPECT_EQ(In(UartLsr) & 0x01, 0x00);
    In(UartRbrThr);  // the driver's read to clear stale data
    RestoreInterrupts(flag);
    EXPECT_EQ(In(UartLsr) & 0x01, 0x01);
    EXPECT_EQ(In(UartRbrThr), 'k');
  }
}

TEST_F(UartTest, ClockSetBackKeepsCharacterTimes) {
  Make(UartKind::U16450, /*paced=*/true);
  SetDivisor(Divisor2400);
  SetTimeOfDay(NanosPerSecond);
  Out(UartRbrThr, 'x');
  SetTimeOfDay(0);
  SafePoint();                           // the chip sees the clock set back here
  AdvanceClock(CharTime2400 - 1);
  EXPECT_EQ(In(UartLsr) & 0x40, 0x00);
  AdvanceClock(1);
  EXPECT_EQ(In(UartLsr) & 0x40, 0x40);
  EXPECT_EQ(line->ToCaller(), "x");
}

// With nothing running on the clock the chip does not read it at each
// access; an event that starts a timer must still take its own time, not
// the time of the last look. Each case idles a second first.
TEST_F(UartTest, TimersStartWhenTheirEventHappensAfterIdling) {
  const auto idle = [] {
    AdvanceClock(NanosPerSecond);
    SafePoint();
    AdvanceClock(NanosPerSecond);
  };
  {
    SCOPED_TRACE("a character arriving in the FIFO starts the time-out");
    Make(UartKind::U16550A);
    SetDivisor(Divisor2400);
    Out(UartIirFcr, 0x81);
    Out(UartIer, 0x01);
    idle();
    line->PushFromCaller("ab");
    AdvanceClock(4 * CharTime2400 - 1);
    EXPECT_EQ(In(UartIirFcr), 0xC1);
    AdvanceClock(1);
    EXPECT_EQ(In(UartIirFcr), 0xCC);
    idle();                                // the time-out stands while pending
    EXPECT_EQ(In(UartRbrThr), 'a');        // and runs again from this read
    AdvanceClock(4 * CharTime2400 - 1);
    EXPECT_EQ(In(UartIirFcr), 0xC1);
    AdvanceClock(1);
    EXPECT_EQ(In(UartIirFcr), 0xCC);
  }
  {
    SCOPED_TRACE("paced: a character written or arriving takes one character time");
    Make(UartKind::U16450, /*paced=*/true);
    SetDivisor(Divisor2400);
    idle();
    Out(UartRbrThr, 'x');
    EXPECT_EQ(uart->NextDeadline(), Now() + CharTime2400);
    AdvanceClock(CharTime2400);
    EXPECT_EQ(In(UartLsr), 0x60);
    idle();
    line->PushFromCaller("a");
    AdvanceClock(CharTime2400 - 1);
    EXPECT_EQ(In(UartLsr), 0x60);
    AdvanceClock(1);
    EXPECT_EQ(In(UartLsr), 0x61);
  }
  // From the moment the wait starts, with stderr being captured: nothing
  // until 3 s have passed, the message then.
  const auto expect_named_after_3s = [] {
    AdvanceClock(3 * NanosPerSecond - 1);
    SafePoint();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    AdvanceClock(1);
    SafePoint();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("none has been taken for 3 s"), std::string::npos);
  };
  {
    SCOPED_TRACE("an interrupt no one takes is timed from when it rose");
    Make(UartKind::U16450);
    Out(UartMcr, 0x0B);                    // OUT2; IRQ 4 stays masked at the 8259
    idle();
    ::testing::internal::CaptureStderr();
    Out(UartIer, 0x02);                    // THRE at once
    expect_named_after_3s();
  }
  {
    SCOPED_TRACE("time with the CPU's flag clear never counts");
    Make(UartKind::U16450);
    Out(UartMcr, 0x0B);
    idle();
    ::testing::internal::CaptureStderr();
    const bool previous = DisableInterrupts();
    Out(UartIer, 0x02);
    SafePoint();
    AdvanceClock(5 * NanosPerSecond);
    RestoreInterrupts(previous);  // a safe point: the wait starts here
    expect_named_after_3s();
  }
}

TEST_F(UartTest, FlushAtExitHandsOverWhatTheChipHolds) {
  Make(UartKind::U16550A, /*paced=*/true);
  SetDivisor(Divisor2400);
  Out(UartIirFcr, 0x01);
  for (char ch : std::string("bye")) Out(UartRbrThr, ch);
  EXPECT_EQ(line->ToCaller(), "");
  EXPECT_TRUE(uart->FlushTransmitter());
  EXPECT_EQ(line->ToCaller(), "bye");
  EXPECT_EQ(In(UartLsr) & 0x60, 0x60);
}

TEST_F(UartTest, UnpacedTransmitIsImmediate) {
  Make(UartKind::U16550A);
  SetDivisor(Divisor2400);
  Out(UartRbrThr, 'h');
  Out(UartRbrThr, 'i');
  EXPECT_EQ(line->ToCaller(), "hi");
  EXPECT_EQ(In(UartLsr), 0x60);
  EXPECT_EQ(uart->NextDeadline(), INT64_MAX);
}

// A driver's own sequence with interrupts off sees the shifter as on the
// hardware, unpaced too: the character waits there (THRE, not TEMT) until
// interrupts are on again, the next character needs the shifter, or a
// driver waiting for TEMT has seen its character time pass.
TEST_F(UartTest, UnpacedCharacterWrittenWithInterruptsOffWaitsInTheShifter) {
  Make(UartKind::U16550A);
  SetDivisor(Divisor2400);
  bool was = DisableInterrupts();
  Out(UartRbrThr, 'a');
  EXPECT_EQ(In(UartLsr) & 0x60, 0x20);
  EXPECT_EQ(line->ToCaller(), "");
  Out(UartRbrThr, 'b');                  // takes the shifter from 'a'
  EXPECT_EQ(line->ToCaller(), "a");
  const Nanos wait_start = Now();
  constexpr Nanos Poll = CharTime2400 / 10;
  for (int polls = 0; polls < 100 && (In(UartLsr) & 0x40) == 0; ++polls) AdvanceClock(Poll);
  EXPECT_GE(Now() - wait_start, CharTime2400);
  EXPECT_LE(Now() - wait_start, CharTime2400 + 4 * Poll);
  EXPECT_EQ(In(UartLsr) & 0x60, 0x60);
  EXPECT_EQ(line->ToCaller(), "ab");
  Out(UartRbrThr, 'c');
  RestoreInterrupts(was);
  EXPECT_EQ(line->ToCaller(), "abc");
  EXPECT_EQ(In(UartLsr) & 0x60, 0x60);

  // An interrupt service's last character is on the line by the end of the
  // safe point that ran it.
  SetVector(Irq4Vector, [] {
    OutPort(Base + UartIer, 0x00);       // the one character to send
    OutPort(Base + UartRbrThr, 'i');
    OutPort(0x20, 0x20);
  });
  OutPort(0x21, PicMask(false) & ~Irq4Bit);
  Out(UartMcr, 0x0B);                    // OUT2
  Out(UartIer, 0x02);                    // THRE is up: IRQ 4 rises
  EXPECT_EQ(line->ToCaller(), "abci");
  EXPECT_EQ(In(UartLsr) & 0x60, 0x60);
}

// The pad NUL a driver writes before a break is shifted out under the break
// and never reaches the caller, paced or not.
TEST_F(UartTest, PadWrittenStraightBeforeABreakIsLost) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    Make(UartKind::U16450, paced);
    SetDivisor(Divisor2400);
    const bool was = DisableInterrupts();
    Out(UartRbrThr, 0x00);
    EXPECT_EQ(In(UartLsr) & 0x20, 0x20);
    Out(UartLcr, 0x43);
    if (paced) AdvanceClock(CharTime2400);
    EXPECT_EQ(In(UartLsr) & 0x40, 0x40);
    Out(UartLcr, 0x03);
    RestoreInterrupts(was);
    EXPECT_EQ(line->ToCaller(), "");
    EXPECT_EQ(line->break_changes(), 2);
    Out(UartRbrThr, 'y');
    AdvanceClock(CharTime2400);
    SafePoint();
    EXPECT_EQ(line->ToCaller(), "y");
  }
}

TEST_F(UartTest, TransmitFifoHoldsSixteenBehindTheShifter) {
  Make(UartKind::U16550A, /*paced=*/true);
  SetDivisor(Divisor2400);
  Out(UartIirFcr, 0x07);
  const std::string text = "0123456789ABCDEFG";  // shifter + 16
  for (char ch : text) Out(UartRbrThr, ch);
  EXPECT_EQ(In(UartLsr) & 0x60, 0x00);
  AdvanceClock(16 * CharTime2400);
  SafePoint();
  EXPECT_EQ(line->ToCaller(), text.substr(0, 16));
  EXPECT_EQ(In(UartLsr) & 0x60, 0x20);
  AdvanceClock(CharTime2400);
  SafePoint();
  EXPECT_EQ(line->ToCaller(), text);
  EXPECT_EQ(In(UartLsr) & 0x60, 0x60);
}

TEST_F(UartTest, ModemStatusInterruptOnCarrierDrop) {
  Make(UartKind::U16550A);
  CountIrq4();
  Out(UartMcr, 0x0B);
  Out(UartIer, 0x08);
  EXPECT_EQ(In(UartMsr), 0xB0);          // connected: DCD, DSR, CTS
  line->SetCarrier(false);
  SafePoint();
  EXPECT_EQ(interrupts_taken, 1);
  EXPECT_EQ(In(UartIirFcr), 0x00);
  EXPECT_EQ(In(UartMsr), 0x38);          // DCD down, delta DCD
  EXPECT_EQ(In(UartMsr), 0x30);          // deltas cleared by the read
  EXPECT_EQ(In(UartIirFcr), 0x01);

  // Ring: only the trailing edge is reported.
  line->SetRi(true);
  EXPECT_EQ(In(UartMsr), 0x70);
  line->SetRi(false);
  EXPECT_EQ(In(UartMsr), 0x34);
  EXPECT_EQ(interrupts_taken, 2);
}

TEST_F(UartTest, LineErrorsComeWithTheirCharacter) {
  Make(UartKind::U16550A);
  Out(UartIirFcr, 0x01);
  Out(UartIer, 0x05);
  line->PushFromCaller('a', 0);
  line->PushFromCaller('b', 0x08);       // framing error
  EXPECT_EQ(In(UartIirFcr), 0xC4);       // the error waits behind 'a'
  EXPECT_EQ(In(UartLsr), 0xE1);          // but bit 7 says the FIFO holds one
  EXPECT_EQ(In(UartRbrThr), 'a');
  EXPECT_EQ(In(UartIirFcr), 0xC6);
  EXPECT_EQ(In(UartLsr), 0xE9);
  EXPECT_EQ(In(UartLsr), 0x61);
  EXPECT_EQ(In(UartRbrThr), 'b');
}

TEST_F(UartTest, LoopbackFeedsOutputsToInputs) {
  Make(UartKind::U16450);
  Out(UartMcr, 0x1F);
  EXPECT_FALSE(line->dtr());             // the pins go inactive
  EXPECT_FALSE(line->rts());
  EXPECT_EQ(In(UartMsr) & 0xF0, 0xF0);
  Out(UartMcr, 0x10);
  EXPECT_EQ(In(UartMsr), 0x0F);          // all four fell: RI's trailing edge too
  Out(UartRbrThr, 'L');
  EXPECT_EQ(In(UartRbrThr), 'L');
  EXPECT_EQ(line->ToCaller(), "");
  line->PushFromCaller("z");             // the line waits while the loop is closed
  EXPECT_EQ(In(UartLsr) & 0x01, 0x00);
  Out(UartMcr, 0x03);
  EXPECT_TRUE(line->dtr());
  EXPECT_EQ(In(UartRbrThr), 'z');
}

TEST_F(UartTest, ModemControlAndBreakReachTheLine) {
  Make(UartKind::U16450);
  Out(UartMcr, 0x0A);                    // the driver drops DTR
  EXPECT_FALSE(line->dtr());
  EXPECT_TRUE(line->rts());
  ASSERT_FALSE(line->control_changes().empty());
  EXPECT_EQ(line->control_changes().back(), (TestLine::ControlChange{false, true}));
  Out(UartMcr, 0x0A);                    // no change, nothing told
  EXPECT_EQ(line->control_changes().back(), (TestLine::ControlChange{false, true}));

  Out(UartLcr, 0x43);
  EXPECT_TRUE(line->break_on());
  Out(UartLcr, 0x03);
  EXPECT_FALSE(line->break_on());
  EXPECT_EQ(line->break_changes(), 2);
}

TEST_F(UartTest, CharacterSentDuringABreakIsLost) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    Make(UartKind::U16450, paced);
    SetDivisor(Divisor2400);
    Out(UartLcr, 0x43);
    Out(UartRbrThr, 'x');
    AdvanceClock(CharTime2400);
    SafePoint();
    EXPECT_EQ(In(UartLsr) & 0x60, 0x60);  // the shifter finished all the same
    EXPECT_EQ(line->ToCaller(), "");
    Out(UartLcr, 0x03);
    Out(UartRbrThr, 'y');
    AdvanceClock(CharTime2400);
    SafePoint();
    EXPECT_EQ(line->ToCaller(), "y");
  }
}

TEST_F(UartTest, FullLineDropsCtsThenStallsTheShifter) {
  Make(UartKind::U16450);
  line->SetCapacity(/*high_water=*/2, /*hard_limit=*/3);
  Out(UartRbrThr, '1');
  Out(UartRbrThr, '2');
  EXPECT_EQ(In(UartMsr) & 0x10, 0x10);
  Out(UartRbrThr, '3');                  // over the high-water mark
  EXPECT_EQ(In(UartMsr) & 0x11, 0x01);   // CTS dropped
  Out(UartRbrThr, '4');                  // at the limit: stays in the shifter
  Out(UartRbrThr, '5');                  // and this one in THR
  EXPECT_EQ(In(UartLsr) & 0x60, 0x00);
  EXPECT_EQ(line->ToCaller(), "123");

  EXPECT_EQ(line->TakeToCaller(), "123");
  EXPECT_EQ(line->ToCaller(), "45");
  EXPECT_EQ(In(UartLsr) & 0x60, 0x60);
  EXPECT_EQ(In(UartMsr) & 0x11, 0x11);   // CTS back up
}

TEST_F(UartTest, NoCarrierShiftsIntoTheVoid) {
  Make(UartKind::U16450);
  line->SetCarrier(false);
  Out(UartRbrThr, 'q');
  EXPECT_EQ(In(UartLsr), 0x60);
  EXPECT_EQ(line->ToCaller(), "");
  EXPECT_EQ(line->DroppedWithoutCarrier(), 1u);
}

// A device beside the UART that wants the time at every safe point.
class TimeAsker final : public TimedDevice {
 public:
  TimeAsker() { AttachDevice(this); }
  ~TimeAsker() override { DetachDevice(this); }
  TimeAsker(const TimeAsker&) = delete;
  TimeAsker& operator=(const TimeAsker&) = delete;
  void Advance(LazyClock& clock) override { seen = clock.Now(); }
  Nanos seen = -1;
};

// A line whose caller's bytes wait, untold, until the UART's step looks
// (as a backend's that hands them over at safe points).
class UntoldLine final : public Line {
 public:
  std::string from_caller;
  bool Transmit(std::uint8_t) override { return true; }
  void SetModemControl(bool, bool) override {}
  void SetBreak(bool) override {}
  void FormatChanged(const LineFormat&) override {}
  bool HasReceived() const override { return !from_caller.empty(); }
  ReceivedChar Receive() override {
    const ReceivedChar c{static_cast<std::uint8_t>(from_caller.front()), 0};
    from_caller.erase(0, 1);
    return c;
  }
  ModemInputs Modem() const override { return {true, true, true, false}; }
  bool Paced() const override { return false; }
};

std::uint64_t ClockReadsOfASafePoint() {
  const std::uint64_t before = ManualClockReads();
  SafePoint();
  return ManualClockReads() - before;
}

// A read costs more than most advances: a safe point reads the clock only
// when a device asks, and once however many do, the UART included when it
// only records the time of an event.
TEST_F(UartTest, ASafePointReadsTheClockAtMostOnce) {
  UntoldLine untold;
  UartModel chip(Base, Irq, UartKind::U16550A, untold);
  Out(UartIirFcr, 0x01);  // a received character starts the FIFO's time-out
  EXPECT_EQ(ClockReadsOfASafePoint(), 0u);
  {
    const TimeAsker asker;
    AdvanceClock(1000);
    untold.from_caller = "a";  // taken at the safe point, its time noted
    EXPECT_EQ(ClockReadsOfASafePoint(), 1u);
    EXPECT_EQ(asker.seen, Now());
    EXPECT_EQ(chip.NextDeadline(), Now() + 4 * chip.Format().CharacterTime());
    EXPECT_EQ(ClockReadsOfASafePoint(), 1u);  // the time-out runs on the clock
  }
  EXPECT_EQ(In(UartRbrThr), 'a');
  EXPECT_EQ(ClockReadsOfASafePoint(), 0u);
}

class ComLinesTest : public UartTest {
 protected:
  void TearDown() override { ResetComLines(); }
  static ComSetting Setting(int com, LineBackend backend, std::uint16_t base, int irq) {
    ComSetting s;
    s.com_number = com;
    s.backend = backend;
    s.base = base;
    s.irq = irq;
    return s;
  }
};

TEST_F(ComLinesTest, NoneBackendIsAPortWithNothingPluggedIn) {
  InstallComLines({Setting(2, LineBackend::None, 0x2F8, 3)});
  ASSERT_NE(ComUartAt(0x2F8), nullptr);
  EXPECT_NE(ComLine(2), nullptr);
  EXPECT_EQ(ComLine(1), nullptr);
  EXPECT_EQ(InPort(0x3F8 + UartLsr), 0xFF);  // COM1 not configured
  OutPort(0x2F8 + UartScr, 0x5A);
  EXPECT_EQ(InPort(0x2F8 + UartScr), 0x5A);
  EXPECT_EQ(InPort(0x2F8 + UartMsr), 0x00);  // no carrier, no modem
  OutPort(0x2F8 + UartRbrThr, 'x');
  EXPECT_EQ(InPort(0x2F8 + UartLsr), 0x60);

  ResetComLines();
  EXPECT_EQ(InPort(0x2F8 + UartScr), 0xFF);
}

TEST_F(ComLinesTest, RefusesWhatItCannotBuildAndInstallsNothing) {
  struct Case {
    std::vector<ComSetting> lines;
    std::string message;
  };
  const Case cases[] = {
      {{Setting(1, LineBackend::None, 0x3F8, 4),
        [] {
          ComSetting s = Setting(2, LineBackend::Tty, 0x2F8, 3);
          s.path = "/dev/no-such-tty";
          return s;
        }()},
       "WQ_COM2: cannot open /dev/no-such-tty: No such file or directory"},
      {{Setting(1, LineBackend::None, 0x3F8, 4), Setting(3, LineBackend::None, 0x3FC, 4)},
       "WQ_COM3: ports at 0x3FC overlap those of WQ_COM1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      InstallComLines(c.lines);
      ADD_FAILURE() << "accepted";
    } catch (const SettingError& e) {
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_EQ(ComUartAt(0x3F8), nullptr);
  }
}

}  // namespace
}  // namespace platform
