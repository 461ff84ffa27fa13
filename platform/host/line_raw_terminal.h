// A line's descriptor that is a terminal (stdin/stdout, an inherited tty, a
// serial device) in raw mode while the line has it: no echo, no line
// discipline, no signals from keys, no flow control, 8 bits, each byte as
// it comes. A caller's Space and CR reach the door at once, Ctrl-C as a
// byte. The modes it had are put back when the line lets go, and at once
// on the ways out that restore terminals (platform/host/terminal_restore.h).
#pragma once

namespace platform {

class RawLineTerminal {
 public:
  // Does nothing when fd is no terminal.
  explicit RawLineTerminal(int fd);
  ~RawLineTerminal() { Restore(); }
  RawLineTerminal(const RawLineTerminal&) = delete;
  RawLineTerminal& operator=(const RawLineTerminal&) = delete;

  // The modes as found, before the line closes its descriptor.
  void Restore();

 private:
  int handle_ = -1;
};

}  // namespace platform
