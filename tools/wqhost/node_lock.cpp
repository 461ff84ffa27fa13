#include "tools/wqhost/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wqhost {
namespace {

// The kit's lock: exclusive, the whole file, owned by this open of it.
int LockWholeFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool StillNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

Result<NodeLock::Outcome> NodeLock::Take(const std::string& path) {
  Release();
  // A door that replaces its record between this open and this lock leaves
  // the lock on a file the path no longer names: then try the new one.
  constexpr int Attempts = 10;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Problem{"cannot open " + path + ": " + std::strerror(errno)};
    const int err = LockWholeFile(fd);
    if (err == EAGAIN || err == EACCES) {
      ::close(fd);
      return Outcome::Busy;
    }
    if (err != 0 && err != ENOLCK && err != EINVAL && err != EOPNOTSUPP) {
      ::close(fd);
      return Problem{"cannot lock " + path + ": " + std::strerror(err)};
    }
    if (err != 0 || StillNamed(fd, path)) {
      fd_ = fd;
      path_ = path;
      return Outcome::Locked;
    }
    ::close(fd);
  }
  return Outcome::Busy;
}

Done NodeLock::Rewrite(std::string_view bytes) {
  if (fd_ < 0) return Problem{"cannot write " + path_ + ": not locked"};
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Problem{"cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO)};
    written += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) {
    return Problem{"cannot write " + path_ + ": " + std::strerror(errno)};
  }
  return {};
}

void NodeLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace wqhost
