#include "platform/host/last_screen.h"

#include <cstdint>

#include "platform/pc/cp437.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

constexpr int ScreenColumns = 80;

std::string Sgr(std::uint8_t attr, LastScreenStyle style) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  std::string sgr = "\033[0";
  if (attr & 0x80) sgr += ";5";
  if (style.colour) {
    sgr += (fg & 8) == 0 ? ";3" : style.sixteen_colours ? ";9" : ";1;3";
    sgr += std::to_string(TerminalColour[fg & 7]) + ";4" + std::to_string(TerminalColour[bg]);
  } else {
    if (fg & 8) sgr += ";1";
    if (bg != 0 && (fg & 7) == 0) sgr += ";7";
  }
  return sgr + "m";
}

bool Blank(const std::uint8_t* cell) {
  return (cell[0] == ' ' || cell[0] == 0 || cell[0] == 0xFF) && (cell[1] & 0x70) == 0;
}

// Columns up to the last that is not a blank on black.
int RowLength(const std::uint8_t* row) {
  int length = ScreenColumns;
  while (length > 0 && Blank(row + (length - 1) * 2)) --length;
  return length;
}

}  // namespace

std::string LastScreenText(const std::array<wchar_t, 256>& glyphs, LastScreenStyle style) {
  const std::uint8_t* text = DisplayedText();
  const int rows = VideoRows();
  int shown_rows = rows;
  while (shown_rows > 0 && RowLength(text + (shown_rows - 1) * ScreenColumns * 2) == 0) --shown_rows;
  std::string out;
  for (int row = 0; row < shown_rows; ++row) {
    const std::uint8_t* cells = text + row * ScreenColumns * 2;
    int attr = -1;
    for (int col = 0, length = RowLength(cells); col < length; ++col) {
      const std::uint8_t ch = cells[col * 2], cell_attr = cells[col * 2 + 1];
      if (cell_attr != attr) out += Sgr(cell_attr, style);
      attr = cell_attr;
      // The glyphs that fall back to ASCII are printable; the others are
      // code page 437's own.
      out += glyphs[ch] < 0x80 ? std::string(1, static_cast<char>(glyphs[ch])) : Cp437ToUtf8(ch);
    }
    out += "\033[0m\r\n";
  }
  return out;
}

}  // namespace platform
