// Reading and writing a door's line in end-to-end tests, whatever carries
// it (a socket pair, a pty the door made, a TCP client): what arrives, with
// bounded waits, and the two byte-level views a caller can have of the
// door's output (telnet and UTF-8).
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/spawn/door_spawn.h"

namespace e2e {

using namespace std::chrono_literals;

// Both ends close-on-exec; pass `door` to the door with RunningProgram's
// keep_fds. A pair that cannot be made fails the test.
struct SocketLine : spawn::SocketPair {
  SocketLine();
};

// Everything that arrives on `fd` until the far end closes (EOF, or EIO on
// a pty), or `limit` passes; `closed` tells which.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr);
// Reads into `got` until it holds `marker` (true) or `limit` passes.
bool ReadUntil(int fd, std::string_view marker, std::chrono::milliseconds limit, std::string& got);
// Reads into `got` until it holds at least `count` bytes.
bool ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds limit, std::string& got);
void WriteAll(int fd, std::string_view bytes);

// Waits (bounded) for a path to appear, as a pty's link does once the door
// has made it.
bool WaitForPath(const std::string& path, std::chrono::milliseconds limit, const RunningProgram& door);

// A free TCP port on 127.0.0.1 at the time of asking.
int FreeTcpPort();
// Waits (bounded) until something listens on 127.0.0.1:port, looking in
// /proc/net/tcp: a trial connection would be taken for the caller.
bool WaitForListener(int port, std::chrono::milliseconds limit, const RunningProgram& door);

// The record the door wrote back equals the one it read but for the time
// left, which may have gone down by at most `max_taken` seconds.
::testing::AssertionResult RecordBackButTimeLeft(std::string_view before, std::string_view after,
                                                 int max_taken = 2);

// Telnet on the wire: the data bytes (IAC IAC as FFh) and the commands.
struct TelnetStream {
  std::string data;
  std::vector<std::string> commands;  // each whole, from IAC on
};
TelnetStream ParseTelnet(std::string_view wire);

// CP437 bytes as a UTF-8 terminal gets them from a `utf8` line.
std::string Cp437AsUtf8(std::string_view bytes);

}  // namespace e2e
