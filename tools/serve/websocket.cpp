#include "tools/serve/websocket.h"

#include <sys/socket.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tools/serve/nonblocking.h"

namespace wqhost::serve {
namespace {

constexpr std::string_view WsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::uint32_t Rotate(std::uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

void Sha1Block(const unsigned char* block, std::array<std::uint32_t, 5>& h) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  }
  for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6;
    }
    const std::uint32_t next = Rotate(a, 5) + f + e + k + w[i];
    e = d, d = c, c = Rotate(b, 30), b = a, a = next;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

}  // namespace

std::string Sha1(std::string_view bytes) {
  std::array<std::uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string padded(bytes);
  padded += '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  for (int shift = 56; shift >= 0; shift -= 8) padded += static_cast<char>(bits >> shift & 0xFF);
  for (std::size_t at = 0; at < padded.size(); at += 64) {
    Sha1Block(reinterpret_cast<const unsigned char*>(padded.data() + at), h);
  }
  std::string digest;
  for (std::uint32_t word : h) {
    for (int shift = 24; shift >= 0; shift -= 8) digest += static_cast<char>(word >> shift & 0xFF);
  }
  return digest;
}

std::string Base64(std::string_view bytes) {
  static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = bytes.size() - at < 3 ? bytes.size() - at : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) text += k <= n ? Digits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return text;
}

std::string WsAcceptKey(std::string_view key) { return Base64(Sha1(std::string(key) + std::string(WsGuid))); }

WsConnection::WsConnection(int fd, std::string early) : fd_(fd), early_(std::move(early)) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = OnRecv;
  callbacks.send_callback = OnSend;
  callbacks.on_msg_recv_callback = [](wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* message,
                                      void* self) {
    auto* connection = static_cast<WsConnection*>(self);
    const bool data = message->opcode == WSLAY_TEXT_FRAME || message->opcode == WSLAY_BINARY_FRAME;
    if (data && connection->data_) connection->data_->append(reinterpret_cast<const char*>(message->msg), message->msg_length);
  };
  if (wslay_event_context_server_init(&ctx_, &callbacks, this) != 0) {
    ctx_ = nullptr;
    gone_ = true;
    return;
  }
  wslay_event_config_set_max_recv_msg_length(ctx_, WsMessageLimit);
}

WsConnection::~WsConnection() {
  if (ctx_) wslay_event_context_free(ctx_);
}

ssize_t WsConnection::OnRecv(wslay_event_context* ctx, std::uint8_t* buf, std::size_t len, int, void* self) {
  auto* connection = static_cast<WsConnection*>(self);
  if (!connection->early_.empty()) {
    const std::size_t n = std::min(len, connection->early_.size());
    std::memcpy(buf, connection->early_.data(), n);
    connection->early_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  if (connection->reads_left_ <= 0) {
    wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    return -1;
  }
  --connection->reads_left_;
  const ssize_t n = ::recv(connection->fd_, buf, len, MSG_DONTWAIT);
  if (n > 0) {
    connection->heard_ = true;
    return n;
  }
  const bool later = n < 0 && WouldBlock(errno);
  connection->gone_ = connection->gone_ || !later;
  wslay_event_set_error(ctx, later ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
  return -1;
}

ssize_t WsConnection::OnSend(wslay_event_context* ctx, const std::uint8_t* data, std::size_t len, int flags,
                             void* self) {
  auto* connection = static_cast<WsConnection*>(self);
  const int more = (flags & WSLAY_MSG_MORE) != 0 ? MSG_MORE : 0;
  const ssize_t n = ::send(connection->fd_, data, len, MSG_DONTWAIT | MSG_NOSIGNAL | more);
  if (n >= 0) return n;
  const bool later = WouldBlock(errno);
  connection->gone_ = connection->gone_ || !later;
  wslay_event_set_error(ctx, later ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
  return -1;
}

WsConnection::Read WsConnection::Receive(std::string& data, int reads) {
  if (gone_) return {true, false};
  data_ = &data;
  reads_left_ = reads;
  heard_ = false;
  const bool fatal = wslay_event_want_read(ctx_) ? wslay_event_recv(ctx_) != 0 : !Discard();
  data_ = nullptr;
  const bool broken = fatal && !gone_;
  if (broken) {
    // A frame wslay cannot go on from (a control frame too long or in
    // pieces): its context is done with, so the close is sent here.
    static constexpr char ProtocolErrorClose[] = {'\x88', '\x02', '\x03', '\xEA'};
    [[maybe_unused]] const ssize_t sent =
        ::send(fd_, ProtocolErrorClose, sizeof ProtocolErrorClose, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  gone_ = gone_ || fatal;
  return {gone_, heard_, broken};
}

// Past the caller's close or fault nothing it sends counts, but its end
// still must be seen.
bool WsConnection::Discard() {
  char bytes[4096];
  for (; reads_left_ > 0; --reads_left_) {
    const ssize_t n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) continue;
    return n < 0 && WouldBlock(errno);
  }
  return true;
}

bool WsConnection::Send() {
  if (!gone_ && wslay_event_want_write(ctx_) && wslay_event_send(ctx_) != 0) gone_ = true;
  // wslay sends control frames first: our close waits for the data before it.
  if (!gone_ && close_after_data_ != 0 && wslay_event_get_queued_msg_count(ctx_) == 0) {
    wslay_event_queue_close(ctx_, close_after_data_, nullptr, 0);
    close_after_data_ = 0;
    if (wslay_event_send(ctx_) != 0) gone_ = true;
  }
  return !gone_;
}

void WsConnection::QueueData(std::string_view bytes) {
  const wslay_event_msg message{WSLAY_BINARY_FRAME, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  if (ctx_) wslay_event_queue_msg(ctx_, &message);
}

void WsConnection::QueuePing() {
  const wslay_event_msg message{WSLAY_PING, nullptr, 0};
  if (ctx_) wslay_event_queue_msg(ctx_, &message);
}

void WsConnection::QueueClose(std::uint16_t code) {
  if (ctx_ && close_after_data_ == 0) close_after_data_ = code;
}

bool WsConnection::wants_write() const {
  return ctx_ && !gone_ && (close_after_data_ != 0 || wslay_event_want_write(ctx_));
}
std::size_t WsConnection::queued_bytes() const { return ctx_ ? wslay_event_get_queued_msg_length(ctx_) : 0; }
bool WsConnection::failed() const { return ctx_ && !wslay_event_get_read_enabled(ctx_) && !close_received(); }
bool WsConnection::close_received() const { return ctx_ && wslay_event_get_close_received(ctx_); }
bool WsConnection::close_sent() const { return ctx_ && wslay_event_get_close_sent(ctx_); }
std::uint16_t WsConnection::close_code_sent() const { return ctx_ ? wslay_event_get_status_code_sent(ctx_) : 0; }

}  // namespace wqhost::serve
