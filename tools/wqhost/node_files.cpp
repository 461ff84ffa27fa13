#include "tools/wqhost/node_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/pc/dos_paths.h"

namespace wqhost {
namespace fs = std::filesystem;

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

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::string temp = path + ".wqhost-tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + temp + ": " + std::strerror(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = "cannot write " + temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temp.c_str());
    return "cannot write " + temp + ": " + std::strerror(errno);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return error;
  }
  return std::nullopt;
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
