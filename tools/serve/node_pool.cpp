#include "tools/serve/node_pool.h"

#include "tools/wqhost/node_files.h"

namespace wqhost::serve {

NodePool::NodePool(int first, int last, std::string system_dir)
    : first_(first), system_dir_(std::move(system_dir)), given_(static_cast<std::size_t>(last - first + 1), false) {}

std::string NodePool::RecordPath(int node) const { return system_dir_ + "/" + DoorInfoFileName(node); }

std::optional<int> NodePool::Take(NodeLock& lock, std::vector<std::string>& problems) {
  for (std::size_t k = 0; k < given_.size(); ++k) {
    if (given_[k]) continue;
    const int node = first_ + static_cast<int>(k);
    const Result<NodeLock::Outcome> taken = lock.Take(RecordPath(node));
    if (!taken) problems.push_back(taken.problem().message);
    if (!taken || *taken != NodeLock::Outcome::Locked) continue;
    given_[k] = true;
    ++taken_;
    return node;
  }
  return std::nullopt;
}

void NodePool::GiveBack(int node) {
  const auto k = static_cast<std::size_t>(node - first_);
  if (k >= given_.size() || !given_[k]) return;
  given_[k] = false;
  --taken_;
}

}  // namespace wqhost::serve
