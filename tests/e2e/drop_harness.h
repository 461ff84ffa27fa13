// `wqhost door` as a BBS host runs it: a drop file in the node's directory,
// the caller handed over as the host hands it (a descriptor of a TCP
// connection it accepted, its standard streams, a pty, a port the door
// dials back), wqhost started with a clean environment; and the node's
// records and the caller's bytes as the drop file should make them.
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

// A port on 127.0.0.1 that a host listens on for its door to dial back.
struct ConnectBackPort {
  ConnectBackPort();
  ~ConnectBackPort();
  ConnectBackPort(const ConnectBackPort&) = delete;
  ConnectBackPort& operator=(const ConnectBackPort&) = delete;
  int fd = -1;
  int port = 0;
};

// A drop file's lines, each ended with `end`.
std::string DropText(const std::vector<std::string>& lines, std::string_view end = "\r\n");

// How the host hands wqhost its caller.
enum class Handed {
  Descriptor,   // `call`'s socket open in wqhost, under `call_fd` or its own number
  StdioSocket,  // `call`'s socket as wqhost's standard input and output
  StdioPipes,   // a pipe each way, the host at their other ends
  Pty,          // forkpty: the slave is wqhost's stdin, stdout, stderr and terminal
  ConnectBack,  // on a pty no one reads; the door dials `connect_back`
};

struct DoorRun {
  ProcessResult result;
  std::string caller_received;  // what the caller's end read until it closed
};

struct DoorRunOptions {
  std::vector<std::string> args;  // after `wqhost door`
  Handed handed = Handed::Descriptor;
  // Descriptor and StdioSocket: the caller; none: stdio is /dev/null.
  TcpCall* call = nullptr;
  int call_fd = -1;                          // Descriptor: the number wqhost has it under
  ConnectBackPort* connect_back = nullptr;  // ConnectBack
  std::vector<int> keep_fds;  // further descriptors open in wqhost under their numbers
  std::string tmpdir;             // TMPDIR, for its private SYSTEM directory
  std::chrono::milliseconds timeout{20000};
  // Bytes no file of wqhost's or the door's may grow past (RLIMIT_FSIZE,
  // with SIGXFSZ ignored, so a write past it fails as on a full disk);
  // 0 for no limit.
  std::size_t file_size_limit = 0;
};

// Runs `wqhost door ARGS` to its end; its stdout, where it is not the
// caller's, in result.out. On a pty its stderr is the pty's.
DoorRun RunWqhostDoor(const DoorRunOptions& options);

// A door that reports how it was started into `report` (its argument,
// SYSTEM, WQ_COM1, WQ_COM2, WQ_PASSED, one a line) and exits with `code`.
std::string WriteReportingDoor(const TempDir& dir, const std::string& report, int code);

// The caller's record as the drop file should leave it.
struct ExpectedCaller {
  std::string name;
  std::string location;
  std::string conferences;
  int security;
  int calls;
  int seconds_left;  // before the door ran
  int uploads;
  int downloads;
  double upload_kb;
  double download_kb;
  bool ansi;
  int baud;
  int com_port;
};

// CONFIG.n and WQDOOR.n in `system` after the stats door ran on a remote
// node: what the drop file said, the time less the seconds the door ran.
void ExpectRecords(const ExpectedCaller& e, const std::string& system, int node, const std::string& capture_dir);

// The stats door's screen for the caller as the kit sends it.
std::string PulsoSent(const ExpectedCaller& e);

}  // namespace e2e
