#include "tools/serve/serve_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "tools/wqhost/record_fields.h"

namespace wqhost::serve {
namespace {

std::string UtcNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

int OpenAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

}  // namespace

ServeLog::~ServeLog() {
  if (fd_ > 2) ::close(fd_);
}

std::optional<std::string> ServeLog::Open() {
  if (!path_) return std::nullopt;
  const int fd = OpenAppending(*path_);
  if (fd < 0) return "--log " + *path_ + ": " + std::strerror(errno);
  fd_ = fd;
  return std::nullopt;
}

void ServeLog::Reopen() {
  if (!path_) return;
  const int fd = OpenAppending(*path_);
  if (fd < 0) {
    Write("log-reopen-failed path=" + LogText(*path_) + " error=" + LogText(std::strerror(errno)));
    return;
  }
  if (fd_ > 2) ::close(fd_);
  fd_ = fd;
  Write("log-reopened");
}

void ServeLog::Write(std::string_view event) {
  std::string line = UtcNow() + " " + std::string(event) + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string LogText(std::string_view bytes) { return "\"" + Escape(bytes) + "\""; }

}  // namespace wqhost::serve
