// The terminal's modes put back when the program ends abnormally: on a fatal
// signal, or at once from a signal handler, without ncurses' help.
#pragma once

namespace platform {

// Saves the modes of the terminal on fd (before ncurses changes them) and
// restores them on SIGABRT, SIGSEGV, SIGBUS, SIGFPE or SIGILL, after which
// the signal takes its previous course. Does nothing when fd is no terminal.
void InstallTerminalRestore(int fd);
// Gives the fatal signals back their previous handlers; forgets the modes.
void RemoveTerminalRestore();
// For a program about to end at once from a signal handler: the terminal's
// modes as they were before ncurses (async-signal-safe; no-op when headless).
void RestoreTerminalAtOnce();

}  // namespace platform
