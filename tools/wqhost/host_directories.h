// The host's directories for a node's records: the SYSTEM directory (one
// asked for and kept, or a private one removed afterwards) and the capture
// directory, each checked against what the records' path fields hold.
#pragma once
#include <optional>
#include <string>

namespace wqhost {

// SYSTEM and DoorInfoPath hold 80 characters, SYSTEM with the backslash the
// door adds; the capture path 121.
inline constexpr std::size_t SystemPathCapacity = 79;

// Why `dir` cannot be the capture directory; nullopt when it can.
std::optional<std::string> CaptureProblem(const std::string& dir);
// Why `dir` (made when it is not there yet) cannot be --system; nullopt
// when it can.
std::optional<std::string> SystemDirectoryProblem(const std::string& dir);

// The node's SYSTEM directory: the one asked for, kept, or a private one
// named after `purpose` ("wqhost-door") in TMPDIR, removed with
// everything in it.
class SystemDirectory {
 public:
  SystemDirectory(const std::optional<std::string>& kept, const char* purpose);
  ~SystemDirectory();
  SystemDirectory(const SystemDirectory&) = delete;
  SystemDirectory& operator=(const SystemDirectory&) = delete;
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  bool remove_ = false;
};

}  // namespace wqhost
