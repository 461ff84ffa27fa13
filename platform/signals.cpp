#include "platform/signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/cpu.h"
#include "platform/wakeup.h"

namespace platform {
namespace {

// Lock-free atomics: safe in a handler and readable from any thread.
std::atomic<int> terminations{0};
std::atomic<int> hangups{0};
std::atomic<bool> termination_claimed{false};
std::atomic<int> carrier_lines{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

[[noreturn]] void EndAtOnce(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  _Exit(128 + sig);
}

void OnTerminate(int sig) {
  const int count = ++terminations;
  SignalWakeup();
  const int halt_at = termination_claimed ? 2 : 1;
  if (count > halt_at) EndAtOnce(sig);
  if (count == halt_at) RequestHalt(128 + sig);
}

void OnHangup(int sig) {
  const int count = ++hangups;
  SignalWakeup();
  const int halt_at = carrier_lines > 0 ? 2 : 1;
  if (count > halt_at) EndAtOnce(sig);
  if (count == halt_at) RequestHalt(128 + sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallSessionSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  Install(SIGTERM, OnTerminate);
  Install(SIGHUP, OnHangup);
}

bool TerminationRequested() { return terminations > 0; }
void ClaimTermination() { termination_claimed = true; }

bool HangupSignalled() { return hangups > 0; }
void AddCarrierLine() { ++carrier_lines; }
void RemoveCarrierLine() { --carrier_lines; }

void ResetSessionSignals() {
  terminations = 0;
  hangups = 0;
  termination_claimed = false;
}

}  // namespace platform
