// The endpoint of a line over a connection: a socket, or descriptors that
// carry bytes until EOF (stdin/stdout, an inherited pipe, a TCP socket).
// A TCP socket gets TCP_NODELAY: the door's output is interactive, and a
// short reaction must not wait for an acknowledgement. A terminal among
// them (stdin/stdout on a pty) is raw while the line has it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/host/line_raw_terminal.h"
#include "platform/host/line_stream.h"

namespace platform {

// Takes both descriptors over (one when they are the same). Once lost it
// stays lost: the caller has hung up.
class StreamEndpoint final : public LineEndpoint {
 public:
  StreamEndpoint(int read_fd, int write_fd);
  ~StreamEndpoint() override { Close(); }

  int ReadFd() const override { return up_ ? read_fd_ : -1; }
  int WriteFd() const override { return up_ ? write_fd_ : -1; }
  ModemInputs Check() override;
  long Read(std::uint8_t* bytes, std::size_t count) override;
  long Write(const std::uint8_t* bytes, std::size_t count) override;
  bool NeverBlocks() const override;
  void Lost(int) override { up_ = false; }
  void HangUp() override;
  void Close() override;

 private:
  int read_fd_, write_fd_;
  bool read_socket_ = false, write_socket_ = false;
  bool up_ = true;
  RawLineTerminal raw_read_, raw_write_;
};

}  // namespace platform
