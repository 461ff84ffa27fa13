// wqhost's signals while a door it started runs: a host that ends wqhost
// (SIGTERM, SIGHUP) ends the door and wqhost still tidies up after it; the
// terminal's interrupt keys are the door's, as under a shell.
#pragma once
#include <signal.h>
#include <sys/types.h>

namespace wqhost {

class DoorSignals {
 public:
  DoorSignals();
  ~DoorSignals();
  DoorSignals(const DoorSignals&) = delete;
  DoorSignals& operator=(const DoorSignals&) = delete;

  // From now on SIGTERM and SIGHUP go to `door`, one that came before too.
  void Forward(pid_t door);
  // Whether wqhost was told to end (and the door with it).
  bool Received() const;

 private:
  struct sigaction old_term_ {}, old_hup_ {}, old_int_ {}, old_quit_ {}, old_pipe_ {};
};

}  // namespace wqhost
