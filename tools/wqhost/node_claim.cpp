#include "tools/wqhost/node_claim.h"

#include <filesystem>

#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace {

// The kit's words for a busy node, with the file that was found locked.
std::string BusyMessage(int node, const std::string& path) {
  return "another door is running on node " + std::to_string(node) + " (" + path + " is locked)";
}

NodeClaim::Outcome TakeLock(NodeLock& lock, const std::string& path, int node, std::string& message) {
  const Result<NodeLock::Outcome> taken = lock.Take(path);
  if (!taken) {
    message = taken.problem().message;
    return NodeClaim::Outcome::Failed;
  }
  if (*taken == NodeLock::Outcome::Busy) {
    message = BusyMessage(node, path);
    return NodeClaim::Outcome::Busy;
  }
  return NodeClaim::Outcome::Claimed;
}

}  // namespace

NodeClaim::Outcome NodeClaim::Take(const std::string& dir, int node, std::string& message) {
  namespace fs = std::filesystem;
  Outcome outcome = TakeLock(host_, (fs::path(dir) / (".wqhost-node." + std::to_string(node))).string(), node, message);
  if (outcome == Outcome::Claimed) {
    outcome = TakeLock(record_, (fs::path(dir) / DoorInfoFileName(node)).string(), node, message);
  }
  if (outcome != Outcome::Claimed) host_.Release();
  return outcome;
}

}  // namespace wqhost
