#include "doorkit/output.h"

#include "doorkit/ansi_emulator.h"
#include "doorkit/host_records.h"
#include "doorkit/key_input.h"
#include "doorkit/session.h"
#include "platform/pc/console.h"
#include "platform/pc/video_bios.h"
#include "screen/direct_video.h"
#include "serial/port_services.h"
#include "serial/uart_isr.h"

namespace doorkit {

namespace console = platform::console;

std::uint8_t PrintedCount = 0;
PString LastBackground;

namespace {

constexpr unsigned char PauseByte = 1;
constexpr std::uint16_t FullBufferWaitTicks = 100;

// ANSI sequences of the background digits 0-7 and the foreground digits 0-F.
const char* const BackgroundSequences[8] = {
    "\033[0m",       "\033[0;34;44m", "\033[0;34;42m", "\033[0;34;46m",
    "\033[0;34;41m", "\033[0;34;45m", "\033[0;34;43m", "\033[0;34;47m",
};
const char* const ForegroundSequences[16] = {
    "\033[30m",   "\033[34m",   "\033[32m",   "\033[36m",   "\033[31m",   "\033[35m",
    "\033[33m",   "\033[37m",   "\033[1;30m", "\033[1;34m", "\033[1;32m", "\033[1;36m",
    "\033[1;31m", "\033[1;35m", "\033[1;33m", "\033[0;1m",
};

std::uint8_t WindowTopRow() { return DoorInfo.StatusBarOn() ? 3 : 1; }

void SendToPort(unsigned char ch) {
  if (DoorInfo.LocalMode() || DoorPort == nullptr) return;
  if (serial::OutputFree(DoorPort) == 0) DrainOutput(DoorPort, FullBufferWaitTicks);
  serial::PutChar(DoorPort, ch);
}

void ClearLocalScreen() {
  console::ClearWindow();
  CursorX = 1;
  CursorY = WindowTopRow();
}

// Moves the kit cursor on after a character, scrolling the window once per
// line advance past the bottom row.
void AdvanceLine() {
  ++CursorY;
  CursorX = 1;
  if (CursorY > ScreenRows) {
    console::ScrollUp();
    CursorY = ScreenRows;
  }
}

void EchoLocally(unsigned char ch) {
  const std::uint8_t attr = console::TextAttr();
  switch (ch) {
    case '\n':
      return;
    case '\r':
      AdvanceLine();
      return;
    case '\b':
      // In column 1 the blank stays in column 1, as the caller's terminal
      // shows BS SP BS there.
      if (CursorX > 1) --CursorX;
      screen::PutText(" ", CursorY, CursorX, attr);
      return;
    default:
      screen::PutText(std::string_view(reinterpret_cast<const char*>(&ch), 1), CursorY, CursorX, attr);
      ++CursorX;
      if (CursorX > 80) AdvanceLine();
      return;
  }
}

int HexDigitValue(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

void ColourCode(unsigned char background, unsigned char foreground) {
  if (ActiveEmulation != "ANS") return;
  const bool remembered = !LastBackground.empty() && LastBackground[0] == background;
  if (!remembered && background >= '0' && background <= '7') {
    LastBackground = PString(std::string_view(reinterpret_cast<const char*>(&background), 1));
    SendRaw(BackgroundSequences[background - '0']);
    console::SetBackground(static_cast<std::uint8_t>(background - '0'));
  }
  const int value = HexDigitValue(foreground);
  if (value >= 0) {
    console::SetForeground(static_cast<std::uint8_t>(value));
    SendRaw(ForegroundSequences[value]);
    if (value >= 8) LastBackground = " ";
  }
}

// An @-word from `start` (the "@"); returns the index of its last character.
std::size_t AtWord(const PString& text, std::size_t start) {
  PString word = "@";
  std::size_t i = start;
  while (true) {
    ++i;
    const unsigned char ch = text[i];
    const char upper = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : static_cast<char>(ch);
    word += upper;
    if (ch == '@' || ch == ' ' || i == text.size() - 1) break;
  }
  const std::string_view view = word.view();
  if (view.find(":A") != std::string_view::npos || view.find(":B") != std::string_view::npos) {
    word = PString(view.substr(0, view.find(':'))) + "@";
  }
  if (word == "@CLS@") {
    ClearLocalScreen();
    SendRaw("\033[2J");
  } else {
    PrintedCount = static_cast<std::uint8_t>(PrintedCount + word.size());
    Echo(word);
  }
  return i;
}

void VideoCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  platform::Regs r;
  r.set_ah(0x01);
  r.set_ch(start_line);
  r.set_cl(end_line);
  platform::VideoBios(r);
}

}  // namespace

void SendRaw(const PString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = text[i];
    if (ch == '\b') {
      SendToPort('\b');
      SendToPort(' ');
      SendToPort('\b');
    } else {
      SendToPort(ch);
    }
  }
  if (DoorInfo.CaptureOn() && CaptureFile.IsOpen()) CaptureFile.Write(text.view());
}

void Echo(const PString& text) {
  SendRaw(text);
  for (std::size_t i = 0; i < text.size(); ++i) EchoLocally(text[i]);
}

void DoorWrite(const PString& text) {
  HideCursor();
  PrintedCount = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ch = text[i];
    const bool at_with_more = ch == '@' && i + 1 < n;
    if (at_with_more && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      if (i + 3 < n) {
        ColourCode(text[i + 2], text[i + 3]);
        i += 3;
        continue;
      }
      // A code cut short by the end of the text is printed as it stands.
    } else if (at_with_more) {
      i = AtWord(text, i);
      continue;
    } else if (ch == PauseByte) {
      ShowCursor();
      PausePrompt();
      HideCursor();
      continue;
    }
    Echo(PString(std::string_view(reinterpret_cast<const char*>(&ch), 1)));
    ++PrintedCount;
  }
  PlaceCursor(CursorX, CursorY);
  ShowCursor();
}

void DoorWriteLn(const PString& text) { DoorWrite(text + "\r\n"); }

void AnsiWrite(const PString& text) {
  SendRaw(text);
  for (std::size_t i = 0; i < text.size(); ++i) AnsiFeed(text[i]);
  CursorX = static_cast<std::uint8_t>(console::WhereX());
  CursorY = static_cast<std::uint8_t>(console::WhereY() + (DoorInfo.StatusBarOn() ? 2 : 0));
}

void AnsiWriteLn(const PString& text) { AnsiWrite(text + "\r\n"); }

void EraseChars(int count) {
  for (int i = 0; i < count; ++i) {
    console::Write("\b \b");
    SendRaw("\b \b");
  }
  CursorX = static_cast<std::uint8_t>(console::WhereX());
}

void HideCursor() { VideoCursorShape(0x20, 0); }
void ShowCursor() { VideoCursorShape(6, 7); }

void PlaceCursor(int col, int row) {
  platform::Regs r;
  r.set_ah(0x02);
  r.set_bh(0);
  r.set_dh(static_cast<std::uint8_t>(row - 1));
  r.set_dl(static_cast<std::uint8_t>(col - 1));
  platform::VideoBios(r);
}

void ResetOutputState() {
  PrintedCount = 0;
  LastBackground.Clear();
}

}  // namespace doorkit
