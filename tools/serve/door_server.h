// The door server's loop: one thread, epoll, nonblocking sockets. It accepts
// callers on its listeners, reads rlogin handshakes against a deadline,
// answers browsers their page and carries a WebSocket caller's frames to
// and from its door's line,
// gives each caller a node and starts its door, refuses with one line what
// it cannot serve, reaps the doors, and on SIGTERM ends every session the
// orderly way. No caller can make it wait: it only ever reads a handshake
// that has come, writes one short line to a fresh socket, and reaps on
// SIGCHLD.
#pragma once
#include <sys/epoll.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/serve/door_starter.h"
#include "tools/serve/http_request.h"
#include "tools/serve/listeners.h"
#include "tools/serve/node_pool.h"
#include "tools/serve/rlogin_handshake.h"
#include "tools/serve/server_signals.h"
#include "tools/serve/web_page.h"
#include "tools/serve/websocket.h"
#include "tools/wqhost/event_log.h"

namespace wqhost::serve {

using Clock = std::chrono::steady_clock;

// What an epoll event is about: the kind in the high half, the listener's
// index or the descriptor in the low (a browser's socket for both of its).
enum Kind : std::uint64_t { ListenerEvent = 1, HandshakeEvent = 2, SignalEvent = 3, WebEvent = 4, WebLineEvent = 5 };
inline std::uint64_t Tag(Kind kind, std::uint32_t value) { return static_cast<std::uint64_t>(kind) << 32 | value; }

// A caller's address and port as the log shows them; `address` alone is
// what --per-address counts.
struct Peer {
  std::string address;
  int port = 0;
  std::string Text() const { return address + ":" + std::to_string(port); }
};

class DoorServer {
 public:
  DoorServer(const ServeRequest& request, std::vector<Listener> listeners, NodePool& nodes, const DoorStarter& starter,
             EventLog& log, const WebFiles& web_files);
  ~DoorServer();
  DoorServer(const DoorServer&) = delete;
  DoorServer& operator=(const DoorServer&) = delete;

  // Until a stop signal has ended every session; the exit code.
  int Run();

 private:
  struct Handshake {
    Peer peer;
    RloginReader reader;
    Clock::time_point deadline;
  };
  struct Session {
    int node = 0;
    Peer peer;
    Clock::time_point started;
  };
  // A browser's connection: its HTTP request, then the page's reply or the
  // WebSocket that carries its door's line.
  struct WebCaller {
    enum class Stage { Request, Replying, Open, Closing } stage = Stage::Request;
    Peer peer;
    HttpReader http;
    std::unique_ptr<WsConnection> ws;  // once open
    std::string out;      // for the caller, not yet sent
    std::string to_door;  // the caller's keys, not yet taken by the door
    int line_fd = -1;     // this end of the door's line
    bool line_resting = false;  // the caller is behind: the door's output waits in its line
    bool ping_unanswered = false;
    bool fault = false;  // the caller's, its close not yet sent and logged
    bool shut = false;  // all sent: the caller has had our FIN
    std::uint32_t caller_events = EPOLLIN;  // as epoll watches the two now
    std::uint32_t line_events = EPOLLIN;
    Clock::time_point deadline;  // the request's, the next ping's, the pong's or the close's
  };

  bool Watch(int fd, std::uint64_t tag);
  void OnListener(const Listener& listener);
  void Accept(const Listener& listener, int fd, const Peer& peer);
  void AcceptOverLimit(const Listener& listener);
  void BeginHandshake(int fd, const Peer& peer);
  void OnHandshake(int fd);
  void ExpireHandshakes();
  void DropHandshake(int fd);
  void StartDoor(int fd, const Peer& peer, const Caller& caller);
  // The browser side (door_server_web.cpp).
  void BeginWebCaller(int fd, const Peer& peer);
  // Those that return bool say whether the caller is still there.
  void OnWebCaller(int fd, std::uint32_t events);
  bool ReadWebCaller(int fd, WebCaller& web);
  bool OnWebRequest(int fd, WebCaller& web);
  bool ReplyAndClose(int fd, WebCaller& web, std::string reply);
  // An upgrade the server will not make: the HTTP status and the log's reason.
  struct WebRefusal {
    int status;
    std::string reason;
  };
  std::optional<WebRefusal> UpgradeRefusal(const HttpRequest& request) const;
  bool OriginAllowed(const HttpRequest& request) const;
  bool OpenWebSocket(int fd, WebCaller& web);
  bool OnWebFrames(int fd, WebCaller& web);
  void OnWebLine(int fd);
  bool FlushWebCaller(int fd, WebCaller& web);
  void FeedDoor(WebCaller& web);
  void CloseWebSocket(int fd, WebCaller& web, std::uint16_t code);
  void CloseWebLine(WebCaller& web);
  void WatchWeb(int fd, WebCaller& web);
  void SetWebDeadline(int fd, WebCaller& web, Clock::time_point when);
  void ExpireWebCallers();
  void DropWebCaller(int fd);
  // One line to the caller (after the rlogin answer, where it is still
  // owed), then the connection closed; logged with `reason`.
  void Refuse(int fd, bool owe_rlogin_answer, const Peer& peer, const std::string& reason, const std::string& line);
  // The line a caller gets when every node is taken.
  std::string AllBusyLine() const;
  void RestListeners();
  void WakeListeners();
  void OnSignals();
  void Reap();
  void EndSession(pid_t pid, int status);
  void Stop();
  void Forget(const Peer& peer);
  int WaitTimeout() const;

  const ServeRequest& request_;
  std::vector<Listener> listeners_;
  NodePool& nodes_;
  const DoorStarter& starter_;
  EventLog& log_;
  ServerSignals signals_;
  int epoll_fd_ = -1;
  int reserve_fd_ = -1;  // given up to accept and refuse a caller when out of descriptors
  Clock::time_point accepting_again_{};  // listeners rest until then after a failed accept
  bool listeners_resting_ = false;
  bool stopping_ = false;
  std::unordered_map<int, Handshake> handshakes_;
  std::set<std::pair<Clock::time_point, int>> deadlines_;  // of the handshakes, soonest first
  std::map<pid_t, Session> sessions_;
  std::unordered_map<std::string, int> per_address_;  // handshakes and sessions from each address
  const WebFiles& web_files_;
  std::unordered_map<int, WebCaller> web_;  // by the browser's socket
  std::set<std::pair<Clock::time_point, int>> web_deadlines_;
};

}  // namespace wqhost::serve
