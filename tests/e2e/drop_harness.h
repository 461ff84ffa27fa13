// `wqhost door` as a BBS host runs it: a drop file in the node's directory,
// the caller on a TCP connection the host accepted and hands over by
// descriptor, wqhost started with a clean environment.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// Both ends of an accepted TCP connection on 127.0.0.1, close-on-exec:
// `host` is what the BBS hands the door, `caller` the far end.
struct TcpCall {
  TcpCall();
  ~TcpCall();
  TcpCall(const TcpCall&) = delete;
  TcpCall& operator=(const TcpCall&) = delete;
  void CloseHostEnd();
  int host = -1;
  int caller = -1;
};

// A drop file's lines, each ended with `end`.
std::string DropText(const std::vector<std::string>& lines, std::string_view end = "\r\n");

struct DoorRun {
  ProcessResult result;
  std::string caller_received;  // what the caller's end read until it closed
};

struct DoorRunOptions {
  std::vector<std::string> args;  // after `wqhost door`
  // The caller, handed to wqhost under its own descriptor number, or as
  // its standard input and output; none: both /dev/null.
  TcpCall* call = nullptr;
  bool call_on_stdio = false;
  std::vector<int> keep_fds;  // further descriptors open in wqhost under their numbers
  std::string tmpdir;             // TMPDIR, for its private SYSTEM directory
  std::chrono::milliseconds timeout{20000};
  // Bytes no file of wqhost's or the door's may grow past (RLIMIT_FSIZE,
  // with SIGXFSZ ignored, so a write past it fails as on a full disk);
  // 0 for no limit.
  std::size_t file_size_limit = 0;
};

// Runs `wqhost door ARGS` to its end.
DoorRun RunWqhostDoor(const DoorRunOptions& options);

// A door that reports how it was started into `report` (its argument,
// SYSTEM, WQ_COM1, WQ_COM2, WQ_PASSED, one a line) and exits with `code`.
std::string WriteReportingDoor(const TempDir& dir, const std::string& report, int code);

}  // namespace e2e
