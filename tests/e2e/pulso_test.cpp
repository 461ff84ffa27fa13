// The stats door's line of values, for the record values that test its
// rounding, cutting and padding.
#include <gtest/gtest.h>

#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

struct ValuesCase {
  int seconds_left;
  int total_calls;
  std::string location;
  // As the door shows them.
  std::string minutes10;
  std::string calls5;
  std::string location20;
};

class PulsoValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(PulsoValues, LineOfValuesIsRoundedCutAndPadded) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  const ValuesCase& c = GetParam();
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ASC", "CaptureOn=1", "StatusBarOn=0", "SecondsLeft=" + std::to_string(c.seconds_left),
                         "TotalCalls=" + std::to_string(c.total_calls), "Location=" + c.location}));
  ProcessResult run = host.RunDoor("pulso");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  KitModel expected(false, 1);
  expected.Print(PulsoBanner(c.location20, c.calls5, c.minutes10));
  auto capture = ReadFile(host.CapturePath());
  ASSERT_TRUE(capture) << "no capture file";
  EXPECT_TRUE(BytesEqual(expected.Sent(), *capture));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PulsoValues,
    ::testing::Values(ValuesCase{90, 7, "Springfield", "2         ", "7    ", "Springfield         "},
                      ValuesCase{89, 123456, "A Location Of 25 Letters!", "1         ", "12345", "A Location Of 25 Let"},
                      ValuesCase{30, 0, "", "1         ", "0    ", std::string(20, ' ')},
                      ValuesCase{29, -5, "Exactly Twenty Chars", "0         ", "-5   ", "Exactly Twenty Chars"},
                      ValuesCase{0, 99999, "x", "0         ", "99999", "x" + std::string(19, ' ')},
                      ValuesCase{-30, 1, "y", "-1        ", "1    ", "y" + std::string(19, ' ')},
                      ValuesCase{-29, 1, "y", "0         ", "1    ", "y" + std::string(19, ' ')},
                      ValuesCase{-600000, 1, "y", "-10000    ", "1    ", "y" + std::string(19, ' ')}));

}  // namespace
}  // namespace e2e
