// Text video memory and the video BIOS state.
#pragma once
#include <cstdint>

namespace platform {

enum class Adapter { Vga, Ega, Cga, Mda };  // WQ_VIDEO; mda means mode 7

inline constexpr std::uint16_t ColourSegment = 0xB800;
inline constexpr std::uint16_t MonoSegment = 0xB000;

// Sets the adapter and the number of rows (25, 43 or 50), clears both text
// buffers to blanks in attribute 07h and homes the cursor. The adapter's own
// ports are mapped by ConfigureVideo (video_setup.h).
void ResetVideo(Adapter adapter, int rows);
Adapter CurrentAdapter();
int VideoRows();
std::uint8_t CurrentVideoMode();         // 7 for mda, 3 otherwise

// 32 KB of text memory at B800h or B000h (any other segment: nullptr).
std::uint8_t* TextMemory(std::uint16_t segment);
// A program that stores into text memory itself (direct video) says so
// once its stores are done: the display shows them from then on.
void TextMemoryWritten();
// The buffer the display shows (B000h in mode 7, B800h otherwise).
std::uint8_t* DisplayedText();

struct CursorState {
  int row = 0, col = 0;                    // 0-based, as the BIOS counts
  std::uint8_t start_line = 6, end_line = 7;
  bool Visible() const { return (start_line & 0x20) == 0; }
};
CursorState& VideoCursor();

// Adapter combinations WQ_VIDEO cannot express, for tests: an EGA whose
// display is monochrome (INT 10h AH=12h BL=10h reports BH=1), and a video
// mode forced while the adapter stays as configured (a colour EGA whose
// monochrome neighbour is the active display in mode 7). Mode 7 shows B000h.
void SetEgaMonochrome(bool monochrome);
void SetVideoMode(std::uint8_t mode);
bool EgaMonochrome();

// Bumped on every write to the displayed text or the cursor (by the video
// BIOS, the console, far memory writes and TextMemoryWritten), so the sysop
// terminal can skip redraws when nothing changed.
std::uint64_t VideoGeneration();
void NoteVideoChange();

}  // namespace platform
