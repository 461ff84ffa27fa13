// The server's sockets are all nonblocking: these errors only say "not now".
#pragma once
#include <cerrno>

namespace wqhost::serve {

inline bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace wqhost::serve
