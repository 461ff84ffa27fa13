// `door --dry-run`: what a run would do, printed with nothing started or
// written: the drop file as read, the caller's line, the door's command
// line and the node's two records.
#pragma once
#include <string>
#include <vector>

#include "tools/wqhost/door_line.h"
#include "tools/wqhost/door_records.h"
#include "tools/wqhost/drop_file.h"

namespace wqhost {

void PrintDryRun(const DropFile& file, const DoorLine& line, const std::vector<std::string>& argv,
                 const NodeRecords& records, const HostSide& host);

}  // namespace wqhost
