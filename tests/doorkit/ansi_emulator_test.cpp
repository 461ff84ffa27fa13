#include "doorkit/ansi_emulator.h"

#include <gtest/gtest.h>

#include "kit_session.h"

namespace doorkit {
namespace {

namespace console = platform::console;
using testing::KitSession;

class AnsiEmulator : public KitSession {
 protected:
  static void Feed(std::string_view text) {
    for (char ch : text) AnsiFeed(static_cast<std::uint8_t>(ch));
  }
  static std::pair<int, int> Cursor() { return {console::WhereX(), console::WhereY()}; }
};

struct AttrCase {
  const char* input;
  std::uint8_t before;
  std::uint8_t after;
};

TEST_F(AnsiEmulator, ColourSequencesChangeTheAttribute) {
  const AttrCase cases[] = {
      {"\033[0m", 0x9E, 0x07},
      {"\033[m", 0x1E, 0x1E},
      {"\033[1;33;44m", 0x07, 0x1E},
      {"\033[7m", 0x1E, 0x61},      // intensity off, then the colours swap
      {"\033[7m", 0x8C, 0xC0},      // blink stays
      {"\033[1;31m", 0x07, 0x0C},
      {"\033[31;1m", 0x07, 0x0C},
      {"\033[5m", 0x07, 0x87},
      {"\033[30m", 0xFF, 0xF8},     // only the three foreground bits change
      {"\033[32m", 0x07, 0x02},
      {"\033[36m", 0x07, 0x03},
      {"\033[40m", 0xFF, 0x8F},     // only the background bits change
      {"\033[41m", 0x07, 0x47},
      {"\033[46m", 0x07, 0x37},
      {"\033[1;2;3;4;5;31m", 0x07, 0x8F},  // ten parameter characters kept: the 31 is lost
      {"\033[2;38;48m", 0x07, 0x07},       // unknown numbers are ignored
      {"\033[286m", 0x07, 0x07},           // above 255: ignored, not taken as 30
      {"\033[;1m", 0x07, 0x0F},            // an empty parameter is 0: reset, then bold
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    console::SetTextAttr(c.before);
    Feed(c.input);
    EXPECT_EQ(console::TextAttr(), c.after);
    EXPECT_EQ(Shown(1), "") << "a colour sequence shows nothing";
    EXPECT_EQ(AnsiState, 0);
  }
}

TEST_F(AnsiEmulator, NoLocalColourSwallowsColourSequences) {
  NodeConfig.SetByte(node_config::NoLocalColour, 1);
  console::SetTextAttr(0x07);
  Feed("\033[31mX");
  EXPECT_EQ(console::TextAttr(), 0x07);
  EXPECT_EQ(Shown(1), "X");
}

struct MoveCase {
  const char* input;
  int from_col, from_row;
  int to_col, to_row;
};

TEST_F(AnsiEmulator, CursorSequencesMoveTheWindowCursor) {
  const MoveCase cases[] = {
      {"\033[H", 40, 10, 1, 1},
      {"\033[;5H", 40, 10, 5, 1},
      {"\033[10;20H", 1, 1, 20, 10},
      {"\033[10;20f", 1, 1, 20, 10},
      {"\033[0;0H", 40, 10, 1, 1},
      {"\033[30;90H", 1, 1, 80, 25},  // clamped to the screen
      {"\033[3A", 5, 10, 5, 7},
      {"\033[A", 5, 10, 5, 9},
      {"\033[99A", 5, 10, 5, 1},
      {"\033[4B", 5, 10, 5, 14},
      {"\033[99B", 5, 10, 5, 25},
      {"\033[5C", 70, 3, 75, 3},
      {"\033[10C", 75, 3, 1, 3},      // past the edge: column 1, not 80
      {"\033[300C", 5, 3, 1, 3},      // above 255 still runs past the edge
      {"\033[2D", 10, 3, 8, 3},
      {"\033[5D", 3, 3, 1, 3},
      {"\033[u", 12, 7, 12, 7},       // nothing saved yet: (0, 0) is ignored
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    console::GotoXY(c.from_col, c.from_row);
    Feed(c.input);
    EXPECT_EQ(Cursor(), std::make_pair(c.to_col, c.to_row));
  }
}

TEST_F(AnsiEmulator, SavedCursorIsRestored) {
  console::GotoXY(12, 7);
  Feed("\033[s\033[20;60Habc\033[u*");
  EXPECT_EQ(CharAt(7, 12), '*');
  EXPECT_EQ(Shown(20, 60), "abc");
  EXPECT_EQ(Cursor(), std::make_pair(13, 7));
}

TEST_F(AnsiEmulator, PositionsOutsideTheWindowAreIgnored) {
  ShowStatusBar();  // window rows 3..25: 23 rows
  console::GotoXY(4, 5);
  Feed("\033[24;1H");
  EXPECT_EQ(Cursor(), std::make_pair(4, 5));
  Feed("\033[23;1H");
  EXPECT_EQ(Cursor(), std::make_pair(1, 23));
}

struct TextCase {
  const char* input;
  const char* row1;
};

TEST_F(AnsiEmulator, UnknownSequencesAreDroppedAndTheRestShown) {
  const TextCase cases[] = {
      {"plain", "plain"},
      {"\033[?7h", "7h"},        // "?" ends the sequence and is dropped
      {"\033(B", "B"},           // ESC and "(" dropped
      {"a\033xb", "ab"},
      {"\033[12;34Zq", "q"},     // an unknown final is dropped with its parameters
      {"\033[7h!", "!"},
      {"x\033\033[1my", "x[1my"},  // ESC ESC: both dropped, "[1my" is text again
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    console::ClearWindow();
    AnsiReset();
    Feed(c.input);
    EXPECT_EQ(Shown(1), c.row1);
    EXPECT_EQ(AnsiState, 0);
  }
}

TEST_F(AnsiEmulator, TextTakesTheCurrentAttribute) {
  Feed("\033[1;32;44mGo");
  EXPECT_EQ(CharAt(1, 1), 'G');
  EXPECT_EQ(AttrAt(1, 1), 0x1A);
  EXPECT_EQ(AttrAt(1, 2), 0x1A);
}

TEST_F(AnsiEmulator, SequenceSplitOverTwoFeedsIsCompleted) {
  Feed("\033[1;3");
  EXPECT_EQ(AnsiState, 2);
  Feed("1mR");
  EXPECT_EQ(AttrAt(1, 1), 0x0C);
  EXPECT_EQ(Shown(1), "R");
}

TEST_F(AnsiEmulator, EraseToEndOfLine) {
  Feed("0123456789\033[1;4H\033[5K");  // parameters are ignored
  EXPECT_EQ(Shown(1), "012");
  EXPECT_EQ(Cursor(), std::make_pair(4, 1));
}

struct ClearCase {
  const char* input;
  bool status_bar;
  bool clears;
};

TEST_F(AnsiEmulator, ScreenClears) {
  const ClearCase cases[] = {
      {"\f", false, true},
      {"\f", true, true},
      {"\033[2J", false, true},
      {"\033[2J", true, true},
      {"\033[0;2J", false, true},
      {"\033[1J", false, false},
      {"\033[J", false, false},
      {"\033[258J", false, false},  // the value is tested whole, not its low byte
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)) + (c.status_bar ? " with bar" : ""));
    const int top = c.status_bar ? 3 : 1;
    DoorInfo.SetFlag(door_info::StatusBarOn, c.status_bar);
    console::SetWindow(1, top, 80, ScreenRows);
    console::ClearWindow();
    Feed("junk\033[5;7H");
    CursorX = 9;
    CursorY = 9;
    Feed(c.input);
    EXPECT_EQ(Shown(top).empty(), c.clears);
    if (c.clears) {
      EXPECT_EQ(Cursor(), std::make_pair(1, 1));
      EXPECT_EQ(CursorX, 1);
      EXPECT_EQ(CursorY, top);
    } else {
      EXPECT_EQ(Cursor(), std::make_pair(7, 5));
      EXPECT_EQ(CursorY, 9);
    }
  }
}

TEST_F(AnsiEmulator, NextParamTakesParametersOffTheFront) {
  struct ParamCase {
    const char* params;
    std::vector<std::uint16_t> values;  // successive results, the last once empty
  };
  const ParamCase cases[] = {
      {"5;;12", {5, 0, 12, 0, 0}},
      {"", {0, 0}},
      {"7", {7, 0}},
      {";3", {0, 3, 0}},
      {"1;", {1, 0}},
      {"9999999999", {65535, 0}},  // saturates at the 16-bit limit
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.params);
    AnsiParams = c.params;
    std::vector<std::uint16_t> got;
    for (std::size_t i = 0; i < c.values.size(); ++i) got.push_back(NextParam());
    EXPECT_EQ(got, c.values);
    EXPECT_TRUE(AnsiParams.empty());
  }
}

}  // namespace
}  // namespace doorkit
