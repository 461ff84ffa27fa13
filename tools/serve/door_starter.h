// A caller's door as `wqhost door` starts one: the node's two records
// written fresh for the caller, the door's COM port on the accepted socket,
// the door in a process group of its own.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>

#include "tools/serve/serve_options.h"
#include "tools/wqhost/door_records.h"
#include "tools/wqhost/node_lock.h"
#include "tools/wqhost/result.h"

namespace wqhost::serve {

// What the server learnt of a caller.
struct Caller {
  Protocol protocol = Protocol::Telnet;
  std::string name;  // code page 437; empty for the guest's
  std::int32_t speed = 0;  // the rlogin speed; 0 for the default
  std::string terminal;    // the rlogin terminal type, for the log only
};

struct StartedDoor {
  pid_t pid = -1;
  std::string name;  // as the record has it
  std::string line;  // the door's WQ_COM1
};

class DoorStarter {
 public:
  // `system_dir` holds the nodes' records; `env` is what every door starts
  // with before its own SYSTEM, WQ_COM1 and --env.
  DoorStarter(const ServeRequest& request, std::string system_dir, std::map<std::string, std::string> env,
              std::vector<std::string> macros);

  // With `lock` held on `node`'s record: writes both records, releases the
  // lock for the door to take, and starts the door on `fd`. A problem when
  // the records cannot be written or the door not started.
  Result<StartedDoor> Start(int node, NodeLock& lock, const Caller& caller, int fd) const;

 private:
  NodeRecords Records(int node, const Caller& caller, int fd, std::string& name) const;

  const ServeRequest& request_;
  std::string system_dir_;
  std::map<std::string, std::string> env_;
  HostSide host_;
};

}  // namespace wqhost::serve
