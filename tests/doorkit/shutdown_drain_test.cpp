// The shutdown's drain on a slow line: everything the door printed reaches a
// caller who reads at the line's speed, a caller who stops reading still lets
// the door end, and so does one who reads a byte now and then: the drain
// ends after 30 seconds in all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kit_session.h"
#include "serial/port_services.h"

namespace doorkit::testing {
namespace {

class ShutdownDrain : public CallerSession {
 protected:
  void SetUp() override {
    CallerSession::SetUp();
    line_.SetPaced(true);
    serial::PortOps.SetLine(DoorPort, 300, serial::ParityNone, 8, 1);
    serial::ClearOptions(DoorPort, 0x30);  // as the start-up leaves it: the close keeps the line up
  }
  // Emulated time passes as the kit polls: a millisecond a safe point.
  void LetTimePass(std::function<void()> also = {}) {
    hook_ = std::make_unique<PollHook>();  // after the machine's reset, which detaches devices
    hook_->each_poll = [also = std::move(also)] {
      platform::AdvanceClock(platform::NanosPerSecond / 1000);
      if (also) also();
    };
  }

  // More than 100 ticks' worth at 300 bit/s.
  static std::string Text() {
    std::string text;
    for (int i = 0; text.size() < 508; ++i) text += "Line " + std::to_string(i) + " of the door's text.\r\n";
    return text.substr(0, 508);
  }
  void Queue(const std::string& text) {
    for (char ch : text) serial::PortOps.PutChar(DoorPort, static_cast<std::uint8_t>(ch));
    ASSERT_EQ(DoorPort->OutCount, text.size() - 2) << "all but what the shifter and THR took";
  }
  // Lets what the UART still holds after the close shift out.
  static void Settle() {
    for (int i = 0; i < 4; ++i) {
      platform::AdvanceClock(platform::NanosPerSecond / 30);  // a character at 300 bit/s
      platform::SafePoint();
    }
  }

  std::unique_ptr<PollHook> hook_;
};

TEST_F(ShutdownDrain, EveryByteReachesACallerWhoReadsAtThreeHundredBits) {
  const std::string text = Text();
  Queue(text);
  LetTimePass();
  const std::uint32_t start = platform::BiosTickCount();
  EXPECT_EQ(ExitCodeOf([] { DoorShutdown(); }), -1);
  EXPECT_EQ(DoorPort, nullptr);
  // 508 characters of ten bits at 300 bit/s: about 17 s, 310 ticks.
  EXPECT_GT(platform::BiosTickCount() - start, 300u);
  Settle();
  EXPECT_EQ(line_.ToCaller(), text);
}

TEST_F(ShutdownDrain, ACallerWhoStopsReadingStillLetsTheDoorEnd) {
  const std::string text = Text();
  line_.SetCapacity(SIZE_MAX, 100);  // the line takes 100 bytes, then nothing
  Queue(text);
  LetTimePass();
  const std::uint32_t start = platform::BiosTickCount();
  EXPECT_EQ(ExitCodeOf([] { DoorShutdown(); }), -1) << "the drain did not end";
  const std::uint32_t waited = platform::BiosTickCount() - start;
  // 100 characters take about 61 ticks; then at least 100 and at most 200
  // ticks in which nothing moves.
  EXPECT_GE(waited, 61u + 100u);
  EXPECT_LE(waited, 61u + 200u + 2u);
  EXPECT_EQ(DoorPort, nullptr);
  EXPECT_EQ(line_.ToCaller(), text.substr(0, 100));
}

// A caller who takes one byte every 89 ticks: each drain of 100 ticks sees
// a byte leave, yet the whole would take over 40 minutes.
TEST_F(ShutdownDrain, ACallerWhoTricklesIsServedForThirtySecondsAtMost) {
  constexpr std::uint32_t LimitTicks = 546;  // 30 s
  constexpr std::uint32_t TrickleTicks = 89;
  const std::string text = Text();
  line_.SetCapacity(SIZE_MAX, 1);
  Queue(text);
  std::string received;
  std::uint32_t last_take = platform::BiosTickCount();
  LetTimePass([&] {
    if (platform::BiosTickCount() - last_take < TrickleTicks) return;
    last_take = platform::BiosTickCount();
    received += line_.TakeToCaller();
  });
  const std::uint32_t start = platform::BiosTickCount();
  EXPECT_EQ(ExitCodeOf([] { DoorShutdown(); }), -1) << "the drain did not end";
  const std::uint32_t waited = platform::BiosTickCount() - start;
  EXPECT_LE(waited, LimitTicks + 8) << "the drain held the node for " << waited / 18.2 << " s";
  EXPECT_GE(waited, LimitTicks - 100) << "the drain stopped serving a caller who reads";
  EXPECT_EQ(DoorPort, nullptr);
  received += line_.TakeToCaller();
  EXPECT_GE(received.size(), LimitTicks / TrickleTicks);
  EXPECT_EQ(received, text.substr(0, received.size()));
}

}  // namespace
}  // namespace doorkit::testing
