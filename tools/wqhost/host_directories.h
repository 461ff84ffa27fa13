// The host's directories for a node's records, the SYSTEM directory and the
// capture directory, checked against what the records' path fields hold.
#pragma once
#include <optional>
#include <string>

namespace wqhost {

// SYSTEM and DoorInfoPath hold 80 characters, SYSTEM with the backslash the
// door adds; the capture path 121.
inline constexpr std::size_t SystemPathCapacity = 79;

// Why `dir` cannot be the capture directory; nullopt when it can.
std::optional<std::string> CaptureProblem(const std::string& dir);
// Why `dir` (made when it is not there yet) cannot be --system; nullopt
// when it can.
std::optional<std::string> SystemDirectoryProblem(const std::string& dir);

}  // namespace wqhost
