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
  switch (lock.Take(path, message)) {
    case NodeLock::Outcome::Locked:
      return NodeClaim::Outcome::Claimed;
    case NodeLock::Outcome::Busy:
      message = BusyMessage(node, path);
      return NodeClaim::Outcome::Busy;
    case NodeLock::Outcome::Failed:
      break;
  }
  return NodeClaim::Outcome::Failed;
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
