// Key input: the single poll of the caller and the local keyboard, with the
// sysop's hot keys, the pause prompt and time adjustment.
#pragma once
#include <cstdint>

namespace doorkit {

extern bool CursorUp, CursorDown, CursorLeft, CursorRight, CursorEnd, CursorHome;
extern bool KeyWasLocal;
extern bool HotKeyUsed;

std::uint8_t GetKey();
void PausePrompt();
void AdjustTime(std::int16_t delta);

// Back to the values at program start, for tests.
void ResetKeyInputState();

}  // namespace doorkit
