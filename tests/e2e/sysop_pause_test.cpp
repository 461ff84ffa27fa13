// The wisdom door waiting at the pause prompt that a caller's name from the
// host's record carries, with the caller on a real socket: what ends the
// wait, what both screens and the record show afterwards, and what a
// misbehaving caller cannot do to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/records.h"
#include "tests/e2e/caller_harness.h"

namespace e2e {
namespace {

namespace di = doorkit::door_info;

constexpr int SecondsLeft = PausedSession::SecondsLeft;
constexpr int MaxSecondsTaken = PausedSession::MaxSecondsTaken;

::testing::AssertionResult SecondsLeftNear(const HostNode& node, int expected) {
  auto record = ReadDoorInfo(node);
  if (!record) return ::testing::AssertionFailure() << "no door information record of 1453 bytes";
  const int left = record->Int32(di::SecondsLeft);
  if (left <= expected && left >= expected - MaxSecondsTaken) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "SecondsLeft written back is " << left << ", expected " << expected
                                       << " less the few seconds the run took";
}

// ---- The caller resumes ---------------------------------------------------

class CallerResumes : public ::testing::TestWithParam<const char*> {};

TEST_P(CallerResumes, EnterErasesThePromptAtBothEndsAndTheDoorGoesOn) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedSession session;
  PausedSession::Options options;
  options.env["WQ_IDLE"] = GetParam();
  ASSERT_TRUE(session.Start(options));

  // It waits: nothing more comes until the caller answers.
  session.line().ReadFor(300ms);
  EXPECT_TRUE(BytesEqual(session.model().Sent(), session.line().Received())) << "output while paused";

  ASSERT_TRUE(session.line().Send("\r"));
  session.model().EndPause();
  EXPECT_TRUE(session.FinishesTheBanner());
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();

  ScreenDump screen;
  ASSERT_TRUE(session.node().LoadScreen(screen));
  bool greeting_shown = false;
  for (int row = 1; row <= screen.Rows(); ++row) {
    EXPECT_EQ(screen.RowText(row).find("Space to Resume"), std::string::npos) << "row " << row << " still shows the prompt";
    if (screen.RowText(row).find("|   Remember Pause...") == 0) greeting_shown = true;
  }
  EXPECT_TRUE(greeting_shown) << "no row reads \"|   Remember Pause...\" once the prompt is erased";
  EXPECT_TRUE(SecondsLeftNear(session.node(), SecondsLeft));
}

INSTANTIATE_TEST_SUITE_P(IdleRelease, CallerResumes, ::testing::Values("on", "off"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Idle_") + info.param;
                         });

// ---- The sysop's keys at the prompt (WQ_KEYS) -----------------------------

struct SysopKeysCase {
  const char* name;
  const char* keys;
  bool resumes;        // false: the keys end the session at the prompt
  int seconds_added;   // to SecondsLeft in the record written back
  bool status_bar = true;
};

class SysopKeysAtPrompt : public ::testing::TestWithParam<SysopKeysCase> {};

TEST_P(SysopKeysAtPrompt, EndOrResumeWithTheRecordWritten) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  const SysopKeysCase& c = GetParam();
  PausedSession session;
  PausedSession::Options options;
  options.keys = c.keys;
  if (!c.status_bar) options.fields.push_back("StatusBarOn=0");
  ASSERT_TRUE(session.Start(options));

  if (c.resumes) {
    session.model().EndPause();
    EXPECT_TRUE(session.FinishesTheBanner());
  } else {
    EXPECT_TRUE(session.line().ReadToEnd(10s)) << "the line stays open";
    EXPECT_TRUE(BytesEqual(session.model().Sent(), session.line().Received())) << "nothing after the prompt";
  }
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_TRUE(SecondsLeftNear(session.node(), SecondsLeft + c.seconds_added));

  // Only the time left changes in the record: no carrier loss, no chat.
  auto written = ReadDoorInfo(session.node());
  ASSERT_TRUE(written);
  written->SetInt32(di::SecondsLeft, SecondsLeft);
  EXPECT_TRUE(BytesEqual(session.original_record(),
                         std::string_view(reinterpret_cast<const char*>(written->bytes.data()), written->bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SysopKeysAtPrompt,
    ::testing::Values(SysopKeysCase{"AltH", "<Alt-H>", false, 0}, SysopKeysCase{"AltX", "<Alt-X>", false, 0},
                      SysopKeysCase{"Enter", "<Enter>", true, 0}, SysopKeysCase{"Space", " ", true, 0},
                      SysopKeysCase{"PgUp", "<PgUp><Enter>", true, 300},
                      SysopKeysCase{"PgDn", "<PgDn><Enter>", true, -300},
                      SysopKeysCase{"PgUpTwicePgDnOnce", "<PgUp><PgUp><PgDn><Enter>", true, 300},
                      SysopKeysCase{"PgUpThenAltH", "<PgUp><Alt-H>", false, 300},
                      // With the bar off the prompt has nothing to show
                      // until the session clock's next deadline; after a
                      // pause in the script each key is still taken as the
                      // keyboard's would be, not at that deadline.
                      SysopKeysCase{"BarOffPgUpPgDn", "<PgUp><PgDn><Enter>", true, 0, false},
                      SysopKeysCase{"BarOffPauseThenPgUpPgDn", "<sleep:300><PgUp><PgDn><Enter>", true, 0, false},
                      SysopKeysCase{"BarOffPauseThenPgUpTwice", "<sleep:300><PgUp><PgUp><Enter>", true, 600, false},
                      SysopKeysCase{"BarOffPauseThenPgDnThenAltH", "<sleep:300><PgDn><Alt-H>", false, -300, false},
                      SysopKeysCase{"BarOffPausesBetweenKeys", "<sleep:200><PgUp><sleep:200><PgUp><PgDn> ", true, 300,
                                    false}),
    [](const ::testing::TestParamInfo<SysopKeysCase>& info) { return std::string(info.param.name); });

// ---- A misbehaving caller -------------------------------------------------

struct BadInputCase {
  const char* name;
  std::string bytes;       // sent at the prompt before the Enter that resumes
  int quiet_ms;            // then this long without anything more coming
};

std::string Range(int first, int last, std::string_view except = "") {
  std::string bytes;
  for (int b = first; b <= last; ++b) {
    if (except.find(static_cast<char>(b)) == std::string_view::npos) bytes += static_cast<char>(b);
  }
  return bytes;
}

class CallerBadInputAtPrompt : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(CallerBadInputAtPrompt, IsIgnoredAndEnterStillResumes) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  const BadInputCase& c = GetParam();
  PausedSession session;
  ASSERT_TRUE(session.Start(PausedSession::Options{}));

  ASSERT_TRUE(session.line().Send(c.bytes));
  session.line().ReadFor(std::chrono::milliseconds(c.quiet_ms));
  EXPECT_TRUE(BytesEqual(session.model().Sent(), session.line().Received())) << "nothing echoed, nothing ends";
  ASSERT_TRUE(session.line().Send("\r"));
  session.model().EndPause();
  EXPECT_TRUE(session.FinishesTheBanner());
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CallerBadInputAtPrompt,
    ::testing::Values(
        // The two characters after an ESC are awaited about a second; the
        // Enter comes after that, so it is a key again.
        BadInputCase{"LoneEscape", "\033", 1500},
        // Unknown pairs, a pair cut short by a further ESC, a longer
        // sequence whose tail is left as keys: none is Enter or space.
        BadInputCase{"GarbageSequences", "\033XY\033[Z\033OA\033[1;5P\033\033[A\033[xx", 300},
        BadInputCase{"ControlBytes", std::string(1, '\0') + Range(1, 31, "\r\033"), 300},
        BadInputCase{"HighBytes", Range(128, 255), 300},
        BadInputCase{"TelnetLikeBytes", "\xFF\xFB\x01\xFF\xFD\x03", 300}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

class CallerHangsUpAtPrompt : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(CallerHangsUpAtPrompt, EndsTheSessionAsACarrierLoss) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedSession session;
  ASSERT_TRUE(session.Start(PausedSession::Options{}));
  ASSERT_TRUE(session.line().Send(GetParam().bytes));
  session.line().HangUp();
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
  auto record = ReadDoorInfo(session.node());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Byte(di::CarrierLost), 1);
  EXPECT_TRUE(SecondsLeftNear(session.node(), SecondsLeft));
}

INSTANTIATE_TEST_SUITE_P(MidSequence, CallerHangsUpAtPrompt,
                         ::testing::Values(BadInputCase{"Idle", "", 0}, BadInputCase{"AfterEscape", "\033", 0},
                                           BadInputCase{"AfterEscapeBracket", "\033[", 0}),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
