#include "doorkit/text_helpers.h"

#include <algorithm>
#include <cstdint>

#include "platform/pc/dos_files.h"
#include "platform/pc/dos_text.h"

namespace doorkit {

namespace {
constexpr std::uint8_t MaxFieldWidth = 50;
}

PString RightAlign(const PString& text, std::uint8_t width) {
  width = std::min(width, MaxFieldWidth);
  if (text.size() > width) return PString(text.view().substr(0, width));
  return PString(std::string(width - text.size(), ' ')) + text;
}

PString PadRight(const PString& text, std::uint8_t width) {
  width = std::min(width, MaxFieldWidth);
  if (text.size() > width) return PString(text.view().substr(0, width));
  return text + std::string(width - text.size(), ' ');
}

PString UpperCase(const PString& text) {
  PString result = text;
  for (std::size_t i = 0; i < result.size(); ++i) {
    char& ch = result.at(i);
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return result;
}

bool FileExists(const PString& path) {
  if (path.empty()) return false;
  std::uint16_t attributes = 0;
  if (platform::dos::GetFileAttributes(path.view(), attributes) != 0) return false;
  return (attributes & (platform::dos::AttrDirectory | platform::dos::AttrVolume)) == 0;
}

PString IntToStr(std::int32_t value) { return PString(std::to_string(value)); }

bool TryStrToInt(const PString& text, std::int32_t& value) { return platform::dos::ParseNumber(text.view(), value); }

std::int32_t StrToInt(const PString& text) {
  std::int32_t value;
  return TryStrToInt(text, value) ? value : 0;
}

void Toggle(std::uint8_t& flag) { flag = flag != 0 ? 0 : 1; }

}  // namespace doorkit
