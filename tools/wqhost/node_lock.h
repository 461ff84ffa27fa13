// The node's lock as the door kit takes it: an exclusive open-file-
// description lock (F_OFD_SETLK) on the whole of WQDOOR.<n>, held by a door
// for its session. Whoever writes a node's records takes it first, so a
// running door's record is never written under it; a node whose record
// nobody holds is free.
#pragma once
#include <string>
#include <string_view>

#include "tools/wqhost/result.h"

namespace wqhost {

class NodeLock {
 public:
  enum class Outcome { Locked, Busy };

  NodeLock() = default;
  ~NodeLock() { Release(); }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

  // Locks the record at `path`, creating it empty when there is none yet.
  // Busy while a door (or another writer) holds it; a problem when the file
  // cannot be opened or locked at all. On a file system that keeps no locks
  // it counts as locked, as the kit counts it.
  Result<Outcome> Take(const std::string& path);

  // The record's new contents, written through the locked descriptor: the
  // path keeps naming the locked file throughout, so no other writer or
  // door gets in between.
  Done Rewrite(std::string_view bytes);

  // A door started after this takes the lock itself: release it first, or
  // the door stops with the kit's error 32 (busy node).
  void Release();
  bool IsHeld() const { return fd_ >= 0; }
  // The locked descriptor, for a door that is to hold the lock too; -1 when
  // not held.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace wqhost
