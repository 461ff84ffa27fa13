// The door server's loop: one thread, epoll, nonblocking sockets. It accepts
// callers on its listeners, reads rlogin handshakes against a deadline,
// gives each caller a node and starts its door, refuses with one line what
// it cannot serve, reaps the doors, and on SIGTERM ends every session the
// orderly way. No caller can make it wait: it only ever reads a handshake
// that has come, writes one short line to a fresh socket, and reaps on
// SIGCHLD.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/serve/door_starter.h"
#include "tools/serve/listeners.h"
#include "tools/serve/node_pool.h"
#include "tools/serve/rlogin_handshake.h"
#include "tools/serve/server_signals.h"
#include "tools/wqhost/event_log.h"

namespace wqhost::serve {

using Clock = std::chrono::steady_clock;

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
             EventLog& log);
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

  bool Watch(int fd, std::uint64_t tag);
  void OnListener(const Listener& listener);
  void Accept(const Listener& listener, int fd, const Peer& peer);
  void AcceptOverLimit(const Listener& listener);
  void BeginHandshake(int fd, const Peer& peer);
  void OnHandshake(int fd);
  void ExpireHandshakes();
  void DropHandshake(int fd);
  void StartDoor(int fd, const Peer& peer, const Caller& caller);
  // One line to the caller (after the rlogin answer, where it is still
  // owed), then the connection closed; logged with `reason`.
  void Refuse(int fd, bool owe_rlogin_answer, const Peer& peer, const std::string& reason, const std::string& line);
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
};

}  // namespace wqhost::serve
