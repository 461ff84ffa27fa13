// The local ANSI emulator behind AnsiWrite: shows texts carrying ANSI
// sequences on the local text window.
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"

namespace doorkit {

extern std::uint8_t AnsiState;   // 0 ground, 1 ESC seen, 2 in a control sequence
extern PString AnsiParams;       // at most 10 characters: digits and ';'
extern std::uint8_t SavedCol, SavedRow;

void AnsiFeed(std::uint8_t ch);
void AnsiReset();
std::uint16_t NextParam();

// Back to the values at program start, for tests.
void ResetAnsiEmulatorState();

}  // namespace doorkit
