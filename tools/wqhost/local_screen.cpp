#include "tools/wqhost/local_screen.h"

#include <cstdint>
#include <vector>

#include "platform/host/terminal_screen.h"

namespace wqhost {
namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// A row's 80 characters, each as its UTF-8 bytes.
std::vector<std::string_view> Characters(std::string_view row) {
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; i < row.size();) {
    auto lead = static_cast<std::uint8_t>(row[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    cells.push_back(row.substr(i, length));
    i += length;
  }
  return cells;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::size_t Columns = 80;

// The dump's cells: its text rows, "--", and each row's attributes in hex.
// nullopt when `dump` is not a screen dump.
std::optional<std::vector<platform::TerminalCell>> DumpCells(std::string_view dump) {
  std::vector<std::string_view> lines = Lines(dump);
  std::size_t rows = 0;
  while (rows < lines.size() && lines[rows] != "--") ++rows;
  if (rows == 0 || lines.size() != 2 * rows + 1) return std::nullopt;
  std::vector<platform::TerminalCell> cells;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::string_view> glyphs = Characters(lines[r]);
    std::string_view hex = lines[rows + 1 + r];
    if (glyphs.size() != Columns || hex.size() != 2 * Columns) return std::nullopt;
    for (std::size_t c = 0; c < Columns; ++c) {
      int high = HexDigit(hex[2 * c]), low = HexDigit(hex[2 * c + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      cells.push_back({.glyph = glyphs[c], .attr = static_cast<std::uint8_t>(high << 4 | low), .blank = glyphs[c] == " "});
    }
  }
  return cells;
}

}  // namespace

std::optional<std::string> LocalScreenText(std::string_view dump, bool colour) {
  std::optional<std::vector<platform::TerminalCell>> cells = DumpCells(dump);
  if (!cells) return std::nullopt;
  using platform::TerminalColours;
  const platform::TerminalStyle style{.colours = colour ? TerminalColours::Eight : TerminalColours::None,
                                      .bold_before_blink = true};
  return platform::TerminalScreenText(*cells, Columns, style);
}

}  // namespace wqhost
