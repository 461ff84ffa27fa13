/*
 * Turns the bytes of one TCP connection into frames and sorts them for the tests. Fill appends
 * what the socket has to held_, Take cuts one complete frame off its front, and Next repeats the
 * two until a frame or the deadline comes. Request has to run first, since it removes the reply's
 * head and leaves whatever follows for the frame reader. NextControl and ReadUntil both collect
 * door output in text_, but only ReadUntil answers pings and closes.
 */
#include "tests/e2e/ws_caller.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Close = 8, Ping = 9, Pong = 10, Binary = 2;

}  // namespace

// The bytes 03 E8 give 1000. Without the casts to unsigned char, E8 would be negative where char
// is signed and spoil the result.
std::uint16_t WsFrameRead::CloseCode() const {
  if (opcode != Close || payload.size() < 2) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]));
}

// Checks nothing, so a test can also build frames that break the protocol, such as a fragmented
// ping.
std::string ClientFrame(std::uint8_t opcode, std::string_view payload, bool fin, bool masked) {
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // The length has three forms: up to 125 in the second byte itself, up to 65535 as 126 and two
  // bytes, beyond that as 127 and eight. So 300 is sent as 126, 01, 2C, and 70000 as 127 and 00 00
  // 00 00 00 01 11 70.
  if (payload.size() < 126) {
    frame += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(payload.size() >> shift & 0xFF);
  }
  const char mask[4] = {'\x37', '\xFA', '\x21', '\x3D'};
  if (masked) frame.append(mask, 4);
  // The four mask bytes repeat over the payload: a space, 20h, under the first one, 37h, goes out
  // as 17h.
  for (std::size_t k = 0; k < payload.size(); ++k) frame += masked ? static_cast<char>(payload[k] ^ mask[k % 4]) : payload[k];
  return frame;
}

// The fixed key makes the server's answer predictable as ExampleKeyAccept. Connection names two
// tokens, so the server has to find Upgrade in a list.
std::string UpgradeRequest(std::string_view origin, std::string_view path) {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
  request += "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + std::string(origin) + "\r\n";
  return request + "\r\n";
}

int WsCaller::Request(const std::string& request) {
  tcp_.Send(request);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::size_t end;
  while ((end = held_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return 0;
  }
  // Whatever came behind the blank line, a page's body or first frames, stays in held_ for the
  // next reader.
  head_ = held_.substr(0, end + 4);
  held_.erase(0, end + 4);
  return head_.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(head_.c_str() + 9) : 0;
}

std::string WsCaller::ReadRest(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Fill(deadline)) {
  }
  std::string rest;
  rest.swap(held_);
  return rest;
}

bool WsCaller::Fill(Clock::time_point deadline) {
  const int fd = tcp_.fd();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd ready{fd, POLLIN, 0};
  // A deadline already past must stop here, because poll takes a negative timeout as waiting
  // without end. Timeout, close and error all give false, and callers cannot tell them apart.
  if (fd < 0 || left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
  char bytes[65536];
  const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
  if (n <= 0) return false;
  held_.append(bytes, static_cast<std::size_t>(n));
  return true;
}

// Removes nothing until the whole frame is there, so it can be tried again after each Fill.
std::optional<WsFrameRead> WsCaller::Take() {
  if (held_.size() < 2) return std::nullopt;
  std::size_t size = static_cast<unsigned char>(held_[1]) & 0x7F;
  std::size_t at = 2;
  const std::size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
  if (held_.size() < at + extra) return std::nullopt;
  // 126 and 127 only announce a longer length, so the sum starts again from zero.
  if (extra > 0) size = 0;
  for (std::size_t k = 0; k < extra; ++k) size = size << 8 | static_cast<unsigned char>(held_[at++]);
  if ((held_[1] & 0x80) != 0) {
    ADD_FAILURE() << "the server masked a frame";
    at += 4;
  }
  if (held_.size() < at + size) return std::nullopt;
  WsFrameRead frame;
  frame.opcode = static_cast<std::uint8_t>(held_[0] & 0x0F);
  frame.fin = (held_[0] & 0x80) != 0;
  frame.payload = held_.substr(at, size);
  held_.erase(0, at + size);
  return frame;
}

std::optional<WsFrameRead> WsCaller::Next(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::optional<WsFrameRead> frame;
  // Take comes before Fill, so a frame already held is returned even when no time is left.
  while (!(frame = Take())) {
    if (!Fill(deadline)) return std::nullopt;
  }
  return frame;
}

std::optional<WsFrameRead> WsCaller::NextControl(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::optional<WsFrameRead> frame;
  while ((frame = Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) &&
         frame->opcode == Binary) {
    text_ += frame->payload;
  }
  return frame;
}

bool WsCaller::ReadUntil(std::string_view marker, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Searches all text gathered so far, so a marker split over two frames or read by an earlier
  // call is found too. An empty marker is never met: the loop then ends only at a close or the
  // time limit, both with false.
  while (marker.empty() || text_.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::optional<WsFrameRead> frame = Next(left);
    if (!frame) return false;
    if (frame->opcode == Ping) tcp_.Send(ClientFrame(Pong, frame->payload));
    if (frame->opcode == Close) {
      close_code_ = frame->CloseCode();
      // Answered as a browser answers it; the server may be gone already.
      const std::string answer = ClientFrame(Close, frame->payload.substr(0, 2));
      // MSG_NOSIGNAL keeps a connection the server has already closed from killing the test with
      // SIGPIPE; a failed send does no harm.
      [[maybe_unused]] const ssize_t sent = ::send(tcp_.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
      return false;
    }
    if (frame->opcode == Binary) text_ += frame->payload;
    if (frame->opcode != Binary && frame->opcode != Ping) all_binary_ = false;
  }
  return true;
}

std::uint16_t WsCaller::ReadToClose(std::chrono::milliseconds limit) {
  // The result is false either way; close_code_ tells a close from a timeout, and also keeps the
  // code of a close read earlier.
  ReadUntil("", limit);
  return close_code_;
}

}  // namespace e2e
