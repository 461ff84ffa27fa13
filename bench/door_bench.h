// A built door run for a benchmark: a node made by wqhost in a temp dir, the
// door started headless with its COM1 on a socket pair whose other end the
// benchmark holds as the caller.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/spawn/door_spawn.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::string BinPath(std::string_view program) { return std::string(WQ_BIN_DIR) + "/" + std::string(program); }

// Runs a program to its end, its output thrown away; true when it exited
// with 0.
inline bool RunQuietly(const std::vector<std::string>& argv) {
  spawn::SpawnRequest request;
  request.argv = argv;
  for (char** entry = environ; *entry; ++entry) request.env.push_back(*entry);
  request.in = spawn::StdStream::Inherited();
  request.out = spawn::StdStream::DevNull(true);
  const spawn::Spawned spawned = spawn::Spawn(request);
  int status = 0;
  return spawned.pid > 0 && waitpid(spawned.pid, &status, 0) == spawned.pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Processor time a process has used so far, in nanoseconds: the scheduler's
// own figure where the kernel keeps one, else the clock ticks of its stat.
inline std::optional<std::int64_t> ProcessCpuNanos(pid_t pid) {
  std::int64_t total = 0;
  bool found = false;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t run_ns = 0;
    if (schedstat >> run_ns) {
      total += run_ns;
      found = true;
    }
  }
  if (found) return total;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return (utime + stime) * (1'000'000'000LL / sysconf(_SC_CLK_TCK));
}

// The peak resident memory of a running process in KiB (VmHWM), if it
// can be read.
inline std::optional<long> PeakMemoryKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return std::nullopt;
}

// The wisdom door on node 1 of a fresh host directory, its caller's name
// carrying the pause byte, so it waits at the pause prompt.
using Environment = std::map<std::string, std::string>;

class PausedDoor {
 public:
  // The prompt's last bytes as an ANSI caller gets them.
  static constexpr std::string_view PromptEnd = "Space to Resume\033[33m:\033[37m ";

  // `line_options` go after the COM1 setting's descriptor (",telnet");
  // `record_fields` ("BaudRate=115200") after the record's usual ones.
  explicit PausedDoor(const Environment& extra_env, const std::string& keys = "",
                      const std::string& line_options = "", const std::vector<std::string>& record_fields = {}) {
    char pattern[] = "/tmp/wqbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::vector<std::string> init = {BinPath("wqhost"), "init", dir_, "--node", "1", "UserName=Pau\\x01se",
                                     "LocalMode=0", "ComPort=1", "Emulation=ANS", "SecondsLeft=3630"};
    init.insert(init.end(), record_fields.begin(), record_fields.end());
    if (!RunQuietly(init)) {
      error_ = "wqhost init failed (is it built?)";
      return;
    }
    if (!line_.ok()) {
      error_ = "socketpair failed";
      return;
    }
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},   {"SYSTEM", dir_},          {"WQ_CONSOLE", "none"},
        {"WQ_TIME", "12:00:00"},     {"WQ_COM1", "fd:" + std::to_string(line_.door) + line_options},
    };
    if (!keys.empty()) {
      std::ofstream(dir_ + "/keys") << keys;
      env["WQ_KEYS"] = dir_ + "/keys";
    }
    for (const auto& [key, value] : extra_env) env[key] = value;
    spawn::SpawnRequest request;
    request.argv = {BinPath("thistlewhimsey"), "1"};
    request.env = spawn::EnvironmentEntries(env);
    request.out = spawn::StdStream::DevNull(true);
    request.keep_fds = {line_.door};
    started_ = Clock::now();
    pid_ = spawn::Spawn(request).pid;
    line_.CloseDoorEnd();
    if (pid_ < 0) {
      error_ = "cannot start " + request.argv[0];
      return;
    }
    if (!ReadUntil(PromptEnd, std::chrono::seconds(10))) error_ = "the door never reached the pause prompt";
  }

  ~PausedDoor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PausedDoor(const PausedDoor&) = delete;
  PausedDoor& operator=(const PausedDoor&) = delete;

  // Empty when the door is waiting at the prompt.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  int caller() const { return line_.caller; }
  Clock::time_point started() const { return started_; }

  // Waits up to `timeout` for the door to end and reaps it; its peak
  // resident memory in KiB, or nothing when it is still running.
  std::optional<long> WaitForExit(Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      rusage usage{};
      if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
        pid_ = -1;
        return usage.ru_maxrss;
      }
      if (Clock::now() >= until) break;
      usleep(500);
    }
    return std::nullopt;
  }

  bool Send(std::string_view bytes) { return send(line_.caller, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

  // Reads until `text` has come in; what came before it and the text itself
  // are consumed, what followed stays for the next call.
  bool ReadUntil(std::string_view text, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    for (std::size_t at; (at = received_.find(text)) == std::string::npos;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd entry{line_.caller, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(line_.caller, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    received_.erase(0, received_.find(text) + text.size());
    return true;
  }

  // Everything that comes within `quiet`, counted.
  std::size_t Drain(Clock::duration quiet) {
    std::size_t total = 0;
    const auto until = Clock::now() + quiet;
    for (auto left = quiet; left.count() > 0; left = until - Clock::now()) {
      pollfd entry{line_.caller, POLLIN, 0};
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      if (poll(&entry, 1, static_cast<int>(ms) + 1) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(line_.caller, buffer, sizeof buffer);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    return total;
  }

 private:
  std::string dir_;
  std::string error_;
  spawn::SocketPair line_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::string received_;
};

}  // namespace bench
