#include "tests/e2e/drop_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "doorkit/records.h"
#include "tests/e2e/door_texts.h"
#include "tests/e2e/forkpty_door.h"
#include "tests/e2e/line_io.h"
#include "tools/spawn/door_spawn.h"

namespace e2e {

TcpCall::TcpCall() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
  } else {
    caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect to 127.0.0.1";
    }
    host = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (host < 0) ADD_FAILURE() << "cannot accept the caller";
  }
  if (listener >= 0) ::close(listener);
}

TcpCall::~TcpCall() {
  CloseHostEnd();
  if (caller >= 0) ::close(caller);
}

void TcpCall::CloseHostEnd() {
  if (host >= 0) ::close(host);
  host = -1;
}

ConnectBackPort::ConnectBackPort() {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    return;
  }
  port = ntohs(address.sin_port);
}

ConnectBackPort::~ConnectBackPort() {
  if (fd >= 0) ::close(fd);
}

std::string DropText(const std::vector<std::string>& lines, std::string_view end) {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(end);
  return text;
}

namespace {

// The limit and the ignored SIGXFSZ are inherited: this process holds
// them just while it starts wqhost.
spawn::Spawned SpawnWithFileSizeLimit(const spawn::SpawnRequest& request, std::size_t limit) {
  if (limit == 0) return spawn::Spawn(request);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const rlimit new_limit{limit, old_limit.rlim_max};
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &new_limit), 0);
  const spawn::Spawned spawned = spawn::Spawn(request);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  return spawned;
}

// waitpid until the end, killing it at the time-out counted from `start`.
void WaitForWqhost(pid_t pid, std::chrono::steady_clock::time_point start, const DoorRunOptions& options,
                   ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > options.timeout) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// A pipe each way, close-on-exec: wqhost's stdin from `to_door`, its stdout into `from_door`.
struct StdioPipes {
  StdioPipes() {
    if (::pipe2(to_door, O_CLOEXEC) != 0 || ::pipe2(from_door, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
  }
  ~StdioPipes() {
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseDoorEnds() {
    ::close(to_door[0]);
    ::close(from_door[1]);
    to_door[0] = from_door[1] = -1;
  }
  int to_door[2] = {-1, -1};
  int from_door[2] = {-1, -1};
};

std::vector<std::string> WqhostArgv(const DoorRunOptions& options) {
  std::vector<std::string> argv = {BinPath("wqhost"), "door"};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return argv;
}

DoorRun RunSpawned(const DoorRunOptions& options) {
  TempDir logs;
  spawn::SpawnRequest request;
  request.argv = WqhostArgv(options);
  request.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + options.tmpdir};
  request.in = spawn::StdStream::DevNull(false);
  request.out = spawn::StdStream::OutputFile(logs.File("out"));
  request.err = spawn::StdStream::OutputFile(logs.File("err"));
  request.keep_fds = options.keep_fds;
  StdioPipes pipes;
  if (options.handed == Handed::StdioPipes) {
    request.in = spawn::StdStream::Descriptor(pipes.to_door[0]);
    request.out = spawn::StdStream::Descriptor(pipes.from_door[1]);
  } else if (options.call && options.handed == Handed::StdioSocket) {
    request.in = request.out = spawn::StdStream::Descriptor(options.call->host);
  } else if (options.call && options.call_fd >= 0) {
    request.placed_fds.emplace_back(options.call->host, options.call_fd);
  } else if (options.call) {
    request.keep_fds.push_back(options.call->host);
  }
  const auto start = std::chrono::steady_clock::now();
  const spawn::Spawned spawned = SpawnWithFileSizeLimit(request, options.file_size_limit);
  DoorRun run;
  run.result.started = spawned.pid > 0;
  if (!run.result.started) return run;
  if (options.handed == Handed::StdioPipes) {
    pipes.CloseDoorEnds();
    run.caller_received = ReadUntilClosed(pipes.from_door[0], options.timeout);
  } else if (options.call) {
    // The host keeps no copy: the caller sees the line close with the door.
    options.call->CloseHostEnd();
    run.caller_received = ReadUntilClosed(options.call->caller, options.timeout);
  }
  WaitForWqhost(spawned.pid, start, options, run.result);
  run.result.out = ReadFile(logs.File("out")).value_or("");
  run.result.err = ReadFile(logs.File("err")).value_or("");
  return run;
}

// The door's connection to the host's port, or -1 when none came before
// wqhost ended or the time-out.
int AcceptConnectBack(const ConnectBackPort& port, ForkptyDoor& wqhost, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && !wqhost.Ended()) {
    pollfd entry = {port.fd, POLLIN, 0};
    if (::poll(&entry, 1, 50) == 1) return ::accept4(port.fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

DoorRun RunOnPty(const DoorRunOptions& options) {
  ForkptyDoor wqhost;
  termios before{};
  DoorRun run;
  run.result.started = wqhost.Start(WqhostArgv(options), {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", options.tmpdir}}, before);
  if (!run.result.started) return run;
  if (options.handed == Handed::ConnectBack) {
    const int connection = AcceptConnectBack(*options.connect_back, wqhost, options.timeout);
    if (connection >= 0) {
      run.caller_received = ReadUntilClosed(connection, options.timeout);
      ::close(connection);
    }
    // What went to the pty, only now: for a failure's message.
    run.result.out = ReadUntilClosed(wqhost.master(), std::chrono::milliseconds(500));
  } else {
    run.caller_received = ReadUntilClosed(wqhost.master(), options.timeout);
  }
  const ProcessResult ended = wqhost.Wait(options.timeout);
  run.result.exit_code = ended.exit_code;
  run.result.signal = ended.signal;
  run.result.timed_out = ended.timed_out;
  return run;
}

}  // namespace

DoorRun RunWqhostDoor(const DoorRunOptions& options) {
  const bool on_pty = options.handed == Handed::Pty || options.handed == Handed::ConnectBack;
  return on_pty ? RunOnPty(options) : RunSpawned(options);
}

std::string WriteReportingDoor(const TempDir& dir, const std::string& report, int code) {
  const std::string path = dir.File("reporting-door");
  WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$SYSTEM\" \"$WQ_COM1\" \"$WQ_COM2\" \"$WQ_PASSED\" > '" + report +
                      "'\nexit " + std::to_string(code) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

namespace {

::testing::AssertionResult LoadRecords(const std::string& dir, int node, doorkit::NodeConfigImage& config,
                                       doorkit::DoorInfoImage& door) {
  auto config_bytes = ReadFile(dir + "/CONFIG." + std::to_string(node));
  auto door_bytes = ReadFile(dir + "/WQDOOR." + std::to_string(node));
  if (!config_bytes || config_bytes->size() != nc::Size || !door_bytes || door_bytes->size() != di::Size) {
    return ::testing::AssertionFailure() << "no whole records for node " << node << " in " << dir;
  }
  std::copy(config_bytes->begin(), config_bytes->end(), config.bytes.begin());
  std::copy(door_bytes->begin(), door_bytes->end(), door.bytes.begin());
  return ::testing::AssertionSuccess();
}

std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

}  // namespace

void ExpectRecords(const ExpectedCaller& e, const std::string& system, int node, const std::string& capture_dir) {
  doorkit::NodeConfigImage config;
  doorkit::DoorInfoImage door;
  ASSERT_TRUE(LoadRecords(system, node, config, door));
  EXPECT_EQ(config.String(nc::DoorInfoPath, nc::DoorInfoPathCapacity), DosPath(system));
  EXPECT_EQ(config.String(nc::CapturePath, nc::CapturePathCapacity), DosPath(capture_dir));
  EXPECT_EQ(config.Byte(nc::ComPort), e.com_port);
  EXPECT_EQ(config.Byte(nc::StatusForeground), 15);
  EXPECT_EQ(config.Byte(nc::StatusBackground), 1);
  EXPECT_EQ(config.String(nc::Macros, nc::MacroCapacity), "");
  EXPECT_EQ(door.String(di::UserName, di::UserNameCapacity), e.name);
  EXPECT_EQ(door.String(di::Location, di::LocationCapacity), e.location);
  EXPECT_EQ(door.String(di::ConfAccess, di::ConfAccessCapacity), e.conferences);
  EXPECT_EQ(door.Byte(di::SecurityLevel), e.security);
  EXPECT_EQ(door.Int32(di::TotalCalls), e.calls);
  EXPECT_EQ(door.Int32(di::UploadCount), e.uploads);
  EXPECT_EQ(door.Int32(di::DownloadCount), e.downloads);
  EXPECT_EQ(door.Real(di::UploadAmount), e.upload_kb);
  EXPECT_EQ(door.Real(di::DownloadAmount), e.download_kb);
  // Written back by the door, less the seconds it ran.
  EXPECT_LE(door.Int32(di::SecondsLeft), e.seconds_left);
  EXPECT_GE(door.Int32(di::SecondsLeft), e.seconds_left - 3);
  EXPECT_EQ(door.String(di::Emulation, di::EmulationCapacity), e.ansi ? "ANS" : "ASC");
  EXPECT_EQ(door.Int32(di::BaudRate), e.baud);
  EXPECT_EQ(door.Byte(di::LocalMode), 0);
  EXPECT_EQ(door.Byte(di::StatusBarOn), 1);
  EXPECT_EQ(door.Byte(di::CaptureOn), 0);
}

std::string PulsoSent(const ExpectedCaller& e) {
  KitModel model(e.ansi, 1);
  // The door rounds the minutes half away from zero.
  const int minutes = (e.seconds_left + 30) / 60;
  model.Print(PulsoBanner(Padded(e.location, 20), Padded(std::to_string(e.calls), 5),
                          Padded(std::to_string(minutes), 10)));
  return model.Sent();
}

}  // namespace e2e
