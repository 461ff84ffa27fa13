// Sysop chat opened from the pause prompt with F1, the caller on a real
// socket: both sides type into one line, the caller receives exactly what
// the kit sends, and chat closes by EXIT from either side, F1 or Esc.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/records.h"
#include "tests/e2e/caller_harness.h"

namespace e2e {
namespace {

namespace di = doorkit::door_info;

const DoorText ChatOpens{"\r\n\nThis is Sysop, How can I help you?\r\n", false};
const DoorText ChatClosedByKey{"\r\n\nEnding Chat.\r\n", false};
const DoorText ChatClosedByExit{"\r\n\n@X07Ending Chat.\r\n", false};
const DoorText SysopColour{"@X02", false};
const DoorText CallerColour{"@X05", false};

// The screen's cell where `text` starts, searched row by row.
std::optional<std::pair<int, int>> Find(const ScreenDump& screen, std::u32string_view text) {
  for (int row = 1; row <= screen.Rows(); ++row) {
    auto at = screen.text[static_cast<std::size_t>(row - 1)].find(text);
    if (at != std::u32string::npos) return std::make_pair(row, static_cast<int>(at) + 1);
  }
  return std::nullopt;
}

TEST(SysopChat, BothSidesTypeAndTheCallersExitClosesIt) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedSession session;
  PausedSession::Options options;
  options.keys = "<F1>Hi<Enter>";
  ASSERT_TRUE(session.Start(options));
  CallerModel& model = session.model();

  // The sysop types first, in the sysop's colour.
  model.Write(ChatOpens).Write(SysopColour).Raw("Hi").Raw("\r\n");
  ASSERT_TRUE(session.line().Expect(model.Sent()));

  // The caller's typing switches to the caller's colour once.
  ASSERT_TRUE(session.line().Send("Hello there\r"));
  model.Write(CallerColour).Raw("Hello there").Raw("\r\n");
  ASSERT_TRUE(session.line().Expect(model.Sent()));

  // EXIT in any letter case, on a line of its own, closes chat; the pause
  // prompt that was waiting ends with it, erasing the last text printed.
  ASSERT_TRUE(session.line().Send("eXiT\r"));
  model.Raw("eXiT").Raw("\r\n").Write(ChatClosedByExit).EndPause();
  EXPECT_TRUE(session.FinishesTheBanner());
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();

  auto record = ReadDoorInfo(session.node());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Byte(di::SysopChatted), 1);

  // The sysop's screen showed both sides, each in its colour.
  ScreenDump screen;
  ASSERT_TRUE(session.node().LoadScreen(screen));
  auto sysop = Find(screen, U"Hi");
  auto caller = Find(screen, U"Hello there");
  ASSERT_TRUE(sysop && caller) << "chat lines not on the screen";
  EXPECT_TRUE(CellsMatch(screen, sysop->first, sysop->second, {{'H', 0x02}, {'i', 0x02}}));
  EXPECT_TRUE(CellsMatch(screen, caller->first, caller->second, {{'H', 0x05}, {'e', 0x05}, {'l', 0x05}}));
}

struct ClosingCase {
  const char* name;
  const char* sysop_keys;  // after "<F1>Hi"
  std::string echoed;      // what the caller gets of them before the closing text
  DoorText closing;
};

class SysopClosesChat : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(SysopClosesChat, AndThePausedDoorGoesOn) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  const ClosingCase& c = GetParam();
  PausedSession session;
  PausedSession::Options options;
  options.keys = std::string("<F1>Hi") + c.sysop_keys;
  ASSERT_TRUE(session.Start(options));
  session.model().Write(ChatOpens).Write(SysopColour).Raw("Hi").Raw(c.echoed).Write(c.closing).EndPause();
  EXPECT_TRUE(session.FinishesTheBanner());
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
}

INSTANTIATE_TEST_SUITE_P(Closers, SysopClosesChat,
                         ::testing::Values(ClosingCase{"F1", "<F1>", "", ChatClosedByKey},
                                           ClosingCase{"Esc", "<Esc>", "", ChatClosedByKey},
                                           ClosingCase{"Exit", "<Enter>exit<Enter>", "\r\nexit\r\n", ChatClosedByExit}),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

TEST(SysopChat, ControlBytesEscapeSequencesAndHighBytesFromTheCallerDoNoHarm) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedSession session;
  PausedSession::Options options;
  options.keys = "<F1>";
  ASSERT_TRUE(session.Start(options));
  CallerModel& model = session.model();
  model.Write(ChatOpens).Write(SysopColour);
  ASSERT_TRUE(session.line().Expect(model.Sent()));

  std::string bytes;
  for (int b = 0; b < 32; ++b) {
    if (b != 27) bytes += static_cast<char>(b);
  }
  bytes += "\033[A\033XY\033\033[";  // a cursor key, an unknown pair, one cut short, one unfinished...
  bytes += "Q";                       // ...which takes this as its second character
  for (int b = 128; b < 256; ++b) bytes += static_cast<char>(b);
  ASSERT_TRUE(session.line().Send(bytes));

  // Byte 0 is the caller's first key: the caller's colour. Backspace on an
  // empty line still erases one character; Tab on an empty line is eight
  // spaces; Enter ends the line; Ctrl-X erases the (empty) line; every other
  // control byte and every sequence shows nothing. The 128 high bytes are
  // typed characters: echoed as they are, the line wrapping by itself.
  model.Write(CallerColour).Erase(1).Raw(std::string(8, ' ')).Raw("\r\n");
  for (int b = 128; b < 256; ++b) model.Raw(std::string(1, static_cast<char>(b)));
  ASSERT_TRUE(session.line().Expect(model.Sent()));

  ASSERT_TRUE(session.line().Send("\rexit\r"));
  model.Raw("\r\nexit\r\n").Write(ChatClosedByExit).EndPause();
  EXPECT_TRUE(session.FinishesTheBanner());
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
}

class CallerHangsUpInChat : public ::testing::TestWithParam<const char*> {};

TEST_P(CallerHangsUpInChat, EndsTheSessionAsACarrierLoss) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedSession session;
  PausedSession::Options options;
  options.keys = "<F1>";
  ASSERT_TRUE(session.Start(options));
  session.model().Write(ChatOpens).Write(SysopColour);
  ASSERT_TRUE(session.line().Expect(session.model().Sent()));
  ASSERT_TRUE(session.line().Send(GetParam()));
  session.line().HangUp();
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
  auto record = ReadDoorInfo(session.node());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Byte(di::CarrierLost), 1);
  EXPECT_EQ(record->Byte(di::SysopChatted), 1);
}

INSTANTIATE_TEST_SUITE_P(Midway, CallerHangsUpInChat, ::testing::Values("", "half a wor", "\033", "\033["),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string_view p = info.param;
                           return std::string(p.empty() ? "Silent" : p[0] == '\033' ? (p.size() == 1 ? "AfterEscape" : "AfterEscapeBracket") : "MidWord");
                         });

}  // namespace
}  // namespace e2e
