// DOS files on DOS paths mapped to Linux paths: attributes, block files
// whose records are written back whole, locks and text files. Every failure
// is a run-time error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

inline constexpr std::uint16_t AttrReadOnly = 0x01;
inline constexpr std::uint16_t AttrHidden = 0x02;
inline constexpr std::uint16_t AttrSystem = 0x04;
inline constexpr std::uint16_t AttrVolume = 0x08;
inline constexpr std::uint16_t AttrDirectory = 0x10;
inline constexpr std::uint16_t AttrArchive = 0x20;

// DOS GetFAttr of exactly that path: 0 on success with attributes, else the
// DOS error code (2 file not found, 3 path not found).
int GetFileAttributes(std::string_view dos_path, std::uint16_t& attributes);

// Open modes (low 3 bits access: 0 read, 1 write, 2 read/write; bits 4-6 sharing).
inline constexpr std::uint8_t ModeReadWriteCompat = 2;
inline constexpr std::uint8_t ModeReadWriteDenyNone = 66;

// What an open takes besides a regular file: whatever the system opens as
// one (a device, as DOS opens its own), or nothing else (a host's record).
// A directory is never a file, and no open waits on what it finds (a FIFO
// with no one at its other end): what is refused is a run-time error 5.
enum class FileKind : std::uint8_t { Any, Regular };

class FileLock;

// When a replacement's new name is synced: at its Close, or later, at
// SyncReplacedNames, for a program with something more urgent first.
enum class NameSync : std::uint8_t { Now, Later };

// An untyped file of fixed-size records. Every failure is a run-time error
// (the operating system's code mapped to DOS; 100 short read, 101 short write).
class BlockFile {
 public:
  BlockFile() = default;
  ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  void Open(std::string_view dos_path, std::uint8_t mode,   // existing file
            FileKind kind = FileKind::Any);
  // The file `lock` holds, for reading and writing, from its start: through
  // the lock's own open of it, so the path is not opened a second time. A
  // lock on a file system without locks holds no open: the path it locked
  // is opened then, as Open(path, ModeReadWriteCompat, FileKind::Regular).
  void Open(const FileLock& lock);
  void Create(std::string_view dos_path);                     // truncate or create
  // Replaces the file's contents at Close; until then the old file is as it
  // was. Where a new file can take the old one's place with its owner and
  // mode, the contents go to a temporary beside the file (beside a
  // symlink's target), which is flushed and renamed over it, so a crash
  // leaves the old contents or the new. Where it cannot (directory not
  // writable, hard links, an owner the program cannot give, or a disk with
  // no room for a second copy), the file is rewritten in place from offset
  // 0 in one write, truncated to the length written and synced. Only a
  // regular file is replaced (FileKind::Regular).
  void CreateReplacing(std::string_view dos_path);
  void ReadBlock(void* buffer, std::size_t size);   // short read: RunError(100)
  void WriteBlock(const void* buffer, std::size_t size);  // short write: RunError(101)
  void Close();
  // Closes a replacement that `lock` is to hold from here on: the new file
  // is locked before it takes the old one's place, so the path is never
  // without its lock. With NameSync::Later the new contents are at the path
  // when it returns, and they are durable there once SyncReplacedNames has
  // run (the program's exit chain runs it on any way out).
  void Close(FileLock& lock, NameSync sync = NameSync::Now);
  bool IsOpen() const { return fd_ >= 0; }

 private:
  void Finish(FileLock* lock, NameSync sync);
  void CloseReplacement(int fd, const std::string& temp, FileLock* lock, NameSync sync);
  void CloseInPlace(int fd);
  int fd_ = -1;
  std::string path_;       // Linux path of the file
  std::string temp_path_;  // non-empty while replacing through a temporary
  bool in_place_ = false;  // replacing in place
  bool had_old_ = false;   // replacing a file that exists, whose room may take the new contents
  std::string pending_;    // a replacement's contents, written at Close
};

// Syncs the names that replacements closed with NameSync::Later put in
// place, then lets go of the old files they held locked.
void SyncReplacedNames();

// Removes the temporary that a program killed while replacing this file
// left behind; nothing else is touched. Call it only while no other program
// may be replacing the file (with its FileLock held).
void RemoveStaleReplacement(std::string_view dos_path);

// An exclusive advisory lock on an existing file, held until Release or
// the end of the program however it ends. It belongs to this open of the
// file: a program started from this one does not inherit it, and closing
// other opens of the file (a rewrite in place) leaves it held. A
// replacement puts a new file at the path: closed with BlockFile::Close(lock)
// it is locked before it gets there.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when another holder has the file locked; true when it is locked
  // now (or its file system keeps no locks). An open that fails is a
  // run-time error, as for BlockFile::Open of a FileKind::Regular.
  bool Lock(std::string_view dos_path);
  void Release();
  bool IsHeld() const { return fd_ >= 0; }

 private:
  friend class BlockFile;
  // Takes a descriptor whose file it has locked; returns the one it held.
  int Exchange(int fd);
  int fd_ = -1;
  std::string path_;   // Linux path it was taken on
};

// A text file opened for appending (from the first end-of-file mark, 26, in
// the last 128 bytes) or created. Buffered; Close writes it out.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Append(std::string_view dos_path);
  void Rewrite(std::string_view dos_path);
  void Write(std::string_view text);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  void Flush();
  int fd_ = -1;
  std::string path_;       // Linux path, for error reports
  std::string buffer_;
};

}  // namespace platform::dos
