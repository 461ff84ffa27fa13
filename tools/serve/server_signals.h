// The server's signals as events of its loop: each handler only counts its
// signal and writes a byte to a pipe the loop polls, so the loop acts on
// them between callers, never inside a handler. Handled signals return to
// their defaults in the doors (exec resets them); SIGPIPE is ignored here
// and reset for the doors by the spawn.
#pragma once
#include <signal.h>

namespace wqhost::serve {

struct SignalCounts {
  int stop = 0;    // SIGTERM and SIGINT
  int reopen = 0;  // SIGHUP
  int child = 0;   // SIGCHLD
};

class ServerSignals {
 public:
  ServerSignals();
  ~ServerSignals();
  ServerSignals(const ServerSignals&) = delete;
  ServerSignals& operator=(const ServerSignals&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  int fd() const { return read_fd_; }  // readable when a signal came
  // What came since the last call; empties the pipe.
  SignalCounts Take();

 private:
  int read_fd_ = -1;
  SignalCounts seen_;  // the handlers' totals at the last Take
  struct sigaction old_term_ {}, old_int_ {}, old_hup_ {}, old_chld_ {}, old_pipe_ {};
};

}  // namespace wqhost::serve
