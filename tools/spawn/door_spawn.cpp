#include "tools/spawn/door_spawn.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace spawn {
namespace {

// The request's argv and environment as exec takes them, pointing into it.
struct ExecArrays {
  explicit ExecArrays(const SpawnRequest& request) {
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& entry : request.env) envp.push_back(const_cast<char*>(entry.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
  std::vector<char*> argv, envp;
};

void Direct(posix_spawn_file_actions_t& actions, int target, const StdStream& stream) {
  if (stream.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
  } else if (!stream.path.empty()) {
    posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(), stream.flags, 0600);
  }
}

Spawned SpawnWithActions(const SpawnRequest& request) {
  ExecArrays exec(request);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Direct(actions, 0, request.in);
  Direct(actions, 1, request.out);
  Direct(actions, 2, request.err);
  // Onto itself: clears close-on-exec in the program only.
  for (int fd : request.keep_fds) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  for (auto [from, to] : request.placed_fds) posix_spawn_file_actions_adddup2(&actions, from, to);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : request.default_signals) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (request.own_process_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  Spawned spawned;
  auto start = request.search_path ? posix_spawnp : posix_spawn;
  spawned.error = start(&spawned.pid, exec.argv[0], &actions, &attributes, exec.argv.data(), exec.envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned.error != 0) spawned.pid = -1;
  return spawned;
}

// ---- By fork and exec, for what posix_spawn cannot do ----------------------
// Between the fork and the exec the child may only make async-signal-safe
// calls: everything that allocates is done before the fork.

// posix_spawnp's search through this process's PATH; "" when none is there.
std::string ProgramPath(const SpawnRequest& request) {
  const std::string& name = request.argv[0];
  if (!request.search_path || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

bool DirectInChild(int target, const StdStream& stream) {
  if (stream.fd >= 0) return stream.fd == target ? ::fcntl(target, F_SETFD, 0) == 0 : ::dup2(stream.fd, target) >= 0;
  if (stream.path.empty()) return true;
  const int fd = ::open(stream.path.c_str(), stream.flags, 0600);
  if (fd < 0) return false;
  if (fd == target) return true;
  const bool moved = ::dup2(fd, target) >= 0;
  ::close(fd);
  return moved;
}

// Handlers do not survive an exec: the starter's are undone first, so no
// signal runs one in the child; so are the dispositions asked for.
void DefaultSignalsInChild(const SpawnRequest& request) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    const bool caught = (now.sa_flags & SA_SIGINFO) != 0 || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    if (caught) ::sigaction(sig, &dfl, nullptr);
  }
  for (int sig : request.default_signals) ::sigaction(sig, &dfl, nullptr);
}

[[noreturn]] void ExecInChild(const SpawnRequest& request, const char* program, const ExecArrays& exec,
                              pid_t parent, const sigset_t& mask, int report_fd) {
  bool ready = DirectInChild(0, request.in) && DirectInChild(1, request.out) && DirectInChild(2, request.err);
  for (int fd : request.keep_fds) ready = ready && ::fcntl(fd, F_SETFD, 0) == 0;
  for (auto [from, to] : request.placed_fds) {
    ready = ready && (from == to ? ::fcntl(to, F_SETFD, 0) == 0 : ::dup2(from, to) >= 0);
  }
  if (request.own_process_group) ready = ready && ::setpgid(0, 0) == 0;
  DefaultSignalsInChild(request);
  ready = ready && ::prctl(PR_SET_PDEATHSIG, request.parent_death_signal) == 0;
  // A starter that ended before the prctl sends nothing: then the child
  // has a new parent already.
  if (ready && ::getppid() != parent) ::_exit(128 + request.parent_death_signal);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (ready) ::execve(program, exec.argv.data(), exec.envp.data());
  const int err = errno;
  while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// A close-on-exec pipe for the child's exec error, above the standard
// descriptors: the child's redirections must not land on it.
bool ReportPipe(int report[2]) {
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (report[i] > 2) continue;
    const int high = ::fcntl(report[i], F_DUPFD_CLOEXEC, 3);
    ::close(report[i]);
    report[i] = high;
  }
  if (report[0] >= 0 && report[1] >= 0) return true;
  const int err = errno;
  for (int i = 0; i < 2; ++i) {
    if (report[i] >= 0) ::close(report[i]);
  }
  errno = err;
  return false;
}

// The child's errno when its exec failed, read from the report pipe; 0
// once the pipe closes on the exec.
int ExecError(int report_fd) {
  int err = 0;
  ssize_t n;
  while ((n = ::read(report_fd, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

Spawned ForkAndExec(const SpawnRequest& request) {
  Spawned spawned;
  const std::string program = ProgramPath(request);
  int report[2];
  if (program.empty() || !ReportPipe(report)) {
    spawned.error = program.empty() ? ENOENT : errno;
    return spawned;
  }
  const ExecArrays exec(request);
  // No signal runs a handler of the starter's in the child: all are
  // blocked across the fork, and the child unblocks them just before exec.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &mask);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecInChild(request, program.c_str(), exec, parent, mask, report[1]);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::close(report[1]);
  spawned.error = pid < 0 ? fork_error : ExecError(report[0]);
  ::close(report[0]);
  if (pid > 0 && spawned.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  spawned.pid = spawned.error == 0 ? pid : -1;
  return spawned;
}

}  // namespace

Spawned Spawn(const SpawnRequest& request) {
  return request.parent_death_signal != 0 ? ForkAndExec(request) : SpawnWithActions(request);
}

std::vector<std::string> EnvironmentEntries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

SocketPair::SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  caller = fds[0];
  door = fds[1];
}

SocketPair::~SocketPair() {
  CloseDoorEnd();
  CloseCallerEnd();
}

void SocketPair::CloseDoorEnd() {
  if (door >= 0) ::close(door);
  door = -1;
}

void SocketPair::CloseCallerEnd() {
  if (caller >= 0) ::close(caller);
  caller = -1;
}

}  // namespace spawn
