// The server's side of a WebSocket (RFC 6455): the handshake's accept key,
// frames to the caller (unmasked, never fragmented) and frames from it
// (masked, possibly fragmented, pings among the pieces), read as they come
// with a bound on their size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wqhost::serve {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes the server sends.
inline constexpr std::uint16_t WsNormal = 1000;
inline constexpr std::uint16_t WsGoingAway = 1001;
inline constexpr std::uint16_t WsProtocolError = 1002;
inline constexpr std::uint16_t WsTooBig = 1009;
inline constexpr std::uint16_t WsTryAgainLater = 1013;

// The largest message a caller may send: keys and pastes, never more.
inline constexpr std::size_t WsMessageLimit = 64 * 1024;

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);
// The pieces, for their tests.
std::string Sha1(std::string_view bytes);
std::string Base64(std::string_view bytes);

// One whole frame from the server.
std::string WsFrame(WsOpcode opcode, std::string_view payload);
std::string WsCloseFrame(std::uint16_t code, std::string_view reason = {});

// What the caller sent, frame by frame.
class WsReader {
 public:
  struct Event {
    enum class Kind { None, Data, Ping, Pong, Close, Failed } kind = Kind::None;
    std::string payload;        // Data: a whole message; Ping: what to echo
    std::uint16_t code = 0;     // Close: the caller's code (1005 for none); Failed: the code to close with
  };

  // The next event from `bytes` (appended to what is held); None when more
  // must come first. Call again with an empty view until it gives None.
  Event Next(std::string_view bytes);

 private:
  Event Frame(std::uint8_t head, WsOpcode opcode, std::string payload);

  std::string held_;
  std::string message_;       // a fragmented message so far
  bool in_message_ = false;
  bool failed_ = false;
};

}  // namespace wqhost::serve
