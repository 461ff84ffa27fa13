#include "tools/serve/door_server.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/serve/nonblocking.h"
#include "tools/wqhost/node_files.h"

namespace wqhost::serve {
namespace {

constexpr auto HandshakeTime = std::chrono::seconds(10);
// Handshakes read at once; past it the oldest gives way to the newest, so
// callers who never finish theirs cannot keep an honest one out.
constexpr std::size_t MaxHandshakes = 512;
// Accepts per wake-up of one listener, so the others and the handshakes
// get their turn in a flood.
constexpr int AcceptBatch = 64;
// How long the listeners rest when the process cannot take a connection.
constexpr auto ListenerRest = std::chrono::milliseconds(100);

Peer PeerOf(const sockaddr_storage& address) {
  Peer peer;
  peer.address = AddressText(&address, &peer.port);
  return peer;
}

// The caller hung up (or reset) before the server got to the connection: a
// connect storm leaves nothing behind.
bool CallerGone(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && !WouldBlock(errno));
}

// The CarrierLost flag of the record as the door left it; "?" when the door
// left no whole record.
std::string CarrierLost(const std::string& record_path) {
  const auto record = ReadWholeFile(record_path);
  if (!record || record->size() <= doorkit::door_info::CarrierLost) return "?";
  return (*record)[doorkit::door_info::CarrierLost] != 0 ? "1" : "0";
}

}  // namespace

DoorServer::DoorServer(const ServeRequest& request, std::vector<Listener> listeners, NodePool& nodes,
                       const DoorStarter& starter, EventLog& log, const WebFiles& web_files)
    : request_(request),
      listeners_(std::move(listeners)),
      nodes_(nodes),
      starter_(starter),
      log_(log),
      web_files_(web_files) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

DoorServer::~DoorServer() {
  for (const Listener& listener : listeners_) ::close(listener.fd);
  for (const auto& [fd, handshake] : handshakes_) ::close(fd);
  while (!web_.empty()) DropWebCaller(web_.begin()->first);
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool DoorServer::Watch(int fd, std::uint64_t tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

int DoorServer::Run() {
  if (epoll_fd_ < 0 || !signals_.ok() || !Watch(signals_.fd(), Tag(SignalEvent, 0))) {
    log_.Write(std::string("failed error=") + LogText(std::strerror(errno)));
    return 1;
  }
  for (std::size_t k = 0; k < listeners_.size(); ++k) {
    Watch(listeners_[k].fd, Tag(ListenerEvent, static_cast<std::uint32_t>(k)));
    log_.Write(std::string("listening protocol=") + ProtocolName(listeners_[k].protocol) + " address=" +
               listeners_[k].name);
  }
  epoll_event events[64];
  while (!stopping_ || !sessions_.empty() || !web_.empty()) {
    const int n = ::epoll_wait(epoll_fd_, events, 64, WaitTimeout());
    for (int k = 0; k < n; ++k) {
      const auto kind = static_cast<Kind>(events[k].data.u64 >> 32);
      const auto value = static_cast<std::uint32_t>(events[k].data.u64);
      if (kind == SignalEvent) OnSignals();
      if (kind == ListenerEvent && !stopping_) OnListener(listeners_[value]);
      if (kind == HandshakeEvent) OnHandshake(static_cast<int>(value));
      if (kind == WebEvent) OnWebCaller(static_cast<int>(value), events[k].events);
      if (kind == WebLineEvent) OnWebLine(static_cast<int>(value));
    }
    ExpireHandshakes();
    ExpireWebCallers();
    if (listeners_resting_ && Clock::now() >= accepting_again_) WakeListeners();
  }
  log_.Write("stopped");
  return 0;
}

int DoorServer::WaitTimeout() const {
  Clock::time_point next = Clock::time_point::max();
  if (!deadlines_.empty()) next = deadlines_.begin()->first;
  if (!web_deadlines_.empty() && web_deadlines_.begin()->first < next) next = web_deadlines_.begin()->first;
  if (listeners_resting_ && accepting_again_ < next) next = accepting_again_;
  if (next == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

void DoorServer::OnListener(const Listener& listener) {
  for (int k = 0; k < AcceptBatch && !listeners_resting_; ++k) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Accept(listener, fd, PeerOf(address));
    } else if (errno == EMFILE || errno == ENFILE) {
      AcceptOverLimit(listener);
    } else if (errno == ENOBUFS || errno == ENOMEM) {
      RestListeners();
    } else if (errno != EINTR && errno != ECONNABORTED) {
      return;  // EAGAIN: all taken
    }
  }
}

// Out of descriptors: the one kept in reserve makes room to tell one caller
// why, and the listeners rest a moment rather than spin on a connection
// they cannot take.
std::string DoorServer::AllBusyLine() const {
  return "All " + std::to_string(nodes_.size()) + " nodes are busy; please call again later.";
}

void DoorServer::AcceptOverLimit(const Listener& listener) {
  if (reserve_fd_ >= 0) {
    ::close(reserve_fd_);
    reserve_fd_ = -1;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Refuse(fd, listener.protocol == Protocol::Rlogin, PeerOf(address), "descriptors",
             listener.protocol == Protocol::Web ? HttpStatusReply(503, AllBusyLine()) : AllBusyLine());
    }
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  RestListeners();
}

void DoorServer::RestListeners() {
  if (listeners_resting_) return;
  listeners_resting_ = true;
  accepting_again_ = Clock::now() + ListenerRest;
  for (const Listener& listener : listeners_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listener.fd, nullptr);
}

void DoorServer::WakeListeners() {
  listeners_resting_ = false;
  if (stopping_) return;
  for (std::size_t k = 0; k < listeners_.size(); ++k) {
    Watch(listeners_[k].fd, Tag(ListenerEvent, static_cast<std::uint32_t>(k)));
  }
}

void DoorServer::Accept(const Listener& listener, int fd, const Peer& peer) {
  if (CallerGone(fd)) {
    ::close(fd);
    return;
  }
  // A browser counts against its address once it asks for a door.
  if (listener.protocol == Protocol::Web) {
    BeginWebCaller(fd, peer);
    return;
  }
  const bool rlogin = listener.protocol == Protocol::Rlogin;
  int& from_address = per_address_[peer.address];
  if (request_.per_address > 0 && from_address >= request_.per_address) {
    Refuse(fd, rlogin, peer, "per-address",
           "Too many callers from your address (at most " + std::to_string(request_.per_address) +
               "); please call again later.");
    return;
  }
  ++from_address;
  if (!nodes_.AnyUntaken()) {
    Forget(peer);
    Refuse(fd, rlogin, peer, "busy", AllBusyLine());
    return;
  }
  if (rlogin) {
    BeginHandshake(fd, peer);
  } else {
    StartDoor(fd, peer, Caller{Protocol::Telnet, {}, 0, {}});
  }
}

void DoorServer::BeginHandshake(int fd, const Peer& peer) {
  if (handshakes_.size() >= MaxHandshakes) {
    const int oldest = deadlines_.begin()->second;
    log_.Write("refused peer=" + handshakes_.at(oldest).peer.Text() + " reason=handshake-crowded");
    DropHandshake(oldest);
  }
  const Clock::time_point deadline = Clock::now() + HandshakeTime;
  if (!Watch(fd, Tag(HandshakeEvent, static_cast<std::uint32_t>(fd)))) {
    Forget(peer);
    ::close(fd);
    return;
  }
  handshakes_.emplace(fd, Handshake{peer, RloginReader{}, deadline});
  deadlines_.emplace(deadline, fd);
  // Most clients send it with the connect: it may be here already.
  OnHandshake(fd);
}

void DoorServer::OnHandshake(int fd) {
  auto found = handshakes_.find(fd);
  if (found == handshakes_.end()) return;
  Handshake& handshake = found->second;
  // Peeked, then only the handshake's own bytes taken: what the caller
  // typed after it stays in the socket for the door.
  char bytes[512];
  const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && WouldBlock(errno)) return;
  if (n <= 0) {
    log_.Write("refused peer=" + handshake.peer.Text() + " reason=handshake-hung-up");
    DropHandshake(fd);
    return;
  }
  std::size_t used = 0;
  const RloginReader::State state = handshake.reader.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), used);
  [[maybe_unused]] const ssize_t taken = ::recv(fd, bytes, used, MSG_DONTWAIT);
  if (state == RloginReader::State::More) return;
  if (state == RloginReader::State::Malformed) {
    log_.Write("refused peer=" + handshake.peer.Text() + " reason=handshake-malformed");
    DropHandshake(fd);
    return;
  }
  const RloginHandshake& got = handshake.reader.handshake();
  const Peer peer = handshake.peer;
  const Caller caller{Protocol::Rlogin, RecordName(got.server_user), got.speed, got.terminal};
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  deadlines_.erase({handshake.deadline, fd});
  handshakes_.erase(found);
  // The server's answer: from here on the connection carries the session.
  [[maybe_unused]] const ssize_t sent = ::send(fd, "", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  StartDoor(fd, peer, caller);
}

void DoorServer::ExpireHandshakes() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const int fd = deadlines_.begin()->second;
    log_.Write("refused peer=" + handshakes_.at(fd).peer.Text() + " reason=handshake-timeout");
    DropHandshake(fd);
  }
}

void DoorServer::DropHandshake(int fd) {
  auto found = handshakes_.find(fd);
  if (found == handshakes_.end()) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  deadlines_.erase({found->second.deadline, fd});
  Forget(found->second.peer);
  handshakes_.erase(found);
}

void DoorServer::StartDoor(int fd, const Peer& peer, const Caller& caller) {
  NodeLock lock;
  std::vector<std::string> problems;
  const std::optional<int> node = nodes_.Take(lock, problems);
  for (const std::string& problem : problems) log_.Write("record-problem error=" + LogText(problem));
  if (!node) {
    Forget(peer);
    Refuse(fd, false, peer, "busy", AllBusyLine());
    return;
  }
  const Result<StartedDoor> started = starter_.Start(*node, lock, caller, fd);
  if (!started) {
    lock.Release();
    nodes_.GiveBack(*node);
    Forget(peer);
    Refuse(fd, false, peer,
           "door-failed node=" + std::to_string(*node) + " error=" + LogText(started.problem().message),
           "The door cannot be started; please call again later.");
    return;
  }
  // The door has the line now: the caller sees it close when the door ends.
  ::close(fd);
  const StartedDoor& door = *started;
  sessions_[door.pid] = Session{*node, peer, Clock::now()};
  std::string event = "start node=" + std::to_string(*node) + " peer=" + peer.Text() + " protocol=" +
                      ProtocolName(caller.protocol) + " name=" + LogText(door.name) + " line=" + door.line +
                      " pid=" + std::to_string(door.pid);
  if (caller.protocol == Protocol::Rlogin) event += " terminal=" + LogText(caller.terminal);
  log_.Write(event);
}

void DoorServer::Refuse(int fd, bool owe_rlogin_answer, const Peer& peer, const std::string& reason,
                        const std::string& line) {
  const std::string bytes = (owe_rlogin_answer ? std::string(1, '\0') : std::string()) + line + "\r\n";
  [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // What the caller sent unread would make the close a reset, which may
  // cost the caller the line; a few reads at most.
  char discard[4096];
  for (int k = 0; k < 4 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++k) {
  }
  ::close(fd);
  log_.Write("refused peer=" + peer.Text() + " reason=" + reason);
}

void DoorServer::Forget(const Peer& peer) {
  auto found = per_address_.find(peer.address);
  if (found != per_address_.end() && --found->second <= 0) per_address_.erase(found);
}

void DoorServer::OnSignals() {
  const SignalCounts counts = signals_.Take();
  if (counts.child > 0) Reap();
  if (counts.reopen > 0) log_.Reopen();
  for (int k = 0; k < counts.stop; ++k) Stop();
}

void DoorServer::Reap() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) EndSession(pid, status);
}

void DoorServer::EndSession(pid_t pid, int status) {
  auto found = sessions_.find(pid);
  if (found == sessions_.end()) return;
  const Session& session = found->second;
  log_.Write("end node=" + std::to_string(session.node) + " peer=" + session.peer.Text() + " " + EndFields(status) +
             " seconds=" + LogSeconds(Clock::now() - session.started) +
             " carrier_lost=" + CarrierLost(nodes_.RecordPath(session.node)));
  nodes_.GiveBack(session.node);
  Forget(session.peer);
  sessions_.erase(found);
}

// The first stop ends every session through the kit's own shutdown (the
// record written back, the caller's line closed); a second one does not
// wait for that.
void DoorServer::Stop() {
  if (stopping_) {
    log_.Write("killing sessions=" + std::to_string(sessions_.size()));
    for (const auto& [pid, session] : sessions_) ::kill(-pid, SIGKILL);
    return;
  }
  stopping_ = true;
  log_.Write("stopping sessions=" + std::to_string(sessions_.size()));
  for (const Listener& listener : listeners_) ::close(listener.fd);
  listeners_.clear();
  while (!handshakes_.empty()) DropHandshake(handshakes_.begin()->first);
  // Browsers still asking go; those with a door see it end.
  std::vector<int> asking;
  for (const auto& [fd, web] : web_) {
    if (web.stage == WebCaller::Stage::Request || web.stage == WebCaller::Stage::Replying) asking.push_back(fd);
  }
  for (int fd : asking) DropWebCaller(fd);
  for (const auto& [pid, session] : sessions_) ::kill(pid, SIGTERM);
}

}  // namespace wqhost::serve
