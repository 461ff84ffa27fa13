// Small operations on texts, numbers and flags shared by the kit and doors.
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"

namespace doorkit {

PString RightAlign(const PString& text, std::uint8_t width);
PString PadRight(const PString& text, std::uint8_t width);
PString UpperCase(const PString& text);
bool FileExists(const PString& path);
PString IntToStr(std::int32_t value);
// The kit's conversion rule: 0 for any text that breaks it.
std::int32_t StrToInt(const PString& text);
// The same rule, telling a broken text apart from a real 0.
bool TryStrToInt(const PString& text, std::int32_t& value);
void Toggle(std::uint8_t& flag);

}  // namespace doorkit
