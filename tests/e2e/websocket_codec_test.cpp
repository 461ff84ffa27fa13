// The door server's WebSocket frames and HTTP request heads on their own:
// the accept key's SHA-1 and base64 against published vectors, frames cut
// anywhere, every length form, and the faults a caller can send.
#include <gtest/gtest.h>

#include "tools/serve/http_request.h"
#include "tools/serve/websocket.h"

namespace wqhost::serve {
namespace {

using Kind = WsReader::Event::Kind;

std::string Hex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (char ch : bytes) {
    text += Digits[static_cast<unsigned char>(ch) >> 4];
    text += Digits[static_cast<unsigned char>(ch) & 15];
  }
  return text;
}

// As a client sends it: masked.
std::string Masked(std::uint8_t head, std::string_view payload) {
  std::string frame = WsFrame(static_cast<WsOpcode>(head & 0x0F), payload);
  frame[0] = static_cast<char>(head);
  frame[1] = static_cast<char>(frame[1] | 0x80);
  const std::size_t at = frame.size() - payload.size();
  const char mask[4] = {'\x12', '\x9C', '\x00', '\x7F'};
  frame.insert(at, mask, 4);
  for (std::size_t k = 0; k < payload.size(); ++k) frame[at + 4 + k] = static_cast<char>(payload[k] ^ mask[k % 4]);
  return frame;
}

std::vector<WsReader::Event> Events(WsReader& reader, std::string_view bytes) {
  std::vector<WsReader::Event> events;
  for (auto event = reader.Next(bytes); event.kind != Kind::None; event = reader.Next({})) events.push_back(event);
  return events;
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

TEST(WebSocketCodec, ServerFramesUseEachLengthForm) {
  const std::pair<std::size_t, std::string> heads[] = {
      {0, std::string("\x82\x00", 2)},
      {125, "\x82\x7D"},
      {126, std::string("\x82\x7E\x00\x7E", 4)},
      {65535, "\x82\x7E\xFF\xFF"},
      {65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& [size, head] : heads) {
    const std::string frame = WsFrame(WsOpcode::Binary, std::string(size, 'x'));
    EXPECT_EQ(frame.substr(0, head.size()), head) << size;
    EXPECT_EQ(frame.size(), head.size() + size) << size;
  }
  EXPECT_EQ(WsCloseFrame(1009), std::string("\x88\x02\x03\xF1", 4));
}

TEST(WebSocketCodec, AMessageCutAnywhereComesWholeWithPingsBetweenItsPieces) {
  const std::string bytes = Masked(0x01, "Hel") + Masked(0x89, "p") + Masked(0x00, std::string(300, 'l')) +
                            Masked(0x80, "o") + Masked(0x82, std::string(70, '\xFF'));
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    WsReader reader;
    std::vector<WsReader::Event> events = Events(reader, std::string_view(bytes).substr(0, cut));
    for (const auto& event : Events(reader, std::string_view(bytes).substr(cut))) events.push_back(event);
    ASSERT_EQ(events.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(events[0].kind, Kind::Ping);
    EXPECT_EQ(events[0].payload, "p");
    EXPECT_EQ(events[1].kind, Kind::Data);
    EXPECT_EQ(events[1].payload, "Hel" + std::string(300, 'l') + "o");
    EXPECT_EQ(events[2].payload, std::string(70, '\xFF'));
  }
}

TEST(WebSocketCodec, EveryFaultEndsTheReadingWithItsCloseCode) {
  struct Case {
    const char* what;
    std::string bytes;
    Kind kind;
    std::uint16_t code;
  };
  std::string unmasked = WsFrame(WsOpcode::Binary, "x");
  const Case cases[] = {
      {"a close with its code", Masked(0x88, "\x03\xE9"), Kind::Close, 1001},
      {"a close with none", Masked(0x88, ""), Kind::Close, 1005},
      {"a close of one byte", Masked(0x88, "\x03"), Kind::Failed, WsProtocolError},
      {"unmasked", unmasked, Kind::Failed, WsProtocolError},
      {"a reserved bit", Masked(0xC2, "x"), Kind::Failed, WsProtocolError},
      {"an unknown opcode", Masked(0x83, "x"), Kind::Failed, WsProtocolError},
      {"a continuation of nothing", Masked(0x80, "x"), Kind::Failed, WsProtocolError},
      {"a new message inside one", Masked(0x01, "a") + Masked(0x81, "b"), Kind::Failed, WsProtocolError},
      {"a fragmented ping", Masked(0x09, "x"), Kind::Failed, WsProtocolError},
      {"a long ping", Masked(0x89, std::string(126, 'x')), Kind::Failed, WsProtocolError},
      // Known by its head alone: nothing of it need come.
      {"a frame past the bound", Masked(0x82, std::string(WsMessageLimit + 1, 'x')).substr(0, 14), Kind::Failed,
       WsTooBig},
      {"a message past the bound",
       Masked(0x02, std::string(WsMessageLimit, 'x')) + Masked(0x80, "x").substr(0, 2), Kind::Failed, WsTooBig},
  };
  for (const Case& c : cases) {
    WsReader reader;
    const std::vector<WsReader::Event> events = Events(reader, c.bytes);
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back().kind, c.kind) << c.what;
    EXPECT_EQ(events.back().code, c.code) << c.what;
    if (c.kind == Kind::Failed) {
      EXPECT_TRUE(Events(reader, Masked(0x82, "more")).empty()) << c.what << ": nothing after";
    }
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
