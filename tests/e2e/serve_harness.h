// `wqhost serve` run for a test: its nodes' records in a temp dir, its log
// in a file read back line by line, listeners on ports the kernel picks (the
// log names them), and callers on real TCP connections.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

class ServeRun {
 public:
  // `options` come before "--"; a telnet listener on 127.0.0.1 and an
  // rlogin one come first unless `listeners` replaces them.
  // `door` is a program of the build, or an absolute path; `prefix` runs
  // the server through another program (prlimit ...).
  explicit ServeRun(const std::vector<std::string>& options, std::string_view door = "thistlewhimsey",
                    std::optional<std::vector<std::string>> listeners = std::nullopt,
                    const std::vector<std::string>& prefix = {});
  ServeRun(const ServeRun&) = delete;
  ServeRun& operator=(const ServeRun&) = delete;

  // Started and listening on every address (within the time-out).
  ::testing::AssertionResult Ready();
  int telnet_port() const { return telnet_port_; }
  int rlogin_port() const { return rlogin_port_; }
  int web_port() const { return web_port_; }
  RunningProgram& program() { return *program_; }
  const std::string& system_dir() const { return system_.path(); }
  const std::string& log_path() const { return log_path_; }
  std::string RecordPath(int node) const;

  std::vector<std::string> LogLines() const;
  // Lines holding every one of `words`.
  std::vector<std::string> LogLinesWith(const std::vector<std::string>& words) const;
  // Polls (bounded) until `count` lines hold all of `words`.
  ::testing::AssertionResult WaitForLog(const std::vector<std::string>& words, std::size_t count = 1,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::string Log() const;

 private:
  TempDir system_;
  TempDir files_;
  std::string log_path_;
  std::optional<RunningProgram> program_;
  int telnet_port_ = 0;
  int rlogin_port_ = 0;
  int web_port_ = 0;
};

// A caller on a real TCP connection to 127.0.0.1 (or `to`), from `from`
// (any 127.x.y.z is this machine too, for a second caller's address).
class TcpCaller {
 public:
  explicit TcpCaller(int port, const char* from = "127.0.0.1", const char* to = "127.0.0.1");
  ~TcpCaller();
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Send(std::string_view bytes);
  // Reads into got() until it holds `text`.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the server or the door closes the connection.
  bool ReadToClose(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Close();
  const std::string& got() const { return got_; }

 private:
  int fd_ = -1;
  std::string got_;
};

// The start of an rlogin connection as a client sends it.
std::string RloginStart(std::string_view client_user, std::string_view server_user, std::string_view terminal);

// A record field of WQDOOR.<n> as the door left it.
std::int32_t RecordInt32(std::string_view record, std::size_t offset);
std::string RecordString(std::string_view record, std::size_t offset, std::size_t capacity);

// The number after "key=" in a log line; -1 when there is none.
long LogNumber(std::string_view line, std::string_view key);

}  // namespace e2e
