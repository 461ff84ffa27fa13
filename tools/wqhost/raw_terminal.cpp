#include "tools/wqhost/raw_terminal.h"

#include <signal.h>
#include <unistd.h>

namespace wqhost {
namespace {

// What a signal handler needs to put the terminal back; one terminal per
// process, so plain globals.
volatile sig_atomic_t saved_fd = -1;
struct termios saved_mode;
struct sigaction old_term, old_hup;

void RestoreAndReraise(int signal_number) {
  if (saved_fd >= 0) tcsetattr(saved_fd, TCSAFLUSH, &saved_mode);
  saved_fd = -1;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_mode) != 0) return;
  struct termios raw = saved_mode;
  cfmakeraw(&raw);
  // Output processing stays: the door's own complaints on stderr still end
  // their lines properly, and the caller's CR LF only gains a harmless CR.
  raw.c_oflag = saved_mode.c_oflag;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndReraise;
  sigemptyset(&restore.sa_mask);
  sigaction(SIGTERM, &restore, &old_term);
  sigaction(SIGHUP, &restore, &old_hup);
  saved_fd = fd;
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    saved_fd = -1;
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    return;
  }
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  // Keys typed after the door ended are not meant for the shell.
  tcsetattr(fd_, TCSAFLUSH, &saved_mode);
  saved_fd = -1;
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
}

}  // namespace wqhost
