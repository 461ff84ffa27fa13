// The local text window of the PC: a window on the 80-column screen whose
// cursor is the hardware cursor, counted from the window's top-left corner.
// It works on the same video memory and BIOS cursor as everything else.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform::console {

void Init();                        // whole screen, attribute 07h, cursor from the BIOS

void SetWindow(int left, int top, int right, int bottom);  // 1-based screen coords
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();

void GotoXY(int col, int row);      // window coords; outside the window: ignored
int WhereX();                       // window column of the cursor
int WhereY();                       // window row of the cursor

void ClearWindow();                 // blanks in the current attribute, cursor to 1,1
void ClearToEndOfLine();
void WriteChar(std::uint8_t ch);    // CR, LF, BS, bell handled; wrap and scroll
void Write(std::string_view text);
void WriteLine(std::string_view text = {});
void ScrollUp();                    // the window up one line, blank line at the bottom

std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);
void SetForeground(std::uint8_t colour);  // 0-15 replace bits 0-3, clear bit 7; >15 also blink
void SetBackground(std::uint8_t colour);  // low 3 bits into bits 4-6
void LowVideo();                    // clear bit 3
void HighVideo();                   // set bit 3

}  // namespace platform::console
