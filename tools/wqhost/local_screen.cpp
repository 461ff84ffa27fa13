#include "tools/wqhost/local_screen.h"

#include <cstdint>
#include <vector>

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

// PC colour numbers 0-7 in ANSI's order.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(std::uint8_t attr) {
  std::string text = "\033[0";
  if (attr & 0x08) text += ";1";
  if (attr & 0x80) text += ";5";
  text += ";3" + std::to_string(AnsiColour[attr & 7]);
  text += ";4" + std::to_string(AnsiColour[(attr >> 4) & 7]) + "m";
  return text;
}

}  // namespace

std::optional<std::string> LocalScreenText(std::string_view dump, bool colour) {
  std::vector<std::string_view> lines = Lines(dump);
  std::size_t rows = 0;
  while (rows < lines.size() && lines[rows] != "--") ++rows;
  if (rows == 0 || lines.size() != 2 * rows + 1) return std::nullopt;

  std::vector<std::vector<std::string_view>> cells;
  std::vector<std::vector<std::uint8_t>> attrs;
  for (std::size_t r = 0; r < rows; ++r) {
    cells.push_back(Characters(lines[r]));
    std::string_view hex = lines[rows + 1 + r];
    if (cells.back().size() != 80 || hex.size() != 160) return std::nullopt;
    std::vector<std::uint8_t> row;
    for (std::size_t c = 0; c < 80; ++c) {
      int high = HexDigit(hex[2 * c]), low = HexDigit(hex[2 * c + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      row.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    attrs.push_back(row);
  }
  // A blank shows nothing unless a background colour makes it a bar.
  auto in_use = [&](std::size_t r, std::size_t c) {
    return cells[r][c] != " " || (colour && (attrs[r][c] & 0x70) != 0);
  };
  std::vector<std::size_t> widths(rows, 0);
  std::size_t last_row = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < 80; ++c) {
      if (in_use(r, c)) widths[r] = c + 1;
    }
    if (widths[r] > 0) last_row = r + 1;
  }
  std::string text;
  for (std::size_t r = 0; r < last_row; ++r) {
    int current = -1;
    for (std::size_t c = 0; c < widths[r]; ++c) {
      if (colour && attrs[r][c] != current) {
        current = attrs[r][c];
        text += Sgr(attrs[r][c]);
      }
      text += cells[r][c];
    }
    if (colour && current >= 0) text += "\033[0m";
    text += '\n';
  }
  return text;
}

}  // namespace wqhost
