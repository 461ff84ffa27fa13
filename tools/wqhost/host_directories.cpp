#include "tools/wqhost/host_directories.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "doorkit/records.h"
#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace fs = std::filesystem;

std::optional<std::string> CaptureProblem(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return "the capture directory " + dir + ": expected a directory";
  if (DosPathOf(dir).size() <= doorkit::node_config::CapturePathCapacity) return std::nullopt;
  return "the capture directory " + dir + ": expected a path of at most " +
         std::to_string(doorkit::node_config::CapturePathCapacity) + " characters for the door's records";
}

std::optional<std::string> SystemDirectoryProblem(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return "--system " + dir + ": expected a directory";
  if (DosPathOf(dir).size() > SystemPathCapacity) {
    return "--system " + dir + ": expected a path of at most " + std::to_string(SystemPathCapacity) +
           " characters for the door's records";
  }
  return std::nullopt;
}

SystemDirectory::SystemDirectory(const std::optional<std::string>& kept, const char* purpose) {
  std::error_code ec;
  if (kept) {
    path_ = fs::absolute(*kept).lexically_normal().string();
    fs::create_directories(path_, ec);
    if (ec) error_ = "cannot create " + path_ + ": " + ec.message();
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + purpose + ".XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    error_ = "cannot create a directory for the records in " + fs::path(name).parent_path().string();
    return;
  }
  path_ = fs::absolute(name).lexically_normal().string();
  remove_ = true;
  if (DosPathOf(path_).size() > SystemPathCapacity) error_ = path_ + ": TMPDIR is too deep for the records' paths";
}

SystemDirectory::~SystemDirectory() {
  std::error_code ec;
  if (remove_) fs::remove_all(path_, ec);
}

}  // namespace wqhost
