#include "tests/support/flooding_caller.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace test_support {

std::size_t SendUntilHeld(int fd, const std::string& pattern, std::size_t limit, std::chrono::milliseconds quiet) {
  std::string block;
  while (block.size() < 65536) block += pattern;
  std::size_t sent = 0;
  while (sent < limit) {
    const std::size_t offset = sent % pattern.size();
    const std::size_t size = std::min(block.size() - offset, limit - sent);
    const ssize_t n = ::send(fd, block.data() + offset, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) == 0) break;
  }
  return sent;
}

}  // namespace test_support
