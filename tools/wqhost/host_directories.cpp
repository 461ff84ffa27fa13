#include "tools/wqhost/host_directories.h"

#include <filesystem>

#include "doorkit/records.h"
#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace fs = std::filesystem;

Done CheckCaptureDirectory(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Problem{"the capture directory " + dir + ": expected a directory"};
  if (DosPathOf(dir).size() <= doorkit::node_config::CapturePathCapacity) return {};
  return Problem{"the capture directory " + dir + ": expected a path of at most " +
                 std::to_string(doorkit::node_config::CapturePathCapacity) + " characters for the door's records"};
}

Done CheckSystemDirectory(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return Problem{"--system " + dir + ": expected a directory"};
  if (DosPathOf(dir).size() > SystemPathCapacity) {
    return Problem{"--system " + dir + ": expected a path of at most " + std::to_string(SystemPathCapacity) +
                   " characters for the door's records"};
  }
  return {};
}

}  // namespace wqhost
