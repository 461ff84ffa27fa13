#include "platform/host/terminal_restore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

namespace platform {
namespace {

// Changed by the foreground only; a signal handler reads the slots whose
// `used` it sees set, each filled in before that.
struct HeldTerminal {
  std::atomic<bool> used{false};
  int fd = -1;  // a duplicate of our own: the holders close theirs when they like
  dev_t device = 0;
  int holders = 0;
  bool screen = false;  // the sysop's screen: also reset what ncurses changed
  struct termios saved {};
};
// Eight COM ports with a terminal each way, and the sysop's screen.
HeldTerminal held[17];
int held_count = 0;
int screen_handle = -1;

constexpr int FatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_actions[std::size(FatalSignals)];

// The terminals restored, then the signal's previous fate.
void RestoreOnSignal(int sig) {
  RestoreTerminalAtOnce();
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    if (FatalSignals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
  }
  // A fault re-executes the faulting instruction on return and meets the
  // previous handler; an abort is raised again.
  if (sig == SIGABRT) raise(sig);
}

void InstallFatalHandlers() {
  struct sigaction action {};
  action.sa_handler = RestoreOnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    sigaction(FatalSignals[i], &action, &previous_actions[i]);
  }
}

void RemoveFatalHandlers() {
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    sigaction(FatalSignals[i], &previous_actions[i], nullptr);
  }
}

int HeldDevice(dev_t device) {
  for (std::size_t i = 0; i < std::size(held); ++i) {
    if (held[i].used.load() && held[i].device == device) return static_cast<int>(i);
  }
  return -1;
}

int FreeSlot() {
  for (std::size_t i = 0; i < std::size(held); ++i) {
    if (!held[i].used.load()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int HoldTerminalModes(int fd) {
  struct stat st;
  struct termios now;
  if (!isatty(fd) || fstat(fd, &st) != 0 || tcgetattr(fd, &now) != 0) return -1;
  if (const int handle = HeldDevice(st.st_rdev); handle >= 0) {
    ++held[handle].holders;
    return handle;
  }
  const int handle = FreeSlot();
  const int own = handle < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return -1;
  HeldTerminal& h = held[handle];
  h.fd = own;
  h.device = st.st_rdev;
  h.holders = 1;
  h.screen = false;
  h.saved = now;
  h.used.store(true);
  if (held_count++ == 0) InstallFatalHandlers();
  return handle;
}

void ReleaseTerminalModes(int handle) {
  if (handle < 0) return;
  HeldTerminal& h = held[handle];
  if (--h.holders > 0) return;
  h.used.store(false);
  tcsetattr(h.fd, TCSANOW, &h.saved);
  close(h.fd);
  h.fd = -1;
  if (--held_count == 0) RemoveFatalHandlers();
}

// Async-signal-safe: the terminal modes, and on the sysop's screen a reset
// of what ncurses changed (attributes, cursor, alternate screen).
void RestoreTerminalAtOnce() {
  static constexpr char Reset[] = "\033[0m\033[?25h\033[?1049l\r\n";
  for (HeldTerminal& h : held) {
    if (!h.used.load()) continue;
    tcsetattr(h.fd, TCSANOW, &h.saved);
    if (!h.screen) continue;
    ssize_t ignored = write(h.fd, Reset, sizeof Reset - 1);
    (void)ignored;
  }
}

void InstallTerminalRestore(int fd) {
  if (screen_handle >= 0) return;
  screen_handle = HoldTerminalModes(fd);
  if (screen_handle >= 0) held[screen_handle].screen = true;
}

void RemoveTerminalRestore() {
  if (screen_handle < 0) return;
  held[screen_handle].screen = false;
  ReleaseTerminalModes(screen_handle);
  screen_handle = -1;
}

}  // namespace platform
