// Idle release: when a polling foreground counts as idle, how long it may be
// blocked, and that a real block saves the processor yet ends on a wakeup.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/host/key_script.h"
#include "platform/pc/cga_status.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/idle.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/video.h"
#include "platform/pc/video_setup.h"
#include "platform/pc/wakeup.h"
#include "tests/support/pc_reset.h"
#include "tests/support/test_line.h"

namespace platform {
namespace {

constexpr Nanos Microsecond = 1'000;
constexpr Nanos Millisecond = 1'000'000;

// What happens at one safe point of an otherwise quiet poll loop.
enum class Disturbance { None, Interrupt, VideoChange, KeyArrives, LongGap, Activity };

struct WatchCase {
  const char* name;
  Disturbance at_point_100;
  int first_block;  // index of the first observation that may block
};

// A poll loop one microsecond per safe point; returns the index of the first
// observation after which the foreground may block (-1: none in 1000).
int FirstBlock(IdleWatch& watch, Disturbance disturbance) {
  IdleObservation seen{.now = 5 * NanosPerSecond};
  for (int i = 0; i < 1000; ++i) {
    seen.now += Microsecond;
    seen.interrupts_taken = false;
    if (i == 100) {
      switch (disturbance) {
        case Disturbance::None: break;
        case Disturbance::Interrupt: seen.interrupts_taken = true; break;
        case Disturbance::VideoChange: ++seen.video_generation; break;
        case Disturbance::KeyArrives: ++seen.keyboard_generation; break;
        case Disturbance::LongGap: seen.now += IdleWatch::PollGap + Microsecond; break;
        case Disturbance::Activity: watch.NoteActivity(); break;
      }
    }
    if (watch.Observe(seen)) return i;
  }
  return -1;
}

class IdleWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(IdleWatchTest, BlocksOnlyAfterEnoughQuietPollsInARow) {
  IdleWatch watch;
  EXPECT_EQ(GetParam().first_block, FirstBlock(watch, GetParam().at_point_100));
}

// The first observation only starts the count; any change starts it over.
constexpr int Quiet = IdleWatch::QuietPoints;
INSTANTIATE_TEST_SUITE_P(Disturbances, IdleWatchTest,
                         ::testing::Values(WatchCase{"Nothing", Disturbance::None, Quiet},
                                           WatchCase{"InterruptTaken", Disturbance::Interrupt, 100 + Quiet},
                                           WatchCase{"ScreenChanged", Disturbance::VideoChange, 100 + Quiet},
                                           WatchCase{"KeyArrived", Disturbance::KeyArrives, 100 + Quiet},
                                           WatchCase{"WorkBetweenPolls", Disturbance::LongGap, 100 + Quiet},
                                           WatchCase{"ActivityNoted", Disturbance::Activity, 100 + Quiet}),
                         [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

TEST(IdleWatch, StaysIdleUntilWokenThenCountsAgain) {
  IdleWatch watch;
  ASSERT_EQ(Quiet, FirstBlock(watch, Disturbance::None));
  IdleObservation seen{.now = 5 * NanosPerSecond + (Quiet + 2) * Microsecond};
  EXPECT_TRUE(watch.Observe(seen)) << "still quiet: still idle";
  watch.Woke(true);
  seen.now += Microsecond;
  EXPECT_FALSE(watch.Observe(seen)) << "after a block the loop gets to look at what woke it";
}

// What a poll loop says of its next deadline, and what ends the saying.
enum class AfterBlock { Wakeup, NothingNew, ScreenChange, KeyArrives };

struct HorizonCase {
  const char* name;
  bool said_first;         // the loop said it during the first quiet run
  AfterBlock after;        // how the first block ended
  bool said_again;         // it says it during the second run
  int second_block;        // index of the second run's first blocking point
  bool second_to_horizon;  // the second block may last to what was said
};

constexpr int AfterDeadline = IdleWatch::QuietPointsAfterDeadline;
const Nanos HorizonRunStart = 5 * NanosPerSecond;
const Nanos Horizon = TickStart(TicksAt(HorizonRunStart) + 100);

// A quiet poll loop one microsecond a point, one pass every four points,
// saying its deadline each pass when `say`; the index of the first point
// that may block (-1: none in 1000).
int QuietRun(IdleWatch& watch, IdleObservation& seen, bool say) {
  for (int i = 0; i < 1000; ++i) {
    seen.now += Microsecond;
    if (say && i % 4 == 0) watch.NothingDueUntil(Horizon);
    if (watch.Observe(seen)) return i;
  }
  return -1;
}

class IdleHorizonTest : public ::testing::TestWithParam<HorizonCase> {};

TEST_P(IdleHorizonTest, HoldsOnlyWhileTheLoopKeepsSayingIt) {
  const HorizonCase& c = GetParam();
  IdleWatch watch;
  IdleObservation seen{.now = HorizonRunStart};
  ASSERT_EQ(Quiet, QuietRun(watch, seen, c.said_first));
  EXPECT_EQ(c.said_first ? Horizon : NextTickStart(seen.now), watch.ProgramDue(seen.now));
  watch.Woke(c.after == AfterBlock::Wakeup);
  if (c.after == AfterBlock::ScreenChange) ++seen.video_generation;
  if (c.after == AfterBlock::KeyArrives) ++seen.keyboard_generation;
  EXPECT_EQ(c.second_block, QuietRun(watch, seen, c.said_again));
  EXPECT_EQ(c.second_to_horizon ? Horizon : NextTickStart(seen.now), watch.ProgramDue(seen.now));
}

// After a wakeup the loop looks at what came for a full count of quiet
// points; after a block that brought nothing the next quiet point blocks,
// and a change seen then (what the device did) needs only the short count;
// a key a device put into the buffer (a script's) gets the full count.
INSTANTIATE_TEST_SUITE_P(
    Horizons, IdleHorizonTest,
    ::testing::Values(HorizonCase{"KeepsSayingIt", true, AfterBlock::Wakeup, true, Quiet - 1, true},
                      HorizonCase{"StopsSayingIt", true, AfterBlock::Wakeup, false, Quiet - 1, false},
                      HorizonCase{"NeverSaysIt", false, AfterBlock::Wakeup, false, Quiet - 1, false},
                      HorizonCase{"NothingNewKeepsIt", true, AfterBlock::NothingNew, false, 0, true},
                      HorizonCase{"NothingNewWithoutIt", false, AfterBlock::NothingNew, false, 0, false},
                      HorizonCase{"AChangeDropsIt", true, AfterBlock::ScreenChange, false, AfterDeadline, false},
                      HorizonCase{"AChangeThenSaidAgain", true, AfterBlock::ScreenChange, true, AfterDeadline, true},
                      HorizonCase{"AKeyAfterNothingNew", true, AfterBlock::KeyArrives, false, Quiet, false}),
    [](const ::testing::TestParamInfo<HorizonCase>& info) { return std::string(info.param.name); });

TEST(IdleWatch, ADeadlineAlreadyReachedMeansTheNextTick) {
  IdleWatch watch;
  const Nanos now = TickStart(1000) + 10 * Millisecond;
  watch.NothingDueUntil(TickStart(1000));
  EXPECT_EQ(TickStart(1001), watch.ProgramDue(now));
}

struct TickCase {
  const char* name;
  Nanos now;
  std::uint32_t tick;
  Nanos expected;
};

class NextStartOfTickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(NextStartOfTickTest, FindsTheCountAhead) {
  EXPECT_EQ(GetParam().expected, NextStartOfTick(GetParam().now, GetParam().tick));
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, NextStartOfTickTest,
    ::testing::Values(TickCase{"Ahead", TickStart(1000) + Millisecond, 1010, TickStart(1010)},
                      TickCase{"ReadsItNow", TickStart(1000) + Millisecond, 1000, 0},
                      TickCase{"JustPassed", TickStart(1000) + Millisecond, 999, 0},
                      TickCase{"AfterMidnight", TickStart(TicksPerDay - 1) + Millisecond, 5, TickStart(TicksPerDay + 5)},
                      TickCase{"OnTheNextDay", TickStart(2 * std::uint64_t{TicksPerDay} + 3), 9,
                               TickStart(2 * std::uint64_t{TicksPerDay} + 9)}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

TEST(IdleWatch, RemembersWhenTheScreenLastChanged) {
  IdleWatch watch;
  watch.Observe({.now = 1000, .video_generation = 1});
  watch.Observe({.now = 2000, .video_generation = 1});
  EXPECT_EQ(1000, watch.LastVideoChange());
  watch.Observe({.now = 3000, .video_generation = 2});
  EXPECT_EQ(3000, watch.LastVideoChange());
}

struct LimitCase {
  const char* name;
  Nanos now;
  Nanos device_deadline;
  Nanos last_video_change;
  Nanos expected;
  Nanos program_due = 0;  // 0: the next tick
};

class IdleLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(IdleLimitTest, EndsAtTheFirstThingThatCanChange) {
  const LimitCase& c = GetParam();
  const Nanos program_due = c.program_due != 0 ? c.program_due : NextTickStart(c.now);
  EXPECT_EQ(c.expected, IdleBlockLimit(c.now, c.device_deadline, c.last_video_change, program_due));
}

const Nanos Tick1000 = TickStart(1000);
const Nanos TickLength = TickStart(1001) - TickStart(1000);
const Nanos LastTickOfDay = TickStart(TicksPerDay - 1);
constexpr Nanos Never = INT64_MAX;
constexpr Nanos LongAgo = 0;

INSTANTIATE_TEST_SUITE_P(
    Limits, IdleLimitTest,
    ::testing::Values(
        LimitCase{"NextTick", Tick1000, Never, LongAgo, TickLength},
        LimitCase{"NextTickFromMidTick", Tick1000 + 10 * Millisecond, Never, LongAgo, TickLength - 10 * Millisecond},
        LimitCase{"DeviceDeadline", Tick1000, Tick1000 + Millisecond, LongAgo, Millisecond},
        LimitCase{"DeadlinePassed", Tick1000, Tick1000 - 1, LongAgo, -1},
        LimitCase{"RedrawOfARecentChange", Tick1000, Never, Tick1000 - 10 * Millisecond,
                  IdleRedrawSettle - 10 * Millisecond},
        LimitCase{"ChangeAlreadyDrawn", Tick1000, Never, Tick1000 - IdleRedrawSettle, TickLength},
        LimitCase{"TickAfterMidnight", LastTickOfDay + Millisecond, Never, LongAgo,
                  TickStart(TicksPerDay) - LastTickOfDay - Millisecond},
        LimitCase{"ToTheLoopsDeadline", Tick1000, Never, LongAgo, TickStart(1100) - Tick1000, TickStart(1100)},
        LimitCase{"DeviceBeforeTheLoopsDeadline", Tick1000, Tick1000 + Millisecond, LongAgo, Millisecond,
                  TickStart(1100)},
        LimitCase{"RedrawBeforeTheLoopsDeadline", Tick1000, Never, Tick1000 - 10 * Millisecond,
                  IdleRedrawSettle - 10 * Millisecond, TickStart(1100)}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// What the devices tell idle release about their own next change.
class DeviceDeadlineTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t Base = 0x3F8;
  void SetUp() override {
    ResetEmulatedPc({.time_of_day = Start});
  }
  void TearDown() override { StopKeyScript(); }
  // 9600 bits/s, 8N1: ten bits a character.
  static void Program9600(bool fifo) {
    OutPort(Base + UartLcr, 0x83);
    OutPort(Base + UartRbrThr, 12);
    OutPort(Base + UartIer, 0);
    OutPort(Base + UartLcr, 0x03);
    if (fifo) OutPort(Base + UartIirFcr, 0x01);
  }
  static constexpr Nanos Start = 10 * NanosPerSecond;
  static constexpr Nanos CharacterTime = 10 * NanosPerSecond / 9600;
};

TEST_F(DeviceDeadlineTest, NothingPendingMeansNoDeadline) {
  TestLine line(true);
  UartModel uart(Base, 4, UartKind::U16550A, line);
  Program9600(true);
  EXPECT_EQ(INT64_MAX, NextDeviceDeadline());
}

TEST_F(DeviceDeadlineTest, PacedShifterEndsOneCharacterTimeAfterTheWrite) {
  TestLine line(true);
  UartModel uart(Base, 4, UartKind::U16550A, line);
  Program9600(false);
  OutPort(Base + UartRbrThr, 'A');
  EXPECT_EQ(Start + CharacterTime, NextDeviceDeadline());
}

TEST_F(DeviceDeadlineTest, PacedReceiverEndsOneCharacterTimeAfterTheStart) {
  TestLine line(true);
  UartModel uart(Base, 4, UartKind::U16550A, line);
  Program9600(false);
  line.PushFromCaller("B");
  SafePoint();
  EXPECT_EQ(Start + CharacterTime, NextDeviceDeadline());
}

TEST_F(DeviceDeadlineTest, FifoTimeOutComesFourCharacterTimesAfterTheLastByte) {
  TestLine line(false);
  UartModel uart(Base, 4, UartKind::U16550A, line);
  Program9600(true);
  OutPort(Base + UartIirFcr, 0xC1);  // trigger at 14: one byte waits for the time-out
  line.PushFromCaller("C");
  SafePoint();
  EXPECT_EQ(Start + 4 * CharacterTime, NextDeviceDeadline());
}

TEST_F(DeviceDeadlineTest, KeyScriptPauseEndsAfterItsTime) {
  ScriptStep pause;
  pause.sleep_ms = 50;
  StartKeyScript({pause});
  SafePoint();
  EXPECT_EQ(Start + 50 * Millisecond, NextDeviceDeadline());
}

// The foreground as a door's key poll runs it, on the real clock.
class IdleReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc({.time_of_day = 12 * 3600 * NanosPerSecond, .real_clock = true});
    WaitForWakeup(0);  // one left by an earlier test would end the first block
  }
  void TearDown() override {
    UseManualClock(0);
    ResetIdle();
  }

  static Nanos ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * NanosPerSecond + t.tv_nsec;
  }
};

TEST_F(IdleReleaseTest, PollingWithNothingChangingUsesAlmostNoProcessor) {
  const Nanos cpu_before = ThreadCpu();
  const Nanos start = Now();
  while (Now() - start < 300 * Millisecond) EXPECT_FALSE(KeyWaiting());
  const Nanos cpu = ThreadCpu() - cpu_before;
  EXPECT_LT(cpu, 30 * Millisecond) << "a tenth of the 300 ms spent polling";
  EXPECT_GE(GetIdleStats().blocks, 5u) << "one block per tick at least";
}

// What ended the block, not how long it took: a loaded machine may run the
// foreground late, but only the wakeup can end a block before its limit.
TEST_F(IdleReleaseTest, WakeupEndsTheBlockAtOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WaitForWakeup(0);  // none left over from before
    const std::uint64_t woken_before = GetIdleStats().woken;
    std::atomic<bool> signalled{false};
    // Just after a tick starts the next one is 50 ms away, so the
    // foreground is blocked when the wakeup comes.
    std::thread io([&] {
      const Nanos tick_start = TickStart(static_cast<std::uint64_t>(TicksAt(Now())) + 1);
      while (Now() < tick_start + 5 * Millisecond) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      signalled = true;
      SignalWakeup();
    });
    const Nanos give_up = Now() + 10 * NanosPerSecond;  // only a failure waits this long
    while (GetIdleStats().woken == woken_before && Now() < give_up) KeyWaiting();
    io.join();
    EXPECT_TRUE(signalled) << "a block ended as woken before the wakeup was sent";
    EXPECT_EQ(woken_before + 1, GetIdleStats().woken) << "no block ended on the wakeup";
  }
}

// Six ticks of a loop that says it has nothing due before the sixth: one
// block, or two if the first began before the loop had said it.
TEST_F(IdleReleaseTest, ALoopWithNothingDueBlocksAcrossTicks) {
  const std::uint32_t due = (TicksAt(Now()) + 6) % TicksPerDay;
  const Nanos give_up = Now() + 2 * NanosPerSecond;
  while (BiosTickCount() != due && Now() < give_up) NothingDueBefore(due);
  EXPECT_EQ(due, BiosTickCount());
  EXPECT_LE(GetIdleStats().blocks, 2u);
  EXPECT_GE(GetIdleStats().blocks, 1u);
}

TEST_F(IdleReleaseTest, ARetraceWaitIsDrawingNotIdling) {
  ResetIoBus();
  ConfigureVideo(Adapter::Cga, 25);
  const Nanos start = Now();
  while (Now() - start < 100 * Millisecond) InPort(CgaStatusPort);
  EXPECT_EQ(0u, GetIdleStats().blocks);
  ConfigureVideo(Adapter::Vga, 25);
}

TEST_F(IdleReleaseTest, AWaitWithInterruptsOffIsNeverBlocked) {
  const bool was = DisableInterrupts();
  for (int i = 0; i < 10 * IdleWatch::QuietPoints; ++i) KeyWaiting();
  RestoreInterrupts(was);
  EXPECT_EQ(0u, GetIdleStats().blocks);
}

TEST(IdleReleaseManualClock, NeverBlocks) {
  ResetEmulatedPc();
  for (int i = 0; i < 10 * IdleWatch::QuietPoints; ++i) KeyWaiting();
  EXPECT_EQ(0u, GetIdleStats().blocks);
}

}  // namespace
}  // namespace platform
