#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace testsupport {

SmallDisk::SmallDisk(std::string dir, std::size_t bytes) : dir_(std::move(dir)) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = "cannot mount a small tmpfs on " + dir_ + " (" + std::strerror(errno) + "; it needs root)";
  }
}

SmallDisk::~SmallDisk() {
  // Detached, so that a descriptor a failed test left open cannot keep it.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::FillUp(const std::string& name) {
  const std::string path = dir_ + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    why_ = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string block(1024, 'f');
  int err = 0;
  while (err == 0) {
    if (::write(fd, block.data(), block.size()) < 0 && errno != EINTR) err = errno;
  }
  ::close(fd);
  if (err != ENOSPC) why_ = "filling " + path + ": " + std::strerror(err);
  return err == ENOSPC;
}

std::size_t SmallDisk::FreeBytes() const {
  struct statvfs st {};
  if (::statvfs(dir_.c_str(), &st) != 0) return 0;
  return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace testsupport
