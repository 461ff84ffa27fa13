#include "platform/pc/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

// Created on first use; the host makes that first use before it installs
// the signal handlers that signal it (see InstallSessionSignals).
int WakeupFd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void SignalWakeup() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(WakeupFd(), &one, sizeof one);
}

namespace {

WakeWatch* watches[MaxWakeWatches] = {};

}  // namespace

void AddWakeWatch(WakeWatch* watch) {
  for (WakeWatch*& slot : watches) {
    if (slot == nullptr) {
      slot = watch;
      return;
    }
  }
}

void RemoveWakeWatch(WakeWatch* watch) {
  for (WakeWatch*& slot : watches) {
    if (slot == watch) slot = nullptr;
  }
}

bool WaitForWakeup(Nanos timeout, int extra_fd) {
  pollfd fds[2 + MaxWakeWatches] = {{WakeupFd(), POLLIN, 0}, {extra_fd, POLLIN, 0}};
  WakeWatch* polled[MaxWakeWatches];
  nfds_t count = 2;
  for (WakeWatch* watch : watches) {
    const int fd = watch != nullptr ? watch->WatchFd() : -1;
    if (fd < 0) continue;
    polled[count - 2] = watch;
    fds[count++] = {fd, POLLIN | POLLRDHUP, 0};  // the far end's hang-up too
  }
  timespec limit{static_cast<time_t>(timeout / NanosPerSecond), static_cast<long>(timeout % NanosPerSecond)};
  // A signal ends the wait early too: its flag is looked at by the caller.
  const int ready = ppoll(fds, count, &limit, nullptr);
  if (ready == 0) return false;
  if (ready < 0) return true;
  for (nfds_t i = 2; i < count; ++i) {
    if (fds[i].revents != 0) polled[i - 2]->Watched(fds[i].revents);
  }
  if (fds[0].revents & POLLIN) {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = read(WakeupFd(), &value, sizeof value);
  }
  return true;
}

}  // namespace platform
