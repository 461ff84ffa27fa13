#include "tools/wqhost/caller_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/host/telnet_bytes.h"
#include "platform/pc/cp437.h"

namespace wqhost {
namespace {

using platform::TelnetDont;
using platform::TelnetIac;
using platform::TelnetSb;
using platform::TelnetSe;
using platform::TelnetWill;

// Keys the door has not taken yet; beyond this a stuck door loses them, as
// a modem's buffer would.
constexpr std::size_t MaxPendingKeys = 64 * 1024;
// After the door ends, what it sent last is still on its way.
constexpr auto DrainQuietTime = std::chrono::milliseconds(200);
constexpr auto DrainLimit = std::chrono::seconds(2);

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that has gone away takes nothing more
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string CallerScreen::Show(std::string_view door_bytes) {
  std::string out;
  out.reserve(door_bytes.size() * 2);
  for (char c : door_bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (mode_.telnet) {
      switch (telnet_) {
        case Telnet::Data:
          if (byte == TelnetIac) {
            telnet_ = Telnet::Iac;
            continue;
          }
          break;
        case Telnet::Iac:
          if (byte == TelnetIac) {
            telnet_ = Telnet::Data;
            break;  // a doubled FFh is the data byte FFh
          }
          telnet_ = byte == TelnetSb ? Telnet::Sub
                    : byte >= TelnetWill && byte <= TelnetDont ? Telnet::Option : Telnet::Data;
          continue;
        case Telnet::Option: telnet_ = Telnet::Data; continue;
        case Telnet::Sub: telnet_ = byte == TelnetIac ? Telnet::SubIac : Telnet::Sub; continue;
        case Telnet::SubIac: telnet_ = byte == TelnetSe ? Telnet::Data : Telnet::Sub; continue;
      }
    }
    // Control characters and ANSI sequences are all below 80h and pass as
    // they are; only the glyphs above need translating.
    if (byte < 0x80 || mode_.utf8) {
      out += static_cast<char>(byte);
    } else {
      out += platform::Cp437ToUtf8(byte);
    }
  }
  return out;
}

void CallerKeys::Put(std::uint8_t byte, std::string& out) const {
  out += static_cast<char>(byte);
  if (!mode_.telnet) return;
  if (byte == TelnetIac) out += static_cast<char>(TelnetIac);
  if (byte == '\r') out += '\0';
}

std::string CallerKeys::Send(std::string_view typed) {
  std::string cp437;
  if (mode_.utf8) {
    cp437 = typed;  // the door's line translates
  } else {
    decoder_.Decode(typed, cp437);
  }
  std::string out;
  for (char c : cp437) Put(static_cast<std::uint8_t>(c), out);
  return out;
}

namespace {

// One relay between the line and the user's terminal, while the door runs
// and for what it sent last.
class Relay {
 public:
  Relay(int line_fd, int keys_fd, int screen_fd, LineCoding mode)
      : line_fd_(line_fd), keys_fd_(keys_fd), screen_fd_(screen_fd), screen_(mode), keys_(mode),
        keys_open_(keys_fd >= 0) {}

  // Relays until `door_exit_fd` (or, without it, waitpid) says `door` has
  // ended, leaving its wait status in `wait_status`.
  void WhileTheDoorRuns(int door_exit_fd, pid_t door, int& wait_status);
  // The door has ended; its last output can still be in the socket.
  void Drain();
  const RelayResult& result() const { return result_; }

 private:
  void Show(std::size_t n);
  // Reads what the line has; false once the door's end is closed.
  bool ReadLine();
  void SendPendingKeys();
  void ReadKeys();
  // The door sees its carrier drop; what it still sends is shown.
  void HangUp();

  const int line_fd_;
  const int keys_fd_;
  const int screen_fd_;
  CallerScreen screen_;
  CallerKeys keys_;
  std::string pending_;  // keys for the door
  bool line_open_ = true;
  bool keys_open_;
  RelayResult result_;
  char buffer_[4096];
};

void Relay::Show(std::size_t n) {
  std::string shown = screen_.Show(std::string_view(buffer_, n));
  if (shown.empty()) return;
  WriteAll(screen_fd_, shown);
  result_.last_line_ended = shown.back() == '\n';
  result_.bytes_shown += shown.size();
}

bool Relay::ReadLine() {
  ssize_t n = ::read(line_fd_, buffer_, sizeof buffer_);
  if (n > 0) {
    Show(static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void Relay::SendPendingKeys() {
  ssize_t n = ::send(line_fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
  if (n < 0 && errno != EAGAIN && errno != EINTR) pending_.clear();
}

void Relay::ReadKeys() {
  ssize_t n = ::read(keys_fd_, buffer_, sizeof buffer_);
  if (n <= 0 && !(n < 0 && errno == EINTR)) {
    keys_open_ = false;  // no more keys; the caller stays on the line
    return;
  }
  if (n <= 0) return;
  std::string_view typed(buffer_, static_cast<std::size_t>(n));
  auto hang_up = typed.find(HangUpKey);
  pending_ += keys_.Send(typed.substr(0, hang_up));
  if (hang_up != std::string_view::npos) HangUp();
}

void Relay::HangUp() {
  if (!pending_.empty()) ::send(line_fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  pending_.clear();
  ::shutdown(line_fd_, SHUT_WR);
  keys_open_ = false;
  result_.hung_up = true;
}

void Relay::WhileTheDoorRuns(int door_exit_fd, pid_t door, int& wait_status) {
  for (bool door_running = true; door_running;) {
    pollfd fds[3];
    nfds_t count = 0;
    int line_index = -1, keys_index = -1, exit_index = -1;
    if (line_open_) {
      line_index = static_cast<int>(count);
      fds[count++] = {line_fd_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
    }
    if (keys_open_ && pending_.size() < MaxPendingKeys) {
      keys_index = static_cast<int>(count);
      fds[count++] = {keys_fd_, POLLIN, 0};
    }
    if (door_exit_fd >= 0) {
      exit_index = static_cast<int>(count);
      fds[count++] = {door_exit_fd, POLLIN, 0};
    }
    // Without a pidfd the door is looked at every few milliseconds.
    int ready = ::poll(fds, count, door_exit_fd >= 0 ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready < 0) continue;
    if (line_index >= 0) {
      const short events = fds[line_index].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) line_open_ = ReadLine();
      if (line_open_ && (events & POLLOUT) && !pending_.empty()) SendPendingKeys();
    }
    if (keys_index >= 0 && (fds[keys_index].revents & (POLLIN | POLLHUP | POLLERR))) ReadKeys();
    if (exit_index >= 0 && (fds[exit_index].revents & POLLIN)) {
      while (::waitpid(door, &wait_status, 0) < 0 && errno == EINTR) {
      }
      door_running = false;
    } else if (door_exit_fd < 0 && ::waitpid(door, &wait_status, WNOHANG) == door) {
      door_running = false;
    }
  }
}

void Relay::Drain() {
  const auto start = std::chrono::steady_clock::now();
  while (line_open_ && std::chrono::steady_clock::now() - start < DrainLimit) {
    pollfd fd = {line_fd_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(DrainQuietTime.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    line_open_ = ReadLine();
  }
}

}  // namespace

RelayResult RelayCaller(int line_fd, int keys_fd, int screen_fd, int door_exit_fd, pid_t door, int& wait_status,
                        LineCoding mode) {
  Relay relay(line_fd, keys_fd, screen_fd, mode);
  relay.WhileTheDoorRuns(door_exit_fd, door, wait_status);
  relay.Drain();
  return relay.result();
}

}  // namespace wqhost
