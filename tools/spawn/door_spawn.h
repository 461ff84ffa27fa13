// Starting a door (or wqhost) as a host does, for wqhost, the tests and the
// benchmarks: its standard descriptors where the starter wants them, its
// COM port on one end of a socket pair whose other end the starter holds
// as the caller.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace spawn {

// Where one of the started program's standard descriptors goes.
struct StdStream {
  static StdStream Inherited() { return {}; }
  static StdStream DevNull(bool write) { return {-1, "/dev/null", write ? O_WRONLY : O_RDONLY}; }
  static StdStream Descriptor(int fd) { return {fd, {}, 0}; }
  // A file of its own, created or truncated, for its output.
  static StdStream OutputFile(std::string path) { return {-1, std::move(path), O_WRONLY | O_CREAT | O_TRUNC}; }

  int fd = -1;       // duplicated onto it when >= 0
  std::string path;  // else opened with `flags` when not empty
  int flags = 0;
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // its whole environment, "K=V" each
  StdStream in = StdStream::DevNull(false);
  StdStream out = StdStream::Inherited();
  StdStream err = StdStream::Inherited();
  // Stay open in the program under their own numbers (a line's end);
  // every other descriptor of the starter is expected to close on exec.
  std::vector<int> keep_fds;
  // Each `from` open in the program under the number `to` (a descriptor
  // where a host's drop file names it), after the standard descriptors
  // and keep_fds are in place; `to` is none of theirs.
  std::vector<std::pair<int, int>> placed_fds = {};
  // Back to their default action in the program (the starter may ignore
  // or catch them itself).
  std::vector<int> default_signals;
  // argv[0] is looked up in PATH when it has no slash.
  bool search_path = false;
  // A process group of its own, so a signal for the starter's group (a
  // terminal's Ctrl-C) does not reach it and the starter can end its group.
  bool own_process_group = false;
  // Sent to the program when the starter ends, however it ends (SIGKILL
  // too); 0 for none. It comes when the thread that called Spawn ends:
  // call it from one that lasts as long as the starter. A set-id program
  // loses it at its exec.
  int parent_death_signal = 0;
};

// The program's pid, or -1 with posix_spawn's error number.
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};
Spawned Spawn(const SpawnRequest& request);

// An environment as Spawn takes it.
std::vector<std::string> EnvironmentEntries(const std::map<std::string, std::string>& env);

// A door's line as a socket pair, both ends close-on-exec: `caller` stays
// with the starter, `door` goes to the door through keep_fds and
// WQ_COMn=fd:N. Both are -1 when the pair cannot be made.
struct SocketPair {
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  bool ok() const { return caller >= 0; }
  // The starter keeps no copy of the door's end once the door has it, so
  // the caller sees the line close when the door ends.
  void CloseDoorEnd();
  void CloseCallerEnd();
  int caller = -1;
  int door = -1;
};

}  // namespace spawn
