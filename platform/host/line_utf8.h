// The `utf8` option: for callers whose terminal speaks UTF-8. Code page 437
// goes out as UTF-8 and UTF-8 comes in as code page 437.
//
// Out: bytes 0-126 pass unchanged, so control characters and ANSI
// sequences still work; 127 and 128-255 are the PC's glyphs (127 is the
// house, which is what the door means on a PC screen; a terminal would
// ignore a DEL). In: ASCII passes unchanged (a DEL typed as backspace
// stays a DEL); other characters become their CP437 glyph, or are dropped
// when code page 437 has none. A sequence cut between two reads is held
// until it is complete; a malformed one is dropped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

void AppendCp437AsUtf8(std::string_view cp437, std::string& out);

class Utf8ToCp437 {
 public:
  void Decode(std::string_view utf8, std::string& cp437);

 private:
  void Finish(std::string& cp437);

  char32_t code_ = 0;     // the character so far
  int needed_ = 0;        // continuation bytes still to come
  int length_ = 0;        // bytes in the whole sequence
};

}  // namespace platform
