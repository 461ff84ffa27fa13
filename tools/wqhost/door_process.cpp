#include "tools/wqhost/door_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/spawn/door_spawn.h"
#include "tools/wqhost/event_log.h"

extern char** environ;

namespace wqhost {

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::vector<std::string> DoorCommandLine(const std::vector<std::string>& door, int node) {
  std::vector<std::string> argv{door.front(), std::to_string(node)};
  argv.insert(argv.end(), door.begin() + 1, door.end());
  return argv;
}

RunningDoor StartDoor(const DoorLaunch& launch, const char* command) {
  spawn::SpawnRequest request{.argv = launch.argv,
                              .env = spawn::EnvironmentEntries(launch.env),
                              .in = spawn::StdStream::Inherited(),
                              .keep_fds = {},
                              .default_signals = {SIGINT, SIGQUIT, SIGPIPE},
                              .search_path = true,
                              .own_process_group = launch.own_process_group,
                              // A wqhost that is killed ends its door as
                              // one that is told to end: the door's orderly
                              // shutdown, its record written back.
                              .parent_death_signal = SIGTERM};
  // The door's end of the line survives the exec.
  if (launch.line_fd >= 0) request.keep_fds.push_back(launch.line_fd);
  request.keep_fds.insert(request.keep_fds.end(), launch.held_fds.begin(), launch.held_fds.end());
  const spawn::Spawned spawned = spawn::Spawn(request);
  RunningDoor door;
  if (spawned.pid < 0) {
    ReportLine(std::string("wqhost ") + command + ": cannot start " + launch.argv[0] + ": " +
               std::strerror(spawned.error));
    door.error = spawned.error;
    return door;
  }
  door.pid = spawned.pid;
  door.exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, door.pid, 0));
  if (door.exit_fd >= 0) ::fcntl(door.exit_fd, F_SETFD, FD_CLOEXEC);
  return door;
}

int WaitForDoor(const RunningDoor& door) {
  int status = -1;
  while (::waitpid(door.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace wqhost
