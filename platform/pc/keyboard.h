// BIOS keyboard: a 16-entry buffer of (scan code, character) pairs, filled
// from the sysop's terminal or a WQ_KEYS script.
#pragma once
#include <cstdint>

namespace platform {

// INT 16h function 01h: is a key waiting? A safe point.
bool KeyWaiting();
// Reads one byte as the Crt unit's ReadKey does: an extended key (character
// 0) reads as 0, then its scan code on the next call. A safe point.
std::uint8_t ReadKeyByte();

// Puts a key into the buffer (false when the 16 entries are full).
bool PushKey(std::uint8_t scan_code, std::uint8_t character);
// Keys in the buffer, counting an extended key whose scan code ReadKeyByte
// has still to return; without a safe point (for the devices that fill it).
int KeysBuffered();
// Moves on with every key put into the buffer and every byte read from it,
// so a key read and the next put in its place show as two changes, where
// KeysBuffered would read the same before and after.
std::uint64_t KeyboardGeneration();
void ResetKeyboard();

}  // namespace platform
