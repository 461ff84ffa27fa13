// The server's side of a caller's WebSocket (RFC 6455). The handshake's
// accept key is ours; the frames are wslay's (Debian's libwslay: an
// event-based library with no loop or thread of its own, so the server's
// epoll loop drives it on the caller's nonblocking socket): masking,
// fragmented messages, pings answered, the close handshake, the bound on a
// message's size.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct wslay_event_context;

namespace wqhost::serve {

// Close codes the server sends.
inline constexpr std::uint16_t WsNormal = 1000;
inline constexpr std::uint16_t WsTryAgainLater = 1013;

// The largest message a caller may send: keys and pastes, never more
// (past it the caller is closed with 1009).
inline constexpr std::size_t WsMessageLimit = 64 * 1024;

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);
// The pieces, for their tests.
std::string Sha1(std::string_view bytes);
std::string Base64(std::string_view bytes);

class WsConnection {
 public:
  // `fd` is the caller's socket, nonblocking; `early` what came after the
  // handshake with it.
  WsConnection(int fd, std::string early);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  struct Read {
    bool gone = false;   // hung up, reset, or out of memory
    bool heard = false;  // some bytes came
    bool broken = false;  // gone on the caller's fault, closed with 1002
  };
  // At most `reads` reads of the socket; the data messages' bytes onto
  // `data` (text and binary alike).
  Read Receive(std::string& data, int reads);
  // What is queued, as far as the socket takes it; false when gone.
  bool Send();

  void QueueData(std::string_view bytes);
  void QueuePing();
  // After the data queued so far.
  void QueueClose(std::uint16_t code);

  bool wants_write() const;
  std::size_t queued_bytes() const;
  // Reading stopped on a fault of the caller's (wslay has queued its close).
  bool failed() const;
  bool close_received() const;
  bool close_sent() const;
  std::uint16_t close_code_sent() const;

 private:
  bool Discard();
  static ssize_t OnRecv(wslay_event_context* ctx, std::uint8_t* buf, std::size_t len, int flags, void* self);
  static ssize_t OnSend(wslay_event_context* ctx, const std::uint8_t* data, std::size_t len, int flags, void* self);

  wslay_event_context* ctx_ = nullptr;
  int fd_;
  std::string early_;
  std::string* data_ = nullptr;  // during Receive
  int reads_left_ = 0;
  bool gone_ = false;
  bool heard_ = false;
  std::uint16_t close_after_data_ = 0;  // queued once the data before it is out
};

}  // namespace wqhost::serve
