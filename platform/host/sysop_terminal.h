// The sysop's terminal: shows the displayed text memory with ncursesw, rings
// the bell and feeds the terminal's keys into the BIOS keyboard buffer. Raw
// bytes from callers or records never reach the terminal: only cells are
// drawn, as glyphs.
#pragma once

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
// The descriptor the terminal's keys arrive on (for waiting on it while the
// door is idle); -1 when headless.
int SysopTerminalInput();
// The descriptor the terminal is drawn on; -1 when headless.
int SysopTerminalOutput();

}  // namespace platform
