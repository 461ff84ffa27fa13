#include "platform/pc/dos_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/pc/dos_text.h"

namespace platform::dos {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names of a path after its root, "." gone and ".." applied; at the
// root (`at_root`) ".." stays there, as DOS stops at the root of a drive.
std::vector<std::string> Components(const std::string& text, bool at_root) {
  std::vector<std::string> components;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t slash = text.find('/', pos);
    if (slash == std::string::npos) slash = text.size();
    std::string name = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == ".." && !components.empty() && components.back() != "..") {
      components.pop_back();
    } else if (name == ".." && at_root) {
      // already at the root
    } else {
      components.push_back(name);
    }
  }
  return components;
}

}  // namespace

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string MatchComponent(const std::string& dir, std::string_view name, bool& found) {
  if (Exists(JoinPath(dir, name))) {
    found = true;
    return std::string(name);
  }
  found = false;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string(name);
  std::string best;
  while (dirent* entry = ::readdir(d)) {
    std::string_view candidate = entry->d_name;
    if (SameIgnoringCase(candidate, name) && (!found || candidate < best)) {
      best = std::string(candidate);
      found = true;
    }
  }
  ::closedir(d);
  return found ? best : std::string(name);
}

MappedPath MapPath(std::string_view dos_path, const EnvLookup& environment) {
  if (std::any_of(dos_path.begin(), dos_path.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
    return {false, ErrPathNotFound, {}};
  }
  std::string text(dos_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty()) return {false, ErrPathNotFound, {}};

  // `root` is where the path starts; on a mapped drive ".." stops there.
  std::string root;
  bool on_drive = false;
  if (text.size() >= 2 && text[1] == ':') {
    char drive = FoldCase(text[0]);
    if (drive < 'A' || drive > 'Z') return {false, ErrInvalidDrive, {}};
    root = environment(std::string("WQ_DRIVE_") + drive);
    if (root.empty()) return {false, ErrInvalidDrive, {}};
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    text.erase(0, 2);
    on_drive = true;
  } else if (text.front() == '/') {
    root = "/";
  }

  const std::vector<std::string> names = Components(text, on_drive || root == "/");
  MappedPath mapped{true, 0, root};
  for (const std::string& name : names) mapped.path = JoinPath(mapped.path, name);
  if (mapped.path.empty()) mapped.path = ".";
  // Most paths name a file as written: then every component exists as
  // written too, and one stat stands for matching each of them.
  mapped.has_status = ::stat(mapped.path.c_str(), &mapped.status) == 0;
  if (mapped.has_status) return mapped;

  std::string path = root;
  bool parent_exists = true;
  for (const std::string& name : names) {
    bool found = false;
    std::string actual = name == ".." || !parent_exists ? name : MatchComponent(path, name, found);
    if (name != "..") parent_exists = found;
    path = JoinPath(path, actual);
  }
  mapped.path = path.empty() ? "." : path;
  return mapped;
}

MappedPath MapPath(std::string_view dos_path) {
  return MapPath(dos_path, [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value ? value : "");
  });
}

}  // namespace platform::dos
