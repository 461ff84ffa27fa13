// The wisdom door's pick of one-liners and its greeting.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// The one-liner a run sent, read off its capture.
std::string PickedText(const std::string& capture, const std::string& user_name) {
  KitModel before_quote(false, 1);
  before_quote.Print(WisdomBannerUpToQuote(user_name));
  return capture.substr(std::min(before_quote.Sent().size(), capture.size()), WisdomTextWidth);
}

TEST(Wisdom, EveryOneOfTheTenRowsShowsUpOverManyRuns) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ASC", "CaptureOn=1", "StatusBarOn=0"}));
  std::set<std::string> known, own;
  // Ten equally likely rows all appear within 150 runs but for a chance of
  // about one in a million.
  for (int run = 0; run < 150 && known.size() + own.size() < WisdomRowCount; ++run) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%02d", 8 + run % 12, run * 7 % 60, run * 13 % 60, run * 37 % 100);
    std::filesystem::remove(host.CapturePath());
    ProcessResult result = host.RunDoor("thistlewhimsey", std::nullopt, {{"WQ_TIME", time}});
    ASSERT_EQ(result.exit_code, 0) << result.Describe();
    auto capture = ReadFile(host.CapturePath());
    ASSERT_TRUE(capture) << "no capture file";
    std::string text = PickedText(*capture, "Demo Caller");
    ASSERT_TRUE(CanBeWisdomText(text)) << "WQ_TIME " << time << ": not a one-liner row: \"" << Escaped(text) << "\"";
    (IsKnownWisdomText(text) ? known : own).insert(text);
  }
  EXPECT_EQ(known.size(), KnownWisdomTexts().size()) << "rows with fixed texts seen";
  EXPECT_EQ(own.size(), 2u) << "rows 7 and 8 seen (the door's own one-liners, two different ones)";
}

struct GreetingCase {
  std::string user_name;
  bool ansi;
};

class WisdomGreeting : public ::testing::TestWithParam<GreetingCase> {};

// The name goes out as stored, colour codes in it obeyed; an empty one puts
// the dots straight after "Remember ".
TEST_P(WisdomGreeting, NameGoesOutAsStored) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  const GreetingCase& c = GetParam();
  HostNode host;
  ASSERT_TRUE(host.Init({std::string("Emulation=") + (c.ansi ? "ANS" : "ASC"), "CaptureOn=1", "StatusBarOn=0",
                         "UserName=" + c.user_name}));
  ProcessResult run = host.RunDoor("thistlewhimsey");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  auto capture = ReadFile(host.CapturePath());
  ASSERT_TRUE(capture) << "no capture file";
  KitModel before_quote(c.ansi, 1);
  before_quote.Print(WisdomBannerUpToQuote(c.user_name));
  std::string picked = capture->substr(std::min(before_quote.Sent().size(), capture->size()), WisdomTextWidth);
  KitModel expected(c.ansi, 1);
  expected.Print(WisdomBanner(c.user_name, picked));
  EXPECT_TRUE(BytesEqual(expected.Sent(), *capture));

  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  for (int row = 1; row <= screen.Rows(); ++row) {
    SCOPED_TRACE("screen row " + std::to_string(row));
    EXPECT_TRUE(CellsMatch(screen, row, 1, expected.Row(row)));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, WisdomGreeting,
                         ::testing::Values(GreetingCase{"", true}, GreetingCase{"", false}, GreetingCase{"Bo", true},
                                           GreetingCase{"@X0EBo@X07b", true}, GreetingCase{"@X0EBo@X07b", false}));

}  // namespace
}  // namespace e2e
