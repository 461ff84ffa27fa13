// A caller who sends without reading, for tests of a line or a door that
// must hold it back.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

namespace test_support {

// Sends `pattern` over and over on `fd` without reading, as fast as the
// socket takes it, until `limit` bytes have gone or the socket has stayed
// full for `quiet` (the far end has stopped reading). Only whole patterns,
// so that a telnet command is never cut short. Returns how many bytes went.
std::size_t SendUntilHeld(int fd, const std::string& pattern, std::size_t limit,
                          std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

}  // namespace test_support
