// The node's SYSTEM directory for `wqhost door` and `serve`: the one asked
// for, kept, or a private one under TMPDIR named after its command
// ("wqhost-door"), removed with everything in it. A private
// one stays locked while its wqhost or its door runs; one left by a
// wqhost that was killed is swept by the next.
#pragma once
#include <optional>
#include <string>

#include "tools/wqhost/host_directories.h"

namespace wqhost {

// The private directory's name as it is made: TMPDIR/PURPOSE.XXXXXX, the
// X's filled in then.
std::string PrivateDirectoryPattern(const char* purpose);

class SystemDirectory {
 public:
  SystemDirectory(const std::optional<std::string>& kept, const char* purpose);
  ~SystemDirectory();
  SystemDirectory(const SystemDirectory&) = delete;
  SystemDirectory& operator=(const SystemDirectory&) = delete;
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The private directory's lock, for the door to hold too (so that it is
  // not swept while the door still ends); -1 for a kept directory.
  int lock_fd() const { return lock_fd_; }

 private:
  void MakePrivate(const std::string& prefix);
  std::string path_;
  std::string error_;
  int lock_fd_ = -1;
  bool remove_ = false;
};

}  // namespace wqhost
