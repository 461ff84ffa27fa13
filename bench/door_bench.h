// A built door run for a benchmark: a node made by wqhost in a temp dir, the
// door started headless with its COM1 on a socket pair whose other end the
// benchmark holds as the caller.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// User + system time in a wait's rusage, in milliseconds.
inline double CpuMillis(const rusage& usage) {
  const auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return (micros(usage.ru_utime) + micros(usage.ru_stime)) / 1e3;
}

using Environment = std::map<std::string, std::string>;

// A door (`program` in the build's bin directory) on node 1 of a fresh host
// directory, its ANSI caller `user_name`.
class DoorRun {
 public:
  // `line_options` go after the COM1 setting's descriptor (",telnet");
  // `record_fields` ("BaudRate=115200") after the record's usual ones.
  DoorRun(std::string_view program, const std::string& user_name, const Environment& extra_env,
          const std::string& keys, const std::string& line_options, const std::vector<std::string>& record_fields) {
    // In TMPDIR when set: a tmpfs there shows what the disk's syncs cost.
    std::string pattern = (std::filesystem::temp_directory_path() / "wqbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::vector<std::string> init = {BinPath("wqhost"), "init", dir_, "--node", "1", "UserName=" + user_name,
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
    request.argv = {BinPath(program), "1"};
    request.env = spawn::EnvironmentEntries(env);
    request.out = spawn::StdStream::DevNull(true);
    request.keep_fds = {line_.door};
    started_ = Clock::now();
    pid_ = spawn::Spawn(request).pid;
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    line_.CloseDoorEnd();
    if (pid_ < 0) {
      error_ = "cannot start " + request.argv[0];
    }
  }

  ~DoorRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  // Empty when the door started (and, for a PausedDoor, is waiting at the
  // prompt).
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  int caller() const { return line_.caller; }
  Clock::time_point started() const { return started_; }
  // When the caller's first byte came in.
  Clock::time_point first_byte() const { return first_byte_; }
  // Every byte ReadUntil and ReadToEnd have taken in, in order.
  const std::string& transcript() const { return transcript_; }

  struct Exit {
    Clock::time_point at;  // when the wait saw it
    rusage usage;          // ru_maxrss carries the starter's own peak across exec
  };
  // Waits up to `timeout` for the door to end and reaps it; nothing when it
  // is still running.
  std::optional<Exit> Reap(Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    while (pid_ > 0) {
      Exit exit{};
      int status = 0;
      if (wait4(pid_, &status, WNOHANG, &exit.usage) == pid_) {
        exit.at = Clock::now();
        pid_ = -1;
        return exit;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) break;
      pollfd entry{pidfd_, POLLIN, 0};
      if (pidfd_ < 0 || poll(&entry, 1, static_cast<int>(left)) < 0) usleep(500);
    }
    return std::nullopt;
  }

  // ru_maxrss in KiB from wait4 (never below the starter's own peak), or
  // nothing when the door is still running after `timeout`.
  std::optional<long> WaitForExit(Clock::duration timeout) {
    const auto exit = Reap(timeout);
    if (!exit) return std::nullopt;
    return exit->usage.ru_maxrss;
  }

  // The caller's end closed: the door sees the line drop.
  void HangUp() { line_.CloseCallerEnd(); }
  // Where the door keeps node 1's record.
  std::string RecordPath() const { return dir_ + "/WQDOOR.1"; }

  bool Send(std::string_view bytes) { return send(line_.caller, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

  // Reads until `text` has come in; what came before it and the text itself
  // are consumed, what followed stays for the next call.
  bool ReadUntil(std::string_view text, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    while (received_.find(text) == std::string::npos) {
      if (ReadSome(until) <= 0) return false;
    }
    received_.erase(0, received_.find(text) + text.size());
    return true;
  }

  // Reads until the door lets go of the line; false on a time-out.
  bool ReadToEnd(Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    for (ssize_t n; (n = ReadSome(until)) != 0;) {
      if (n < 0) return false;
    }
    received_.clear();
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

 protected:
  std::string error_;

 private:
  std::string dir_;
  spawn::SocketPair line_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  // One read of what the caller has been sent, waiting no later than
  // `until`: the bytes taken in, 0 at the line's end, -1 on a time-out or
  // an error.
  ssize_t ReadSome(Clock::time_point until) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return -1;
      pollfd entry{line_.caller, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(line_.caller, buffer, sizeof buffer);
      if (n < 0) return -1;
      if (n > 0 && transcript_.empty()) first_byte_ = Clock::now();
      received_.append(buffer, static_cast<std::size_t>(n));
      transcript_.append(buffer, static_cast<std::size_t>(n));
      return n;
    }
  }

  int pidfd_ = -1;
  Clock::time_point first_byte_;
  std::string received_;
  std::string transcript_;
};

// The wisdom door (or `program`, started the same way: the floor), its
// caller's name carrying the pause byte, waiting at the pause prompt.
class PausedDoor : public DoorRun {
 public:
  // The prompt's last bytes as an ANSI caller gets them.
  static constexpr std::string_view PromptEnd = "Space to Resume\033[33m:\033[37m ";
  // The caller's name as the record holds it: the pause byte after "Pau".
  static constexpr const char* UserName = "Pau\\x01se";

  explicit PausedDoor(const Environment& extra_env, const std::string& keys = "",
                      const std::string& line_options = "", const std::vector<std::string>& record_fields = {},
                      std::string_view program = "thistlewhimsey")
      : DoorRun(program, UserName, extra_env, keys, line_options, record_fields) {
    if (error_.empty() && !ReadUntil(PromptEnd, std::chrono::seconds(10))) {
      error_ = "the door never reached the pause prompt";
    }
  }
};

}  // namespace bench
