#include "platform/host/screen_dump.h"

#include <cstdint>
#include <fstream>

#include "platform/pc/cp437.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

constexpr int ScreenColumns = 80;

}  // namespace

bool WriteScreenDump(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  int rows = VideoRows();
  const std::uint8_t* text = DisplayedText();
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int col = 0; col < ScreenColumns; ++col) line += Cp437ToUtf8(text[(row * ScreenColumns + col) * 2]);
    out << line << '\n';
  }
  out << "--\n";
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int col = 0; col < ScreenColumns; ++col) {
      std::uint8_t attr = text[(row * ScreenColumns + col) * 2 + 1];
      line += Hex[attr >> 4];
      line += Hex[attr & 0x0F];
    }
    out << line << '\n';
  }
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace platform
