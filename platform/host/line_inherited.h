// Lines over descriptors the door inherits from its host: stdin/stdout,
// or a socket, pipe or tty passed as a number. A terminal among them (a
// host's pty, left cooked) is raw while the door runs and gets its modes
// back at the end (platform/host/line_raw_terminal.h).
#pragma once
#include <memory>

#include "platform/host/line_stream.h"

namespace platform {

// stdin/stdout as the line (the sysop terminal is then elsewhere or none).
std::unique_ptr<FdLine> OpenStdioLine(const LineOptions& options);
// An inherited descriptor: a socket, a pipe or a tty from the host. The
// host's descriptor keeps its flags; the line works on its own copy.
std::unique_ptr<FdLine> OpenFdLine(int fd, const LineOptions& options);

}  // namespace platform
