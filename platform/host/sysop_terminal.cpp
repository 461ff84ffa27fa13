// The sysop's terminal through ncursesw. Only cells of the displayed text
// memory are drawn, each as one wide-character glyph, so no byte from a caller
// or a record can reach the terminal as a control sequence.
#define NCURSES_WIDECHAR 1
#include "platform/host/sysop_terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <vector>

#include "platform/host/last_screen.h"
#include "platform/host/terminal_screen.h"
#include "platform/host/terminal_keys.h"
#include "platform/host/terminal_restore.h"
#include "platform/pc/ansi_colours.h"
#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/speaker.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

// ---- Terminal state ----------------------------------------------------

constexpr auto RedrawInterval = std::chrono::milliseconds(20);
// Service runs at every safe point; asking the terminal for keys costs a
// system call, so it is asked at most this often (keys still arrive within a
// millisecond or two).
constexpr auto KeyPollInterval = std::chrono::milliseconds(1);
constexpr std::size_t PendingKeyLimit = 64;
constexpr int EscapeDelayMs = 25;
// However many bells the door sounds (a caller's text full of BEL bytes),
// the sysop's terminal rings at most this often.
constexpr auto BellInterval = std::chrono::milliseconds(100);
constexpr int ScreenColumns = 80;

struct Terminal {
  SCREEN* screen = nullptr;
  FILE* tty = nullptr;         // /dev/tty when it was opened for us
  FILE* out = nullptr;         // what ncurses draws on
  int input_fd = -1;
  bool colour = false;
  bool sixteen_colours = false;  // pairs for bright foregrounds, not A_BOLD
  std::array<wchar_t, 256> glyphs{};
  std::vector<int> shown;        // cell drawn at each position, -1 unknown
  int shown_rows = 0;
  int shown_cursor_mode = -1;    // curs_set value in effect
  std::uint64_t drawn_generation = 0;
  bool drawn_once = false;
  std::chrono::steady_clock::time_point last_draw{};
  std::chrono::steady_clock::time_point last_key_poll{};
  std::uint64_t bells_heard = 0;  // of BellsRung(), already rung here
  std::chrono::steady_clock::time_point last_bell{};
  std::deque<BiosKey> pending;   // keys waiting for room in the BIOS buffer
};

Terminal* active = nullptr;

// ---- Drawing -----------------------------------------------------------

// ncursesw writes UTF-8 only under a UTF-8 character type.
void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// A glyph the terminal would not draw in exactly one column would shift the
// rest of the row, so such glyphs fall back to a look-alike of width one.
void ChooseGlyphs(Terminal& t) {
  for (int ch = 0; ch < 256; ++ch) {
    wchar_t glyph = static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(ch)));
    if (wcwidth(glyph) != 1) glyph = ch >= 0x20 && ch < 0x7F ? ch : (ch == 0 || ch == 0xFF ? L' ' : L'?');
    t.glyphs[ch] = glyph;
  }
}

void SetUpColours(Terminal& t) {
  if (!has_colors() || start_color() == ERR) return;
  t.colour = true;
  t.sixteen_colours = COLORS >= 16 && COLOR_PAIRS > 128;
  int foregrounds = t.sixteen_colours ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      short colour = static_cast<short>(PcAnsiColour[fg & 7] + (fg & 8));
      init_pair(static_cast<short>(1 + bg * foregrounds + fg), colour, PcAnsiColour[bg]);
    }
  }
}

void DrawCell(Terminal& t, int row, int col, std::uint8_t ch, std::uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  attr_t flags = (attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (t.colour) {
    if (t.sixteen_colours) {
      pair = static_cast<short>(1 + bg * 16 + fg);
    } else {
      pair = static_cast<short>(1 + bg * 8 + (fg & 7));
      if (fg & 8) flags |= A_BOLD;
    }
  } else {
    if (fg & 8) flags |= A_BOLD;
    if (ShowsReversed(attr)) flags |= A_REVERSE;
  }
  wchar_t text[2] = {t.glyphs[ch], L'\0'};
  cchar_t cell;
  setcchar(&cell, text, flags, pair, nullptr);
  mvadd_wch(row, col, &cell);  // the bottom-right cell reports ERR but is drawn
}

void Draw(Terminal& t) {
  int rows = VideoRows();
  if (t.shown_rows != rows) {
    t.shown.assign(static_cast<std::size_t>(rows) * ScreenColumns, -1);
    t.shown_rows = rows;
  }
  const std::uint8_t* text = DisplayedText();
  int visible_rows = std::min(rows, LINES), visible_cols = std::min(ScreenColumns, COLS);
  for (int row = 0; row < visible_rows; ++row) {
    for (int col = 0; col < visible_cols; ++col) {
      std::size_t i = static_cast<std::size_t>(row) * ScreenColumns + col;
      int cell = text[i * 2] | text[i * 2 + 1] << 8;
      if (t.shown[i] == cell) continue;
      DrawCell(t, row, col, text[i * 2], text[i * 2 + 1]);
      t.shown[i] = cell;
    }
  }
  const CursorState& cursor = VideoCursor();
  bool on_screen = cursor.row >= 0 && cursor.row < visible_rows && cursor.col >= 0 && cursor.col < visible_cols;
  // A cursor starting at the top scan lines is the PC's block cursor.
  int mode = !cursor.Visible() || !on_screen ? 0 : ((cursor.start_line & 0x1F) <= 2 ? 2 : 1);
  if (mode != t.shown_cursor_mode) {
    curs_set(mode);
    t.shown_cursor_mode = mode;
  }
  if (on_screen) move(cursor.row, cursor.col);
  refresh();
  t.drawn_generation = VideoGeneration();
  t.drawn_once = true;
  t.last_draw = std::chrono::steady_clock::now();
}

// The bell goes to the sysop's terminal only, never to a caller's line.
void RingBells(Terminal& t, std::chrono::steady_clock::time_point now, bool force) {
  if (t.bells_heard == BellsRung()) return;
  if (!force && now - t.last_bell < BellInterval) return;
  t.bells_heard = BellsRung();
  t.last_bell = now;
  beep();
}

void ForgetShownCells(Terminal& t) {
  std::fill(t.shown.begin(), t.shown.end(), -1);
  t.drawn_once = false;
  clearok(curscr, TRUE);
}

// ---- Keys --------------------------------------------------------------

void ReadKeys(Terminal& t) {
  std::vector<TerminalKey> batch;
  wint_t key;
  for (int result; (result = get_wch(&key)) != ERR;) {
    if (result == KEY_CODE_YES && key == KEY_RESIZE) {
      ForgetShownCells(t);
      continue;
    }
    batch.push_back({result == KEY_CODE_YES, static_cast<std::uint32_t>(key)});
  }
  for (const BiosKey& k : DecodeTerminalKeys(batch)) {
    if (t.pending.size() < PendingKeyLimit) t.pending.push_back(k);
  }
  while (!t.pending.empty() && PushKey(t.pending.front().scan, t.pending.front().character)) {
    t.pending.pop_front();
  }
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

TerminalColours ColoursOf(const Terminal& t) {
  if (!t.colour) return TerminalColours::Monochrome;
  return t.sixteen_colours ? TerminalColours::Sixteen : TerminalColours::Eight;
}

// A terminal that has left its alternate screen shows what it had before
// the door: the door's last screen is written there again. One without an
// alternate screen still shows it.
void LeaveLastScreen(Terminal& t) {
  const char* leave = tigetstr("rmcup");
  if (leave == nullptr || leave == reinterpret_cast<char*>(-1) || *leave == '\0') return;
  std::fputs(LastScreenText(t.glyphs, ColoursOf(t)).c_str(), t.out);
  std::fflush(t.out);
}

}  // namespace

bool StartSysopTerminal(ConsoleMode mode, bool terminal_used_by_line) {
  if (active != nullptr) return true;
  if (mode == ConsoleMode::None) return false;
  bool own_terminal = !terminal_used_by_line && IsTerminal(STDIN_FILENO) && IsTerminal(STDOUT_FILENO);
  if (!own_terminal && mode == ConsoleMode::Auto) return false;

  auto t = std::make_unique<Terminal>();
  FILE* out = stdout;
  FILE* in = stdin;
  if (!own_terminal) {
    // The standard streams carry the caller's line: the sysop's screen is the
    // controlling terminal itself.
    t->tty = std::fopen("/dev/tty", "r+");
    if (t->tty == nullptr) return false;
    out = in = t->tty;
  }
  UseUtf8Locale();
  std::fflush(out);
  InstallTerminalRestore(fileno(out));
  t->screen = newterm(nullptr, out, in);
  if (t->screen == nullptr) {
    RemoveTerminalRestore();
    if (t->tty != nullptr) std::fclose(t->tty);
    return false;
  }
  set_term(t->screen);
  t->out = out;
  t->input_fd = fileno(in);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(EscapeDelayMs);
  SetUpColours(*t);
  ChooseGlyphs(*t);
  t->bells_heard = BellsRung();
  active = t.release();
  ServiceSysopTerminal(true);
  return true;
}

void ServiceSysopTerminal(bool force) {
  Terminal* t = active;
  if (t == nullptr) return;
  auto now = std::chrono::steady_clock::now();
  if (force || now - t->last_key_poll >= KeyPollInterval) {
    ReadKeys(*t);
    t->last_key_poll = now;
  }
  RingBells(*t, now, force);
  if (!force && t->drawn_once && t->drawn_generation == VideoGeneration()) return;
  if (!force && now - t->last_draw < RedrawInterval) return;
  Draw(*t);
}

void StopSysopTerminal() {
  Terminal* t = active;
  if (t == nullptr) return;
  Draw(*t);
  RingBells(*t, std::chrono::steady_clock::now(), true);
  curs_set(1);
  endwin();
  LeaveLastScreen(*t);
  delscreen(t->screen);
  if (t->tty != nullptr) std::fclose(t->tty);
  RemoveTerminalRestore();
  active = nullptr;
  delete t;
}

int SysopTerminalInput() { return active != nullptr ? active->input_fd : -1; }

int SysopTerminalOutput() { return active != nullptr ? fileno(active->out) : -1; }

}  // namespace platform
