#include "tools/wqhost/door_signals.h"

namespace wqhost {
namespace {

volatile sig_atomic_t forward_to = 0;
volatile sig_atomic_t pending = 0;
volatile sig_atomic_t received = 0;

void ForwardSignal(int sig) {
  received = 1;
  if (forward_to > 0) {
    ::kill(forward_to, sig);
  } else {
    pending = sig;
  }
}

}  // namespace

DoorSignals::DoorSignals() {
  forward_to = 0;
  pending = 0;
  received = 0;
  struct sigaction forward {}, ignore {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, &forward, &old_term_);
  sigaction(SIGHUP, &forward, &old_hup_);
  sigaction(SIGINT, &ignore, &old_int_);
  sigaction(SIGQUIT, &ignore, &old_quit_);
  // A caller's line that closes under a write is the door's business.
  sigaction(SIGPIPE, &ignore, &old_pipe_);
}

DoorSignals::~DoorSignals() {
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGQUIT, &old_quit_, nullptr);
  sigaction(SIGPIPE, &old_pipe_, nullptr);
  forward_to = 0;
}

void DoorSignals::Forward(pid_t door) {
  forward_to = door;
  if (pending != 0) ::kill(door, pending);
}

bool DoorSignals::Received() const { return received != 0; }

}  // namespace wqhost
