#include "doorkit/status_bar.h"

#include <cstdio>

#include "doorkit/host_records.h"
#include "doorkit/round_half_away.h"
#include "doorkit/session.h"
#include "doorkit/session_clock.h"
#include "doorkit/text_helpers.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/heap.h"
#include "screen/direct_video.h"

namespace doorkit {

namespace console = platform::console;

namespace {

constexpr std::uint8_t BlinkBit = 128;

std::uint8_t Foreground() { return NodeConfig.StatusForeground(); }
std::uint8_t Background() { return NodeConfig.StatusBackground(); }

void Field(std::uint8_t col, std::uint8_t row, const PString& text) {
  WriteAt(col, row, text, Foreground(), Background());
}

// A real total in fixed notation, no decimals, halves away from zero.
PString WholeNumber(double value) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", RoundHalfAway(value));
  return PString(digits);
}

char FlagLetter(char letter, bool on) { return on ? letter : static_cast<char>(letter - 'A' + 'a'); }

void DrawName() {
  const PString name = PadRight(DoorInfo.UserName(), 28);
  if (DoorInfo.PageRequest()) {
    WriteAt(1, 1, name, static_cast<std::uint8_t>(NodeConfig.PageForeground() + BlinkBit), Background());
  } else {
    Field(1, 1, name);
  }
}

void DrawLocation() { Field(1, 2, PadRight(DoorInfo.Location(), 28)); }

PString TimeText() { return PString("Left: ") + PadRight(IntToStr(TimeLeft() / 60), 11); }
void DrawTime() { Field(43, 1, TimeText()); }

void DrawFlags() {
  PString flags = "Flags:[";
  flags += FlagLetter('A', ActiveEmulation == "ANS");
  flags += FlagLetter('S', DoorInfo.SysopFlagS());
  flags += FlagLetter('C', DoorInfo.SysopFlagC());
  flags += FlagLetter('Q', DoorInfo.CaptureOn());
  flags += FlagLetter('F', DoorInfo.SysopFlagF());
  flags += "-]";
  Field(61, 1, flags);
}

void FillBothRows(std::uint8_t foreground, std::uint8_t background) {
  const PString blanks(std::string(80, ' '));
  WriteAt(1, 1, blanks, foreground, background);
  WriteAt(1, 2, blanks, foreground, background);
}

void DrawSecurity() {
  Field(30, 1, PString("SecLvl:[") + PadRight(IntToStr(DoorInfo.SecurityLevel()), 3) + "]");
}

void DrawTransfers() {
  Field(43, 2, PString("UL:") + PadRight(WholeNumber(DoorInfo.UploadAmount()) + "(" +
                                          IntToStr(DoorInfo.UploadCount()) + ")", 16));
  Field(62, 2, PString("DL:") + PadRight(WholeNumber(DoorInfo.DownloadAmount()) + "(" +
                                          IntToStr(DoorInfo.DownloadCount()) + ")", 16));
}

void DrawConference() {
  Field(30, 2, PString("CnfAxs:[") + PadRight(UpperCase(DoorInfo.ConfAccess()), 3) + "]");
}

PString MemoryText() {
  const auto kilobytes = static_cast<std::int32_t>(platform::FreeHeapBytes() / 1024.0);
  return RightAlign(IntToStr(kilobytes) + "kb", 5);
}
void DrawMemory() { Field(76, 1, MemoryText()); }

std::uint16_t CellOffset(std::uint8_t col, std::uint8_t row, std::size_t k) {
  return static_cast<std::uint16_t>(((row - 1) * 80 + col - 1 + k) * 2);
}

std::uint16_t Cell(std::uint8_t ch, std::uint8_t foreground, std::uint8_t background) {
  const auto attr = static_cast<std::uint8_t>(background * 16 + foreground);
  return static_cast<std::uint16_t>(ch | attr << 8);
}

bool FieldShown(std::uint8_t col, std::uint8_t row, const PString& text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (platform::PeekWord(screen::ScreenSegment, CellOffset(col, row, k)) != Cell(text[k], Foreground(), Background())) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Follows the segment the video writer chose, so a monochrome screen shows
// the bar too. A cell that already shows its value is left alone: a
// refresh that changes nothing is no change to the screen, and so none for
// the sysop's terminal or the idle watch.
void WriteAt(std::uint8_t col, std::uint8_t row, const PString& text, std::uint8_t foreground,
             std::uint8_t background) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const std::uint16_t offset = CellOffset(col, row, k);
    const std::uint16_t cell = Cell(text[k], foreground, background);
    if (platform::PeekWord(screen::ScreenSegment, offset) != cell) platform::PokeWord(screen::ScreenSegment, offset, cell);
  }
}

bool TimeAndMemoryShown() {
  if (!DoorInfo.UserName().empty() && !FieldShown(43, 1, TimeText())) return false;
  return FieldShown(76, 1, MemoryText());
}

void ResetWindow() {
  const int col = console::WhereX();
  const int row = console::WhereY();
  console::SetWindow(1, DoorInfo.StatusBarOn() ? 3 : 1, 80, ScreenRows);
  console::GotoXY(col, row);
}

void DrawStatusBar(StatusBarPart part) {
  switch (part) {
    case StatusBarPart::All:
      DrawName();
      DrawLocation();
      DrawTime();
      DrawFlags();
      DrawSecurity();
      DrawTransfers();
      DrawConference();
      DrawMemory();
      break;
    case StatusBarPart::NameAndLocation:
      DrawName();
      DrawLocation();
      break;
    case StatusBarPart::TimeAndMemory:
      if (!DoorInfo.UserName().empty()) DrawTime();
      DrawMemory();
      break;
    case StatusBarPart::Background:
      FillBothRows(Foreground(), Background());
      break;
    case StatusBarPart::Flags:
      DrawFlags();
      break;
    case StatusBarPart::Cleared:
      FillBothRows(0, 0);
      break;
  }
}

}  // namespace doorkit
