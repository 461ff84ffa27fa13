// A PC screen on a terminal: the SGR of each attribute and the rows as the
// sysop's terminal and wqhost's copy of the local screen write them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/host/last_screen.h"
#include "platform/host/terminal_screen.h"
#include "platform/pc/cp437.h"
#include "platform/pc/video.h"
#include "platform/pc/video_setup.h"

namespace platform {
namespace {

// What the sysop's terminal and wqhost pass.
constexpr TerminalStyle SysopMonochrome{
    .colours = TerminalColours::Monochrome, .reset_every_row = true, .line_end = "\r\n"};
constexpr TerminalStyle SysopEight{.colours = TerminalColours::Eight, .reset_every_row = true, .line_end = "\r\n"};
constexpr TerminalStyle SysopSixteen{.colours = TerminalColours::Sixteen, .reset_every_row = true, .line_end = "\r\n"};
constexpr TerminalStyle WqhostPlain{};
constexpr TerminalStyle WqhostColour{.colours = TerminalColours::Eight, .bold_before_blink = true};

struct SgrCase {
  std::uint8_t attr;
  TerminalStyle style;
  const char* expected;
};

TEST(TerminalScreenTest, SgrOfEachRule) {
  const SgrCase cases[] = {
      {0x07, SysopMonochrome, "\033[0m"},
      {0x8F, SysopMonochrome, "\033[0;5;1m"},
      {0x70, SysopMonochrome, "\033[0;7m"},    // black on grey: reversed
      {0x78, SysopMonochrome, "\033[0;1;7m"},  // dark grey on grey: bright, reversed
      {0x17, SysopMonochrome, "\033[0m"},      // a colour on a background: not reversed
      {0x1E, SysopEight, "\033[0;1;33;44m"},
      {0x9C, SysopEight, "\033[0;5;1;31;44m"},
      {0x9C, SysopSixteen, "\033[0;5;91;44m"},
      {0x07, SysopSixteen, "\033[0;37;40m"},
      {0x9C, WqhostColour, "\033[0;1;5;31;44m"},
      {0x43, WqhostColour, "\033[0;36;41m"},
  };
  for (const SgrCase& c : cases) EXPECT_EQ(SgrOf(c.attr, c.style), c.expected) << "attr " << int(c.attr);
}

struct RowsCase {
  const char* name;
  TerminalStyle style;
  const char* expected;
};

// Four columns: a blank on blue ends row 1, row 2 is empty, row 4 too.
std::vector<TerminalCell> FourByFour() {
  const char* text[] = {"ab  ", "    ", " c  ", "    "};
  std::vector<TerminalCell> cells;
  for (const char* row : text) {
    for (int col = 0; col < 4; ++col) cells.push_back({.glyph = std::string_view(row + col, 1), .blank = row[col] == ' '});
  }
  cells[3].attr = 0x10;
  cells[9].attr = 0x1F;
  return cells;
}

TEST(TerminalScreenTest, RowsInEachStyle) {
  const RowsCase cases[] = {
      {"WqhostPlain", WqhostPlain, "ab\n\n c\n"},
      {"WqhostColour", WqhostColour,
       "\033[0;37;40mab \033[0;30;44m \033[0m\n\n\033[0;37;40m \033[0;1;37;44mc\033[0m\n"},
      {"SysopMonochrome", SysopMonochrome, "\033[0mab \033[0;7m \033[0m\r\n\033[0m\r\n\033[0m \033[0;1mc\033[0m\r\n"},
  };
  const std::vector<TerminalCell> cells = FourByFour();
  for (const RowsCase& c : cases) EXPECT_EQ(TerminalScreenText(cells, 4, c.style), c.expected) << c.name;
}

// The text memory's NUL and FFh are blanks like a space; a glyph that fell
// back to ASCII is written as that ASCII.
TEST(LastScreenTest, TextMemoryAsTheSysopsTerminalGetsIt) {
  ConfigureVideo(Adapter::Vga, 25);
  std::uint8_t* text = TextMemory(ColourSegment);
  for (int i = 0; i < 25 * 80; ++i) text[i * 2] = ' ', text[i * 2 + 1] = 0x07;
  const std::uint8_t row1[] = {0x00, 0x07, 'A', 0x1F, 0xFF, 0x07, 0xB0, 0x07};
  std::copy(std::begin(row1), std::end(row1), text);
  text[160] = 0xFF, text[161] = 0x40;
  TextMemoryWritten();
  std::array<wchar_t, 256> glyphs{};
  for (int ch = 0; ch < 256; ++ch) glyphs[ch] = static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(ch)));
  glyphs[0xB0] = L'#';

  EXPECT_EQ(LastScreenText(glyphs, TerminalColours::Sixteen),
            "\033[0;37;40m \033[0;97;44mA\033[0;37;40m\u00A0#\033[0m\r\n"
            "\033[0;30;41m\u00A0\033[0m\r\n");
}

}  // namespace
}  // namespace platform
