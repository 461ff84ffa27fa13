#include "tools/serve/server_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wqhost::serve {
namespace {

volatile sig_atomic_t stops = 0;
volatile sig_atomic_t reopens = 0;
volatile sig_atomic_t children = 0;
int wake_fd = -1;

void Note(int sig) {
  const int saved = errno;
  if (sig == SIGTERM || sig == SIGINT) stops = stops + 1;
  if (sig == SIGHUP) reopens = reopens + 1;
  if (sig == SIGCHLD) children = children + 1;
  const char byte = 0;
  // A full pipe already wakes the loop.
  [[maybe_unused]] ssize_t n = ::write(wake_fd, &byte, 1);
  errno = saved;
}

}  // namespace

ServerSignals::ServerSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  wake_fd = fds[1];
  struct sigaction note {}, ignore {};
  note.sa_handler = Note;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, &note, &old_term_);
  sigaction(SIGINT, &note, &old_int_);
  sigaction(SIGHUP, &note, &old_hup_);
  sigaction(SIGCHLD, &note, &old_chld_);
  // A caller gone while the busy line is written is no reason to end.
  sigaction(SIGPIPE, &ignore, &old_pipe_);
}

ServerSignals::~ServerSignals() {
  if (read_fd_ < 0) return;
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
  sigaction(SIGCHLD, &old_chld_, nullptr);
  sigaction(SIGPIPE, &old_pipe_, nullptr);
  ::close(read_fd_);
  ::close(wake_fd);
  wake_fd = -1;
}

SignalCounts ServerSignals::Take() {
  char buffer[256];
  while (::read(read_fd_, buffer, sizeof buffer) > 0) {
  }
  // The handlers only count up and this only reads: no count is lost to
  // a signal that comes while it runs.
  const SignalCounts totals{stops, reopens, children};
  const SignalCounts since{totals.stop - seen_.stop, totals.reopen - seen_.reopen, totals.child - seen_.child};
  seen_ = totals;
  return since;
}

}  // namespace wqhost::serve
