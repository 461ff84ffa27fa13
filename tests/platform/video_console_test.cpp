// The local text window, the video BIOS and the CGA status register, checked
// at the level of cells in text memory and the BIOS cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/cga_status.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/speaker.h"
#include "platform/pc/video.h"
#include "platform/pc/video_bios.h"
#include "platform/pc/video_setup.h"
#include "tests/support/pc_reset.h"

namespace platform {
namespace {

namespace con = platform::console;

// The characters of screen row `row` (1-based), columns from..to.
std::string Row(int row, int from = 1, int to = 80) {
  std::string s;
  const std::uint8_t* text = DisplayedText();
  for (int col = from; col <= to; ++col) s += static_cast<char>(text[((row - 1) * 80 + col - 1) * 2]);
  return s;
}

std::uint8_t AttrAt(int col, int row) { return DisplayedText()[((row - 1) * 80 + col - 1) * 2 + 1]; }

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc({.vga_rows = 25});
  }
};

struct WriteCase {
  const char* name;
  int left, top, right, bottom;  // window
  int x, y;                      // start cursor, window coords
  std::string input;
  int expect_x, expect_y;
  // Expected window rows from the top, each as wide as the window.
  std::vector<std::string> rows;
};

// A 5x3 window at columns 11-15, rows 4-6: small enough to spell out whole.
const WriteCase WriteCases[] = {
    {"PlainTextAdvances", 11, 4, 15, 6, 1, 1, "ab", 3, 1, {"ab   ", "     ", "     "}},
    {"CarriageReturnToColumnOne", 11, 4, 15, 6, 1, 1, "abc\rX", 2, 1, {"Xbc  ", "     ", "     "}},
    {"LineFeedKeepsColumn", 11, 4, 15, 6, 1, 1, "ab\nc", 4, 2, {"ab   ", "  c  ", "     "}},
    {"BackspaceMovesLeft", 11, 4, 15, 6, 1, 1, "abc\b\bX", 3, 1, {"aXc  ", "     ", "     "}},
    {"BackspaceStopsAtLeftEdge", 11, 4, 15, 6, 1, 2, "\b\bX", 2, 2, {"     ", "X    ", "     "}},
    {"BellDrawsNothing", 11, 4, 15, 6, 1, 1, "a\ab", 3, 1, {"ab   ", "     ", "     "}},
    {"WrapAtRightEdge", 11, 4, 15, 6, 1, 1, "abcdefg", 3, 2, {"abcde", "fg   ", "     "}},
    {"FullLineLeavesCursorOnNextLine", 11, 4, 15, 6, 1, 1, "abcde", 1, 2, {"abcde", "     ", "     "}},
    {"LineFeedOnBottomScrolls", 11, 4, 15, 6, 1, 1, "a\r\nb\r\nc\r\nd", 2, 3, {"b    ", "c    ", "d    "}},
    {"WrapOnBottomRowScrollsOnce", 11, 4, 15, 6, 1, 3, "abcdefg", 3, 3, {"     ", "abcde", "fg   "}},
    {"ControlBytesAreGlyphs", 11, 4, 15, 6, 1, 1, std::string("\x01\x1B\x00", 3), 4, 1,
     {std::string("\x01\x1B\x00  ", 5), "     ", "     "}},
};

class ConsoleWriteTest : public ConsoleTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ConsoleWriteTest, CellsAndCursor) {
  const WriteCase& c = GetParam();
  con::SetWindow(c.left, c.top, c.right, c.bottom);
  con::GotoXY(c.x, c.y);
  con::Write(c.input);
  EXPECT_EQ(c.expect_x, con::WhereX());
  EXPECT_EQ(c.expect_y, con::WhereY());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    SCOPED_TRACE("window row " + std::to_string(i + 1));
    EXPECT_EQ(c.rows[i], Row(c.top + static_cast<int>(i), c.left, c.right));
  }
  // Nothing outside the window moves.
  EXPECT_EQ(std::string(10, ' '), Row(c.top, 1, c.left - 1));
  EXPECT_EQ(std::string(80, ' '), Row(c.top - 1));
  EXPECT_EQ(std::string(80, ' '), Row(c.bottom + 1));
}

INSTANTIATE_TEST_SUITE_P(Window, ConsoleWriteTest, ::testing::ValuesIn(WriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, CursorIsTheBiosCursor) {
  con::SetWindow(1, 3, 80, 25);
  con::GotoXY(5, 2);
  EXPECT_EQ(3, VideoCursor().row);  // screen row 4, 0-based
  EXPECT_EQ(4, VideoCursor().col);

  Regs r;
  r.set_ah(0x02);
  r.set_dh(9);
  r.set_dl(19);
  VideoBios(r);
  EXPECT_EQ(20, con::WhereX());
  EXPECT_EQ(8, con::WhereY());
}

TEST_F(ConsoleTest, WindowAndMoves) {
  con::GotoXY(30, 10);
  con::SetWindow(1, 3, 80, 25);
  EXPECT_EQ(1, con::WhereX()) << "setting the window homes the cursor";
  EXPECT_EQ(1, con::WhereY());

  con::GotoXY(10, 5);
  for (auto [x, y] : {std::pair{81, 1}, {1, 24}, {0, 1}, {1, 0}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    con::GotoXY(x, y);
    EXPECT_EQ(10, con::WhereX()) << "a position outside the window is ignored";
    EXPECT_EQ(5, con::WhereY());
  }
  con::GotoXY(80, 23);
  EXPECT_EQ(80, con::WhereX());
  EXPECT_EQ(23, con::WhereY());

  con::SetWindow(1, 10, 80, 5);  // inverted rows: refused
  con::SetWindow(1, 1, 81, 25);
  con::SetWindow(1, 1, 80, 26);
  EXPECT_EQ(3, con::WindowTop());
  EXPECT_EQ(25, con::WindowBottom());
  EXPECT_EQ(80, con::WindowRight());
}

TEST_F(ConsoleTest, ClearsUseTheCurrentAttribute) {
  con::Write(std::string(80 * 25, 'x'));
  con::SetWindow(3, 2, 6, 3);
  con::SetTextAttr(0x1E);
  con::GotoXY(2, 2);
  con::ClearToEndOfLine();
  EXPECT_EQ("xxx   xxx", Row(3, 1, 9));
  EXPECT_EQ(0x1E, AttrAt(5, 3));
  EXPECT_EQ(0x07, AttrAt(7, 3));
  EXPECT_EQ(2, con::WhereX()) << "clearing to the end of the line leaves the cursor";

  con::ClearWindow();
  EXPECT_EQ("xx    xxx", Row(2, 1, 9));
  EXPECT_EQ("xx    xxx", Row(3, 1, 9));
  EXPECT_EQ(std::string(80, 'x'), Row(4));
  EXPECT_EQ(0x1E, AttrAt(3, 2));
  EXPECT_EQ(1, con::WhereX());
  EXPECT_EQ(1, con::WhereY());
}

TEST_F(ConsoleTest, ScrollMovesOnlyTheWindow) {
  for (int row = 1; row <= 5; ++row) {
    con::GotoXY(1, row);
    con::Write(std::string(80, static_cast<char>('0' + row)));
  }
  con::SetWindow(11, 2, 20, 4);
  con::SetTextAttr(0x4F);
  con::ScrollUp();
  EXPECT_EQ(std::string(80, '1'), Row(1));
  EXPECT_EQ(std::string(10, '2') + std::string(10, '3') + std::string(60, '2'), Row(2));
  EXPECT_EQ(std::string(10, '3') + std::string(10, '4') + std::string(60, '3'), Row(3));
  EXPECT_EQ(std::string(10, '4') + std::string(10, ' ') + std::string(60, '4'), Row(4));
  EXPECT_EQ(std::string(80, '5'), Row(5));
  EXPECT_EQ(0x4F, AttrAt(15, 4)) << "the new line comes in the current attribute";
  EXPECT_EQ(0x07, AttrAt(15, 3)) << "moved cells keep their own attribute";
}

TEST_F(ConsoleTest, WriteLineEndsTheLine) {
  con::SetTextAttr(0x1F);
  con::WriteLine("hi");
  con::Write("x");
  EXPECT_EQ("hi", Row(1, 1, 2));
  EXPECT_EQ(0x1F, AttrAt(1, 1));
  EXPECT_EQ("x", Row(2, 1, 1));
  EXPECT_EQ(2, con::WhereX());
  EXPECT_EQ(2, con::WhereY());
}

TEST_F(ConsoleTest, WritesAreNoticedForRedraw) {
  std::uint64_t before = VideoGeneration();
  con::Write("a");
  EXPECT_NE(before, VideoGeneration());
}

TEST_F(ConsoleTest, BellRingsTheSpeakerOncePerBel) {
  const std::uint64_t before = BellsRung();
  con::Write("a\a\ab");
  EXPECT_EQ(before + 2, BellsRung());
  con::Write("c");
  EXPECT_EQ(before + 2, BellsRung());
}

struct AttrCase {
  const char* name;
  std::uint8_t start;
  void (*op)(std::uint8_t);
  std::uint8_t value;
  std::uint8_t expect;
};

const AttrCase AttrCases[] = {
    {"ForegroundReplacesLowBits", 0x17, con::SetForeground, 0x0E, 0x1E},
    {"ForegroundClearsBlink", 0x97, con::SetForeground, 0x02, 0x12},
    {"LargeForegroundSetsBlink", 0x17, con::SetForeground, 0x1E, 0x9E},
    {"BackgroundTakesLowThreeBits", 0x8F, con::SetBackground, 0x0C, 0xCF},
    {"BackgroundKeepsForeground", 0x1E, con::SetBackground, 0x00, 0x0E},
    {"LowVideo", 0x1F, [](std::uint8_t) { con::LowVideo(); }, 0, 0x17},
    {"HighVideo", 0x97, [](std::uint8_t) { con::HighVideo(); }, 0, 0x9F},
};

class AttrTest : public ConsoleTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(AttrTest, Setter) {
  const AttrCase& c = GetParam();
  con::SetTextAttr(c.start);
  c.op(c.value);
  EXPECT_EQ(c.expect, con::TextAttr());
}

INSTANTIATE_TEST_SUITE_P(Console, AttrTest, ::testing::ValuesIn(AttrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoTest, ConfigureBlanksBothBuffersAndPicksTheDisplayed) {
  ConfigureVideo(Adapter::Vga, 50);
  TextMemory(ColourSegment)[0] = 'x';
  TextMemory(MonoSegment)[7999] = 0x70;
  VideoCursor().row = 7;
  ConfigureVideo(Adapter::Mda, 25);
  EXPECT_EQ(7, CurrentVideoMode());
  EXPECT_EQ(TextMemory(MonoSegment), DisplayedText());
  EXPECT_EQ(' ', TextMemory(ColourSegment)[0]);
  EXPECT_EQ(0x07, TextMemory(MonoSegment)[7999]);
  EXPECT_EQ(0, VideoCursor().row);
  EXPECT_EQ(nullptr, TextMemory(0xA000));

  ConfigureVideo(Adapter::Cga, 25);
  EXPECT_EQ(3, CurrentVideoMode());
  EXPECT_EQ(TextMemory(ColourSegment), DisplayedText());
}

TEST(VideoBiosTest, CursorShapeAndPosition) {
  ConfigureVideo(Adapter::Ega, 25);
  Regs r;
  r.set_ah(0x01);
  r.cx = 0x2000;  // bit 5 of the start line: cursor off
  VideoBios(r);
  EXPECT_FALSE(VideoCursor().Visible());

  r = {};
  r.set_ah(0x01);
  r.cx = 0x0007;
  VideoBios(r);
  r = {};
  r.set_ah(0x02);
  r.dx = 0x0C27;
  VideoBios(r);
  r = {};
  r.set_ah(0x02);
  r.set_bh(1);  // another page: the displayed cursor stays
  r.dx = 0x0101;
  VideoBios(r);

  r = {};
  r.set_ah(0x03);
  VideoBios(r);
  EXPECT_EQ(0x0C27, r.dx);
  EXPECT_EQ(0x0007, r.cx);
  EXPECT_TRUE(VideoCursor().Visible());
}

struct DetectionAnswers {
  Adapter adapter;
  std::uint8_t mode;
  bool answers_1c;     // AH=1Ch AL=00h returns AL=1Ch
  bool answers_12_32;  // AH=12h BL=32h returns AL=12h
  bool answers_12_10;  // AH=12h BL=10h returns BH=0 and a changed CX
};

TEST(VideoBiosTest, AdapterDetectionAnswers) {
  const DetectionAnswers cases[] = {
      {Adapter::Vga, 3, true, true, true},
      {Adapter::Ega, 3, false, false, true},
      {Adapter::Cga, 3, false, false, false},
      {Adapter::Mda, 7, false, false, false},
  };
  for (const DetectionAnswers& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adapter));
    ConfigureVideo(c.adapter, 25);
    Regs r;
    r.set_ah(0x0F);
    VideoBios(r);
    EXPECT_EQ(c.mode, r.al());
    EXPECT_EQ(80, r.ah());
    EXPECT_EQ(0, r.bh());

    r = {};
    r.ax = 0x1C00;
    r.cx = 0xFFFF;
    VideoBios(r);
    EXPECT_EQ(c.answers_1c ? 0x1C : 0x00, r.al());

    r = {};
    r.ax = 0x1200;
    r.bx = 0x0032;
    VideoBios(r);
    EXPECT_EQ(c.answers_12_32 ? 0x12 : 0x00, r.al());

    r = {};
    r.ax = 0x1200;
    r.bx = 0xFF10;
    r.cx = 0xFFFF;
    VideoBios(r);
    EXPECT_EQ(c.answers_12_10, r.cx != 0xFFFF);
    EXPECT_EQ(c.answers_12_10 ? 0x00 : 0xFF, r.bh());
  }
}

TEST(VideoBiosTest, MonochromeEgaReportsItsDisplay) {
  ConfigureVideo(Adapter::Ega, 25);
  SetEgaMonochrome(true);
  Regs r;
  r.ax = 0x1200;
  r.bx = 0xFF10;
  r.cx = 0xFFFF;
  VideoBios(r);
  EXPECT_EQ(1, r.bh());
  EXPECT_NE(0xFFFF, r.cx);
}

TEST(CgaStatusTest, RetraceBitsOverAFrame) {
  constexpr std::int64_t Frame = NanosPerSecond / 60;
  constexpr std::int64_t Step = 250;  // finer than a horizontal retrace
  std::int64_t display_off = 0, vertical = 0, samples = 0;
  for (std::int64_t t = 0; t < Frame; t += Step, ++samples) {
    std::uint8_t s = CgaStatusAt(t);
    if (s & 0x08) {
      ++vertical;
      ASSERT_TRUE(s & 0x01) << "the vertical retrace is a retrace too, at " << t;
    }
    if (s & 0x01) ++display_off;
    ASSERT_EQ(0, s & ~0x09) << "only bits 0 and 3 are modelled";
  }
  // About 1/12 of the frame in vertical retrace, a fifth of each line in
  // horizontal retrace besides.
  EXPECT_NEAR(1.0 / 12, double(vertical) / samples, 0.01);
  EXPECT_NEAR(1.0 / 12 + 11.0 / 12 / 5, double(display_off) / samples, 0.02);
  EXPECT_EQ(CgaStatusAt(1234), CgaStatusAt(1234 + 5 * Frame)) << "the frame repeats";
}

TEST(CgaStatusTest, MappedOnlyOnACga) {
  ResetEmulatedPc();
  ConfigureVideo(Adapter::Vga, 25);
  EXPECT_EQ(0xFF, InPort(CgaStatusPort));

  ConfigureVideo(Adapter::Cga, 25);
  // The beam moves with every read even on the stopped clock, so a poll
  // sees both states: within a scan line, or after the vertical retrace
  // when it starts inside one (20000 reads cover more than a frame).
  bool seen_on = false, seen_off = false;
  for (int i = 0; i < 20000 && !(seen_on && seen_off); ++i) {
    std::uint8_t s = InPort(CgaStatusPort);
    (s & 0x01 ? seen_off : seen_on) = true;
  }
  EXPECT_TRUE(seen_on);
  EXPECT_TRUE(seen_off);

  ConfigureVideo(Adapter::Ega, 25);
  EXPECT_EQ(0xFF, InPort(CgaStatusPort));
}

}  // namespace
}  // namespace platform
