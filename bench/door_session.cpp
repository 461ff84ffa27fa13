// A whole door session as the host and the caller see it: the door process
// started, the caller's end of an unpaced socket line read until the door
// closes it, the process reaped. The time is real time from spawn to exit
// with every byte received; a local-mode session beside it shows what the
// line itself costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/spawn/door_spawn.h"

namespace {

namespace fs = std::filesystem;

std::string Bin(const std::string& program) { return std::string(WQ_BIN_DIR) + "/" + program; }

// Starts a program with stdin, stdout and stderr on /dev/null and
// `keep_fd`, if any, passed on; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int keep_fd = -1) {
  spawn::SpawnRequest request;
  request.argv = args;
  request.env = env;
  request.out = spawn::StdStream::DevNull(true);
  request.err = spawn::StdStream::DevNull(true);
  if (keep_fd >= 0) request.keep_fds = {keep_fd};
  return spawn::Spawn(request).pid;
}

// The exit code, or -1 for a program that did not exit by itself.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunQuietly(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  pid_t pid = Spawn(args, env);
  return pid < 0 ? -1 : Reap(pid);
}

// A host directory with node 1's records, for as long as the benchmark runs.
class Node {
 public:
  explicit Node(bool local) {
    std::string pattern = (fs::temp_directory_path() / "wqbench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    ok_ = !dir_.empty() &&
          RunQuietly({Bin("wqhost"), "init", dir_, "--node", "1", local ? "LocalMode=1" : "LocalMode=0",
                      "Emulation=ANS"},
                     {}) == 0;
  }
  ~Node() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  std::string DosDir() const {
    std::string dos = dir_;
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    return dos;
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

// The machine settings of a headless session; everything else the door
// might inherit is left out.
std::vector<std::string> SessionEnvironment(const Node& node) {
  std::vector<std::string> env = {"SYSTEM=" + node.DosDir(), "WQ_CONSOLE=none", "WQ_TIME=12:00:00"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

void SocketSession(benchmark::State& state, const char* door) {
  Node node(false);
  if (!node.ok()) {
    state.SkipWithError("wqhost init failed (is wqhost built?)");
    return;
  }
  const std::vector<std::string> base_env = SessionEnvironment(node);
  std::size_t bytes = 0;
  for (auto _ : state) {
    spawn::SocketPair line;
    if (!line.ok()) {
      state.SkipWithError("socketpair failed");
      return;
    }
    std::vector<std::string> env = base_env;
    env.push_back("WQ_COM1=fd:" + std::to_string(line.door));
    pid_t pid = Spawn({Bin(door), "1"}, env, line.door);
    line.CloseDoorEnd();
    if (pid < 0) {
      state.SkipWithError("cannot start the door");
      return;
    }
    // The caller's end until the door lets go of the line.
    std::size_t received = 0;
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(line.caller, buffer, sizeof buffer);
      if (n > 0) {
        received += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    line.CloseCallerEnd();
    if (Reap(pid) != 0 || received == 0) {
      state.SkipWithError("the session failed (is the fd line backend there?)");
      return;
    }
    bytes = received;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void LocalSession(benchmark::State& state, const char* door) {
  Node node(true);
  if (!node.ok()) {
    state.SkipWithError("wqhost init failed (is wqhost built?)");
    return;
  }
  const std::vector<std::string> env = SessionEnvironment(node);
  for (auto _ : state) {
    if (RunQuietly({Bin(door), "1"}, env) != 0) {
      state.SkipWithError("the door failed");
      return;
    }
  }
}

BENCHMARK_CAPTURE(SocketSession, thistlewhimsey, "thistlewhimsey")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SocketSession, pulso, "pulso")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LocalSession, thistlewhimsey, "thistlewhimsey")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LocalSession, pulso, "pulso")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
