// The door server's browser side: a browser's HTTP request read against a
// deadline, the page or a refusal answered, or the WebSocket opened and a
// door started on a socket pair whose other end the server carries in
// frames. The door's line has the utf8 option, so its bytes go out as they
// come. Neither side can make the server wait or hold much: past a bound
// of unsent bytes it stops reading the other side, and the line's buffers
// and the door's own writes wait instead.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/serve/door_server.h"
#include "tools/serve/nonblocking.h"

namespace wqhost::serve {
namespace {

constexpr auto WebRequestTime = std::chrono::seconds(10);
// For the rest of the door's output and the caller's answer to our close.
constexpr auto WebCloseTime = std::chrono::seconds(5);
// Browsers still asking, besides one per node; past it new ones are refused.
constexpr std::size_t MaxWebRequests = 512;
// Unsent bytes past which the other side is no longer read.
constexpr std::size_t WebBacklog = 256 * 1024;
constexpr std::size_t WebReadChunk = 16 * 1024;
// Reads per wake-up, so one busy caller leaves the others their turn.
constexpr int WebReadBatch = 4;

// Sixteen random bytes in base64, as a browser sends them.
bool IsWebSocketKey(const std::string& key) {
  if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
  return std::all_of(key.begin(), key.begin() + 22,
                     [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/'; });
}

}  // namespace

void DoorServer::BeginWebCaller(int fd, const Peer& peer) {
  if (web_.size() >= MaxWebRequests + static_cast<std::size_t>(nodes_.size())) {
    const std::string reply = HttpStatusReply(503, "Too many callers at once; please call again later.");
    [[maybe_unused]] const ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
    log_.Write("refused peer=" + peer.Text() + " reason=web-crowded");
    return;
  }
  if (!Watch(fd, Tag(WebEvent, static_cast<std::uint32_t>(fd)))) {
    ::close(fd);
    return;
  }
  // Each of the door's writes is a frame on its way at once, as on the
  // door's own TCP lines.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  WebCaller& web = web_[fd];
  web.peer = peer;
  SetWebDeadline(fd, web, Clock::now() + WebRequestTime);
  OnWebCaller(fd, EPOLLIN);
}

void DoorServer::OnWebCaller(int fd, std::uint32_t events) {
  auto found = web_.find(fd);
  if (found == web_.end()) return;
  WebCaller& web = found->second;
  // Gone both ways (or reset): for a door, a carrier loss.
  if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
    DropWebCaller(fd);
    return;
  }
  if ((events & EPOLLOUT) != 0 && !FlushWebCaller(fd, web)) return;
  if ((events & EPOLLIN) != 0) ReadWebCaller(fd, web);
}

bool DoorServer::ReadWebCaller(int fd, WebCaller& web) {
  if (web.ws) return OnWebFrames(fd, web);
  char bytes[WebReadChunk];
  for (int k = 0; k < WebReadBatch; ++k) {
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && WouldBlock(errno)) break;
    if (n <= 0) {
      DropWebCaller(fd);
      return false;
    }
    if (web.stage != WebCaller::Stage::Request) continue;  // after the reply: only its end counts
    const HttpReader::State state = web.http.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    if (state == HttpReader::State::More) continue;
    if (state == HttpReader::State::Malformed) {
      log_.Write("refused peer=" + web.peer.Text() + " reason=web-malformed");
      return ReplyAndClose(fd, web, HttpStatusReply(400, "That is no request."));
    }
    return OnWebRequest(fd, web);
  }
  return true;
}

bool DoorServer::OnWebRequest(int fd, WebCaller& web) {
  const HttpRequest& request = web.http.request();
  if (!request.HasToken("upgrade", "websocket")) return ReplyAndClose(fd, web, web_files_.Reply(request));
  if (const std::optional<WebRefusal> refusal = UpgradeRefusal(request)) {
    log_.Write("refused peer=" + web.peer.Text() + " reason=" + refusal->reason);
    return ReplyAndClose(fd, web, HttpStatusReply(refusal->status, "No WebSocket here for that request."));
  }
  return OpenWebSocket(fd, web);
}

bool DoorServer::ReplyAndClose(int fd, WebCaller& web, std::string reply) {
  web.stage = WebCaller::Stage::Replying;
  web.out = std::move(reply);
  return FlushWebCaller(fd, web);
}

std::optional<DoorServer::WebRefusal> DoorServer::UpgradeRefusal(const HttpRequest& request) const {
  if (request.method != "GET" || request.version != "HTTP/1.1") return WebRefusal{400, "web-bad-upgrade"};
  if (!request.HasToken("connection", "upgrade") || request.Header("sec-websocket-version") != "13" ||
      !IsWebSocketKey(request.Header("sec-websocket-key").value_or(""))) {
    return WebRefusal{400, "web-bad-upgrade"};
  }
  if (request.path != "/ws") return WebRefusal{404, "web-not-found"};
  if (!OriginAllowed(request)) {
    return WebRefusal{403, "web-origin origin=" + LogText(request.Header("origin").value_or(""))};
  }
  return std::nullopt;
}

// A browser names the page that opens the socket; a client that is no
// browser names none and is no page's to misuse.
bool DoorServer::OriginAllowed(const HttpRequest& request) const {
  const std::optional<std::string> origin = request.Header("origin");
  if (!origin) return true;
  const std::string asked = AsciiLower(*origin);
  if (!request_.web_origins.empty()) {
    return std::any_of(request_.web_origins.begin(), request_.web_origins.end(),
                       [&asked](const std::string& allowed) { return AsciiLower(allowed) == asked; });
  }
  // The page's own: the host the browser asked for, behind a proxy's
  // https too.
  const std::string host = AsciiLower(request.Header("host").value_or(""));
  return !host.empty() && (asked == "http://" + host || asked == "https://" + host);
}

bool DoorServer::OpenWebSocket(int fd, WebCaller& web) {
  web.stage = WebCaller::Stage::Open;
  web.out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
            WsAcceptKey(*web.http.request().Header("sec-websocket-key")) + "\r\n\r\n";
  web.ws = std::make_unique<WsConnection>(fd, std::string(web.http.rest()));
  SetWebDeadline(fd, web, Clock::now() + std::chrono::seconds(request_.web_ping_seconds));
  int& from_address = per_address_[web.peer.address];
  if (request_.per_address > 0 && from_address >= request_.per_address) {
    log_.Write("refused peer=" + web.peer.Text() + " reason=per-address");
    web.ws->QueueData("Too many callers from your address (at most " + std::to_string(request_.per_address) +
                      "); please call again later.\r\n");
    CloseWebSocket(fd, web, WsTryAgainLater);
    return FlushWebCaller(fd, web);
  }
  ++from_address;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Forget(web.peer);
    log_.Write("refused peer=" + web.peer.Text() + " reason=web-line error=" + LogText(std::strerror(errno)));
    CloseWebSocket(fd, web, WsTryAgainLater);
    return FlushWebCaller(fd, web);
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  web.line_fd = pair[0];
  web.line_events = EPOLLIN;
  Watch(web.line_fd, Tag(WebLineEvent, static_cast<std::uint32_t>(fd)));
  // Takes the door's end; a refusal's line arrives on ours, then the end.
  StartDoor(pair[1], web.peer, Caller{Protocol::Web, {}, 0, {}});
  // The upgrade's answer out, then what came with the request.
  return FlushWebCaller(fd, web) && OnWebFrames(fd, web);
}

bool DoorServer::OnWebFrames(int fd, WebCaller& web) {
  // The door is behind on the caller's keys: they wait in the socket.
  if (web.to_door.size() >= WebBacklog) return true;
  std::string data;
  const WsConnection::Read read = web.ws->Receive(data, WebReadBatch);
  if (read.broken) log_.Write("closed peer=" + web.peer.Text() + " code=1002");
  if (read.gone) {
    DropWebCaller(fd);
    return false;
  }
  if (read.heard && web.stage == WebCaller::Stage::Open) {
    // Anything from the caller shows it is there.
    web.ping_unanswered = false;
    SetWebDeadline(fd, web, Clock::now() + std::chrono::seconds(request_.web_ping_seconds));
  }
  if (web.line_fd >= 0) web.to_door += data;
  if (web.ws->close_received() && web.ws->close_sent()) {
    DropWebCaller(fd);  // both closes done
    return false;
  }
  if (web.stage == WebCaller::Stage::Open && (web.ws->close_received() || web.ws->failed())) {
    // The tab closed, the caller hung up or broke the rules (wslay has
    // queued the answer): the door's carrier is lost.
    web.fault = web.ws->failed();
    CloseWebLine(web);
    web.stage = WebCaller::Stage::Closing;
    SetWebDeadline(fd, web, Clock::now() + WebCloseTime);
  }
  FeedDoor(web);
  return FlushWebCaller(fd, web);
}

void DoorServer::OnWebLine(int fd) {
  auto found = web_.find(fd);
  if (found == web_.end()) return;
  WebCaller& web = found->second;
  FeedDoor(web);
  char bytes[WebReadChunk];
  for (int k = 0; k < WebReadBatch && web.line_fd >= 0 && web.ws->queued_bytes() < WebBacklog; ++k) {
    const ssize_t n = ::recv(web.line_fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && WouldBlock(errno)) break;
    if (n <= 0) {
      // The door has ended (or let its line go): so does the call.
      CloseWebLine(web);
      CloseWebSocket(fd, web, WsNormal);
      break;
    }
    web.ws->QueueData(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
  FlushWebCaller(fd, web);
}

bool DoorServer::FlushWebCaller(int fd, WebCaller& web) {
  while (!web.out.empty()) {
    const ssize_t n = ::send(fd, web.out.data(), web.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && WouldBlock(errno)) break;
    if (n < 0) {
      DropWebCaller(fd);
      return false;
    }
    web.out.erase(0, static_cast<std::size_t>(n));
  }
  // The upgrade's reply goes before any frame.
  if (web.out.empty() && web.ws && !web.ws->Send()) {
    DropWebCaller(fd);
    return false;
  }
  if (web.fault && web.ws->close_sent()) {
    log_.Write("closed peer=" + web.peer.Text() + " code=" + std::to_string(web.ws->close_code_sent()));
    web.fault = false;
  }
  const bool sent_all = web.out.empty() && (!web.ws || web.ws->close_sent());
  const bool ending = web.stage == WebCaller::Stage::Replying || web.stage == WebCaller::Stage::Closing;
  if (ending && sent_all && !web.shut) {
    // Our FIN after the last byte; the caller's close or its FIN ends it.
    ::shutdown(fd, SHUT_WR);
    web.shut = true;
  }
  WatchWeb(fd, web);
  return true;
}

void DoorServer::FeedDoor(WebCaller& web) {
  while (!web.to_door.empty() && web.line_fd >= 0) {
    const ssize_t n = ::send(web.line_fd, web.to_door.data(), web.to_door.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && WouldBlock(errno)) return;
    if (n < 0) {
      web.to_door.clear();  // the door is gone; its line's end says so next
      return;
    }
    web.to_door.erase(0, static_cast<std::size_t>(n));
  }
}

void DoorServer::CloseWebSocket(int fd, WebCaller& web, std::uint16_t code) {
  if (web.stage == WebCaller::Stage::Closing) return;
  web.stage = WebCaller::Stage::Closing;
  web.ws->QueueClose(code);
  SetWebDeadline(fd, web, Clock::now() + WebCloseTime);
}

void DoorServer::CloseWebLine(WebCaller& web) {
  if (web.line_fd < 0) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, web.line_fd, nullptr);
  ::close(web.line_fd);
  web.line_fd = -1;
  web.to_door.clear();
}

// Each side read only while the other's backlog is under the bound.
void DoorServer::WatchWeb(int fd, WebCaller& web) {
  const std::size_t out = web.out.size() + (web.ws ? web.ws->queued_bytes() : 0);
  web.line_resting = out >= WebBacklog || (web.line_resting && out >= WebBacklog / 2);
  const bool writing = !web.out.empty() || (web.ws && web.ws->wants_write());
  const std::uint32_t caller = (web.to_door.size() < WebBacklog ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u);
  epoll_event event{};
  if (caller != web.caller_events) {
    event.events = caller;
    event.data.u64 = Tag(WebEvent, static_cast<std::uint32_t>(fd));
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
    web.caller_events = caller;
  }
  if (web.line_fd < 0) return;
  const std::uint32_t line = (web.line_resting ? 0u : EPOLLIN) | (web.to_door.empty() ? 0u : EPOLLOUT);
  if (line != web.line_events) {
    event.events = line;
    event.data.u64 = Tag(WebLineEvent, static_cast<std::uint32_t>(fd));
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, web.line_fd, &event);
    web.line_events = line;
  }
}

void DoorServer::SetWebDeadline(int fd, WebCaller& web, Clock::time_point when) {
  web_deadlines_.erase({web.deadline, fd});
  web.deadline = when;
  web_deadlines_.emplace(when, fd);
}

// A request not made in time goes; a quiet caller is pinged, and one that
// does not answer is lost (a half-open connection or a browser gone).
void DoorServer::ExpireWebCallers() {
  const Clock::time_point now = Clock::now();
  while (!web_deadlines_.empty() && web_deadlines_.begin()->first <= now) {
    const int fd = web_deadlines_.begin()->second;
    WebCaller& web = web_.at(fd);
    if (web.stage == WebCaller::Stage::Open && !web.ping_unanswered) {
      web.ping_unanswered = true;
      web.ws->QueuePing();
      SetWebDeadline(fd, web, now + std::chrono::seconds(request_.web_ping_seconds));
      FlushWebCaller(fd, web);
      continue;
    }
    if (web.stage == WebCaller::Stage::Open) log_.Write("lost peer=" + web.peer.Text() + " reason=ping-timeout");
    if (web.stage == WebCaller::Stage::Request) log_.Write("refused peer=" + web.peer.Text() + " reason=web-timeout");
    DropWebCaller(fd);
  }
}

void DoorServer::DropWebCaller(int fd) {
  auto found = web_.find(fd);
  if (found == web_.end()) return;
  CloseWebLine(found->second);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  web_deadlines_.erase({found->second.deadline, fd});
  web_.erase(found);
}

}  // namespace wqhost::serve
