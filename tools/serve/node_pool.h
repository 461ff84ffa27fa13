// The server's nodes: the range it serves, which of them it has given to a
// caller (from the choice until that caller's door is reaped, so no second
// caller gets a node whose door is still starting and has not taken its
// lock yet), and the kit's node lock for the rest.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/wqhost/node_lock.h"

namespace wqhost::serve {

class NodePool {
 public:
  NodePool(int first, int last, std::string system_dir);

  // The lowest node neither given out nor held by a door, its lock taken
  // into `lock` and the node given out; nullopt when every node is busy.
  // A record that cannot be opened or locked is logged into `problems`
  // and its node passed over.
  std::optional<int> Take(NodeLock& lock, std::vector<std::string>& problems);
  void GiveBack(int node);
  int size() const { return static_cast<int>(given_.size()); }
  // Whether any node is not given out (it may still be held by a door
  // outside this server).
  bool AnyUntaken() const { return taken_ < size(); }
  std::string RecordPath(int node) const;

 private:
  int first_;
  std::string system_dir_;
  std::vector<bool> given_;
  int taken_ = 0;
};

}  // namespace wqhost::serve
