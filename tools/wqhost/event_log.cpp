#include "tools/wqhost/event_log.h"

#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/wqhost/record_fields.h"

namespace wqhost {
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

// One log per process, as there is one stderr.
EventLog* report_copies = nullptr;

}  // namespace

EventLog::~EventLog() {
  if (fd_ > 2) ::close(fd_);
}

Done EventLog::Open() {
  if (!path_) return {};
  const int fd = OpenAppending(*path_);
  if (fd < 0) return Problem{"--log " + *path_ + ": " + std::strerror(errno)};
  fd_ = fd;
  return {};
}

void EventLog::Reopen() {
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

void EventLog::Write(std::string_view event) {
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

std::string LogWord(std::string_view bytes) {
  const bool plain = !bytes.empty() && Escape(bytes) == bytes && bytes.find(' ') == std::string_view::npos;
  return plain ? std::string(bytes) : LogText(bytes);
}

std::string EndFields(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return name ? std::string("signal=SIG") + name : "signal=" + std::to_string(WTERMSIG(status));
  }
  return "exit=" + std::to_string(WEXITSTATUS(status));
}

std::string LogSeconds(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
  return text;
}

void ReportLine(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (report_copies) report_copies->Write("message text=" + LogText(line));
}

ReportCopies::ReportCopies(EventLog* log) { report_copies = log; }

ReportCopies::~ReportCopies() { report_copies = nullptr; }

}  // namespace wqhost
