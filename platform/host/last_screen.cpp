#include "platform/host/last_screen.h"

#include <cstdint>
#include <vector>

#include "platform/pc/cp437.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

constexpr int ScreenColumns = 80;

// The glyphs that fall back to ASCII are printable; the others are code
// page 437's own.
std::array<std::string, 256> GlyphsAsUtf8(const std::array<wchar_t, 256>& glyphs) {
  std::array<std::string, 256> utf8;
  for (int ch = 0; ch < 256; ++ch) {
    const auto byte = static_cast<unsigned char>(ch);
    utf8[ch] = glyphs[ch] < 0x80 ? std::string(1, static_cast<char>(glyphs[ch])) : Cp437ToUtf8(byte);
  }
  return utf8;
}

}  // namespace

std::string LastScreenText(const std::array<wchar_t, 256>& glyphs, TerminalColours colours) {
  const std::array<std::string, 256> utf8 = GlyphsAsUtf8(glyphs);
  const std::uint8_t* text = DisplayedText();
  std::vector<TerminalCell> cells(static_cast<std::size_t>(VideoRows()) * ScreenColumns);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint8_t ch = text[i * 2];
    cells[i] = {.glyph = utf8[ch], .attr = text[i * 2 + 1], .blank = ch == ' ' || ch == 0 || ch == 0xFF};
  }
  return TerminalScreenText(cells, ScreenColumns, {.colours = colours, .reset_every_row = true, .line_end = "\r\n"});
}

}  // namespace platform
