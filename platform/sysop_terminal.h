// The sysop's terminal: shows the displayed text memory with ncursesw and
// turns the terminal's keys into BIOS key codes. Raw bytes from callers or
// records never reach the terminal: only cells are drawn, as glyphs.
#pragma once
#include <string>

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

// WQ_SCREEN_DUMP: rows lines of 80 characters (UTF-8, trailing blanks kept),
// a line "--", then rows lines of 160 hex digits, the attribute of each cell.
bool WriteScreenDump(const std::string& path);

// CP437 to Unicode, for drawing and dumps.
char32_t Cp437ToUnicode(unsigned char ch);
std::string Cp437ToUtf8(unsigned char ch);

}  // namespace platform
