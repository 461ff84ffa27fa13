#include "platform/host/terminal_screen.h"

#include "platform/pc/ansi_colours.h"

namespace platform {
namespace {

constexpr std::uint8_t Bright = 0x08;
constexpr std::uint8_t Blink = 0x80;
constexpr std::uint8_t BackgroundBits = 0x70;

bool ShowsSomething(const TerminalCell& cell, TerminalStyle style) {
  return !cell.blank || (style.colours != TerminalColours::None && (cell.attr & BackgroundBits) != 0);
}

// Cells of the row up to the last that shows something.
int ShownLength(const TerminalCell* row, int columns, TerminalStyle style) {
  int length = columns;
  while (length > 0 && !ShowsSomething(row[length - 1], style)) --length;
  return length;
}

void AppendRow(const TerminalCell* row, int length, TerminalStyle style, std::string& out) {
  const bool sgr = style.colours != TerminalColours::None;
  int attr = -1;
  for (int col = 0; col < length; ++col) {
    if (sgr && row[col].attr != attr) out += SgrOf(row[col].attr, style);
    attr = row[col].attr;
    out += row[col].glyph;
  }
  if (sgr && (attr >= 0 || style.reset_every_row)) out += "\033[0m";
  out += style.line_end;
}

}  // namespace

bool ShowsReversed(std::uint8_t attr) { return (attr & BackgroundBits) != 0 && (attr & 0x07) == 0; }

std::string SgrOf(std::uint8_t attr, TerminalStyle style) {
  const bool bright = attr & Bright, bright_colours = style.colours == TerminalColours::Sixteen;
  const bool bold = bright && !bright_colours;
  std::string sgr = "\033[0";
  if (bold && style.bold_before_blink) sgr += ";1";
  if (attr & Blink) sgr += ";5";
  if (bold && !style.bold_before_blink) sgr += ";1";
  if (style.colours == TerminalColours::Monochrome) return sgr + (ShowsReversed(attr) ? ";7m" : "m");
  const int foreground = PcAnsiColour[attr & 7] + (bright && bright_colours ? 90 : 30);
  return sgr + ";" + std::to_string(foreground) + ";" + std::to_string(40 + PcAnsiColour[(attr >> 4) & 7]) + "m";
}

std::string TerminalScreenText(const std::vector<TerminalCell>& cells, int columns, TerminalStyle style) {
  const int rows = static_cast<int>(cells.size()) / columns;
  std::vector<int> lengths(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) lengths[row] = ShownLength(&cells[row * columns], columns, style);
  int shown_rows = rows;
  while (shown_rows > 0 && lengths[shown_rows - 1] == 0) --shown_rows;
  std::string out;
  for (int row = 0; row < shown_rows; ++row) AppendRow(&cells[row * columns], lengths[row], style, out);
  return out;
}

}  // namespace platform
