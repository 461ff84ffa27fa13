// Port services and the tick timer on the manual clock: draining with its
// time limit and abort, the modem status the kit watches, option clearing,
// and timers across midnight.
#include "serial_machine.h"

namespace serial_test {
namespace {

using namespace serial;

class PortServices : public SerialMachine {};

int abort_polls = 0;
platform::Nanos poll_step = 0;

// AbortFuncs that let emulated time pass while DrainPort busy-waits.
bool TickPassesThenGoOn() {
  ++abort_polls;
  platform::AdvanceTicks(1);
  return false;
}
bool StepThenGoOn() {
  ++abort_polls;
  platform::AdvanceClock(poll_step);
  return false;
}
bool AbortAtOnce() {
  ++abort_polls;
  return true;
}

struct DrainCase {
  const char* name;
  AbortFuncType abort;
  bool plain_codes;
  std::uint16_t result;
  std::uint32_t ticks_waited;
};

class DrainHeld : public PortServices, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainHeld, EndsByTheLimitOrTheAbortWithTheBytesStillQueued) {
  const DrainCase& param = GetParam();
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  SetHardwareFlow(port, true, 100, 50, HwFlowCtsHoldsUs);
  rig.line.SetCts(false);
  Deliver();
  PutText(port, "queued");
  ASSERT_EQ(port->OutCount, 6);

  port->AbortFunc = param.abort;
  port->PlainCodes = param.plain_codes;
  const std::uint32_t start = platform::BiosTickCount();
  DrainPort(port, 100);
  EXPECT_EQ(SerialResult, param.result);
  EXPECT_EQ(platform::BiosTickCount() - start, param.ticks_waited);
  EXPECT_EQ(port->OutCount, 6);
  EXPECT_EQ(rig.line.ToCaller(), "");

  rig.line.SetCts(true);
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), "queued");
}

INSTANTIATE_TEST_SUITE_P(
    All, DrainHeld,
    // 101 ticks: the limit is over once the count has passed start + 100.
    ::testing::Values(DrainCase{"Timeout", TickPassesThenGoOn, false, 12923, 101},
                      DrainCase{"TimeoutPlain", TickPassesThenGoOn, true, 2923, 101},
                      DrainCase{"Abort", AbortAtOnce, false, 12926, 0},
                      DrainCase{"AbortPlain", AbortAtOnce, true, 2926, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortServices, DrainPortReturnsWhenTheInterruptsHaveEmptiedTheRing) {
  UartRig& rig = AddUart(0x3F8, 4, platform::UartKind::U16550A, /*paced=*/true);
  SerialPort* port = Open();
  port->AbortFunc = StepThenGoOn;
  poll_step = rig.CharacterTime();

  abort_polls = 0;
  DrainPort(port, 100);
  EXPECT_EQ(SerialResult, 0);
  EXPECT_EQ(abort_polls, 0) << "an empty ring needs no waiting";

  PutText(port, "drained");
  DrainPort(port, 100);
  EXPECT_EQ(SerialResult, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_GT(abort_polls, 0);
  platform::AdvanceClock(2 * rig.CharacterTime());
  Deliver();
  EXPECT_EQ(rig.line.ToCaller(), "drained");
}

TEST_F(PortServices, OutputFreeCountsTheRoomInTheOutputRing) {
  UartRig& rig = AddUart();
  SerialPort* port = Open(0, 100, 50);
  EXPECT_EQ(OutputFree(port), 50);
  SetHardwareFlow(port, true, 100, 50, HwFlowCtsHoldsUs);
  rig.line.SetCts(false);
  Deliver();
  PutText(port, "abc");
  EXPECT_EQ(OutputFree(port), 47);
}

TEST_F(PortServices, CarrierFollowsTheModemStatusInterrupt) {
  UartRig& rig = AddUart();
  SerialPort* port = Open();
  EXPECT_TRUE(CarrierDetect(port));

  rig.line.SetCarrier(false);
  // The interrupt is only taken when TakeModemStatus lets interrupts in
  // again, after it has read the shadow.
  EXPECT_TRUE(CarrierDetect(port));
  EXPECT_FALSE(CarrierDetect(port));
  EXPECT_EQ(port->MsrShadow & (MsrDcd | MsrDeltaDcd), MsrDeltaDcd);

  // Deltas gather across interrupts until taken.
  rig.line.SetCts(false);
  Deliver();
  EXPECT_EQ(port->MsrShadow & MsrKeptDeltas, MsrDeltaDcd | MsrDeltaCts);
  EXPECT_EQ(TakeModemStatus(port, 0xF0) & MsrKeptDeltas, MsrDeltaDcd | MsrDeltaCts);
  EXPECT_EQ(TakeModemStatus(port, 0xF0) & MsrKeptDeltas, 0);
  EXPECT_FALSE(CarrierDetect(port));
}

struct ClearOptionsCase {
  std::uint16_t before, mask, after;
};

TEST_F(PortServices, ClearOptionsNeverClearsTheProtectedBit) {
  AddUart();
  SerialPort* port = Open();
  const ClearOptionsCase cases[] = {
      {DefaultOptions, 0x30, 0x47},
      {DefaultOptions | OptSlavePic, 0xFFFF, OptSlavePic},
      {DefaultOptions, 0xFFFF, 0},
      {DefaultOptions, 0, DefaultOptions},
  };
  for (const ClearOptionsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask);
    port->Options = c.before;
    ClearOptions(port, c.mask);
    EXPECT_EQ(port->Options, c.after);
  }
}

// ---- Tick timer ------------------------------------------------------------------

void SetTick(std::uint64_t tick_since_midnight) {
  platform::SetTimeOfDay(platform::TickStart(tick_since_midnight));
}

struct TimerCase {
  std::uint64_t start;
  std::int32_t ticks;
  std::uint64_t now;  // counted on past midnight
  bool expired;
};

class TimerCases : public PortServices, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerCases, ExpiresAfterItsLastTickAcrossMidnight) {
  const TimerCase& param = GetParam();
  SetTick(param.start);
  TickTimer timer;
  StartTimer(timer, param.ticks);
  EXPECT_EQ(timer.StartTick, std::int32_t(param.start));
  SetTick(param.now);
  EXPECT_EQ(TimerExpired(timer), param.expired);
}

constexpr std::uint64_t Midnight = TicksPerDay;
INSTANTIATE_TEST_SUITE_P(All, TimerCases,
                         ::testing::Values(TimerCase{1000, 100, 1100, false},
                                           TimerCase{1000, 100, 1101, true},
                                           TimerCase{1000, 0, 1000, false},
                                           TimerCase{1000, 0, 1001, true},
                                           TimerCase{1572990, 100, Midnight - 1, false},
                                           TimerCase{1572990, 100, Midnight + 10, false},
                                           TimerCase{1572990, 100, Midnight + 50, false},
                                           TimerCase{1572990, 100, Midnight + 51, true},
                                           TimerCase{1572990, 10, Midnight + 1, true}));

TEST_F(PortServices, ATimerLongerThanADayIsCutToOne) {
  SetTick(5000);
  TickTimer timer;
  StartTimer(timer, 2000000);
  EXPECT_EQ(timer.ExpireTick, timer.StartTick + TicksPerDay);
}

}  // namespace
}  // namespace serial_test
