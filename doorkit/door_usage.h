// A door's `--help` and `--version`, answered before the machine starts:
// the host's one argument is the node number, so these are the only options.
#pragma once
#include <optional>

namespace doorkit {

// The exit code when argv asks for help or the version (the answer is on
// stdout), nullopt when the door is to run.
std::optional<int> AnswerUsageRequest(int argc, char** argv);

}  // namespace doorkit
