#include "doorkit/session_clock.h"

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "kit_fixture.h"
#include "platform/pc/clock.h"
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

}  // namespace
}  // namespace doorkit
