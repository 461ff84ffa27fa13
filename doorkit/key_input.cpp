#include "doorkit/key_input.h"

#include "doorkit/chat.h"
#include "doorkit/host_records.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/session_clock.h"
#include "doorkit/status_bar.h"
#include "doorkit/text_helpers.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/end_request.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/scan_codes.h"
#include "serial/port_services.h"
#include "serial/uart_isr.h"

namespace doorkit {

namespace console = platform::console;
namespace scan = platform::scan;

bool CursorUp = false, CursorDown = false, CursorLeft = false, CursorRight = false, CursorEnd = false,
     CursorHome = false;
bool KeyWasLocal = false;
bool HotKeyUsed = false;

namespace {

constexpr std::uint8_t Escape = 27;
constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t Space = 32;
// How long the two characters after a caller's ESC are awaited: about a
// second, far longer than a terminal needs to send a whole sequence.
constexpr std::uint32_t EscapeTailTicks = 18;
constexpr std::int16_t TimeStep = 300;

// Shift-F1 .. Shift-F10 send macros 1..10, Ctrl-F1 .. Ctrl-F10 macros 11..20:
// the twenty codes are one run.
static_assert(scan::CtrlF1 == scan::ShiftF10 + 1);

void FlagChanged() {
  if (DoorInfo.StatusBarOn()) DrawStatusBar(StatusBarPart::Flags);
}

void ToggleCapture(std::uint8_t) {
  std::uint8_t& capture = DoorInfo.FlagByte(door_info::CaptureOn);
  Toggle(capture);
  if (capture != 0) {
    OpenCaptureFile();
  } else {
    CaptureFile.Close();
  }
  FlagChanged();
}

void FlipEmulation(std::uint8_t) {
  ActiveEmulation = ActiveEmulation == "ANS" ? "ASC" : "ANS";
  FlagChanged();
}

void ToggleSysopFlagS(std::uint8_t) {
  Toggle(DoorInfo.FlagByte(door_info::SysopFlagS));
  FlagChanged();
}

void ToggleSysopFlagF(std::uint8_t) {
  Toggle(DoorInfo.FlagByte(door_info::SysopFlagF));
  FlagChanged();
}

void ToggleSysopFlagC(std::uint8_t) {
  Toggle(DoorInfo.FlagByte(door_info::SysopFlagC));
  FlagChanged();
}

void HangUp(std::uint8_t) { EndSession(); }

void ToggleChat(std::uint8_t) {
  HotKeyUsed = true;
  ChatActive = !ChatActive;
  SysopChat();
  HotKeyUsed = true;
}

// The cursor keeps its place on the screen while the window grows or
// shrinks by the bar's two rows.
void ToggleStatusBar(std::uint8_t) {
  const int col = console::WhereX();
  const int row = console::WhereY();
  if (DoorInfo.StatusBarOn()) {
    DoorInfo.SetFlag(door_info::StatusBarOn, false);
    console::SetWindow(1, 1, 80, ScreenRows);
    DrawStatusBar(StatusBarPart::Cleared);
    console::GotoXY(col, row + 2);
  } else {
    DoorInfo.SetFlag(door_info::StatusBarOn, true);
    ResetWindow();
    DrawStatusBar(StatusBarPart::Background);
    DrawStatusBar(StatusBarPart::All);
    console::GotoXY(col, row - 2);
  }
}

void SetCursorHome(std::uint8_t) { CursorHome = true; }
void SetCursorUp(std::uint8_t) { CursorUp = true; }
void SetCursorLeft(std::uint8_t) { CursorLeft = true; }
void SetCursorRight(std::uint8_t) { CursorRight = true; }
void SetCursorEnd(std::uint8_t) { CursorEnd = true; }
void SetCursorDown(std::uint8_t) { CursorDown = true; }
void AddTime(std::uint8_t) { AdjustTime(TimeStep); }
void TakeTime(std::uint8_t) { AdjustTime(-TimeStep); }

void SendMacro(std::uint8_t scan_code) {
  DoorWrite(NodeConfig.Macro(scan_code - scan::ShiftF1 + 1));
  HotKeyUsed = true;
}

struct HotKey {
  std::uint8_t first_scan, last_scan;
  void (*action)(std::uint8_t scan_code);
};

// The sysop's extended keys; any other extended key is swallowed.
constexpr HotKey HotKeys[] = {
    {scan::Q, scan::Q, ToggleCapture},               // Alt-Q
    {scan::A, scan::A, FlipEmulation},               // Alt-A
    {scan::S, scan::S, ToggleSysopFlagS},            // Alt-S
    {scan::F, scan::F, ToggleSysopFlagF},            // Alt-F
    {scan::H, scan::H, HangUp},                      // Alt-H
    {scan::X, scan::X, HangUp},                      // Alt-X
    {scan::C, scan::C, ToggleSysopFlagC},            // Alt-C
    {scan::F1, scan::F1, ToggleChat},
    {scan::F10, scan::F10, ToggleStatusBar},
    {scan::Home, scan::Home, SetCursorHome},
    {scan::Up, scan::Up, SetCursorUp},
    {scan::PgUp, scan::PgUp, AddTime},
    {scan::Left, scan::Left, SetCursorLeft},
    {scan::Right, scan::Right, SetCursorRight},
    {scan::End, scan::End, SetCursorEnd},
    {scan::Down, scan::Down, SetCursorDown},
    {scan::PgDn, scan::PgDn, TakeTime},
    {scan::ShiftF1, scan::CtrlF10, SendMacro},       // Shift-F1..F10, Ctrl-F1..F10
};

void RunHotKey(std::uint8_t scan_code) {
  for (const HotKey& key : HotKeys) {
    if (scan_code >= key.first_scan && scan_code <= key.last_scan) {
      key.action(scan_code);
      return;
    }
  }
}

void ClearKeyFlags() {
  CursorUp = CursorDown = CursorLeft = CursorRight = CursorEnd = CursorHome = false;
  HotKeyUsed = false;
}

// Waits for the next character of an escape sequence. The wait is bounded
// (a lone ESC from the caller must not hang the door) and ends at once when
// the carrier drops. A further ESC is never part of this sequence: it is
// left in the ring, so an ESC typed twice or an ESC before a cursor key
// loses nothing.
bool NextSequenceChar(std::uint32_t start, std::uint8_t& ch) {
  while (!serial::CharReady(DoorPort)) {
    if (!serial::CarrierDetect(DoorPort) || TicksSince(start) >= EscapeTailTicks) return false;
  }
  std::uint8_t next = 0;
  serial::PeekChar(DoorPort, next, 1);
  if (next == Escape) return false;
  serial::GetChar(DoorPort, ch);
  return true;
}

// The two characters after a caller's ESC: a cursor sequence sets its flag,
// any other pair is dropped, and so is what came of a cut-off sequence.
void ReadEscapeTail() {
  const std::uint32_t start = platform::BiosTickCount();
  char pair[2];
  for (char& ch : pair) {
    std::uint8_t next = 0;
    if (!NextSequenceChar(start, next)) return;
    ch = static_cast<char>(next);
  }
  if (pair[0] != '[') return;
  switch (pair[1]) {
    case 'A': CursorUp = true; break;
    case 'B': CursorDown = true; break;
    case 'D': CursorLeft = true; break;
    case 'C': CursorRight = true; break;
    case 'H': CursorHome = true; break;
    case 'K': CursorEnd = true; break;
  }
}

std::uint8_t ReadCallerKey() {
  std::uint8_t ch = 0;
  serial::GetChar(DoorPort, ch);
  KeyWasLocal = false;
  if (ch == Escape) ReadEscapeTail();
  return ch;
}

std::uint8_t ReadLocalKey() {
  const std::uint8_t key = platform::ReadKeyByte();
  KeyWasLocal = true;
  if (key == Escape && ChatActive) {
    HotKeyUsed = true;
    ChatActive = false;
    SysopChat();
  } else if (key == 0 && platform::KeyWaiting()) {
    RunHotKey(platform::ReadKeyByte());
  }
  return key;
}

}  // namespace

std::uint8_t GetKey() {
  ClearKeyFlags();
  std::uint8_t result = 0;
  // A host's signal ends the session the orderly way, record written back.
  if (platform::EndRequested()) EndSession();
  const bool has_port = !DoorInfo.LocalMode();
  if (has_port) CheckCarrier();
  if (has_port && serial::CharReady(DoorPort)) result = ReadCallerKey();
  // A local key wins over a caller's character read in the same poll.
  if (platform::KeyWaiting()) result = ReadLocalKey();
  if (result != 0) LastKeyTick = platform::BiosTickCount();
  RunClockChecks();
  return result;
}

void PausePrompt() {
  HotKeyUsed = false;
  DoorWrite("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ");
  while (true) {
    const std::uint8_t key = GetKey();
    if (key == Enter || key == Space || HotKeyUsed) break;
    // Nothing the prompt or the bar shows changes before that deadline but
    // for a key or the carrier, which wake the machine anyway.
    SayNextClockDeadline();
  }
  EraseChars(PrintedCount);
}

void AdjustTime(std::int16_t delta) {
  const auto seconds = static_cast<std::uint32_t>(DoorInfo.SecondsLeft()) + static_cast<std::uint32_t>(std::int32_t{delta});
  DoorInfo.SetSecondsLeft(static_cast<std::int32_t>(seconds));
  if (DoorInfo.StatusBarOn()) DrawStatusBar(StatusBarPart::TimeAndMemory);
}

void ResetKeyInputState() {
  CursorUp = CursorDown = CursorLeft = CursorRight = CursorEnd = CursorHome = false;
  KeyWasLocal = HotKeyUsed = false;
}

}  // namespace doorkit
