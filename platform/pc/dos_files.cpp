#include "platform/pc/dos_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pc/dos_paths.h"
#include "platform/pc/dos_program.h"

namespace platform::dos {
namespace {

// DOS error numbers and the run-time errors of file I/O.
constexpr int ErrFileNotFound = 2;
constexpr int ErrTooManyOpenFiles = 4;
constexpr int ErrAccessDenied = 5;
constexpr int ErrInvalidHandle = 6;
constexpr int ErrNotEnoughMemory = 8;
constexpr int ErrInvalidAccessCode = 12;
constexpr int ErrNotSameDevice = 17;
constexpr int ErrWriteFault = 29;
constexpr int ErrReadFault = 30;
constexpr int ErrSharingViolation = 32;
constexpr int ErrDiskReadError = 100;   // short read
constexpr int ErrDiskWriteError = 101;  // short write, disk full
constexpr int ErrFileNotOpen = 103;

constexpr std::size_t TextBufferSize = 128;
constexpr std::size_t EofSearchWindow = 128;
constexpr char EofMark = 26;

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS error for a failed operation on `path`.
int DosError(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return IsDirectory(ParentOf(path)) ? ErrFileNotFound : ErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ErrPathNotFound;
    case EMFILE:
    case ENFILE: return ErrTooManyOpenFiles;
    case EBADF: return ErrInvalidHandle;
    case ENOMEM: return ErrNotEnoughMemory;
    case EXDEV: return ErrNotSameDevice;
    case EBUSY:
    case ETXTBSY: return ErrSharingViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ErrDiskWriteError;
    default: return ErrAccessDenied;  // EACCES, EPERM, EROFS, EISDIR and the rest
  }
}

[[noreturn]] void FailOn(int err, std::string_view doing, const std::string& path) {
  std::string detail = std::string(doing) + " " + path + " (" + std::strerror(err) + ")";
  RunError(DosError(err, path), detail);
}

MappedPath MapOrFail(std::string_view dos_path) {
  MappedPath mapped = MapPath(dos_path);
  if (!mapped.ok) {
    RunError(mapped.dos_error, (mapped.dos_error == ErrInvalidDrive ? "invalid drive in " : "path not found: ") +
                                   std::string(dos_path));
  }
  return mapped;
}

// Writes everything; 0, or the DOS error (a write that stores nothing is a
// short write, as is a full disk).
int WriteAll(int fd, const char* data, std::size_t size, int& err) {
  err = 0;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      if (err == EBADF) return ErrAccessDenied;  // a handle opened without write access
      if (err == EIO) return ErrWriteFault;
      return DosError(err, {});                  // a full disk is a short write
    }
    if (n == 0) return ErrDiskWriteError;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

[[noreturn]] void WriteFailed(int code, int err, const std::string& path) {
  std::string why = err == EBADF ? "not open for writing" : err ? std::strerror(err) : "short write";
  RunError(code, "writing " + path + " (" + why + ")");
}

// Why `kind` does not take a file of this type; nullptr when it does.
const char* Refusal(mode_t mode, FileKind kind) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode) || kind == FileKind::Any) return nullptr;
  if (S_ISFIFO(mode)) return "not a regular file: a FIFO";
  if (S_ISCHR(mode)) return "not a regular file: a character device";
  if (S_ISBLK(mode)) return "not a regular file: a block device";
  if (S_ISSOCK(mode)) return "not a regular file: a socket";
  return "not a regular file";
}

[[noreturn]] void Refuse(const char* why, std::string_view doing, const std::string& path) {
  RunError(ErrAccessDenied, std::string(doing) + " " + path + " (" + why + ")");
}

// Opens a file of `kind`, judged by what was opened, not by a look before
// (the name may change in between); `opened` gets fstat(2) of it. The open
// does not wait: a FIFO with no one at its other end would hold it, and
// for a record every read after it.
int OpenFile(const std::string& path, int flags, std::string_view doing, FileKind kind, struct stat& opened) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) FailOn(errno, doing, path);
  if (::fstat(fd, &opened) != 0) {
    int err = errno;
    ::close(fd);
    FailOn(err, doing, path);
  }
  if (const char* refused = Refusal(opened.st_mode, kind)) {
    ::close(fd);
    Refuse(refused, doing, path);
  }
  // A device taken as a file is waited on from here, as DOS waits on its own.
  if (!S_ISREG(opened.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int OpenFile(const std::string& path, int flags, std::string_view doing, FileKind kind = FileKind::Any) {
  struct stat opened;
  return OpenFile(path, flags, doing, kind, opened);
}

// Whether ext3/ext4 on device `dev` keeps a journal, as its sysfs entry
// shows: "<none>" for ext2, and for ext4 made without one, which share the
// magic number.
bool SysfsShowsAJournal(dev_t dev) {
  const std::string block = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  char link[256];
  const ssize_t length = ::readlink(block.c_str(), link, sizeof link);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof link) return false;
  const std::string device(link, static_cast<std::size_t>(length));
  const std::string task = "/sys/fs/ext4/" + device.substr(device.rfind('/') + 1) + "/journal_task";
  int fd = ::open(task.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[16];
  const bool shown = ::read(fd, text, sizeof text) > 0 && text[0] >= '0' && text[0] <= '9';
  ::close(fd);
  return shown;
}

// The last device asked about and the answer: a program's records are on one.
dev_t journal_device = 0;
bool journal_kept = false;

bool Ext4KeepsAJournal(dev_t dev) {
  if (dev != journal_device || dev == 0) {
    journal_device = dev;
    journal_kept = SysfsShowsAJournal(dev);
  }
  return journal_kept;
}

// Whether the file system holding `fd` commits its changes in the order
// they were made, so that a directory's sync also commits what was done
// before to the files in it: ext3/ext4 with its journal.
bool CommitsInOrder(int fd) {
  struct statfs fs;
  struct stat st;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC && ::fstat(fd, &st) == 0 &&
         Ext4KeepsAJournal(st.st_dev);
}

// Puts a replacement's contents on the disk before its name may point at
// them. Where the file system commits in order, the data is written and
// waited for, and the file's size and blocks go in the commit the
// directory's sync makes after the rename: one commit for both. Elsewhere
// the file is synced whole first.
int SyncContents(int fd) {
  if (!CommitsInOrder(fd)) return ::fsync(fd);
  constexpr unsigned Whole = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return ::sync_file_range(fd, 0, 0, Whole);
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What replacements closed with NameSync::Later leave to SyncReplacedNames:
// the directory whose sync puts the new name on the disk, and the old
// file's lock descriptor, closed after that sync so that the old file's
// freeing is no part of the commit it waits for.
struct PendingName {
  std::string dir;
  int old_fd;
};
std::vector<PendingName> pending_names;
bool sync_in_exit_chain = false;

void SyncReplacedNamesAtExit() {
  sync_in_exit_chain = false;
  SyncReplacedNames();
}

// However the program ends from here, the name is synced before it does.
void SyncNameLater(std::string dir, int old_fd) {
  pending_names.push_back({std::move(dir), old_fd});
  if (sync_in_exit_chain) return;
  AddExitProc(&SyncReplacedNamesAtExit);
  sync_in_exit_chain = true;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

// An exclusive lock on the whole file, owned by this open of it: 0, or the
// error (EAGAIN or EACCES while another holds it).
int LockDescriptor(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// The file a path names, through any symlinks; the path itself when that
// cannot be found (it does not exist yet).
std::string Resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// Where a replacement of `mapped` goes: the file it names through any
// symlinks, found by realpath(3), which reads every component's link. The
// files a program replaces are few and replaced again (the record: its
// stale temporary looked for at start, written back at the end), so each
// is resolved once; the name found stands while it is still the file's one
// name, not a symlink, and the file `named` is (stat(2) of `mapped`).
struct Resolution {
  std::string mapped;
  std::string target;
};
std::vector<Resolution> resolutions;
constexpr std::size_t MaxResolutions = 8;

std::string ReplacementTarget(const std::string& mapped, const struct stat& named) {
  auto known = std::find_if(resolutions.begin(), resolutions.end(),
                            [&](const Resolution& r) { return r.mapped == mapped; });
  struct stat st;
  if (known != resolutions.end() && ::lstat(known->target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_nlink == 1 && st.st_dev == named.st_dev && st.st_ino == named.st_ino) {
    return known->target;
  }
  std::string target = Resolved(mapped);
  if (known != resolutions.end()) {
    known->target = target;
  } else {
    if (resolutions.size() == MaxResolutions) resolutions.erase(resolutions.begin());
    resolutions.push_back({mapped, target});
  }
  return target;
}

// The file a replacement of `mapped` writes, and whether one is there now
// (then `mapped.status` is its stat(2)).
std::string ReplacementTarget(MappedPath& mapped, bool& exists) {
  exists = mapped.has_status || ::stat(mapped.path.c_str(), &mapped.status) == 0;
  return exists ? ReplacementTarget(mapped.path, mapped.status) : mapped.path;
}

// The one temporary a replacement of `target` writes, beside it: a fixed
// name per file, so that what a killed program left is found again.
std::string ReplacementPath(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return JoinPath(slash == std::string::npos ? std::string() : ParentOf(target), "." + base + ".wqnew");
}

// Removes a left-over temporary: a plain file with no other name. Anything
// else under that name is not ours.
bool RemoveStale(const std::string& temp) {
  struct stat st;
  if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  return ::unlink(temp.c_str()) == 0;
}

// Creates the temporary that is to take `target`'s place with the old
// file's owner and mode (`old`, or none for a new file); -1 when it cannot.
int CreateReplacement(const std::string& target, const struct stat* old) {
  const std::string temp = ReplacementPath(target);
  constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(temp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST && RemoveStale(temp)) fd = ::open(temp.c_str(), flags, 0600);
  if (fd < 0) return -1;
  bool kept = true;
  mode_t mode;
  if (old) {
    struct stat st;
    kept = ::fstat(fd, &st) == 0;
    if (kept && (st.st_uid != old->st_uid || st.st_gid != old->st_gid)) {
      kept = ::fchown(fd, old->st_uid, old->st_gid) == 0;
    }
    mode = old->st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (kept) kept = ::fchmod(fd, mode) == 0;
  if (!kept) {
    ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  return fd;
}

}  // namespace

int GetFileAttributes(std::string_view dos_path, std::uint16_t& attributes) {
  MappedPath mapped = MapPath(dos_path);
  if (!mapped.ok) return mapped.dos_error;
  if (!mapped.has_status && ::stat(mapped.path.c_str(), &mapped.status) != 0) return DosError(errno, mapped.path);
  attributes = S_ISDIR(mapped.status.st_mode) ? AttrDirectory : AttrArchive;
  if (::access(mapped.path.c_str(), W_OK) != 0) attributes |= AttrReadOnly;
  return 0;
}

BlockFile::~BlockFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Never finished: the old file stays as it was.
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void BlockFile::Open(std::string_view dos_path, std::uint8_t mode, FileKind kind) {
  Close();
  int access = mode & 0x07;
  if (access > 2) RunError(ErrInvalidAccessCode, "open mode " + std::to_string(mode));
  path_ = MapOrFail(dos_path).path;
  static constexpr int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  fd_ = OpenFile(path_, flags[access], "opening", kind);
}

void BlockFile::Open(const FileLock& lock) {
  Close();
  path_ = lock.path_;
  if (!lock.IsHeld()) {
    fd_ = OpenFile(path_, O_RDWR, "opening", FileKind::Regular);
    return;
  }
  // A second descriptor of the lock's open shares its offset: start over.
  fd_ = ::fcntl(lock.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) FailOn(errno, "opening", path_);
}

void BlockFile::Create(std::string_view dos_path) {
  Close();
  path_ = MapOrFail(dos_path).path;
  fd_ = OpenFile(path_, O_RDWR | O_CREAT | O_TRUNC, "creating");
}

void BlockFile::CreateReplacing(std::string_view dos_path) {
  Close();
  MappedPath mapped = MapOrFail(dos_path);
  path_ = ReplacementTarget(mapped, had_old_);
  // The mapping's stat followed any symlinks to this same file.
  const struct stat& st = mapped.status;
  if (const char* refused = had_old_ ? Refusal(st.st_mode, FileKind::Regular) : nullptr) {
    Refuse(refused, "creating", path_);
  }
  if (had_old_ && ::access(path_.c_str(), W_OK) != 0) FailOn(errno, "creating", path_);
  pending_.clear();

  // A new file in the old one's place only where it is the same file to
  // the host: its own name, owner and mode.
  if (!had_old_ || st.st_nlink == 1) {
    int fd = CreateReplacement(path_, had_old_ ? &st : nullptr);
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = ReplacementPath(path_);
      return;
    }
  }
  fd_ = OpenFile(path_, O_WRONLY | O_CREAT, "creating", FileKind::Regular);
  in_place_ = true;
}

void BlockFile::ReadBlock(void* buffer, std::size_t size) {
  if (fd_ < 0) RunError(ErrFileNotOpen, "reading a file that is not open");
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd_, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      if (err == EBADF) RunError(ErrAccessDenied, "reading " + path_ + " (not open for reading)");
      if (err == EIO) RunError(ErrReadFault, "reading " + path_);
      FailOn(err, "reading", path_);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < size) {
    RunError(ErrDiskReadError,
             "short read of " + path_ + " (" + std::to_string(got) + " of " + std::to_string(size) + " bytes)");
  }
}

void BlockFile::WriteBlock(const void* buffer, std::size_t size) {
  if (fd_ < 0) RunError(ErrFileNotOpen, "writing a file that is not open");
  if (in_place_ || !temp_path_.empty()) {
    pending_.append(static_cast<const char*>(buffer), size);
    return;
  }
  int err = 0;
  if (int code = WriteAll(fd_, static_cast<const char*>(buffer), size, err)) WriteFailed(code, err, path_);
}

void BlockFile::Close() { Finish(nullptr, NameSync::Now); }

void BlockFile::Close(FileLock& lock, NameSync sync) { Finish(&lock, sync); }

void BlockFile::Finish(FileLock* lock, NameSync sync) {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  std::string temp = std::move(temp_path_);
  temp_path_.clear();
  if (in_place_) {
    CloseInPlace(fd);
    return;
  }
  if (temp.empty()) {
    if (::close(fd) != 0 && errno != EINTR) FailOn(errno, "closing", path_);
    return;
  }
  CloseReplacement(fd, temp, lock, sync);
}

// The new contents reach the disk in the temporary before the name points
// at them. A disk with no room for them beside the old file still has the
// old file's own: then they go there, in place.
void BlockFile::CloseReplacement(int fd, const std::string& temp, FileLock* lock, NameSync sync) {
  int err = 0;
  int code = WriteAll(fd, pending_.data(), pending_.size(), err);
  if (code == 0 && SyncContents(fd) != 0) {
    err = errno;
    code = ErrDiskWriteError;
  }
  if (code != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    if (had_old_ && (err == ENOSPC || err == EDQUOT)) {
      CloseInPlace(OpenFile(path_, O_WRONLY, "writing", FileKind::Regular));
      return;
    }
    pending_.clear();
    WriteFailed(code, err, path_);
  }
  pending_.clear();
  const bool locked = lock != nullptr && LockDescriptor(fd) == 0;
  if (!locked) ::close(fd);
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    if (locked) ::close(fd);
    ::unlink(temp.c_str());
    FailOn(err, "replacing", path_);
  }
  // The name reaches the disk before the old file's descriptor goes: its
  // freeing is then no part of the commit the directory's sync waits for.
  const int old_fd = locked ? lock->Exchange(fd) : -1;
  if (sync == NameSync::Later) {
    SyncNameLater(ParentOf(path_), old_fd);
    return;
  }
  SyncDirectory(ParentOf(path_));
  CloseDescriptor(old_fd);
}

// The whole contents in one write from the start, cut to that length (a
// record's length does not change, but the file may have been longer), then
// onto the disk before the host can read it.
void BlockFile::CloseInPlace(int fd) {
  in_place_ = false;
  std::string data;
  data.swap(pending_);
  int err = 0;
  int code = WriteAll(fd, data.data(), data.size(), err);
  if (code == 0 && (::ftruncate(fd, static_cast<off_t>(data.size())) != 0 || ::fsync(fd) != 0)) {
    err = errno;
    code = ErrDiskWriteError;
  }
  ::close(fd);
  if (code) WriteFailed(code, err, path_);
}

void SyncReplacedNames() {
  std::vector<PendingName> pending;
  pending.swap(pending_names);
  for (const PendingName& name : pending) {
    SyncDirectory(name.dir);
    CloseDescriptor(name.old_fd);
  }
}

void RemoveStaleReplacement(std::string_view dos_path) {
  MappedPath mapped = MapPath(dos_path);
  bool exists = false;
  if (mapped.ok) RemoveStale(ReplacementPath(ReplacementTarget(mapped, exists)));
}

bool FileLock::Lock(std::string_view dos_path) {
  Release();
  path_ = MapOrFail(dos_path).path;
  const std::string& path = path_;
  // A holder that replaces the file between this open and this lock leaves
  // the lock on a file the path no longer names: then try the new one.
  constexpr int Attempts = 10;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    struct stat held;
    int fd = OpenFile(path, O_RDWR, "opening", FileKind::Regular, held);
    if (int err = LockDescriptor(fd)) {
      ::close(fd);
      if (err == EAGAIN || err == EACCES) return false;
      // A file system without locks: the program goes on as it would
      // without them rather than not at all.
      if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return true;
      FailOn(err, "locking", path);
    }
    struct stat named;
    if (::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return true;
    }
    ::close(fd);
  }
  return false;
}

int FileLock::Exchange(int fd) {
  const int held = fd_;
  fd_ = fd;
  return held;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

TextFile::~TextFile() {
  if (fd_ < 0) return;
  int err = 0;
  WriteAll(fd_, buffer_.data(), buffer_.size(), err);
  ::close(fd_);
}

void TextFile::Append(std::string_view dos_path) {
  Close();
  path_ = MapOrFail(dos_path).path;
  int fd = OpenFile(path_, O_RDWR, "opening");
  // The file may end in an end-of-file mark: new text replaces it.
  off_t end = ::lseek(fd, 0, SEEK_END);
  off_t position = end < 0 ? 0 : end;
  if (end > 0) {
    std::size_t window = std::min<std::size_t>(EofSearchWindow, static_cast<std::size_t>(end));
    char tail[EofSearchWindow];
    off_t start = end - static_cast<off_t>(window);
    ssize_t n = ::pread(fd, tail, window, start);
    if (n > 0) {
      if (const void* mark = std::memchr(tail, EofMark, static_cast<std::size_t>(n))) {
        position = start + (static_cast<const char*>(mark) - tail);
        if (::ftruncate(fd, position) != 0) {
          int err = errno;
          ::close(fd);
          FailOn(err, "opening", path_);
        }
      }
    }
  }
  ::lseek(fd, position, SEEK_SET);
  fd_ = fd;
  buffer_.clear();
}

void TextFile::Rewrite(std::string_view dos_path) {
  Close();
  path_ = MapOrFail(dos_path).path;
  fd_ = OpenFile(path_, O_WRONLY | O_CREAT | O_TRUNC, "creating");
  buffer_.clear();
}

void TextFile::Write(std::string_view text) {
  if (fd_ < 0) RunError(ErrFileNotOpen, "writing a file that is not open");
  buffer_ += text;
  if (buffer_.size() >= TextBufferSize) Flush();
}

void TextFile::Flush() {
  std::string pending;
  pending.swap(buffer_);
  int err = 0;
  if (int code = WriteAll(fd_, pending.data(), pending.size(), err)) {
    RunError(code, "writing " + path_ + (err ? std::string(" (") + std::strerror(err) + ")" : " (short write)"));
  }
}

void TextFile::Close() {
  if (fd_ < 0) return;
  std::string pending;
  pending.swap(buffer_);
  int err = 0;
  int code = WriteAll(fd_, pending.data(), pending.size(), err);
  ::close(fd_);
  fd_ = -1;
  if (code) RunError(code, "writing " + path_ + (err ? std::string(" (") + std::strerror(err) + ")" : " (short write)"));
}

}  // namespace platform::dos
