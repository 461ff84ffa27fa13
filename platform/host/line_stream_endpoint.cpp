#include "platform/host/line_stream_endpoint.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Only a TCP socket has Nagle's delay to turn off (not a unix socket).
void NoDelayIfTcp(int fd) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

constexpr ModemInputs Connected{.dcd = true, .dsr = true, .cts = true, .ri = false};

}  // namespace

StreamEndpoint::StreamEndpoint(int read_fd, int write_fd)
    : read_fd_(read_fd), write_fd_(write_fd), raw_read_(read_fd), raw_write_(write_fd == read_fd ? -1 : write_fd) {
  struct stat st;
  read_socket_ = ::fstat(read_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  write_socket_ = ::fstat(write_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  if (write_socket_) NoDelayIfTcp(write_fd_);
}

ModemInputs StreamEndpoint::Check() { return up_ ? Connected : ModemInputs{}; }

long StreamEndpoint::Read(std::uint8_t* bytes, std::size_t count) {
  return read_socket_ ? ::recv(read_fd_, bytes, count, MSG_DONTWAIT) : ::read(read_fd_, bytes, count);
}

long StreamEndpoint::Write(const std::uint8_t* bytes, std::size_t count) {
  return write_socket_ ? ::send(write_fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                       : ::write(write_fd_, bytes, count);
}

// A socket is used with per-call flags; anything else by its own.
bool StreamEndpoint::NeverBlocks() const {
  return (read_socket_ || NonBlockingFd(read_fd_)) && (write_socket_ || NonBlockingFd(write_fd_));
}

void StreamEndpoint::HangUp() {
  if (!up_) return;
  if (read_socket_) ::shutdown(read_fd_, SHUT_RDWR);
  if (write_socket_ && write_fd_ != read_fd_) ::shutdown(write_fd_, SHUT_RDWR);
  up_ = false;
}

void StreamEndpoint::Close() {
  up_ = false;
  raw_read_.Restore();
  raw_write_.Restore();
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
  read_fd_ = write_fd_ = -1;
}

}  // namespace platform
