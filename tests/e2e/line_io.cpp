#include "tests/e2e/line_io.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <cstring>
#include <filesystem>
#include <thread>

#include "doorkit/records.h"

namespace e2e {

SocketLine::SocketLine() {
  if (!ok()) ADD_FAILURE() << "socketpair: " << std::strerror(errno);
}

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// One read of what is there within the deadline: >0 bytes, 0 closed, -1
// nothing yet.
int ReadSome(int fd, Clock::time_point deadline, std::string& got) {
  pollfd entry = {fd, POLLIN, 0};
  int ready = ::poll(&entry, 1, MillisLeft(deadline));
  if (ready < 0 && errno == EINTR) return -1;
  if (ready <= 0) return -1;
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  return 0;  // EOF, or EIO from a pty whose master has gone
}

}  // namespace

std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed) {
  const auto deadline = Clock::now() + limit;
  std::string got;
  if (closed) *closed = false;
  while (Clock::now() < deadline) {
    if (ReadSome(fd, deadline, got) == 0) {
      if (closed) *closed = true;
      break;
    }
  }
  return got;
}

bool ReadUntil(int fd, std::string_view marker, std::chrono::milliseconds limit, std::string& got) {
  const auto deadline = Clock::now() + limit;
  while (got.find(marker) == std::string::npos) {
    if (Clock::now() >= deadline || ReadSome(fd, deadline, got) == 0) return false;
  }
  return true;
}

bool ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds limit, std::string& got) {
  const auto deadline = Clock::now() + limit;
  while (got.size() < count) {
    if (Clock::now() >= deadline || ReadSome(fd, deadline, got) == 0) return false;
  }
  return true;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write to the line: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool WaitForPath(const std::string& path, std::chrono::milliseconds limit, const RunningProgram& door) {
  const auto deadline = Clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(path, ec)) {
    if (Clock::now() >= deadline || door.Ended()) return std::filesystem::exists(path, ec);
    // A real process makes the link; there is nothing to wait on but the
    // file system.
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  if (port == 0) ADD_FAILURE() << "no free TCP port: " << std::strerror(errno);
  return port;
}

bool WaitForListener(int port, std::chrono::milliseconds limit, const RunningProgram& door) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && !door.Ended()) {
    std::istringstream table(ReadFile("/proc/net/tcp").value_or(""));
    for (std::string row; std::getline(table, row);) {
      std::istringstream fields(row);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if (address == local && state == "0A") return true;  // 0A: LISTEN
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

::testing::AssertionResult RecordBackButTimeLeft(std::string_view before, std::string_view after, int max_taken) {
  namespace di = doorkit::door_info;
  if (before.size() != di::Size || after.size() != di::Size) {
    return ::testing::AssertionFailure() << "record sizes " << before.size() << " before and " << after.size()
                                         << " after, expected " << di::Size;
  }
  doorkit::DoorInfoImage read, written;
  std::copy(before.begin(), before.end(), read.bytes.begin());
  std::copy(after.begin(), after.end(), written.bytes.begin());
  const int was = read.Int32(di::SecondsLeft);
  const int left = written.Int32(di::SecondsLeft);
  if (left > was || left < was - max_taken) {
    return ::testing::AssertionFailure() << "SecondsLeft " << was << " came back as " << left << ", expected "
                                         << was - max_taken << " to " << was;
  }
  written.SetInt32(di::SecondsLeft, was);
  return BytesEqual(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
                    std::string_view(reinterpret_cast<const char*>(written.bytes.data()), written.bytes.size()))
         << "\n(every byte but SecondsLeft goes back as it was read)";
}

TelnetStream ParseTelnet(std::string_view wire) {
  constexpr unsigned char Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;
  TelnetStream stream;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (static_cast<unsigned char>(wire[i]) != Iac) {
      stream.data += wire[i];
      continue;
    }
    if (i + 1 >= wire.size()) {
      stream.commands.emplace_back(wire.substr(i));
      break;
    }
    const auto command = static_cast<unsigned char>(wire[i + 1]);
    std::size_t end = i + 2;
    if (command == Iac) {
      stream.data += wire[i];
      ++i;
      continue;
    }
    if (command >= Will && command <= Dont) {
      end = std::min(i + 3, wire.size());
    } else if (command == Sb) {
      auto close = wire.find(std::string{static_cast<char>(Iac), static_cast<char>(Se)}, i + 2);
      end = close == std::string_view::npos ? wire.size() : close + 2;
    }
    stream.commands.emplace_back(wire.substr(i, end - i));
    i = end - 1;
  }
  return stream;
}

std::string Cp437AsUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    out += byte < 0x80 ? std::string(1, c) : Utf8(std::u32string(1, Cp437Glyph(byte)));
  }
  return out;
}

}  // namespace e2e
