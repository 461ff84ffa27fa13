#include "tests/e2e/drop_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/e2e/line_caller.h"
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

}  // namespace

DoorRun RunWqhostDoor(const DoorRunOptions& options) {
  TempDir logs;
  spawn::SpawnRequest request;
  request.argv = {BinPath("wqhost"), "door"};
  request.argv.insert(request.argv.end(), options.args.begin(), options.args.end());
  request.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + options.tmpdir};
  request.in = spawn::StdStream::DevNull(false);
  request.out = spawn::StdStream::DevNull(true);
  request.err = spawn::StdStream::OutputFile(logs.File("err"));
  request.keep_fds = options.keep_fds;
  if (options.call && options.call_on_stdio) {
    request.in = request.out = spawn::StdStream::Descriptor(options.call->host);
  } else if (options.call) {
    request.keep_fds.push_back(options.call->host);
  }
  const auto start = std::chrono::steady_clock::now();
  const spawn::Spawned spawned = SpawnWithFileSizeLimit(request, options.file_size_limit);
  DoorRun run;
  run.result.started = spawned.pid > 0;
  if (!run.result.started) return run;
  if (options.call) {
    // The host keeps no copy: the caller sees the line close with the door.
    options.call->CloseHostEnd();
    run.caller_received = ReadUntilClosed(options.call->caller, options.timeout);
  }
  int status = 0;
  while (::waitpid(spawned.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > options.timeout) {
      run.result.timed_out = true;
      ::kill(spawned.pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
  run.result.err = ReadFile(logs.File("err")).value_or("");
  return run;
}

std::string WriteReportingDoor(const TempDir& dir, const std::string& report, int code) {
  const std::string path = dir.File("reporting-door");
  WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$SYSTEM\" \"$WQ_COM1\" \"$WQ_COM2\" \"$WQ_PASSED\" > '" + report +
                      "'\nexit " + std::to_string(code) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace e2e
