#include "doorkit/session_clock.h"

#include <map>

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "doorkit/status_bar.h"
#include "kit_fixture.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/dos_program.h"

namespace doorkit {
namespace {

class SessionClockTest : public testing::KitFixture {};

TEST_F(SessionClockTest, ElapsedSecondsAt182TicksPerSecond) {
  struct Case {
    std::uint32_t ticks;
    std::int32_t seconds;
  };
  const Case cases[] = {{0, 0}, {18, 0}, {19, 1}, {182, 10}, {5459, 299}, {5460, 300}, {76450, 4200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    const std::uint32_t start = platform::BiosTickCount();
    platform::AdvanceTicks(c.ticks);
    EXPECT_EQ(ElapsedSeconds(start), c.seconds);
    EXPECT_EQ(ElapsedSecs, c.seconds);
  }
}

TEST_F(SessionClockTest, SessionAcrossMidnightCountsForward) {
  platform::SetTimeOfDay(platform::TickStart(platform::TicksPerDay - 100));
  SessionStartTick = platform::BiosTickCount();
  DoorInfo.SetSecondsLeft(600);
  platform::AdvanceTicks(282);  // 100 before midnight, 182 after
  EXPECT_LT(platform::BiosTickCount(), 200u);
  EXPECT_EQ(TimeLeft(), 600 - 15);
}

TEST_F(SessionClockTest, MeasuresFromTheirBaseTicks) {
  DoorInfo.SetSecondsLeft(1000);
  SessionStartTick = LastKeyTick = StatusTick = platform::BiosTickCount();
  platform::AdvanceTicks(19);
  EXPECT_EQ(TimeLeft(), 999);
  EXPECT_EQ(InactivityLeft(), 299);
  EXPECT_EQ(StatusRefreshDue(), 0);
}

// A record can hold any allowance: near the bottom of the range the time
// left stays at its lowest value rather than wrapping round to hours left.
TEST_F(SessionClockTest, TimeLeftStopsAtTheLowestValue) {
  struct Case {
    std::int32_t seconds_left;
    std::uint32_t ticks;
    std::int32_t time_left;
  };
  constexpr std::int32_t Min = INT32_MIN, Max = INT32_MAX;
  const Case cases[] = {{Min, 0, Min}, {Min, 182, Min}, {Min + 5, 182, Min}, {Min + 10, 182, Min},
                        {Min + 11, 182, Min + 1}, {Max, 182, Max - 10}, {-1, 182, -11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds_left << " seconds, " << c.ticks << " ticks");
    DoorInfo.SetSecondsLeft(c.seconds_left);
    SessionStartTick = platform::BiosTickCount();
    platform::AdvanceTicks(c.ticks);
    EXPECT_EQ(TimeLeft(), c.time_left);
  }
}

TEST_F(SessionClockTest, TimeUsedUpEndsTheSessionWithTheRecordWritten) {
  NodeConfig.SetString(node_config::DoorInfoPath, 80, dir_.string());
  NodeNumber = 3;
  DoorInfo.SetSecondsLeft(10);
  SessionStartTick = LastKeyTick = StatusTick = platform::BiosTickCount();
  platform::AdvanceTicks(182);
  try {
    RunClockChecks();
    FAIL() << "the session did not end";
  } catch (const platform::dos::ProgramHalt& halt) {
    EXPECT_EQ(halt.exit_code, 0);
  }
  std::ifstream in(dir_ / "WQDOOR.3", std::ios::binary);
  DoorInfoRecord written;
  in.read(reinterpret_cast<char*>(written.bytes.data()), written.bytes.size());
  EXPECT_EQ(in.gcount(), 1453);
  EXPECT_EQ(written.SecondsLeft(), 0);
}


// The pause prompt with the status bar off looks at the clock only at
// NextClockCheckTick; at each of those ticks the kit's state must be what a
// loop seeing every tick has there, and the session must end at the same
// tick.
struct ClockRun {
  std::map<std::uint32_t, std::pair<bool, std::uint32_t>> looked;  // tick since start -> warned, StatusTick
  std::uint32_t ended_at = 0;                                       // ticks since start
};

struct BlockCase {
  const char* name;
  platform::Nanos start;                     // time of day
  std::int32_t seconds_left;
  std::uint32_t session_ago, key_ago, status_ago;  // ticks before the start
};

class ClockChecksAcrossBlocks : public testing::KitFixture, public ::testing::WithParamInterface<BlockCase> {
 protected:
  ClockRun Run(bool every_tick) {
    const BlockCase& c = GetParam();
    platform::SetTimeOfDay(c.start);
    const std::uint32_t start = platform::BiosTickCount();
    const auto before = [start](std::uint32_t ago) { return (start + platform::TicksPerDay - ago) % platform::TicksPerDay; };
    SessionStartTick = before(c.session_ago);
    LastKeyTick = before(c.key_ago);
    StatusTick = before(c.status_ago);
    TwoMinuteWarned = false;
    DoorInfo.SetSecondsLeft(c.seconds_left);
    ClockRun run;
    for (int step = 0; step < 20'000; ++step) {
      const std::uint32_t ahead = every_tick ? 1 : Ahead(NextClockCheckTick());
      platform::AdvanceTicks(std::max<std::uint32_t>(ahead, 1));
      try {
        RunClockChecks();
      } catch (const platform::dos::ProgramHalt&) {
        run.ended_at = TicksSince(start);
        return run;
      }
      run.looked[TicksSince(start)] = {TwoMinuteWarned, StatusTick};
    }
    ADD_FAILURE() << "the session never ended";
    return run;
  }
  static std::uint32_t Ahead(std::uint32_t tick) {
    const std::uint32_t now = platform::BiosTickCount();
    return (tick + platform::TicksPerDay - now) % platform::TicksPerDay;
  }
};

TEST_P(ClockChecksAcrossBlocks, SameStateAtEveryLookAndTheSameEnd) {
  NodeConfig.SetString(node_config::DoorInfoPath, 80, dir_.string());
  const ClockRun seen_all = Run(true);
  const ClockRun blocked = Run(false);
  EXPECT_EQ(seen_all.ended_at, blocked.ended_at);
  EXPECT_LT(blocked.looked.size(), 5u) << "a look at each deadline, no more";
  for (const auto& [tick, state] : blocked.looked) {
    SCOPED_TRACE(tick);
    ASSERT_TRUE(seen_all.looked.count(tick));
    EXPECT_EQ(seen_all.looked.at(tick), state) << "two-minute warning and status refresh phase";
  }
  if (GetParam().seconds_left > 120 && GetParam().seconds_left < 300) {
    const auto warned = [](const ClockRun& run) {
      for (const auto& [tick, state] : run.looked) {
        if (state.first) return tick;
      }
      return 0u;
    };
    EXPECT_NE(0u, warned(blocked));
    EXPECT_EQ(warned(seen_all), warned(blocked));
  }
}

const platform::Nanos TenOClock = 10 * 3600 * platform::NanosPerSecond;
INSTANTIATE_TEST_SUITE_P(
    Deadlines, ClockChecksAcrossBlocks,
    ::testing::Values(BlockCase{"TimeRunsOutAfterTheWarning", TenOClock, 200, 0, 0, 0},
                      BlockCase{"InactivityEndsIt", TenOClock, 3600, 0, 0, 0},
                      BlockCase{"WarnedAtOnce", TenOClock, 100, 0, 0, 0},
                      BlockCase{"BasesOutOfStep", TenOClock, 250, 700, 1000, 7},
                      BlockCase{"AcrossMidnight", platform::TickStart(platform::TicksPerDay - 50), 150, 3, 5, 11}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// With the bar on the pause prompt looks at the clock only at the ticks
// SayNextClockDeadline names, or when a key wakes it: at each look the bar
// must show what it shows to a loop seeing every tick, its refresh on the
// same beat. What the bar shows at a tick, and the refresh's base.
using BarState = std::pair<std::string, std::uint32_t>;

struct BarCase {
  const char* name;
  std::int32_t seconds_left;
  std::uint32_t status_ago;            // refresh base, ticks before the start
  std::vector<std::uint32_t> wakes;    // ticks since the start at which a key wakes the loop
  std::uint32_t overwritten_at;        // at this look something writes over the bar (0: never)
};

class BarAcrossBlocks : public testing::KitFixture, public ::testing::WithParamInterface<BarCase> {
 protected:
  static constexpr std::uint32_t Horizon = 4000;  // ticks: four minute changes, before inactivity

  std::map<std::uint32_t, BarState> Run(bool every_tick) {
    const BarCase& c = GetParam();
    platform::SetTimeOfDay(TenOClock);
    ResetSessionClockState();
    const std::uint32_t start = platform::BiosTickCount();
    SessionStartTick = LastKeyTick = start;
    StatusTick = (start + platform::TicksPerDay - c.status_ago) % platform::TicksPerDay;
    DoorInfo.SetSecondsLeft(c.seconds_left);
    DrawStatusBar(StatusBarPart::Background);
    DrawStatusBar(StatusBarPart::All);
    std::map<std::uint32_t, BarState> looks;
    std::size_t wake = 0;
    while (TicksSince(start) < Horizon) {
      std::uint32_t ahead = 1;
      if (!every_tick) {
        ahead = Ahead(SayNextClockDeadline());
        if (wake < c.wakes.size()) ahead = std::min(ahead, c.wakes[wake] - TicksSince(start));
        ahead = std::min(ahead, Horizon - TicksSince(start));
      }
      platform::AdvanceTicks(std::max<std::uint32_t>(ahead, 1));
      if (wake < c.wakes.size() && TicksSince(start) == c.wakes[wake]) ++wake;
      try {
        RunClockChecks();
      } catch (const platform::dos::ProgramHalt&) {
        looks[TicksSince(start)] = {"ended", 0};
        break;
      }
      const std::uint32_t at = TicksSince(start);
      if (at == c.overwritten_at) WriteAt(76, 1, "?????", 7, 0);
      looks[at] = {RowText(1), StatusTick};
    }
    return looks;
  }
  static std::uint32_t Ahead(std::uint32_t tick) {
    const std::uint32_t now = platform::BiosTickCount();
    return (tick + platform::TicksPerDay - now) % platform::TicksPerDay;
  }
  void SetUp() override {
    KitFixture::SetUp();
    NodeConfig.SetByte(node_config::StatusForeground, 15);
    NodeConfig.SetByte(node_config::StatusBackground, 1);
    DoorInfo.SetString(door_info::UserName, door_info::UserNameCapacity, "Ada Caller");
    DoorInfo.SetFlag(door_info::StatusBarOn, true);
    NodeConfig.SetString(node_config::DoorInfoPath, 80, dir_.string());
    platform::console::SetWindow(1, 3, 80, ScreenRows);
  }
};

// Between two looks of the blocked loop nothing runs, so the screen stays
// as the earlier look left it; at every tick that must be what the loop
// seeing every tick shows.
TEST_P(BarAcrossBlocks, SameBarAtEveryTick) {
  const auto seen_all = Run(true);
  const auto blocked = Run(false);
  EXPECT_LT(blocked.size(), 8 + GetParam().wakes.size()) << "a look at each change of the bar, no more";
  for (const auto& [tick, state] : blocked) {
    SCOPED_TRACE(tick);
    ASSERT_TRUE(seen_all.count(tick));
    EXPECT_EQ(seen_all.at(tick).second, state.second) << "the refresh's beat";
  }
  for (const auto& [tick, state] : seen_all) {
    auto look = blocked.upper_bound(tick);
    if (look == blocked.begin()) continue;
    --look;
    ASSERT_EQ(state.first, look->second.first) << "what the bar shows at tick " << tick << ", last looked at " << look->first;
  }
}

// 3630 seconds left: the minutes move at 31 s (tick 565), then every 60 s.
INSTANTIATE_TEST_SUITE_P(
    Refresh, BarAcrossBlocks,
    ::testing::Values(BarCase{"OnlyTheMinutes", 3630, 0, {}, 0},
                      BarCase{"KeyJustAfterTheMinutesMove", 3630, 0, {566, 1700}, 0},
                      BarCase{"KeyOnABeat", 3630, 7, {12 * 19 - 7}, 0},
                      BarCase{"BarWrittenOverAtAKey", 3630, 3, {300}, 300},
                      BarCase{"WarnedThenTimeRunsOut", 150, 11, {1000}, 0}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

// Every tick seen and the bar off, the refresh stays on its 19-tick beat.
TEST_F(SessionClockTest, StatusRefreshWithTheBarOffKeepsItsBeat) {
  DoorInfo.SetSecondsLeft(3600);
  DoorInfo.SetFlag(door_info::StatusBarOn, false);
  SessionStartTick = LastKeyTick = StatusTick = platform::BiosTickCount();
  const std::uint32_t start = StatusTick;
  platform::AdvanceTicks(19 * 7 + 5);
  RunClockChecks();
  EXPECT_EQ(StatusTick, start + 19 * 7);
  platform::AdvanceTicks(14);
  RunClockChecks();
  EXPECT_EQ(StatusTick, start + 19 * 8);
}

}  // namespace
}  // namespace doorkit
