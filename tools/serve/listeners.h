// The server's listening sockets: opened for --listen, --rlogin and --web, or
// handed over by systemd (LISTEN_FDS, Accept=no), each for one protocol.
#pragma once
#include <string>
#include <vector>

#include "tools/serve/serve_options.h"
#include "tools/wqhost/result.h"

namespace wqhost::serve {

struct Listener {
  int fd = -1;
  Protocol protocol = Protocol::Telnet;
  std::string name;  // the address, for the log
};

// The sockets systemd passed to this process (LISTEN_PID, LISTEN_FDS,
// LISTEN_FDNAMES: one named "rlogin" takes rlogin callers, one named "web"
// browsers, any other telnet), nonblocking and close-on-exec; the variables are removed so the
// doors never see them. A problem when one is no listening stream socket.
Result<std::vector<Listener>> InheritedListeners();

// A nonblocking, close-on-exec listening socket for every address the
// host names; a problem naming the address when one cannot be made.
Result<std::vector<Listener>> OpenListeners(const std::vector<ListenAddress>& addresses);

// A socket address's host part ("127.0.0.1", "[::1]"), its port into
// `port` when given.
std::string AddressText(const void* sockaddr_storage, int* port);

}  // namespace wqhost::serve
