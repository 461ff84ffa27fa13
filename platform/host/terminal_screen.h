// A PC screen on a terminal: its cells as glyphs with SGR attributes, for
// the sysop's terminal once the door has left it and for wqhost's copy of
// the local screen. The two differ in a few rules, which the style says.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class TerminalColours {
  None,        // text only: no SGR, and a background shows no cell
  Monochrome,  // brightness as bold, the PC's inverse video reversed
  Eight,       // bright foregrounds as bold
  Sixteen,     // bright foregrounds as colours 8-15 (SGR 90-97)
};

struct TerminalStyle {
  TerminalColours colours = TerminalColours::None;
  bool bold_before_blink = false;  // SGR 1;5, not 5;1
  bool reset_every_row = false;    // SGR 0 ends a row that set no attribute too
  std::string_view line_end = "\n";
};

struct TerminalCell {
  std::string_view glyph;  // UTF-8, one column wide
  std::uint8_t attr = 0x07;
  bool blank = false;  // shows only its background
};

// Black on a coloured background, the PC's inverse video: what a terminal
// without colours shows reversed.
bool ShowsReversed(std::uint8_t attr);

// The SGR sequence that sets `attr` from the terminal's defaults.
std::string SgrOf(std::uint8_t attr, TerminalStyle style);

// `cells`, `columns` to a row, down to the last row that shows anything,
// each row up to its last cell that shows anything and ended by
// `style.line_end`. With colours, each change of attribute is an SGR
// sequence and SGR 0 ends the row.
std::string TerminalScreenText(const std::vector<TerminalCell>& cells, int columns, TerminalStyle style);

}  // namespace platform
