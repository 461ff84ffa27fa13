// Lines over descriptors the door inherits from its host: stdin/stdout,
// or a socket, pipe or tty passed as a number.
#pragma once
#include <memory>

#include "platform/host/line_stream.h"

namespace platform {

// stdin/stdout as the line (the sysop terminal is then elsewhere or none).
std::unique_ptr<FdLine> OpenStdioLine(const LineOptions& options);
// An inherited descriptor: a socket, a pipe or a tty from the host. The
// host's descriptor is left as it is (its flags too); the line works on its
// own copy.
std::unique_ptr<FdLine> OpenFdLine(int fd, const LineOptions& options);

}  // namespace platform
