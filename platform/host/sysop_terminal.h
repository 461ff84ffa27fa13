// The sysop's terminal: shows the displayed text memory with ncursesw and
// turns the terminal's keys into BIOS key codes. Raw bytes from callers or
// records never reach the terminal: only cells are drawn, as glyphs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ConsoleMode { Auto, Tty, None };

// Starts ncurses on the process's terminal (Tty, or Auto when stdin/stdout is
// a terminal that no line backend uses). Returns false when headless.
bool StartSysopTerminal(ConsoleMode mode, bool terminal_used_by_line);
// Redraws the cells that changed, rate-limited unless forced. A no-op when
// headless. Also reads waiting keys into the BIOS keyboard buffer.
void ServiceSysopTerminal(bool force = false);
// Final redraw and restore of the terminal; safe to call more than once.
void StopSysopTerminal();
// For a program about to end at once from a signal handler: the terminal's
// modes as they were before ncurses (async-signal-safe; no-op when headless).
void RestoreTerminalAtOnce();
// The descriptor the terminal's keys arrive on (for waiting on it while the
// door is idle); -1 when headless.
int SysopTerminalInput();

// WQ_SCREEN_DUMP: rows lines of 80 characters (UTF-8, trailing blanks kept),
// a line "--", then rows lines of 160 hex digits, the attribute of each cell.
// Hex digits are upper case ("1E"); every line ends with "\n". The cells are
// those of the displayed text memory, whether a terminal is running or not.
bool WriteScreenDump(const std::string& path);

// A key as the BIOS keyboard buffer holds it.
struct BiosKey {
  std::uint8_t scan = 0, character = 0;
  bool operator==(const BiosKey&) const = default;
};
// One result of ncurses' wget_wch: a character (OK) or a key code
// (KEY_CODE_YES, one of ncurses' KEY_* values).
struct TerminalKey {
  bool is_key_code = false;
  std::uint32_t value = 0;
};
// Turns the keys ncurses read in one go into BIOS keys. An ESC directly
// followed by a letter or digit in the same batch is that key with Alt, as
// xterm and tmux send it; an ESC at the end of the batch is the Esc key.
// Keys the PC keyboard has no code for are dropped.
std::vector<BiosKey> DecodeTerminalKeys(const std::vector<TerminalKey>& batch);

}  // namespace platform
