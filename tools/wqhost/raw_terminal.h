// The user's terminal as the caller's screen and keyboard: raw while the
// door runs, restored on every way out wqhost can see (return, SIGTERM,
// SIGHUP).
#pragma once
#include <termios.h>

namespace wqhost {

class RawTerminal {
 public:
  // Puts `fd` in raw mode when it is a terminal; otherwise does nothing.
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace wqhost
