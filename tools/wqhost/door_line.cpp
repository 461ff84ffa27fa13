#include "tools/wqhost/door_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace wqhost {

int LineDescriptor(std::string_view setting) {
  std::string_view backend = setting.substr(0, setting.find(','));
  if (backend == "stdio") return STDIN_FILENO;
  if (backend.substr(0, 3) != "fd:") return -1;
  int fd = -1;
  auto [end, ec] = std::from_chars(backend.data() + 3, backend.data() + backend.size(), fd);
  return ec == std::errc() && end == backend.data() + backend.size() ? fd : -1;
}

bool HasLineOption(std::string_view options, std::string_view option) {
  while (true) {
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) return false;
    options.remove_prefix(comma + 1);
  }
}

namespace {

bool HasOption(std::string_view setting, std::string_view option) {
  const std::size_t comma = setting.find(',');
  return comma != std::string_view::npos && HasLineOption(setting.substr(comma + 1), option);
}

void AddOption(std::string& setting, std::string_view option) {
  if (!HasOption(setting, option)) setting += "," + std::string(option);
}

// The line the drop file describes: the descriptor it names, or the
// caller on wqhost's standard input and output, as a host hands a stdio
// door its caller. Telnet only on a socket straight from the caller: a
// host that keeps the connection, or a pty or pipe, speaks it itself.
DoorLine DropFileLine(const DropFile& file, bool& telnet) {
  DoorLine line;
  if (file.caller_at == CallerAt::Console) {
    line.local = true;
    return line;
  }
  const bool on_handle = file.caller_at == CallerAt::Descriptor;
  line.setting = on_handle ? "fd:" + std::to_string(file.handle) : "stdio";
  if (on_handle) line.keep_fd = file.handle;
  telnet = IsOpenSocket(on_handle ? file.handle : STDIN_FILENO) && !file.host_strips_telnet;
  return line;
}

}  // namespace

Result<DoorLine> ChooseDoorLine(const DropFile& file, const LineRequest& request) {
  DoorLine line;
  bool telnet = false;
  if (request.setting) {
    line.setting = *request.setting;
    const int fd = LineDescriptor(line.setting);
    if (fd >= 0 && ::fcntl(fd, F_GETFD) < 0) {
      return Problem{"--line " + line.setting + ": descriptor " + std::to_string(fd) + " is not open"};
    }
    if (fd > STDERR_FILENO) line.keep_fd = fd;
  } else {
    line = DropFileLine(file, telnet);
    if (line.local) return line;
  }
  if ((telnet || request.telnet) && !request.raw) AddOption(line.setting, "telnet");
  if (request.utf8) AddOption(line.setting, "utf8");
  // Whoever hands the door its caller, a terminal of today is behind it.
  if (!request.keep_del) AddOption(line.setting, DelBsOption);
  return line;
}

}  // namespace wqhost
