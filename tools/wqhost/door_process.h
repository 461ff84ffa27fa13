// Starting a door as the host does and waiting for it: its command line
// and environment, the descriptors it keeps, how it ended.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace wqhost {

// Everything the door is started with. `line_fd` is the caller's line when
// the door's WQ_COMn in `env` names a descriptor; it stays open in the door.
struct DoorLaunch {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  int line_fd = -1;
  bool own_process_group = false;  // for a starter that ends doors by group
  std::vector<int> held_fds;  // further descriptors the door keeps open
};

// The door while it runs.
struct RunningDoor {
  pid_t pid = -1;
  int exit_fd = -1;  // a pidfd, readable once the door has ended; -1 if none
  int error = 0;     // why it could not be started (an errno) when pid is -1
};

std::map<std::string, std::string> CurrentEnvironment();

// The door's command line as the host gives it: the program, the node
// number, then the program's own arguments.
std::vector<std::string> DoorCommandLine(const std::vector<std::string>& door, int node);

// Starts the door with wqhost's own standard descriptors; pid -1 (reported
// under `command`'s name) when it could not be started. The door gets a
// SIGTERM when wqhost ends before it, whatever ended wqhost. Call it from
// the main thread, whose end is wqhost's.
RunningDoor StartDoor(const DoorLaunch& launch, const char* command);

// waitpid's status once the door has ended.
int WaitForDoor(const RunningDoor& door);

}  // namespace wqhost
