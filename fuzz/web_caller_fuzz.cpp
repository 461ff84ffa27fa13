// Any bytes from a browser's connection to `serve --web`: the first part
// as an HTTP request head fed in pieces, the rest as WebSocket frames
// through the server's wslay connection on a socket pair, cut where the
// input says. Whatever comes, the reader ends Done or Malformed within its
// bound, the data handed on is never more than was sent, and nothing is
// read past a close.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/serve/http_request.h"
#include "tools/serve/websocket.h"

namespace {

using wqhost::serve::HttpReader;
using wqhost::serve::WsConnection;

void Request(std::string_view bytes) {
  HttpReader reader;
  HttpReader::State state = HttpReader::State::More;
  std::size_t fed = 0;
  for (std::size_t at = 0; at < bytes.size() && state == HttpReader::State::More; at += 7) {
    state = reader.Feed(bytes.substr(at, 7));
    fed = std::min(at + 7, bytes.size());
  }
  if (state == HttpReader::State::More && fed > wqhost::serve::HttpHeadLimit + 7) std::abort();
  if (state == HttpReader::State::Done && reader.rest().size() > bytes.size()) std::abort();
}

void Frames(std::string_view bytes, std::size_t piece) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
  std::string data;
  {
    WsConnection connection(fds[0], "");
    bool closed = false;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::string_view part = bytes.substr(at, piece);
      if (::send(fds[1], part.data(), part.size(), 0) != static_cast<ssize_t>(part.size())) break;
      const std::size_t before = data.size();
      const WsConnection::Read read = connection.Receive(data, 64);
      if (closed && data.size() != before) std::abort();
      closed = connection.close_received() || connection.failed();
      connection.Send();
      char drain[65536];
      while (::recv(fds[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      if (read.gone) break;
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  if (data.size() > bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte splits the input, the second sets the pieces' size.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = std::min<std::size_t>(rest.size(), data[0] * 4u);
  Request(rest.substr(0, split));
  Frames(rest.substr(split), 1 + data[1] % 64);
  return 0;
}
