#include "platform/host/line_utf8.h"

#include "platform/pc/cp437.h"

namespace platform {

void AppendCp437AsUtf8(std::string_view cp437, std::string& out) {
  for (char ch : cp437) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x7F) {
      out += ch;
    } else {
      out += Cp437ToUtf8(byte);
    }
  }
}

void Utf8ToCp437::Finish(std::string& cp437) {
  static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = code_ >= Smallest[length_] && code_ <= 0x10FFFF && (code_ < 0xD800 || code_ > 0xDFFF);
  if (valid) {
    if (std::optional<unsigned char> glyph = UnicodeToCp437(code_)) cp437 += static_cast<char>(*glyph);
  }
  needed_ = 0;
}

void Utf8ToCp437::Decode(std::string_view utf8, std::string& cp437) {
  for (std::size_t i = 0; i < utf8.size();) {
    if (needed_ == 0) {
      // A run of ASCII goes over in one piece.
      std::size_t end = i;
      while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
      cp437.append(utf8.substr(i, end - i));
      i = end;
      if (i == utf8.size()) break;
    }
    const char ch = utf8[i++];
    const auto byte = static_cast<unsigned char>(ch);
    if (needed_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--needed_ == 0) Finish(cp437);
        continue;
      }
      needed_ = 0;  // cut short: drop it and take this byte afresh
    }
    if (byte < 0x80) {
      cp437 += ch;
    } else if ((byte & 0xE0) == 0xC0) {
      code_ = byte & 0x1F;
      needed_ = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      code_ = byte & 0x0F;
      needed_ = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      code_ = byte & 0x07;
      needed_ = 3;
    }
    // A stray continuation byte or FEh/FFh: dropped.
    length_ = needed_ + 1;
  }
}

}  // namespace platform
