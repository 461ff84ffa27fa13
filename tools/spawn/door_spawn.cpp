#include "tools/spawn/door_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace spawn {
namespace {

void Direct(posix_spawn_file_actions_t& actions, int target, const StdStream& stream) {
  if (stream.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
  } else if (!stream.path.empty()) {
    posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(), stream.flags, 0600);
  }
}

}  // namespace

Spawned Spawn(const SpawnRequest& request) {
  std::vector<char*> argv, envp;
  for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : request.env) envp.push_back(const_cast<char*>(entry.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Direct(actions, 0, request.in);
  Direct(actions, 1, request.out);
  Direct(actions, 2, request.err);
  // Onto itself: clears close-on-exec in the program only.
  for (int fd : request.keep_fds) posix_spawn_file_actions_adddup2(&actions, fd, fd);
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
  spawned.error = start(&spawned.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned.error != 0) spawned.pid = -1;
  return spawned;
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
