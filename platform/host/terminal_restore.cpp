#include "platform/host/terminal_restore.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

namespace platform {
namespace {

struct termios saved_termios;
int saved_termios_fd = -1;
constexpr int FatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_actions[std::size(FatalSignals)];

// The terminal restored, then the signal's previous fate.
void RestoreOnSignal(int sig) {
  RestoreTerminalAtOnce();
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    if (FatalSignals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
  }
  // A fault re-executes the faulting instruction on return and meets the
  // previous handler; an abort is raised again.
  if (sig == SIGABRT) raise(sig);
}

}  // namespace

// Async-signal-safe: the terminal modes and a reset of what ncurses changed
// (attributes, cursor, alternate screen).
void RestoreTerminalAtOnce() {
  if (saved_termios_fd < 0) return;
  tcsetattr(saved_termios_fd, TCSANOW, &saved_termios);
  static constexpr char Reset[] = "\033[0m\033[?25h\033[?1049l\r\n";
  ssize_t ignored = write(saved_termios_fd, Reset, sizeof Reset - 1);
  (void)ignored;
}

void InstallTerminalRestore(int fd) {
  if (tcgetattr(fd, &saved_termios) != 0) return;
  saved_termios_fd = fd;
  struct sigaction action {};
  action.sa_handler = RestoreOnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    sigaction(FatalSignals[i], &action, &previous_actions[i]);
  }
}

void RemoveTerminalRestore() {
  if (saved_termios_fd < 0) return;
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    sigaction(FatalSignals[i], &previous_actions[i], nullptr);
  }
  saved_termios_fd = -1;
}

}  // namespace platform
