// The host's directories for a node's records, the SYSTEM directory and the
// capture directory, checked against what the records' path fields hold.
#pragma once
#include <string>

#include "tools/wqhost/result.h"

namespace wqhost {

// SYSTEM and DoorInfoPath hold 80 characters, SYSTEM with the backslash the
// door adds; the capture path 121.
inline constexpr std::size_t SystemPathCapacity = 79;

// Whether `dir` can be the capture directory, and if not, why.
Done CheckCaptureDirectory(const std::string& dir);
// Whether `dir` (made when it is not there yet) can be --system, and if
// not, why.
Done CheckSystemDirectory(const std::string& dir);

}  // namespace wqhost
