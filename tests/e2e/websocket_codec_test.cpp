// The door server's WebSocket and HTTP request heads on their own: the
// accept key's SHA-1 and base64 against published vectors, and its use of
// wslay on a socket pair: frames cut anywhere, the faults a caller can send.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "tools/serve/http_request.h"
#include "tools/serve/websocket.h"

namespace wqhost::serve {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (char ch : bytes) {
    text += Digits[static_cast<unsigned char>(ch) >> 4];
    text += Digits[static_cast<unsigned char>(ch) & 15];
  }
  return text;
}

// A frame as a client sends it, masked, with the head byte given whole.
std::string Masked(std::uint8_t head, std::string_view payload) {
  std::string frame(1, static_cast<char>(head));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | (payload.size() <= 0xFFFF ? 126 : 127));
    for (int shift = payload.size() <= 0xFFFF ? 8 : 56; shift >= 0; shift -= 8) {
      frame += static_cast<char>(payload.size() >> shift & 0xFF);
    }
  }
  const char mask[4] = {'\x12', '\x9C', '\x00', '\x7F'};
  frame.append(mask, 4);
  for (std::size_t k = 0; k < payload.size(); ++k) frame += static_cast<char>(payload[k] ^ mask[k % 4]);
  return frame;
}

struct ServerFrame {
  std::uint8_t head;
  std::string payload;
};

// A connection on one end of a socket pair; the test is the caller on the
// other.
class Pair {
 public:
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    server_ = fds[0];
    caller_ = fds[1];
    connection_.emplace(server_, "");
  }
  ~Pair() {
    connection_.reset();
    ::close(server_);
    ::close(caller_);
  }
  WsConnection& connection() { return *connection_; }
  // Sent by the caller, then received and answered by the server.
  WsConnection::Read Feed(std::string_view bytes) {
    EXPECT_EQ(::send(caller_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const WsConnection::Read read = connection_->Receive(data_, 64);
    connection_->Send();
    return read;
  }
  const std::string& data() const { return data_; }
  // What the server sent, frame by frame (unmasked, lengths below 64 KiB).
  std::vector<ServerFrame> Frames() {
    char bytes[65536];
    for (ssize_t n; (n = ::recv(caller_, bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) {
      held_.append(bytes, static_cast<std::size_t>(n));
    }
    std::vector<ServerFrame> frames;
    while (held_.size() >= 2) {
      std::size_t size = static_cast<unsigned char>(held_[1]) & 0x7F, at = 2;
      if (size == 126) {
        size = static_cast<std::size_t>(static_cast<unsigned char>(held_[2]) << 8 | static_cast<unsigned char>(held_[3]));
        at = 4;
      }
      if (held_.size() < at + size) break;
      frames.push_back({static_cast<std::uint8_t>(held_[0]), held_.substr(at, size)});
      held_.erase(0, at + size);
    }
    return frames;
  }

 private:
  int server_ = -1, caller_ = -1;
  std::optional<WsConnection> connection_;
  std::string data_, held_;
};

std::uint16_t CloseCode(const ServerFrame& frame) {
  if (frame.head != 0x88 || frame.payload.size() < 2) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(frame.payload[0]) << 8 |
                                    static_cast<unsigned char>(frame.payload[1]));
}

TEST(WebSocketCodec, Sha1AndBase64MatchTheirVectorsAndTheAcceptKeyTheRfcs) {
  EXPECT_EQ(Hex(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(Sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  const std::pair<const char*, const char*> base64[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : base64) EXPECT_EQ(Base64(plain), encoded) << plain;
  EXPECT_EQ(WsAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketCodec, TheDoorsBytesGoOutAsUnmaskedBinaryFramesAndTheCloseAfterThem) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{125}, std::size_t{126}, std::size_t{16384}}) {
    Pair pair;
    pair.connection().QueueData(std::string(size, '\xB3'));
    pair.connection().QueueData("bye");
    pair.connection().QueueClose(WsNormal);
    ASSERT_TRUE(pair.connection().Send());
    const std::vector<ServerFrame> frames = pair.Frames();
    ASSERT_EQ(frames.size(), 3u) << size;
    EXPECT_EQ(frames[0].head, 0x82) << size;
    EXPECT_EQ(frames[0].payload, std::string(size, '\xB3')) << size;
    EXPECT_EQ(frames[1].payload, "bye") << size;
    EXPECT_EQ(CloseCode(frames[2]), WsNormal) << size;
  }
}

TEST(WebSocketCodec, AMessageCutAnywhereComesWholeWithPingsBetweenItsPieces) {
  const std::string bytes = Masked(0x01, "Hel") + Masked(0x89, "p") + Masked(0x00, std::string(300, 'l')) +
                            Masked(0x80, "o") + Masked(0x82, std::string(70, '\xFF'));
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Pair pair;
    EXPECT_FALSE(pair.Feed(std::string_view(bytes).substr(0, cut)).gone);
    EXPECT_FALSE(pair.Feed(std::string_view(bytes).substr(cut)).gone);
    ASSERT_EQ(pair.data(), "Hel" + std::string(300, 'l') + "o" + std::string(70, '\xFF')) << "cut at " << cut;
    const std::vector<ServerFrame> frames = pair.Frames();
    ASSERT_EQ(frames.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(frames[0].head, 0x8A) << "the ping's pong";
    EXPECT_EQ(frames[0].payload, "p");
  }
}

TEST(WebSocketCodec, EveryFaultIsAnsweredWithItsCloseCode) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;  // of the server's close
    bool fault;          // the caller's, not its close
  };
  const Case cases[] = {
      {"a close with its code", Masked(0x88, "\x03\xE9"), 1001, false},
      {"unmasked", std::string("\x82\x01x", 3), 1002, true},
      {"a reserved bit", Masked(0xC2, "x"), 1002, true},
      {"an unknown opcode", Masked(0x83, "x"), 1002, true},
      {"a continuation of nothing", Masked(0x80, "x"), 1002, true},
      {"a new message inside one", Masked(0x01, "a") + Masked(0x81, "b"), 1002, true},
      {"a long ping", Masked(0x89, std::string(126, 'x')), 1002, true},
      {"a fragmented ping", Masked(0x09, "x"), 1002, true},
      // Known by its head and a first piece: the rest need not come.
      {"a frame past the bound", Masked(0x82, std::string(WsMessageLimit + 1, 'x')).substr(0, 1000), 1009, true},
      {"a message past the bound", Masked(0x02, std::string(WsMessageLimit, 'x')) + Masked(0x80, "xy").substr(0, 7),
       1009, true},
  };
  for (const Case& c : cases) {
    Pair pair;
    const WsConnection::Read read = pair.Feed(c.bytes);
    const std::vector<ServerFrame> frames = pair.Frames();
    ASSERT_FALSE(frames.empty()) << c.what;
    EXPECT_EQ(CloseCode(frames.back()), c.code) << c.what;
    // Closed in wslay's close handshake, or at once where wslay gives up.
    EXPECT_TRUE(read.broken || pair.connection().close_sent()) << c.what;
    EXPECT_EQ(read.broken || pair.connection().failed(), c.fault) << c.what;
    EXPECT_EQ(pair.connection().close_received(), !c.fault) << c.what;
    if (!read.gone) pair.Feed(Masked(0x82, "more"));
    EXPECT_EQ(pair.data().find("more"), std::string::npos) << c.what << ": nothing after";
  }
}

TEST(HttpRequestHead, ReadAsItComesWithHeadersAndTheBytesAfter) {
  const std::string head =
      "GET /ws?x=1 HTTP/1.1\r\nHost: a.example\r\nConnection: keep-alive, Upgrade\r\nupgrade:  WebSocket \r\n"
      "X-List: a\r\nX-List: b\r\n\r\n";
  HttpReader reader;
  for (char ch : head.substr(0, head.size() - 1)) ASSERT_EQ(reader.Feed(std::string(1, ch)), HttpReader::State::More);
  ASSERT_EQ(reader.Feed("\nfirst frame"), HttpReader::State::Done);
  const HttpRequest& request = reader.request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/ws");
  EXPECT_EQ(request.Header("host"), "a.example");
  EXPECT_TRUE(request.HasToken("connection", "upgrade"));
  EXPECT_TRUE(request.HasToken("upgrade", "websocket"));
  EXPECT_EQ(request.Header("x-list"), "a, b");
  EXPECT_EQ(reader.rest(), "first frame");

  for (const std::string& bad : std::vector<std::string>{"GET\r\n\r\n", "GET / FTP/1\r\n\r\n", "GET / HTTP/1.1\r\nno colon\r\n\r\n",
                                "GET / HTTP/1.1\r\nX: " + std::string(HttpHeadLimit, 'x')}) {
    HttpReader malformed;
    EXPECT_EQ(malformed.Feed(bad), HttpReader::State::Malformed) << bad.substr(0, 30);
  }
}

}  // namespace
}  // namespace wqhost::serve
