#include "tools/serve/websocket.h"

#include <array>

namespace wqhost::serve {
namespace {

constexpr std::string_view WsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::uint8_t Fin = 0x80;
constexpr std::uint8_t Reserved = 0x70;  // no extension is agreed: these stay clear
constexpr std::uint8_t Masked = 0x80;
constexpr std::size_t ControlLimit = 125;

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

// The payload length as the frame head gives it: 7 bits, or 16 or 64 after.
void AppendLength(std::string& frame, std::size_t size) {
  if (size <= ControlLimit) {
    frame += static_cast<char>(size);
    return;
  }
  const int bytes = size <= 0xFFFF ? 2 : 8;
  frame += static_cast<char>(bytes == 2 ? 126 : 127);
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift & 0xFF);
}

WsReader::Event Failure(std::uint16_t code) {
  WsReader::Event event;
  event.kind = WsReader::Event::Kind::Failed;
  event.code = code;
  return event;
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

std::string WsFrame(WsOpcode opcode, std::string_view payload) {
  std::string frame(1, static_cast<char>(Fin | static_cast<std::uint8_t>(opcode)));
  AppendLength(frame, payload.size());
  frame += payload;
  return frame;
}

std::string WsCloseFrame(std::uint16_t code, std::string_view reason) {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  payload += reason.substr(0, ControlLimit - 2);
  return WsFrame(WsOpcode::Close, payload);
}

WsReader::Event WsReader::Next(std::string_view bytes) {
  if (failed_) return {};
  held_ += bytes;
  if (held_.size() < 2) return {};
  const auto head = static_cast<std::uint8_t>(held_[0]);
  const auto second = static_cast<std::uint8_t>(held_[1]);
  const auto opcode = static_cast<WsOpcode>(head & 0x0F);
  std::uint64_t size = second & 0x7F;
  std::size_t at = 2;
  const std::size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
  if (held_.size() < at + extra) return {};
  if (extra > 0) size = 0;
  for (std::size_t k = 0; k < extra; ++k) size = size << 8 | static_cast<unsigned char>(held_[at++]);
  failed_ = true;
  if ((head & Reserved) != 0 || (second & Masked) == 0) return Failure(WsProtocolError);
  if (size > WsMessageLimit || message_.size() + size > WsMessageLimit) return Failure(WsTooBig);
  failed_ = false;
  if (held_.size() < at + 4 + size) return {};
  const std::string_view mask(held_.data() + at, 4);
  std::string payload = held_.substr(at + 4, static_cast<std::size_t>(size));
  for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ mask[k % 4]);
  held_.erase(0, at + 4 + static_cast<std::size_t>(size));
  return Frame(head, opcode, std::move(payload));
}

WsReader::Event WsReader::Frame(std::uint8_t head, WsOpcode opcode, std::string payload) {
  const bool fin = (head & Fin) != 0;
  Event event;
  switch (opcode) {
    case WsOpcode::Ping:
    case WsOpcode::Pong:
    case WsOpcode::Close:
      if (!fin || payload.size() > ControlLimit || (opcode == WsOpcode::Close && payload.size() == 1)) break;
      event.kind = opcode == WsOpcode::Ping ? Event::Kind::Ping : opcode == WsOpcode::Pong ? Event::Kind::Pong
                                                                                           : Event::Kind::Close;
      event.code = payload.size() >= 2 ? static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                                                     static_cast<unsigned char>(payload[1]))
                                       : 1005;
      event.payload = std::move(payload);
      return event;
    case WsOpcode::Text:
    case WsOpcode::Binary:
    case WsOpcode::Continuation:
      if ((opcode == WsOpcode::Continuation) != in_message_) break;
      message_ += payload;
      in_message_ = !fin;
      if (in_message_) return Next({});
      event.kind = Event::Kind::Data;
      event.payload = std::move(message_);
      message_.clear();
      return event;
  }
  failed_ = true;
  return Failure(WsProtocolError);
}

}  // namespace wqhost::serve
