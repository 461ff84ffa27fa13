// The sysop status bar on the local screen's top two rows.
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"

namespace doorkit {

void WriteAt(std::uint8_t col, std::uint8_t row, const PString& text, std::uint8_t foreground,
             std::uint8_t background);
void ResetWindow();
// What DrawStatusBar draws.
enum class StatusBarPart : std::uint8_t {
  All = 1,              // every field over the bar's colours
  NameAndLocation = 2,
  TimeAndMemory = 3,    // the time left only when there is a caller's name
  Background = 4,       // both rows blank in the bar's colours
  Flags = 5,
  Cleared = 6,          // both rows black: the bar taken away
};
void DrawStatusBar(StatusBarPart part);
// Whether the bar shows what DrawStatusBar(TimeAndMemory) would draw now.
bool TimeAndMemoryShown();

}  // namespace doorkit
