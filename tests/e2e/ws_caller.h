// A browser's side of `wqhost serve --web` on a real TCP connection, byte
// by byte as RFC 6455 puts it: the upgrade request, masked frames of any
// cut, and the server's frames read back one by one.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/serve_harness.h"

namespace e2e {

struct WsFrameRead {
  std::uint8_t opcode = 0;
  bool fin = true;
  std::string payload;
  // A close frame's code, 0 for none.
  std::uint16_t CloseCode() const;
};

// A frame as a client sends it: masked unless `masked` is false.
std::string ClientFrame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true);

// The request a browser sends to open /ws from a page of `origin` (none
// when empty), with the key of RFC 6455's example.
std::string UpgradeRequest(std::string_view origin = "", std::string_view path = "/ws");
inline constexpr std::string_view ExampleKeyAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

class WsCaller {
 public:
  explicit WsCaller(int port) : tcp_(port) {}
  TcpCaller& tcp() { return tcp_; }
  // Sends `request` and reads the reply's head; its status code (0 when
  // none came).
  int Request(const std::string& request);
  const std::string& head() const { return head_; }
  // All after the head until the server closes (a page's body).
  std::string ReadRest(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The upgrade as a browser of the page's own origin asks for it.
  bool Open() { return Request(UpgradeRequest()) == 101; }
  void Send(std::string_view bytes) { tcp_.Send(bytes); }
  // The next frame within the limit.
  std::optional<WsFrameRead> Next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next frame that is no door output (which goes on into text()).
  std::optional<WsFrameRead> NextControl(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Binary frames into text() until it holds `marker` (an empty one: until
  // the close); pings and the close answered, the close's code kept.
  bool ReadUntil(std::string_view marker, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Frames until the server's close; its code, 0 when none came.
  std::uint16_t ReadToClose(std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::string& text() const { return text_; }
  bool all_binary() const { return all_binary_; }
  std::uint16_t close_code() const { return close_code_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  std::optional<WsFrameRead> Take();

  TcpCaller tcp_;
  std::string head_;
  std::string held_;
  std::string text_;
  bool all_binary_ = true;
  std::uint16_t close_code_ = 0;
};

}  // namespace e2e
