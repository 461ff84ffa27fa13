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

namespace wqhost {

// A node whose door is running: the kit's own run-time error, 32.
inline constexpr int ExitNodeBusy = 32;

class NodeClaim {
 public:
  enum class Outcome { Claimed, Busy, Failed };

  // Both locks for `node` in `dir`; Busy or Failed with the one-line reason
  // in `message`.
  Outcome Take(const std::string& dir, int node, std::string& message);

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
