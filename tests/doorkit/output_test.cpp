#include "doorkit/output.h"

#include "doorkit/session.h"
#include "kit_fixture.h"
#include "platform/pc/console.h"

namespace doorkit {
namespace {

using testing::Escaped;

class OutputTest : public testing::KitFixture {};

TEST_F(OutputTest, ColourCodesBecomeAnsiForAnsiCallers) {
  struct Case {
    const char* name;
    const char* text;
    const char* sent;
    const char* last_background;
  };
  const Case cases[] = {
      {"bright code sends both and forgets", "@X1E", "\033[0;34;44m\033[1;33m", " "},
      {"remembered background is not resent", "@X07@X0C", "\033[0m\033[37m\033[1;31m", " "},
      {"bright code made it forget", "@X0E@X07", "\033[0m\033[1;33m\033[0m\033[37m", "0"},
      {"invalid digits consumed silently", "@X9Z", "", ""},
      {"lower-case foreground ignored", "@X0a", "\033[0m", "0"},
      {"lower-case x is a code too", "@x47", "\033[0;34;41m\033[37m", "4"},
      {"white resets and bolds", "@X0F", "\033[0m\033[0;1m", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    StartCapture();
    DoorWrite(c.text);
    EXPECT_EQ(Escaped(Captured()), Escaped(c.sent));
    EXPECT_EQ(LastBackground.str(), c.last_background);
    TearDown();
  }
}

TEST_F(OutputTest, LocalAttributeFollowsColourCodes) {
  DoorWrite("@X1EA");
  EXPECT_EQ(CharAt(1, 1), 'A');
  EXPECT_EQ(AttrAt(1, 1), 0x1E);
  DoorWrite("@X0aB");  // background black, foreground unchanged
  EXPECT_EQ(AttrAt(1, 2), 0x0E);
}

TEST_F(OutputTest, PlainCallersGetNoColourCodes) {
  ActiveEmulation = "ASC";
  StartCapture();
  DoorWrite("Hi @X0Ethere");
  EXPECT_EQ(Captured(), "Hi there");
  EXPECT_EQ(RowText(1, 1, 8), "Hi there");
  EXPECT_EQ(AttrAt(1, 1), 0x07);
}

TEST_F(OutputTest, AtWords) {
  struct Case {
    const char* text;
    const char* sent;
    bool clears;
  };
  const Case cases[] = {
      {"@cls@", "\033[2J", true},
      {"@CLS:A5@", "\033[2J", true},
      {"x@CLS", "x@CLS", false},
      {"@CLS x", "@CLS x", false},
      {"Hi @sysop, bye", "Hi @SYSOP, bye", false},
      {"@name:a20@", "@NAME@", false},
      {"@NAME:B5 left", "@NAME@left", false},
      {"end@", "end@", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    StartCapture();
    ActiveEmulation = "ASC";  // an ASCII session clears the screen too
    CursorX = 5;
    CursorY = 7;
    DoorWrite(c.text);
    EXPECT_EQ(Escaped(Captured()), Escaped(c.sent));
    if (c.clears) {
      EXPECT_EQ(CursorX, 1);
      EXPECT_EQ(CursorY, 1);
    }
    TearDown();
  }
}

TEST_F(OutputTest, ClearWithStatusBarLeavesCursorOnRowThree) {
  DoorInfo.SetFlag(door_info::StatusBarOn, true);
  platform::console::SetWindow(1, 3, 80, 25);
  CursorY = 10;
  DoorWrite("@CLS@");
  EXPECT_EQ(CursorX, 1);
  EXPECT_EQ(CursorY, 3);
}

TEST_F(OutputTest, LocalEchoOfLineEnds) {
  DoorWrite("ab\r\ncd\nef");
  EXPECT_EQ(RowText(1, 1, 2), "ab");
  EXPECT_EQ(RowText(2, 1, 4), "cdef");  // LF alone does not move the local cursor
  EXPECT_EQ(CursorX, 5);
  EXPECT_EQ(CursorY, 2);
}

TEST_F(OutputTest, WrapOnBottomRowScrollsExactlyOneLine) {
  platform::console::GotoXY(1, 1);
  DoorWrite("top");
  CursorY = 25;
  CursorX = 79;
  DoorWrite("XYZ");
  EXPECT_EQ(CharAt(24, 79), 'X');
  EXPECT_EQ(CharAt(24, 80), 'Y');
  EXPECT_EQ(CharAt(25, 1), 'Z');
  EXPECT_EQ(RowText(1, 1, 3), "   ");  // "top" scrolled off
  EXPECT_EQ(CursorY, 25);
  EXPECT_EQ(CursorX, 2);
}

TEST_F(OutputTest, DoorWriteLnCutsAt255) {
  StartCapture();
  DoorWriteLn(std::string(254, 'a'));
  EXPECT_EQ(Captured(), std::string(254, 'a') + "\r");
}

TEST_F(OutputTest, PartialColourCodeAtEndIsPrinted) {
  StartCapture();
  DoorWrite("a@X1");
  EXPECT_EQ(Captured(), "a@X1");
  EXPECT_EQ(PrintedCount, 4);
}

TEST_F(OutputTest, EraseCharsSendsExpandedBackspaces) {
  StartCapture();
  DoorWrite("abc");
  EraseChars(3);
  EXPECT_EQ(Escaped(Captured()), Escaped("abc\b \b\b \b\b \b"));
  EXPECT_EQ(CursorX, 1);
}

TEST_F(OutputTest, BackspaceInColumnOneBlanksIt) {
  DoorWrite("x\r");
  CursorY = 1;
  DoorWrite("\b");
  EXPECT_EQ(CharAt(1, 1), ' ');
  EXPECT_EQ(CursorX, 1);
}

TEST_F(OutputTest, PrintedCountCountsWhatReachedTheScreen) {
  DoorWrite("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ");
  EXPECT_EQ(PrintedCount, 27);
  DoorWrite("Hi @SYSOP bye");
  EXPECT_EQ(PrintedCount, 13);
}

TEST_F(OutputTest, DoorWritePlacesAndShowsTheCursor) {
  DoorWrite("abc");
  EXPECT_EQ(platform::VideoCursor().col, 3);
  EXPECT_EQ(platform::VideoCursor().row, 0);
  EXPECT_TRUE(platform::VideoCursor().Visible());
}

}  // namespace
}  // namespace doorkit
