// The shutdown's drain on a slow line: everything the door printed reaches a
// caller who reads, however long it takes at the line's speed, and a caller
// who stops reading still lets the door end.
#include <gtest/gtest.h>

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
  void LetTimePass() {
    hook_ = std::make_unique<PollHook>();  // after the machine's reset, which detaches devices
    hook_->each_poll = [] { platform::AdvanceClock(platform::NanosPerSecond / 1000); };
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

}  // namespace
}  // namespace doorkit::testing
