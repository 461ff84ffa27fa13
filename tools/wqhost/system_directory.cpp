#include "tools/wqhost/system_directory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace {
namespace fs = std::filesystem;

// Made in a private directory once its wqhost holds the directory's lock:
// an unlocked directory with it has lost its owner; one without it may be
// one that a wqhost is still making.
constexpr const char* OwnerMark = ".wqhost-owner";

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

int OpenDirectory(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The lock is the open directory's: the kernel lets it go however its
// holders end, wqhost and the door that inherited it.
bool LockDirectory(int fd, bool wait) {
  int result;
  while ((result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
  }
  return result == 0;
}

// This user's private directories under `root` whose owners have ended.
// The lock taken to look keeps out a wqhost that is making its directory:
// it marks it only once it holds the lock itself.
void SweepStale(const std::string& root, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (it->path().filename().string().rfind(prefix, 0) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = OpenDirectory(path);
    if (fd < 0) continue;
    if (LockDirectory(fd, false) && ::faccessat(fd, OwnerMark, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

}  // namespace

SystemDirectory::SystemDirectory(const std::optional<std::string>& kept, const char* purpose) {
  if (!kept) {
    MakePrivate(std::string(purpose) + ".");
    return;
  }
  std::error_code ec;
  path_ = fs::absolute(*kept).lexically_normal().string();
  fs::create_directories(path_, ec);
  if (ec) error_ = "cannot create " + path_ + ": " + ec.message();
}

std::string PrivateDirectoryPattern(const char* purpose) {
  return fs::absolute(TempRoot() + "/" + purpose + ".XXXXXX").lexically_normal().string();
}

void SystemDirectory::MakePrivate(const std::string& prefix) {
  const std::string root = TempRoot();
  SweepStale(root, prefix);
  std::string name = root + "/" + prefix + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    error_ = "cannot create a directory for the records in " + root;
    return;
  }
  path_ = fs::absolute(name).lexically_normal().string();
  remove_ = true;
  lock_fd_ = OpenDirectory(path_);
  const int mark = lock_fd_ < 0 || !LockDirectory(lock_fd_, true)
                       ? -1
                       : ::openat(lock_fd_, OwnerMark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (mark < 0) {
    error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
    return;
  }
  ::close(mark);
  if (DosPathOf(path_).size() > SystemPathCapacity) error_ = path_ + ": TMPDIR is too deep for the records' paths";
}

SystemDirectory::~SystemDirectory() {
  std::error_code ec;
  if (remove_) fs::remove_all(path_, ec);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace wqhost
