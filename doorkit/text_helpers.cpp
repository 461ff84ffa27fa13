#include "doorkit/text_helpers.h"

#include <algorithm>
#include <cstdint>

#include "platform/pc/dos.h"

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

bool TryStrToInt(const PString& text, std::int32_t& value) {
  value = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == n) return false;
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    const unsigned char ch = text[i];
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (hex && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (hex && ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (magnitude > (hex ? std::int64_t{0xFFFFFFFF} : std::int64_t{0x80000000})) return false;
  }
  if (hex) {
    // "$" values fill 32 bits: $FFFFFFFF is -1.
    auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    value = negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
    return true;
  }
  if (negative) {
    value = static_cast<std::int32_t>(-magnitude);
    return true;
  }
  if (magnitude > 0x7FFFFFFF) return false;
  value = static_cast<std::int32_t>(magnitude);
  return true;
}

std::int32_t StrToInt(const PString& text) {
  std::int32_t value;
  return TryStrToInt(text, value) ? value : 0;
}

void Toggle(std::uint8_t& flag) { flag = flag != 0 ? 0 : 1; }

}  // namespace doorkit
