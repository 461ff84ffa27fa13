// Colour-code output: the host's mark-up to the caller, the capture file
// and the local screen at the kit's own cursor.
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"

namespace doorkit {

extern std::uint8_t PrintedCount;
extern PString LastBackground;  // at most 1 character

void SendRaw(const PString& text);
void Echo(const PString& text);
void DoorWrite(const PString& text);
void DoorWriteLn(const PString& text);
void AnsiWrite(const PString& text);
void AnsiWriteLn(const PString& text);
void EraseChars(int count);
void HideCursor();
void ShowCursor();
void PlaceCursor(int col, int row);

// Back to the values at program start, for tests.
void ResetOutputState();

}  // namespace doorkit
