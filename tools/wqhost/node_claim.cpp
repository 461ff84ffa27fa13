/*
 * Claims a node by taking two file locks in a fixed order, the hosts' own before the door's
 * record, and turns a busy lock into an outcome whose message names that file.
 */
#include "tools/wqhost/node_claim.h"

#include <filesystem>

#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace {

// The kit's words for a busy node, with the file that was found locked.
std::string BusyMessage(int node, const std::string& path) {
  return "another door is running on node " + std::to_string(node) + " (" + path + " is locked)";
}

Result<NodeClaim::Outcome> TakeLock(NodeLock& lock, const std::string& path, int node) {
  const Result<NodeLock::Outcome> taken = lock.Take(path);
  if (!taken) return taken.problem();
  if (*taken == NodeLock::Outcome::Busy) {
    return NodeClaim::Outcome{.busy = true, .busy_message = BusyMessage(node, path)};
  }
  return NodeClaim::Outcome{};
}

}  // namespace

Result<NodeClaim::Outcome> NodeClaim::Take(const std::string& dir, int node) {
  namespace fs = std::filesystem;
  Result<Outcome> outcome = TakeLock(host_, (fs::path(dir) / (".wqhost-node." + std::to_string(node))).string(), node);
  if (outcome && !outcome->busy) outcome = TakeLock(record_, (fs::path(dir) / DoorInfoFileName(node)).string(), node);
  // A claim without the record is no claim, so the hosts' lock goes too. record_ needs no release
  // after its own failed Take, which keeps no descriptor.
  if (!outcome || outcome->busy) host_.Release();
  return outcome;
}

}  // namespace wqhost
