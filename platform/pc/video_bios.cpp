// INT 10h: the cursor, the video mode and the answers that adapter detection
// relies on, per the configured adapter.
#include "platform/pc/video_bios.h"

#include "platform/pc/video.h"

namespace platform {
namespace {

constexpr std::uint8_t CursorLineMask = 0x1F;
constexpr std::uint8_t CursorOffBits = 0x60;  // bit 5 (and 6) of CH turn it off

// Adapters with an EGA-class BIOS answer AH=12h; only the VGA answers 1Ch.
bool HasEgaBios(Adapter a) { return a == Adapter::Ega || a == Adapter::Vga; }

void SetCursorShape(Regs& r) {
  CursorState& cursor = VideoCursor();
  cursor.start_line = r.ch() & (CursorLineMask | CursorOffBits);
  cursor.end_line = r.cl() & CursorLineMask;
  NoteVideoChange();
}

void SetCursorPosition(Regs& r) {
  if (r.bh() != 0) return;  // only page 0 is modelled
  CursorState& cursor = VideoCursor();
  cursor.row = r.dh();
  cursor.col = r.dl();
  NoteVideoChange();
}

void ReadCursor(Regs& r) {
  const CursorState& cursor = VideoCursor();
  r.set_dh(static_cast<std::uint8_t>(cursor.row));
  r.set_dl(static_cast<std::uint8_t>(cursor.col));
  r.set_ch(cursor.start_line);
  r.set_cl(cursor.end_line);
}

void ReadVideoMode(Regs& r) {
  r.set_al(CurrentVideoMode());
  r.set_ah(80);
  r.set_bh(0);
}

// AH=12h, alternate select: BL=10h returns the EGA information, BL=32h
// (enable/disable addressing) is acknowledged with AL=12h by a VGA BIOS.
void AlternateSelect(Regs& r) {
  Adapter a = CurrentAdapter();
  if (!HasEgaBios(a)) return;
  switch (r.bl()) {
    case 0x10: {
      bool mono = a == Adapter::Ega && EgaMonochrome();
      r.set_bh(mono ? 1 : 0);
      r.set_bl(3);                  // 256 KB on the card
      r.set_ch(0);                  // feature bits
      r.set_cl(mono ? 0x0B : 0x09); // switches: monochrome / enhanced colour display
      break;
    }
    case 0x32:
      if (a == Adapter::Vga) r.set_al(0x12);
      break;
    default:
      break;
  }
}

// AH=1Ch, save/restore video state: AL=00h asks for the buffer size.
void VideoState(Regs& r) {
  if (CurrentAdapter() != Adapter::Vga || r.al() != 0x00) return;
  r.set_al(0x1C);
  r.bx = 0x000D;  // 64-byte blocks for the states asked for in CX
}

}  // namespace

void VideoBios(Regs& r) {
  switch (r.ah()) {
    case 0x01: SetCursorShape(r); break;
    case 0x02: SetCursorPosition(r); break;
    case 0x03: ReadCursor(r); break;
    case 0x0F: ReadVideoMode(r); break;
    case 0x12: AlternateSelect(r); break;
    case 0x1C: VideoState(r); break;
    default: break;
  }
}

}  // namespace platform
