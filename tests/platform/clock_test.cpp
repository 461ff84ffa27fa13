// The emulated time of day and the BIOS tick count, on the manual clock;
// and what only the real clock shows.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/idle.h"
#include "platform/pc/uart_model.h"
#include "tests/support/pc_reset.h"
#include "tests/support/test_line.h"

namespace platform {
namespace {

constexpr Nanos Hms(int h, int m, int s) { return (h * 3600LL + m * 60LL + s) * NanosPerSecond; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc();
  }
};

TEST_F(ClockTest, TicksOfTimesOfDay) {
  struct Case {
    Nanos t;
    std::uint32_t ticks;
  } cases[] = {
      {0, 0},
      {NanosPerSecond, 18},            // 18.2065 ticks a second
      {Hms(1, 0, 0), 65543},           // 3600 s * 1193180 / 65536 = 65543.4
      {Hms(12, 0, 0), 786520},
      {Hms(23, 59, 59), 1573021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(c.ticks, TicksAt(c.t));
  }
}

TEST_F(ClockTest, TickStartIsTheFirstNanosecondOfATick) {
  for (std::uint64_t tick : {1ull, 18ull, 65543ull, 1573039ull, 1573040ull, 3000000ull}) {
    SCOPED_TRACE(tick);
    Nanos start = TickStart(tick);
    EXPECT_EQ(tick % TicksPerDay, TicksAt(start));
    EXPECT_EQ((tick - 1) % TicksPerDay, TicksAt(start - 1));
  }
}

TEST_F(ClockTest, AdvanceTicksLandsOnTickStarts) {
  SetTimeOfDay(Hms(10, 0, 0) + 12345);
  std::uint32_t before = BiosTickCount();
  AdvanceTicks(100);
  EXPECT_EQ(before + 100, BiosTickCount());
  EXPECT_EQ(Now(), TickStart(before + 100));
}

TEST_F(ClockTest, CountWrapsToZeroAtMidnight) {
  UseManualClock(TickStart(TicksPerDay - 2));
  EXPECT_EQ(TicksPerDay - 2, BiosTickCount());
  AdvanceTicks(1);
  EXPECT_EQ(TicksPerDay - 1, BiosTickCount());
  AdvanceTicks(1);
  EXPECT_EQ(0u, BiosTickCount());
  AdvanceTicks(5);
  EXPECT_EQ(5u, BiosTickCount());
  // The time of day keeps growing past midnight.
  EXPECT_GT(Now(), TickStart(TicksPerDay));
}

TEST_F(ClockTest, CountStandsStillWhileInterruptsAreOff) {
  SetTimeOfDay(Hms(8, 0, 0));
  std::uint32_t at_cli = BiosTickCount();
  bool previous = DisableInterrupts();
  AdvanceTicks(3);
  EXPECT_EQ(at_cli, BiosTickCount());
  EXPECT_EQ(at_cli, PeekWord(0x0040, 0x006C) | (std::uint32_t{PeekWord(0x0040, 0x006E)} << 16));
  RestoreInterrupts(previous);
  EXPECT_EQ(at_cli + 3, BiosTickCount());
}

TEST_F(ClockTest, TickCountInTheBiosDataArea) {
  SetTimeOfDay(Hms(23, 0, 0));  // 1507496 = 0x001700A8
  std::uint32_t ticks = BiosTickCount();
  ASSERT_EQ(0x001700A8u, ticks);
  EXPECT_EQ(0x00A8, PeekWord(0x0040, 0x006C));
  EXPECT_EQ(0x0017, PeekWord(0x0040, 0x006E));
  EXPECT_EQ(0xA8, PeekByte(0x0000, 0x046C));  // the same byte through another segment
  EXPECT_EQ(0x17, PeekByte(0x0040, 0x006E));
}

TEST_F(ClockTest, TimeOfDayForDos) {
  SetTimeOfDay(Hms(13, 45, 30) + 250 * NanosPerSecond / 1000);
  TimeOfDay tod = CurrentTimeOfDay();
  EXPECT_EQ(13, tod.hours);
  EXPECT_EQ(45, tod.minutes);
  EXPECT_EQ(30, tod.seconds);
  EXPECT_EQ(25, tod.hundredths);
  AdvanceClock(Hms(11, 0, 0));  // past midnight: 00:45:30.25
  tod = CurrentTimeOfDay();
  EXPECT_EQ(0, tod.hours);
  EXPECT_EQ(45, tod.minutes);
}

TEST_F(ClockTest, RealClockStartsAtTheGivenTime) {
  StartRealClock(Hms(9, 30, 0));
  EXPECT_FALSE(ManualClockActive());
  Nanos first = Now();
  EXPECT_GE(first, Hms(9, 30, 0));
  EXPECT_LT(first, Hms(9, 31, 0));
  EXPECT_GE(Now(), first);
  UseManualClock(0);
  EXPECT_TRUE(ManualClockActive());
}

// With idle release off and only an unpaced UART, nothing but the count
// itself reads the clock: a driver's wait that reads the count with
// interrupts off must still see it move on, as on a PC, where the count
// under CLI is the count at the CLI.
TEST(RealClock, CountReadWithInterruptsOffMovesOn) {
  ResetEmulatedPc({.time_of_day = Hms(8, 0, 0), .real_clock = true});
  SetIdleRelease(false);
  TestLine line(/*paced=*/false);
  UartModel uart(0x3F8, 4, UartKind::U16550A, line);
  const std::uint32_t start = BiosTickCount();
  std::uint32_t ticks = start;
  // Two ticks take 110 ms; only a count that stands still waits this long.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (ticks - start < 2 && std::chrono::steady_clock::now() < give_up) {
    const bool was = DisableInterrupts();
    ticks = BiosTickCount();
    RestoreInterrupts(was);
  }
  EXPECT_GE(ticks - start, 2u);
  SetIdleRelease(true);
  UseManualClock(0);
}

// A held clock stands where it was put, and every reading agrees with it;
// it never goes back behind what was seen nor ahead of the real clock, and
// let go it reads the real clock again.
TEST(RealClock, AHeldClockNeverGoesBackNorAhead) {
  StartRealClock(Hms(9, 30, 0));
  const Nanos seen = Now();
  HoldClock(seen - 1'000'000);
  EXPECT_EQ(Now(), seen) << "not behind what was seen";
  HoldClock(seen + 3'600 * NanosPerSecond);
  const Nanos held = Now();
  EXPECT_LE(held, UnheldNow()) << "not ahead of the real clock";
  EXPECT_GE(held, seen);
  EXPECT_EQ(CoarseNow(), held);
  EXPECT_EQ(RecentNow(), held);
  EXPECT_EQ(Now(), held) << "stands while held";
  ReleaseClock();
  EXPECT_FALSE(ClockHeld());
  EXPECT_GE(Now(), held);
  UseManualClock(0);
}

TEST(RealClock, CoarseClockIsNeverAheadOfThePreciseOne) {
  StartRealClock(Hms(9, 30, 0));
  for (int i = 0; i < 100000; ++i) {
    const Nanos coarse = CoarseNow();
    ASSERT_LE(coarse, Now()) << "read " << i;
  }
  UseManualClock(0);
}

}  // namespace
}  // namespace platform
