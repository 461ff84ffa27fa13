// The direct video writer: characters and attributes go straight into text
// video memory, waiting for the display's retrace on a CGA so that it shows
// no snow. Where the memory lies and whether to wait is decided once, by
// VideoInit at program start.
//
// Positions count from 1. No operation checks them: offsets wrap within the
// 32 KB text buffer, so a position off the screen never leaves video memory.
// Texts are bytes in code page 437.
#pragma once
#include <cstdint>
#include <string_view>

namespace screen {

// B000h when the video mode is 7, B800h otherwise.
extern std::uint16_t ScreenSegment;
// Set only on a CGA (DetectAdapter() == AdapterClass::Cga).
extern bool RetraceWait;

// Module start-up: ScreenSegment and RetraceWait from the video BIOS.
void VideoInit();

// Each character into the next cell from (row, col) with attribute attr,
// one 16-bit store per cell; runs on into the next row.
void PutText(std::string_view text, std::uint8_t row, std::uint8_t col, std::uint8_t attr);
// Each character into the next cell; the cells' attributes stay.
void PutChars(std::string_view text, std::uint8_t row, std::uint8_t col);
// The attribute of count cells from (row, col); the characters stay.
void PutAttrs(std::uint16_t count, std::uint8_t row, std::uint8_t col, std::uint8_t attr);

// The address of the cell at (row, col) in ScreenSegment's text memory.
std::uint8_t* ScreenCell(std::uint8_t row, std::uint8_t col);

// Far addresses are plain pointers: video memory is reached through
// ScreenCell (or platform::TextMemory), a program buffer is itself. Each copies
// count 16-bit words; with RetraceWait, each read from the screen
// (CopyFromScreen) or each write to it (CopyToScreen) waits for a retrace.
void CopyFromScreen(const void* source, void* dest, std::uint16_t count);
void CopyToScreen(const void* source, void* dest, std::uint16_t count);

// The current video mode (INT 10h function 0Fh).
std::uint8_t GetVideoMode();
// The adapter classes as the video BIOS answers tell them apart.
enum class AdapterClass : std::uint8_t {
  Monochrome = 0,  // or no colour adapter active in mode 7
  Cga = 1,
  Ega = 2,
  Mcga = 3,
  Vga = 4,
};
AdapterClass DetectAdapter();

}  // namespace screen
