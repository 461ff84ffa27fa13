#include "doorkit/ansi_emulator.h"

#include <algorithm>

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "platform/pc/ansi_colours.h"
#include "platform/pc/console.h"

namespace doorkit {

namespace console = platform::console;

std::uint8_t AnsiState = 0;
PString AnsiParams;
std::uint8_t SavedCol = 0, SavedRow = 0;

namespace {

constexpr std::uint8_t Escape = 27;
constexpr std::uint8_t FormFeed = 12;
constexpr std::size_t ParamsCapacity = 10;

// The fixed screen limits of the movement sequences; they do not follow the
// window, whose own GotoXY then ignores a position outside it.
constexpr int LastRow = 25;
constexpr int LastColumn = 80;

enum : std::uint8_t { Ground = 0, EscapeSeen = 1, InSequence = 2 };

constexpr std::uint8_t Intensity = 0x08;
constexpr std::uint8_t Blink = 0x80;
constexpr std::uint8_t ForegroundBits = 0x07;
constexpr std::uint8_t BackgroundBits = 0x70;

// The handlers work on bytes. A larger parameter is taken as 255, so an
// oversized movement still runs to the edge and an oversized colour number
// is ignored rather than aliasing a smaller one.
std::uint8_t ByteParam(std::uint16_t value) { return static_cast<std::uint8_t>(std::min<std::uint16_t>(value, 255)); }

// NextParam with 0 read as 1, for counts and positions.
int CountParam() {
  const std::uint8_t n = ByteParam(NextParam());
  return n == 0 ? 1 : n;
}

void ClearScreen() {
  console::ClearWindow();
  CursorX = 1;
  CursorY = DoorInfo.StatusBarOn() ? 3 : 1;
}

void CursorPosition() {
  const int row = std::min(CountParam(), LastRow);
  const int col = std::min(CountParam(), LastColumn);
  console::GotoXY(col, row);
}

void CursorMove(std::uint8_t final) {
  const int n = CountParam();
  const int col = console::WhereX();
  const int row = console::WhereY();
  switch (final) {
    case 'A':
      console::GotoXY(col, row - n >= 1 ? row - n : 1);
      break;
    case 'B':
      console::GotoXY(col, row + n <= LastRow ? row + n : LastRow);
      break;
    case 'C':
      // Running past the right edge lands in column 1, not 80.
      console::GotoXY(col + n <= LastColumn ? col + n : 1, row);
      break;
    case 'D':
      console::GotoXY(col - n >= 1 ? col - n : 1, row);
      break;
  }
}

void EraseDisplay() {
  // Only the whole-screen erase is obeyed; the value is tested unclamped.
  while (!AnsiParams.empty()) {
    if (NextParam() == 2) ClearScreen();
  }
}

void ApplyColour(std::uint8_t param) {
  std::uint8_t attr = console::TextAttr();
  if (param == 0) {
    attr = 0x07;
  } else if (param == 1) {
    attr |= Intensity;
  } else if (param == 5) {
    attr |= Blink;
  } else if (param == 7) {
    attr &= static_cast<std::uint8_t>(~Intensity);
    const std::uint8_t fg = attr & ForegroundBits;
    const std::uint8_t bg = (attr & BackgroundBits) >> 4;
    attr = static_cast<std::uint8_t>((attr & ~(ForegroundBits | BackgroundBits)) | bg | fg << 4);
  } else if (param >= 30 && param <= 37) {
    attr = static_cast<std::uint8_t>((attr & ~ForegroundBits) | platform::PcAnsiColour[param - 30]);
  } else if (param >= 40 && param <= 47) {
    attr = static_cast<std::uint8_t>((attr & ~BackgroundBits) | platform::PcAnsiColour[param - 40] << 4);
  } else {
    return;
  }
  console::SetTextAttr(attr);
}

void SelectGraphicRendition() {
  if (NodeConfig.NoLocalColour()) return;
  while (!AnsiParams.empty()) ApplyColour(ByteParam(NextParam()));
}

bool IsParamChar(std::uint8_t ch) { return (ch >= '0' && ch <= '9') || ch == ';'; }

// The action of a final letter; false when the character is not one.
bool RunFinal(std::uint8_t ch) {
  switch (ch) {
    case 'H':
    case 'f':
      CursorPosition();
      return true;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
      CursorMove(ch);
      return true;
    case 'J':
      EraseDisplay();
      return true;
    case 'K':
      console::ClearToEndOfLine();
      return true;
    case 'm':
      SelectGraphicRendition();
      return true;
    case 's':
      SavedCol = static_cast<std::uint8_t>(console::WhereX());
      SavedRow = static_cast<std::uint8_t>(console::WhereY());
      return true;
    case 'u':
      console::GotoXY(SavedCol, SavedRow);
      return true;
    default:
      return false;
  }
}

}  // namespace

void AnsiFeed(std::uint8_t ch) {
  switch (AnsiState) {
    case Ground:
      if (ch == Escape) {
        AnsiState = EscapeSeen;
      } else if (ch == FormFeed) {
        ClearScreen();
      } else {
        console::WriteChar(ch);
      }
      break;
    case EscapeSeen:
      if (ch == '[') {
        AnsiState = InSequence;
        AnsiParams.Clear();
      } else {
        AnsiState = Ground;  // the ESC and this character are both dropped
      }
      break;
    case InSequence:
      if (IsParamChar(ch)) {
        if (AnsiParams.size() < ParamsCapacity) AnsiParams += static_cast<char>(ch);
      } else {
        RunFinal(ch);  // anything else ends the sequence and is dropped
        AnsiReset();
      }
      break;
    default:
      AnsiReset();
      break;
  }
}

void AnsiReset() {
  AnsiState = Ground;
  AnsiParams.Clear();
}

std::uint16_t NextParam() {
  const std::string_view params = AnsiParams.view();
  const std::size_t semicolon = params.find(';');
  const std::string_view digits = params.substr(0, semicolon);
  std::uint32_t value = 0;
  for (char ch : digits) value = std::min<std::uint32_t>(value * 10 + (ch - '0'), 0xFFFF);
  AnsiParams = semicolon == std::string_view::npos ? PString() : PString(params.substr(semicolon + 1));
  return static_cast<std::uint16_t>(value);
}

void ResetAnsiEmulatorState() {
  AnsiReset();
  SavedCol = SavedRow = 0;
}

}  // namespace doorkit
