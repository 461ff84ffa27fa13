// The DOS path rules: how a DOS path names a Linux file. The doors open
// their files through them and the host simulator finds the doors' files
// through them, so both pick the same file.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform::dos {

inline constexpr int ErrPathNotFound = 3;
inline constexpr int ErrInvalidDrive = 15;

// Maps a DOS path to a Linux path: "\" to "/", repeated separators
// collapse, "X:" through WQ_DRIVE_X, each existing component matched
// case-insensitively. Returns false (DOS error 3, path not found / 15,
// invalid drive) when it cannot be mapped. A path holding a control byte
// (NUL included) names no file: DOS refuses them in names, and a NUL would
// cut the Linux name short.
struct MappedPath {
  bool ok = false;
  int dos_error = 0;
  std::string path;
  // stat(2) of `path`, taken when it names an existing file as written.
  bool has_status = false;
  struct stat status {};
};
// The value of an environment variable, "" when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;
// With the drives of `environment`.
MappedPath MapPath(std::string_view dos_path, const EnvLookup& environment);
// With the drives of this process's environment.
MappedPath MapPath(std::string_view dos_path);

// `name` in Linux directory `dir` ("" for the current one).
std::string JoinPath(const std::string& dir, std::string_view name);

// The entry of Linux directory `dir` ("" for the current one) that is
// `name` but for case: the exact name when it exists, else the first
// case-insensitive match in byte order of the names, else the name as
// written (a file about to be created). `found` says whether one exists.
std::string MatchComponent(const std::string& dir, std::string_view name, bool& found);

}  // namespace platform::dos
