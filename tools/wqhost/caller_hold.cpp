#include "tools/wqhost/caller_hold.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace wqhost {
namespace {

using Clock = std::chrono::steady_clock;

// A cooked terminal would keep a key until Enter, echo it, and turn the
// caller's Ctrl-C into a signal for wqhost: held, each key is just a byte.
class KeysAsTyped {
 public:
  explicit KeysAsTyped(int fd) : fd_(fd) {
    if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    termios keys = saved_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd, TCSANOW, &keys) == 0;
  }
  ~KeysAsTyped() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  KeysAsTyped(const KeysAsTyped&) = delete;
  KeysAsTyped& operator=(const KeysAsTyped&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// The signals that end wqhost end the hold instead, read as events: wqhost
// then exits with the door's code, as it would have without the hold.
class EndSignals {
 public:
  EndSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set_, sig);
    ::sigprocmask(SIG_BLOCK, &set_, &old_);
    fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~EndSignals() {
    if (fd_ >= 0) ::close(fd_);
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
  int fd() const { return fd_; }
  // Taken here, so that none is left pending for when they are unblocked.
  void Consume() const {
    signalfd_siginfo info;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }

 private:
  sigset_t set_{}, old_{};
  int fd_ = -1;
};

// What the caller's side of the line did, once poll says it did something;
// nullopt for nothing after all.
std::optional<HoldEnd> CallerEvent(int fd, short revents) {
  if (revents & POLLIN) {
    char keys[256];
    const ssize_t n = ::read(fd, keys, sizeof keys);
    if (n > 0) return HoldEnd::Key;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
    return HoldEnd::HangUp;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) return HoldEnd::HangUp;
  return std::nullopt;
}

}  // namespace

HoldEnd HoldLine(int fd, std::chrono::milliseconds time) {
  const KeysAsTyped keys(fd);
  const EndSignals signals;
  const Clock::time_point deadline = Clock::now() + time;
  pollfd watched[2] = {{signals.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return HoldEnd::TimeOut;
    const int ready = ::poll(watched, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return HoldEnd::TimeOut;
    if (ready <= 0) continue;
    if (watched[0].revents & POLLIN) {
      signals.Consume();
      return HoldEnd::Signal;
    }
    if (count == 2) {
      if (auto end = CallerEvent(fd, watched[1].revents)) return *end;
    }
  }
}

}  // namespace wqhost
