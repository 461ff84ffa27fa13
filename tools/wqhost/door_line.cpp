#include "tools/wqhost/door_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace wqhost {
namespace {

bool IsSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// The descriptor a --line value names (fd:N, or stdio's 0); -1 for none.
int DescriptorOf(std::string_view setting) {
  std::string_view backend = setting.substr(0, setting.find(','));
  if (backend == "stdio") return STDIN_FILENO;
  if (backend.substr(0, 3) != "fd:") return -1;
  int fd = -1;
  auto [end, ec] = std::from_chars(backend.data() + 3, backend.data() + backend.size(), fd);
  return ec == std::errc() && end == backend.data() + backend.size() ? fd : -1;
}

bool HasOption(std::string_view setting, std::string_view option) {
  std::size_t from = setting.find(',');
  while (from != std::string_view::npos) {
    std::size_t next = setting.find(',', from + 1);
    if (setting.substr(from + 1, next == std::string_view::npos ? std::string_view::npos : next - from - 1) == option) {
      return true;
    }
    from = next;
  }
  return false;
}

void AddOption(std::string& setting, std::string_view option) {
  if (!HasOption(setting, option)) setting += "," + std::string(option);
}

// The line the drop file describes: the handle it names, or for a format
// without one the caller on wqhost's standard input and output, as a host
// hands a stdio door its caller.
CallerLine DropFileLine(const DropFile& file, const LineRequest& request, bool& socket) {
  CallerLine line;
  if (file.comm == CommKind::Local) {
    line.local = true;
    return line;
  }
  if (file.handle >= 0) {
    line.setting = "fd:" + std::to_string(file.handle);
    line.keep_fd = file.handle;
    socket = IsSocket(file.handle);
  } else {
    line.setting = "stdio";
    socket = IsSocket(STDIN_FILENO);
  }
  // The hosts hand a socket caller's raw telnet stream.
  if ((file.comm == CommKind::Telnet || socket) && !request.raw) AddOption(line.setting, "telnet");
  return line;
}

}  // namespace

std::variant<CallerLine, std::string> ChooseCallerLine(const DropFile& file, const LineRequest& request) {
  CallerLine line;
  bool socket = false;
  if (request.setting) {
    line.setting = *request.setting;
    const std::string_view backend = std::string_view(line.setting).substr(0, line.setting.find(','));
    const int fd = DescriptorOf(line.setting);
    if (fd >= 0 && ::fcntl(fd, F_GETFD) < 0) {
      return "--line " + line.setting + ": descriptor " + std::to_string(fd) + " is not open";
    }
    if (fd > STDERR_FILENO) line.keep_fd = fd;
    socket = fd >= 0 ? IsSocket(fd) : backend.substr(0, 4) == "tcp:" || backend.substr(0, 7) == "listen:";
  } else {
    line = DropFileLine(file, request, socket);
    if (line.local) return line;
  }
  if (request.utf8) AddOption(line.setting, "utf8");
  if (socket && !request.keep_del) AddOption(line.setting, DelBsOption);
  return line;
}

}  // namespace wqhost
