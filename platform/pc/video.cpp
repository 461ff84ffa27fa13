// Text video memory and the video state shared by the video BIOS, the console,
// the direct video writer and the sysop terminal.
#include "platform/pc/video.h"

#include <array>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t TextBufferSize = 32 * 1024;

std::array<std::uint8_t, TextBufferSize> colour_text;  // B800h
std::array<std::uint8_t, TextBufferSize> mono_text;    // B000h
// Blanked at its first use after a reset, not at the reset: most doors
// never look at B000h, and its pages then stay unbacked rather than 32 KB
// a door.
bool mono_blank_due = false;

Adapter adapter = Adapter::Vga;
int rows = 25;
std::uint8_t video_mode = 3;
bool ega_monochrome = false;
CursorState cursor;
std::uint64_t generation = 0;

void Blank(std::array<std::uint8_t, TextBufferSize>& text) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    text[i] = 0x20;
    text[i + 1] = 0x07;
  }
}

std::uint8_t* MonoText() {
  if (mono_blank_due) {
    Blank(mono_text);
    mono_blank_due = false;
  }
  return mono_text.data();
}

}  // namespace

void ResetVideo(Adapter a, int r) {
  adapter = a;
  rows = r;
  video_mode = a == Adapter::Mda ? 7 : 3;
  ega_monochrome = false;
  Blank(colour_text);
  mono_blank_due = true;
  cursor = CursorState{};
  if (a == Adapter::Mda) {  // the monochrome character box is 14 lines high
    cursor.start_line = 11;
    cursor.end_line = 12;
  }
  NoteVideoChange();
}

Adapter CurrentAdapter() { return adapter; }
int VideoRows() { return rows; }
std::uint8_t CurrentVideoMode() { return video_mode; }

void SetEgaMonochrome(bool monochrome) { ega_monochrome = monochrome; }
bool EgaMonochrome() { return ega_monochrome; }

void SetVideoMode(std::uint8_t mode) {
  video_mode = mode;
  NoteVideoChange();
}

std::uint8_t* TextMemory(std::uint16_t segment) {
  switch (segment) {
    case ColourSegment: return colour_text.data();
    case MonoSegment: return MonoText();
    default: return nullptr;
  }
}

std::uint8_t* DisplayedText() {
  return video_mode == 7 ? MonoText() : colour_text.data();
}

CursorState& VideoCursor() { return cursor; }

std::uint64_t VideoGeneration() { return generation; }
void NoteVideoChange() { ++generation; }
void TextMemoryWritten() { NoteVideoChange(); }

}  // namespace platform
