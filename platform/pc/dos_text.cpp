#include "platform/pc/dos_text.h"

#include <algorithm>

namespace platform::dos {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool IsControl(unsigned char ch) { return ch < 0x20 || ch == 0x7F; }

std::string EscapeControls(std::string_view text, bool c1_too) {
  std::string out;
  for (char c : text) {
    auto ch = static_cast<unsigned char>(c);
    if (IsControl(ch) || (c1_too && ch >= 0x80 && ch <= 0x9F)) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += Hex[ch >> 4];
      out += Hex[ch & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The value of digit `ch`, hexadecimal ones too when `hex`; -1 for no digit.
int DigitValue(unsigned char ch, bool hex) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (hex && ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (hex && ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseNumber(std::string_view text, std::int32_t& value) {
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
    const int digit = DigitValue(static_cast<unsigned char>(text[i]), hex);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (magnitude > (hex ? std::int64_t{0xFFFFFFFF} : std::int64_t{0x80000000})) return false;
  }
  if (hex) {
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

}  // namespace platform::dos
