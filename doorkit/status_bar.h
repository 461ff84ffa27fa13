// The sysop status bar on the local screen's top two rows.
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"

namespace doorkit {

void WriteAt(std::uint8_t col, std::uint8_t row, const PString& text, std::uint8_t foreground,
             std::uint8_t background);
void ResetWindow();
void DrawStatusBar(std::uint8_t mode);

}  // namespace doorkit
