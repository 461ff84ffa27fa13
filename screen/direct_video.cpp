// The direct video writer. Every cell store is one access to video memory; on
// a CGA each access waits for the retrace first, everywhere else the loops
// run at full speed and read no port.
#include "screen/direct_video.h"

#include <cstring>

#include "platform/pc/cga_status.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"
#include "platform/pc/video_bios.h"

namespace screen {

std::uint16_t ScreenSegment = platform::ColourSegment;
bool RetraceWait = false;

namespace {

constexpr std::uint16_t RowBytes = 160;
constexpr std::uint16_t TextBufferMask = 0x7FFF;  // 32 KB of text memory

constexpr std::uint8_t StatusDisplayOff = 0x01;       // horizontal or vertical retrace
constexpr std::uint8_t StatusVerticalRetrace = 0x08;

// The display reads memory between retraces; touching it then shows snow.
// A horizontal retrace already under way may end before the access, so it is
// let pass and the next one awaited.
void WaitForRetrace() {
  for (;;) {
    std::uint8_t status = platform::InPort(platform::CgaStatusPort);
    if (status & StatusVerticalRetrace) return;
    if (status & StatusDisplayOff) continue;
    while (!(platform::InPort(platform::CgaStatusPort) & StatusDisplayOff)) {
    }
    return;
  }
}

std::uint16_t CellOffset(std::uint8_t row, std::uint8_t col) {
  return static_cast<std::uint16_t>((row - 1) * RowBytes + (col - 1) * 2);
}

std::uint8_t* Memory() { return platform::TextMemory(ScreenSegment); }

std::uint8_t* At(std::uint16_t offset) { return Memory() + (offset & TextBufferMask); }

}  // namespace

void VideoInit() {
  ScreenSegment = GetVideoMode() == 7 ? platform::MonoSegment : platform::ColourSegment;
  RetraceWait = DetectAdapter() == AdapterClass::Cga;
}

std::uint8_t* ScreenCell(std::uint8_t row, std::uint8_t col) { return At(CellOffset(row, col)); }

void PutText(std::string_view text, std::uint8_t row, std::uint8_t col, std::uint8_t attr) {
  if (text.empty()) return;
  std::uint16_t offset = CellOffset(row, col);
  for (char ch : text) {
    std::uint16_t cell = static_cast<std::uint16_t>(static_cast<std::uint8_t>(ch) | attr << 8);
    if (RetraceWait) WaitForRetrace();
    std::memcpy(At(offset), &cell, 2);  // little-endian: character, then attribute
    offset = static_cast<std::uint16_t>(offset + 2);
  }
  platform::TextMemoryWritten();
}

void PutChars(std::string_view text, std::uint8_t row, std::uint8_t col) {
  if (text.empty()) return;
  std::uint16_t offset = CellOffset(row, col);
  for (char ch : text) {
    if (RetraceWait) WaitForRetrace();
    *At(offset) = static_cast<std::uint8_t>(ch);
    offset = static_cast<std::uint16_t>(offset + 2);
  }
  platform::TextMemoryWritten();
}

void PutAttrs(std::uint16_t count, std::uint8_t row, std::uint8_t col, std::uint8_t attr) {
  if (count == 0) return;
  std::uint16_t offset = static_cast<std::uint16_t>(CellOffset(row, col) + 1);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (RetraceWait) WaitForRetrace();
    *At(offset) = attr;
    offset = static_cast<std::uint16_t>(offset + 2);
  }
  platform::TextMemoryWritten();
}

void CopyFromScreen(const void* source, void* dest, std::uint16_t count) {
  if (count == 0) return;
  if (!RetraceWait) {
    std::memmove(dest, source, count * 2u);
    return;
  }
  auto* from = static_cast<const std::uint8_t*>(source);
  auto* to = static_cast<std::uint8_t*>(dest);
  for (std::uint16_t i = 0; i < count; ++i, from += 2, to += 2) {
    WaitForRetrace();
    std::uint8_t word[2];
    std::memcpy(word, from, 2);
    std::memcpy(to, word, 2);
  }
}

void CopyToScreen(const void* source, void* dest, std::uint16_t count) {
  if (count == 0) return;
  if (!RetraceWait) {
    std::memmove(dest, source, count * 2u);
  } else {
    auto* from = static_cast<const std::uint8_t*>(source);
    auto* to = static_cast<std::uint8_t*>(dest);
    for (std::uint16_t i = 0; i < count; ++i, from += 2, to += 2) {
      std::uint8_t word[2];
      std::memcpy(word, from, 2);
      WaitForRetrace();
      std::memcpy(to, word, 2);
    }
  }
  platform::TextMemoryWritten();
}

std::uint8_t GetVideoMode() {
  platform::Regs r;
  r.set_ah(0x0F);
  platform::VideoBios(r);
  return r.al();
}

AdapterClass DetectAdapter() {
  platform::Regs r;
  r.ax = 0x1C00;
  r.cx = 0xFFFF;
  platform::VideoBios(r);
  if (r.al() == 0x1C) return AdapterClass::Vga;

  r = {};
  r.ax = 0x1200;
  r.bx = 0x0032;
  platform::VideoBios(r);
  if (r.al() == 0x12) return AdapterClass::Mcga;

  bool mono_mode = GetVideoMode() == 7;
  r = {};
  r.ax = 0x1200;
  r.bx = 0xFF10;
  r.cx = 0xFFFF;
  platform::VideoBios(r);
  if (r.cx != 0xFFFF && r.bh() <= 1) {
    bool mono_ega = r.bh() == 1;
    if (mono_ega == mono_mode) return AdapterClass::Ega;
  }
  return mono_mode ? AdapterClass::Monochrome : AdapterClass::Cga;
}

}  // namespace screen
