// Code page 437, the PC's character set, and Unicode.
#pragma once
#include <optional>
#include <string>

namespace platform {

// CP437 to Unicode, for drawing and dumps.
char32_t Cp437ToUnicode(unsigned char ch);
std::string Cp437ToUtf8(unsigned char ch);
// The character a typed Unicode character stands for, if code page 437 has it
// (printable ASCII and the glyphs 80h-FFh; control characters are keys).
std::optional<unsigned char> UnicodeToCp437(char32_t c);

}  // namespace platform
