// The sysop's terminal through ncursesw. Only cells of the displayed text
// memory are drawn, each as one wide-character glyph, so no byte from a caller
// or a record can reach the terminal as a control sequence.
#define NCURSES_WIDECHAR 1
#include "platform/host/sysop_terminal.h"
#include "platform/pc/cp437.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <fstream>
#include <memory>

#include "platform/pc/keyboard.h"
#include "platform/pc/speaker.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

// ---- Key decoding ------------------------------------------------------

constexpr std::uint8_t ScanEsc = 1;
constexpr std::uint8_t ScanBackspace = 14;
constexpr std::uint8_t ScanTab = 15;
constexpr std::uint8_t ScanEnter = 28;
constexpr std::uint8_t ScanF1 = 59;
constexpr std::uint8_t ScanShiftF1 = 84;
constexpr std::uint8_t ScanCtrlF1 = 94;
constexpr std::uint8_t ScanAltF1 = 104;
constexpr std::uint8_t ScanAlt1 = 120;  // Alt-1 .. Alt-9, Alt-0 follow

// Scan codes of a US keyboard, by letter a..z.
constexpr std::array<std::uint8_t, 26> LetterScan = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                     36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                     31, 20, 22, 47, 17, 45, 21, 44};

// The key a printable ASCII character is typed on (shifted or not).
std::uint8_t PrintableScan(char c) {
  if (c >= 'a' && c <= 'z') return LetterScan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return LetterScan[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(c - '1' + 2);
  static constexpr struct {
    std::uint8_t scan;
    const char* chars;
  } Others[] = {
      {57, " "},   {11, "0)"},  {2, "!"},   {3, "@"},   {4, "#"},   {5, "$"},   {6, "%"},
      {7, "^"},    {8, "&"},    {9, "*"},   {10, "("},  {12, "-_"}, {13, "=+"}, {26, "[{"},
      {27, "]}"},  {39, ";:"},  {40, "'\""}, {41, "`~"}, {43, "\\|"}, {51, ",<"}, {52, ".>"},
      {53, "/?"},
  };
  for (const auto& key : Others) {
    if (std::strchr(key.chars, c) != nullptr) return key.scan;
  }
  return 0;
}

std::optional<BiosKey> CharacterKey(char32_t c) {
  switch (c) {
    case 13: return BiosKey{ScanEnter, 13};
    case 10: return BiosKey{ScanEnter, 10};  // Ctrl-Enter
    case 8:
    case 127: return BiosKey{ScanBackspace, 8};
    case 9: return BiosKey{ScanTab, 9};
    case 27: return BiosKey{ScanEsc, 27};
    case 0: return BiosKey{3, 0};  // Ctrl-@
    case 28: return BiosKey{43, 28};
    case 29: return BiosKey{27, 29};
    case 30: return BiosKey{7, 30};
    case 31: return BiosKey{12, 31};
    default: break;
  }
  if (c >= 1 && c <= 26) return BiosKey{LetterScan[c - 1], static_cast<std::uint8_t>(c)};
  if (c >= 0x20 && c < 0x7F) {
    char ascii = static_cast<char>(c);
    return BiosKey{PrintableScan(ascii), static_cast<std::uint8_t>(ascii)};
  }
  if (auto ch = UnicodeToCp437(c)) return BiosKey{0, *ch};
  return std::nullopt;
}

std::optional<BiosKey> AltKey(char32_t c) {
  if (c >= 'a' && c <= 'z') return BiosKey{LetterScan[c - 'a'], 0};
  if (c >= 'A' && c <= 'Z') return BiosKey{LetterScan[c - 'A'], 0};
  if (c >= '1' && c <= '9') return BiosKey{static_cast<std::uint8_t>(ScanAlt1 + (c - '1')), 0};
  if (c == '0') return BiosKey{ScanAlt1 + 9, 0};
  return std::nullopt;
}

// xterm's function keys: F1-F12 plain, F13-F24 with Shift, F25-F36 with
// Ctrl, F49-F60 with Alt. The PC gives F11/F12 and their variants codes of
// their own, after the F1-F10 blocks.
std::optional<BiosKey> FunctionKey(int n) {
  auto extended = [](int scan) { return BiosKey{static_cast<std::uint8_t>(scan), 0}; };
  struct Block {
    int first_f, first_scan, f11_scan;
  };
  static constexpr Block Blocks[] = {
      {1, ScanF1, 133}, {13, ScanShiftF1, 135}, {25, ScanCtrlF1, 137}, {49, ScanAltF1, 139}};
  for (const Block& b : Blocks) {
    int i = n - b.first_f;
    if (i >= 0 && i < 10) return extended(b.first_scan + i);
    if (i == 10 || i == 11) return extended(b.f11_scan + (i - 10));
  }
  return std::nullopt;
}

std::optional<BiosKey> KeyCode(std::uint32_t code) {
  auto extended = [](std::uint8_t scan) { return BiosKey{scan, 0}; };
  switch (code) {
    case KEY_UP: return extended(72);
    case KEY_DOWN: return extended(80);
    case KEY_LEFT: return extended(75);
    case KEY_RIGHT: return extended(77);
    case KEY_HOME:
    case KEY_A1: return extended(71);
    case KEY_END:
    case KEY_C1: return extended(79);
    case KEY_PPAGE:
    case KEY_A3: return extended(73);
    case KEY_NPAGE:
    case KEY_C3: return extended(81);
    case KEY_B2: return extended(76);
    case KEY_IC: return extended(82);
    case KEY_DC: return extended(83);
    case KEY_BTAB: return extended(ScanTab);
    case KEY_BACKSPACE: return BiosKey{ScanBackspace, 8};
    case KEY_ENTER: return BiosKey{ScanEnter, 13};
    default: break;
  }
  if (code >= static_cast<std::uint32_t>(KEY_F(1)) && code <= static_cast<std::uint32_t>(KEY_F(63))) {
    return FunctionKey(static_cast<int>(code - KEY_F0));
  }
  return std::nullopt;
}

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

// PC colour number -> curses colour.
constexpr std::array<short, 8> CursesColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct Terminal {
  SCREEN* screen = nullptr;
  FILE* tty = nullptr;         // /dev/tty when it was opened for us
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

// ---- Restoring the terminal on abnormal ends ---------------------------

struct termios saved_termios;
int saved_termios_fd = -1;
constexpr int FatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_actions[std::size(FatalSignals)];

// Async-signal-safe: the terminal modes and a reset of what ncurses changed
// (attributes, cursor, alternate screen).
void RestoreTerminalModes() {
  if (saved_termios_fd < 0) return;
  tcsetattr(saved_termios_fd, TCSANOW, &saved_termios);
  static constexpr char Reset[] = "\033[0m\033[?25h\033[?1049l\r\n";
  ssize_t ignored = write(saved_termios_fd, Reset, sizeof Reset - 1);
  (void)ignored;
}

// The terminal restored, then the signal's previous fate.
void RestoreOnSignal(int sig) {
  RestoreTerminalModes();
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    if (FatalSignals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
  }
  // A fault re-executes the faulting instruction on return and meets the
  // previous handler; an abort is raised again.
  if (sig == SIGABRT) raise(sig);
}

void InstallSignalRestore(int fd) {
  if (tcgetattr(fd, &saved_termios) != 0) return;
  saved_termios_fd = fd;
  struct sigaction action {};
  action.sa_handler = RestoreOnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    sigaction(FatalSignals[i], &action, &previous_actions[i]);
  }
}

void RemoveSignalRestore() {
  if (saved_termios_fd < 0) return;
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    sigaction(FatalSignals[i], &previous_actions[i], nullptr);
  }
  saved_termios_fd = -1;
}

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
      short colour = static_cast<short>(CursesColour[fg & 7] + (fg & 8));
      init_pair(static_cast<short>(1 + bg * foregrounds + fg), colour, CursesColour[bg]);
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
    if (bg != 0 && (fg & 7) == 0) flags |= A_REVERSE;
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

}  // namespace

std::vector<BiosKey> DecodeTerminalKeys(const std::vector<TerminalKey>& batch) {
  std::vector<BiosKey> keys;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const TerminalKey& k = batch[i];
    if (k.is_key_code) {
      if (auto key = KeyCode(k.value)) keys.push_back(*key);
      continue;
    }
    if (k.value == 27 && i + 1 < batch.size() && !batch[i + 1].is_key_code) {
      if (auto alt = AltKey(batch[i + 1].value)) {
        keys.push_back(*alt);
        ++i;
        continue;
      }
    }
    if (auto key = CharacterKey(k.value)) keys.push_back(*key);
  }
  return keys;
}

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
  InstallSignalRestore(fileno(out));
  t->screen = newterm(nullptr, out, in);
  if (t->screen == nullptr) {
    RemoveSignalRestore();
    if (t->tty != nullptr) std::fclose(t->tty);
    return false;
  }
  set_term(t->screen);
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
  delscreen(t->screen);
  if (t->tty != nullptr) std::fclose(t->tty);
  RemoveSignalRestore();
  active = nullptr;
  delete t;
}

void RestoreTerminalAtOnce() { RestoreTerminalModes(); }

int SysopTerminalInput() { return active != nullptr ? active->input_fd : -1; }

bool WriteScreenDump(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  int rows = VideoRows();
  const std::uint8_t* text = DisplayedText();
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int col = 0; col < ScreenColumns; ++col) line += Cp437ToUtf8(text[(row * ScreenColumns + col) * 2]);
    out << line << '\n';
  }
  out << "--\n";
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int col = 0; col < ScreenColumns; ++col) {
      std::uint8_t attr = text[(row * ScreenColumns + col) * 2 + 1];
      line += Hex[attr >> 4];
      line += Hex[attr & 0x0F];
    }
    out << line << '\n';
  }
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace platform
