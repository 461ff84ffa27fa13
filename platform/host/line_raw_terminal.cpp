#include "platform/host/line_raw_terminal.h"

#include <termios.h>

#include "platform/host/terminal_restore.h"

namespace platform {
namespace {

// Speed, modem control (CLOCAL) and hang-up at close stay as they were.
void MakeLineRaw(termios& t) {
  ::cfmakeraw(&t);
  t.c_iflag &= ~(IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

RawLineTerminal::RawLineTerminal(int fd) : handle_(HoldTerminalModes(fd)) {
  termios t;
  if (handle_ < 0 || ::tcgetattr(fd, &t) != 0) return;
  MakeLineRaw(t);
  ::tcsetattr(fd, TCSANOW, &t);
}

void RawLineTerminal::Restore() {
  ReleaseTerminalModes(handle_);
  handle_ = -1;
}

}  // namespace platform
