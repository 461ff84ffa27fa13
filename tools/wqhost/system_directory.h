// The node's SYSTEM directory for `wqhost door`: the one asked for, kept,
// or a private one under TMPDIR, removed with everything in it. A private
// one stays locked while its wqhost or its door runs; one left by a
// wqhost that was killed is swept by the next.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace wqhost {

// SYSTEM and DoorInfoPath hold 80 characters, SYSTEM with the backslash the
// door adds.
inline constexpr std::size_t SystemPathCapacity = 79;

class SystemDirectory {
 public:
  explicit SystemDirectory(const std::optional<std::string>& kept);
  ~SystemDirectory();
  SystemDirectory(const SystemDirectory&) = delete;
  SystemDirectory& operator=(const SystemDirectory&) = delete;
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The private directory's lock, for the door to hold too (so that it is
  // not swept while the door still ends); -1 for a kept directory.
  int lock_fd() const { return lock_fd_; }

 private:
  void MakePrivate();
  std::string path_;
  std::string error_;
  int lock_fd_ = -1;
  bool remove_ = false;
};

}  // namespace wqhost
