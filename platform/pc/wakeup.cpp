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

bool WaitForWakeup(Nanos timeout, int extra_fd) {
  pollfd fds[2] = {{WakeupFd(), POLLIN, 0}, {extra_fd, POLLIN, 0}};
  timespec limit{static_cast<time_t>(timeout / NanosPerSecond), static_cast<long>(timeout % NanosPerSecond)};
  // A signal ends the wait early too: its flag is looked at by the caller.
  const int ready = ppoll(fds, extra_fd >= 0 ? 2 : 1, &limit, nullptr);
  if (ready == 0) return false;
  if (ready < 0) return true;
  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(WakeupFd(), &count, sizeof count);
  }
  return true;
}

}  // namespace platform
