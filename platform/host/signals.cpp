#include "platform/host/signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/host/terminal_restore.h"
#include "platform/pc/cpu.h"
#include "platform/pc/end_request.h"
#include "platform/pc/wakeup.h"

namespace platform {
namespace {

// Lock-free atomics: safe in a handler and readable from any thread.
std::atomic<int> terminations{0};
std::atomic<int> hangups{0};
std::atomic<int> carrier_lines{0};
static_assert(std::atomic<int>::is_always_lock_free);

[[noreturn]] void EndAtOnce(int sig) {
  RestoreTerminalAtOnce();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  _Exit(128 + sig);
}

// Will a SIGHUP end the session as a carrier loss? Only through a line the
// kit watches (before the kit has said, lines are taken as watched).
bool HangupIsCarrierLoss() {
  return carrier_lines > 0 && (!TerminationClaimed() || ClaimWatchesCarrier());
}

// A SIGHUP taken as a carrier loss before the kit claimed, in a session
// that turns out not to watch the carrier, is a termination all the same.
bool TerminationSignalled() { return terminations > 0 || (hangups > 0 && !HangupIsCarrierLoss()); }

// The request only ever goes from off to on (until a reset): whoever sees
// the condition first sets it, and nobody clears it.
void PublishEndRequest() {
  if (TerminationSignalled()) RequestEnd();
}

void OnTerminate(int sig) {
  const int count = ++terminations;
  PublishEndRequest();
  SignalWakeup();
  const int halt_at = TerminationClaimed() ? 2 : 1;
  if (count > halt_at) EndAtOnce(sig);
  if (count == halt_at) RequestHalt(128 + sig);
}

void OnHangup(int sig) {
  const int count = ++hangups;
  if (!HangupIsCarrierLoss()) {
    OnTerminate(sig);
    return;
  }
  SignalWakeup();
  if (count > 2) EndAtOnce(sig);
  if (count == 2) RequestHalt(128 + sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void InstallSessionSignals() {
  // The handlers signal the wakeup: it must exist before they can run. Made
  // lazily inside the first idle block instead, a signal arriving during
  // its making deadlocked the handler on the initialisation guard.
  WakeupFd();
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) Install(sig, OnTerminate);
  Install(SIGHUP, OnHangup);
  SetClaimListener(PublishEndRequest);
}

bool HangupSignalled() { return hangups > 0; }
void AddCarrierLine() { ++carrier_lines; }
void RemoveCarrierLine() {
  --carrier_lines;
  PublishEndRequest();
}

void ResetSessionSignals() {
  terminations = 0;
  hangups = 0;
  ResetEndRequest();
}

}  // namespace platform
