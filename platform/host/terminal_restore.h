// Terminals whose modes the program changes, put back as they were: by
// their holders on the orderly way out, and at once on a fatal signal or
// from a signal handler that ends the program.
//
// Modes are saved once per device, however many hold it (a line and the
// sysop's screen may share one tty), and put back when the last holder lets
// go: whoever took the device over first saw the modes to return to.
#pragma once

namespace platform {

// Saves the modes of the terminal on fd as they are now (or counts one
// more holder of a device already held). A handle for Release, or -1 when
// fd is no terminal. While anything is held, SIGABRT, SIGSEGV, SIGBUS,
// SIGFPE and SIGILL put every held terminal back before taking their
// previous course.
int HoldTerminalModes(int fd);
// One holder fewer; the last one puts the saved modes back. -1: nothing.
void ReleaseTerminalModes(int handle);

// The sysop's screen on fd, held before ncurses changes its modes; on a
// fatal signal it also gets back attributes, cursor and main screen.
void InstallTerminalRestore(int fd);
// After endwin: lets go of the sysop's screen.
void RemoveTerminalRestore();
// For a program about to end at once from a signal handler: every held
// terminal's modes as they were (async-signal-safe; no-op when none).
void RestoreTerminalAtOnce();

}  // namespace platform
