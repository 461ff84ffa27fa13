// The command line of `wqhost serve`: where to listen, which nodes, what the
// callers' records say, how the door is started, where the log goes.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/wqhost/door_line.h"
#include "tools/wqhost/record_fields.h"

namespace wqhost::serve {

enum class Protocol { Telnet, Rlogin, Web };
const char* ProtocolName(Protocol protocol);

// HOST:PORT, or [IPV6]:PORT, as given.
struct ListenAddress {
  Protocol protocol = Protocol::Telnet;
  std::string host;
  std::string port;
  std::string text;
};

struct ServeRequest {
  std::vector<ListenAddress> listen;
  int first_node = 1;
  int last_node = 8;
  std::optional<std::string> system_dir;
  std::string guest;  // code page 437, as the record holds it
  int minutes = 60;
  bool ansi = true;
  int per_address = 4;  // 0: no limit
  // The pages whose terminals may call (--web-origin); empty: the page's
  // own origin only.
  std::vector<std::string> web_origins;
  int web_ping_seconds = 30;  // a quiet WebSocket caller is pinged after it, and lost after twice it
  std::optional<std::string> web_files;  // the terminal's script and style
  std::optional<std::string> log_file;
  // As `wqhost door` takes them.
  std::optional<std::string> capture_dir;
  std::optional<std::string> macros;
  LineRequest line;
  std::map<std::string, std::string> env;
  // Record fields as `wqhost init` takes them, over the server's values.
  std::vector<std::pair<const Field*, std::string>> fields;
  std::vector<std::string> door;  // after "--"
};

// The request, or nullopt once the problem is printed.
std::optional<ServeRequest> ParseServeRequest(const std::vector<std::string>& args);

}  // namespace wqhost::serve
