#include "platform/host/line_inherited.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/line_stream_endpoint.h"
#include "platform/host/line_tty.h"

namespace platform {
namespace {

// Our own descriptor for an inherited one, so that making it non-blocking
// does not change the host's: a socket is used with per-call flags, a pipe
// or tty is opened afresh. What cannot be reopened is used as it is, only
// after poll has said it is ready.
int PrivateCopy(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISSOCK(st.st_mode) && !S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int copy = ::open(self.c_str(), (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (copy >= 0) return copy;
  }
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

std::unique_ptr<FdLine> OpenStdioLine(const LineOptions& options) {
  const int in = PrivateCopy(STDIN_FILENO);
  const int out = PrivateCopy(STDOUT_FILENO);
  if (in < 0 || out < 0) {
    const int error = errno;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    throw LineError{std::string("cannot use stdin and stdout: ") + std::strerror(error)};
  }
  return std::make_unique<FdLine>(std::make_unique<StreamEndpoint>(in, out), options);
}

std::unique_ptr<FdLine> OpenFdLine(int fd, const LineOptions& options) {
  if (::fcntl(fd, F_GETFD) < 0) throw LineError{"descriptor " + std::to_string(fd) + " is not open"};
  const int copy = PrivateCopy(fd);
  if (copy < 0) throw LineError{"cannot use descriptor " + std::to_string(fd) + ": " + std::strerror(errno)};
  if (::isatty(copy)) return std::make_unique<FdLine>(InheritedTtyEndpoint(copy), options);
  return std::make_unique<FdLine>(std::make_unique<StreamEndpoint>(copy, copy), options);
}

}  // namespace platform
