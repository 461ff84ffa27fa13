#include "doorkit/chat.h"

#include "doorkit/host_records.h"
#include "doorkit/key_input.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/status_bar.h"
#include "doorkit/text_helpers.h"
#include "platform/pc/clock.h"

namespace doorkit {

bool ChatActive = false;

namespace {

constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t Tab = 9;
constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t CtrlX = 24;
constexpr std::size_t WrapLength = 80;
// A tab stops short of the wrap column: a tab stop at 80 would leave a
// line of trailing spaces that the next character could only wrap by
// dropping itself.
constexpr std::size_t LastTabColumn = 79;

const char* const SysopColour = "@X02";
const char* const CallerColour = "@X05";

bool AnsiSession() { return ActiveEmulation == "ANS"; }

PString OneChar(std::uint8_t ch) { return PString(std::string_view(reinterpret_cast<const char*>(&ch), 1)); }

// Prints the colour of whichever side typed last, once per change of side.
void FollowSide(bool& sysop_side) {
  if (KeyWasLocal && !sysop_side) {
    if (AnsiSession()) DoorWrite(SysopColour);
    sysop_side = true;
  } else if (!KeyWasLocal && sysop_side) {
    if (AnsiSession()) DoorWrite(CallerColour);
    sysop_side = false;
  }
}

void TabToNextStop(PString& line) {
  const std::size_t fill = (line.size() / 8 + 1) * 8 - line.size();
  if (line.size() + fill > LastTabColumn) return;
  for (std::size_t i = 0; i < fill; ++i) {
    AnsiWrite(" ");
    line += ' ';
  }
}

void EndOfLine(PString& line) {
  AnsiWriteLn("");
  if (UpperCase(line) == "EXIT") {
    ChatActive = false;
    DoorWrite("\r\n\n@X07Ending Chat.\r\n");
  }
  line.Clear();
}

void TypeChar(PString& line, std::uint8_t ch) {
  line += static_cast<char>(ch);
  if (ChatWordWrap(line)) {
    AnsiWrite(PString("\r\n") + line);
  } else {
    AnsiWrite(OneChar(ch));
  }
}

void ActOnKey(PString& line, std::uint8_t ch) {
  if (ch == Backspace) {
    EraseChars(1);
    if (!line.empty()) line.Truncate(line.size() - 1);
  } else if (ch == Tab) {
    TabToNextStop(line);
  } else if (ch == Enter) {
    EndOfLine(line);
  } else if (ch == CtrlX) {
    EraseChars(static_cast<int>(line.size()));
    line.Clear();
  } else if (ch >= 32) {
    TypeChar(line, ch);
  }
  // No key, ESC and other control codes do nothing here.
}

}  // namespace

void SysopChat() {
  if (!ChatActive) {
    DoorWrite("\r\n\nEnding Chat.\r\n");
    return;
  }
  DoorWrite("\r\n\nThis is Sysop, How can I help you?\r\n");
  DoorInfo.SetFlag(door_info::SysopChatted, true);
  DoorInfo.SetFlag(door_info::PageRequest, false);
  if (!DoorInfo.UserName().empty() && DoorInfo.StatusBarOn()) DrawStatusBar(StatusBarPart::All);
  if (AnsiSession()) DoorWrite(SysopColour);
  bool sysop_side = true;
  PString line;
  while (ChatActive) {
    // Chat is activity in itself: only the time limit can end it.
    LastKeyTick = platform::BiosTickCount();
    const std::uint8_t ch = GetKey();
    FollowSide(sysop_side);
    ActOnKey(line, ch);
  }
}

bool ChatWordWrap(PString& line) {
  if (line.size() < WrapLength) return false;
  if (line.back() == ' ') {
    line.Clear();
    return false;
  }
  const std::size_t last_space = line.view().rfind(' ');
  if (last_space == std::string_view::npos) {
    line.Clear();
    return false;
  }
  // Everything from the last space on is on the screen except the newest
  // character, which has not been echoed yet.
  const std::size_t on_screen = line.size() - 1 - last_space;
  for (std::size_t i = 0; i < on_screen; ++i) AnsiWrite("\b \b");
  line = PString(line.view().substr(last_space + 1));
  return true;
}

void ResetChatState() { ChatActive = false; }

}  // namespace doorkit
