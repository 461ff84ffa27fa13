// The node's two records for a caller described by a drop file, with the
// rest filled in as a host fills it.
#pragma once
#include <string>
#include <vector>

#include "tools/wqhost/drop_file.h"
#include "tools/wqhost/node_lock.h"
#include "tools/wqhost/record_fields.h"

namespace wqhost {

// What the host decides itself.
struct HostSide {
  std::string system_dir;   // Linux directory of CONFIG.n and WQDOOR.n
  std::string capture_dir;  // Linux directory of the capture file
  std::vector<std::string> macros;  // the sysop's, from --macros
  bool use_handle = false;  // the caller's handle as their name
  bool local = false;       // the sysop at the console, no COM port
};

NodeRecords DoorRecords(const DropFile& file, const HostSide& host);

// CONFIG.n and WQDOOR.n in `dir`.
Done WriteDoorRecords(const std::string& dir, int node, const NodeRecords& records);
// The same with the node's lock held on WQDOOR.n: the record is rewritten
// through it, and CONFIG.n, the same for every caller of a node, only when
// it changes.
Done WriteDoorRecords(const std::string& dir, int node, const NodeRecords& records, NodeLock& lock);

// A macro file: one macro a line, at most 20, each at most 65 characters;
// or the problem as one line naming the file and the line.
Result<std::vector<std::string>> ReadMacros(const std::string& path);

}  // namespace wqhost
