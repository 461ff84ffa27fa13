// A node taken by one `wqhost door` for its whole session. The door holds
// the kit's lock on WQDOOR.<n> while it runs, and wqhost takes that lock to
// write the records; but wqhost must let it go before the door starts, or
// the door would find its own node busy. A second wqhost coming in between
// (or while a door that takes no lock runs) would find the record free and
// write over it. So wqhost first takes a lock of the hosts' own, on
// `.wqhost-node.<n>` beside the record, and keeps it, shared with its door,
// until both have ended: a second wqhost finds the node busy from before the
// first writes until after it has read the door's record back.
#pragma once
#include <string>

#include "tools/wqhost/node_lock.h"
#include "tools/wqhost/result.h"

namespace wqhost {

// A node whose door is running: the kit's own run-time error, 32.
inline constexpr int ExitNodeBusy = 32;

class NodeClaim {
 public:
  // Both locks taken, or the node busy: another door holds one of them,
  // `busy_message` says which in the kit's words.
  struct Outcome {
    bool busy = false;
    std::string busy_message;
  };

  // Both locks for `node` in `dir`; a problem when one cannot be taken at
  // all.
  Result<Outcome> Take(const std::string& dir, int node);

  // The record's lock, for writing the records; release it before the door
  // starts.
  NodeLock& record() { return record_; }
  // The hosts' lock, for the door to hold as well.
  int host_fd() const { return host_.fd(); }

 private:
  NodeLock host_;
  NodeLock record_;
};

}  // namespace wqhost
