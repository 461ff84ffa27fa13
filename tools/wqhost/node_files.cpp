#include "tools/wqhost/node_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/pc/dos_paths.h"

namespace wqhost {
namespace fs = std::filesystem;

namespace {

Problem Failure(std::string_view doing, const std::string& path, int err) {
  return Problem{std::string(doing) + " " + path + ": " + std::strerror(err)};
}

// All of `bytes` from the descriptor's offset; false with errno set.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  const std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What open(2) would give a new file; umask can only be read by setting it
// (wqhost has one thread).
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file that is to take `target`'s place: a name of its own beside it,
// made by this call (never one that was there, never through a symlink),
// with the old file's owner and mode (`old`; none for a new file). -1 with
// errno when it cannot have them.
int CreateReplacement(const std::string& target, const struct stat* old, std::string& temp) {
  temp = ParentOf(target) + "/." + fs::path(target).filename().string() + ".wqhost-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat made;
  bool kept = ::fstat(fd, &made) == 0;
  if (kept && old && (made.st_uid != old->st_uid || made.st_gid != old->st_gid)) {
    kept = ::fchown(fd, old->st_uid, old->st_gid) == 0;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (kept) kept = ::fchmod(fd, old ? old->st_mode & 07777 : NewFileMode()) == 0;
  if (kept) return fd;
  const int err = errno;
  ::close(fd);
  ::unlink(temp.c_str());
  errno = err;
  return -1;
}

// A temporary written, synced and renamed over `target`, so a reader sees
// the old contents or the new. 0, or the error; nothing changed then.
int ReplaceThroughTemporary(const std::string& target, const struct stat* old, std::string_view bytes) {
  std::string temp;
  const int fd = CreateReplacement(target, old, temp);
  if (fd < 0) return errno;
  int err = WriteAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  SyncDirectory(ParentOf(target));
  return 0;
}

// The old file itself from its start, cut to the new length and synced:
// for a file that a new one cannot stand in for (a second name, a
// directory this program may not write, an owner it cannot give).
Done RewriteInPlace(const std::string& target, const struct stat& old, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure("cannot write", target, errno);
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
    ::close(fd);
    return Problem{"cannot write " + target + ": it was replaced while being written"};
  }
  int err = WriteAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0
                ? 0
                : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Failure("cannot write", target, err);
  return {};
}

// What a name that is no regular file names instead.
std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  return "not a regular file";
}

}  // namespace

std::string DosPathOf(const std::string& linux_dir) {
  std::string path = fs::absolute(linux_dir).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::optional<std::string> LinuxPathOf(std::string_view dos_path, const EnvLookup& lookup) {
  platform::dos::MappedPath mapped = platform::dos::MapPath(dos_path, lookup);
  if (!mapped.ok) return std::nullopt;
  return mapped.path;
}

std::string ConfigFileName(int node) { return "CONFIG." + std::to_string(node); }
std::string DoorInfoFileName(int node) { return "WQDOOR." + std::to_string(node); }

Result<int> OpenRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Problem{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Problem{KindOfFile(st.st_mode)};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Problem{std::strerror(errno)};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  Problem kind{KindOfFile(st.st_mode)};
  ::close(fd);
  return kind;
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  const Result<int> opened = OpenRegularFile(path);
  if (!opened) return opened.problem();
  const int fd = *opened;
  std::string content;
  char buffer[4096];
  ssize_t n = 0;
  while (content.size() <= limit) {
    n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  const int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (read_error != 0) return Problem{std::strerror(read_error)};
  return content;
}

Done WriteWholeFile(const std::string& path, std::string_view bytes) {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) return Failure("cannot write", path, errno);
    const int err = ReplaceThroughTemporary(path, nullptr, bytes);
    if (err != 0) return Failure("cannot create", path, err);
    return {};
  }
  // A symlink's target is written, not the link.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Failure("cannot write", path, errno);
  const std::string target = resolved;
  std::free(resolved);
  struct stat old;
  if (::stat(target.c_str(), &old) != 0) return Failure("cannot write", target, errno);
  if (!S_ISREG(old.st_mode)) return Problem{"cannot write " + target + ": not a regular file"};
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Failure("cannot write", target, errno);
  // A new file takes the old one's place only where it is the same file to
  // the host: its one name, its owner and mode.
  if (old.st_nlink == 1 && ReplaceThroughTemporary(target, &old, bytes) == 0) return {};
  return RewriteInPlace(target, old, bytes);
}

std::optional<int> ParseNode(std::string_view text) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  int node = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    node = node * 10 + (c - '0');
  }
  if (node < 1 || node > 255) return std::nullopt;
  return node;
}

}  // namespace wqhost
