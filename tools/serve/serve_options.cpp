#include "tools/serve/serve_options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "tools/wqhost/commands.h"

namespace wqhost::serve {
namespace {

constexpr int MaxMinutes = 0x7FFFFFFF / 60;

bool Usage(const std::string& problem) {
  std::fprintf(stderr, "wqhost serve: %s (%s)\n", problem.c_str(), ServeSynopsis);
  return false;
}

std::optional<int> WholeNumber(std::string_view text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool TakeAddress(Protocol protocol, const std::string& option, const std::string& value, ServeRequest& request) {
  ListenAddress address{protocol, {}, {}, value};
  const std::size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    address.host = value.substr(0, colon);
    address.port = value.substr(colon + 1);
  } else if (protocol == Protocol::Web) {
    // Plain HTTP for a reverse proxy on this machine unless a host is named.
    address.host = "127.0.0.1";
    address.port = value;
    address.text = "127.0.0.1:" + value;
  }
  if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  } else if (address.host.find(':') != std::string::npos) {
    address.host.clear();  // an IPv6 address without its brackets
  }
  if (address.host.empty() || !WholeNumber(address.port, 0, 65535)) {
    return Usage(option + " " + value + ": expected HOST:PORT or [IPV6]:PORT");
  }
  request.listen.push_back(address);
  return true;
}

bool TakeNodes(const std::string& value, ServeRequest& request) {
  const std::size_t dash = value.find('-');
  const auto first = WholeNumber(std::string_view(value).substr(0, dash), 1, 255);
  const auto last = dash == std::string::npos ? first : WholeNumber(std::string_view(value).substr(dash + 1), 1, 255);
  if (!first || !last || *last < *first) return Usage("--nodes " + value + ": expected FIRST-LAST within 1-255");
  request.first_node = *first;
  request.last_node = *last;
  return true;
}

// The guest's name as `wqhost init` takes a UserName: UTF-8 made code page
// 437, \xNN for any byte.
bool TakeGuest(const std::string& value, ServeRequest& request) {
  NodeRecords scratch;
  const Field* field = FindField("UserName");
  if (Done set = SetValue(scratch, *field, value); !set) return Usage("--guest: " + set.problem().message);
  request.guest = scratch.door.String(field->offset, field->capacity);
  return true;
}

bool TakeField(const std::string& value, ServeRequest& request) {
  const std::size_t eq = value.find('=');
  const Field* field = eq == std::string::npos ? nullptr : FindField(value.substr(0, eq));
  if (!field) return Usage("--field " + value + ": expected Field=Value; the fields are " + FieldNameList());
  NodeRecords scratch;
  if (Done set = SetValue(scratch, *field, value.substr(eq + 1)); !set) {
    return Usage("--field " + value + ": " + set.problem().message);
  }
  request.fields.emplace_back(field, value.substr(eq + 1));
  return true;
}

bool TakeEnv(const std::string& value, ServeRequest& request) {
  const std::size_t eq = value.find('=');
  if (eq == std::string::npos || eq == 0) return Usage("--env wants K=V, got '" + value + "'");
  request.env[value.substr(0, eq)] = value.substr(eq + 1);
  return true;
}

bool TakeNumber(const std::string& option, const std::string& value, int low, int high, int& into) {
  const auto number = WholeNumber(value, low, high);
  if (!number) {
    return Usage(option + " " + value + ": expected a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high));
  }
  into = *number;
  return true;
}

bool TakeValue(const std::string& option, const std::string& value, ServeRequest& request) {
  if (option == "--listen") return TakeAddress(Protocol::Telnet, option, value, request);
  if (option == "--rlogin") return TakeAddress(Protocol::Rlogin, option, value, request);
  if (option == "--web") return TakeAddress(Protocol::Web, option, value, request);
  if (option == "--web-origin") request.web_origins.push_back(value);
  if (option == "--web-ping") return TakeNumber(option, value, 1, 3600, request.web_ping_seconds);
  if (option == "--web-files") request.web_files = value;
  if (option == "--nodes") return TakeNodes(value, request);
  if (option == "--guest") return TakeGuest(value, request);
  if (option == "--field") return TakeField(value, request);
  if (option == "--env") return TakeEnv(value, request);
  if (option == "--minutes") return TakeNumber(option, value, 0, MaxMinutes, request.minutes);
  if (option == "--per-address") return TakeNumber(option, value, 0, 65535, request.per_address);
  if (option == "--emulation") {
    if (value != "ANS" && value != "ASC") return Usage("--emulation " + value + ": expected ANS or ASC");
    request.ansi = value == "ANS";
  }
  if (option == "--system") request.system_dir = value;
  if (option == "--log") request.log_file = value;
  if (option == "--capture") request.capture_dir = value;
  if (option == "--macros") request.macros = value;
  return true;
}

bool TakeFlag(const std::string& arg, ServeRequest& request) {
  const std::map<std::string, bool*> flags = {
      {"--raw", &request.line.raw}, {"--utf8", &request.line.utf8}, {"--keep-del", &request.line.keep_del}};
  auto found = flags.find(arg);
  if (found == flags.end()) return false;
  *found->second = true;
  return true;
}

}  // namespace

const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::Rlogin: return "rlogin";
    case Protocol::Web: return "web";
    case Protocol::Telnet: break;
  }
  return "telnet";
}

std::optional<ServeRequest> ParseServeRequest(const std::vector<std::string>& args) {
  static const char* const valued[] = {"--listen", "--rlogin",      "--nodes", "--system",  "--guest",
                                       "--minutes", "--emulation", "--per-address", "--log", "--capture",
                                       "--macros", "--env",        "--field",    "--web-origin", "--web-ping",
                                       "--web-files", "--web"};
  ServeRequest request;
  TakeGuest("Guest", request);
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& arg = args[i];
    if (TakeFlag(arg, request)) continue;
    bool taken = false;
    for (std::string_view option : valued) {
      std::optional<std::string> value;
      if (arg == option && i + 1 < args.size()) {
        value = args[++i];
      } else if (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0 && arg[option.size()] == '=') {
        value = arg.substr(option.size() + 1);
      }
      if (!value) continue;
      if (!TakeValue(std::string(option), *value, request)) return std::nullopt;
      taken = true;
      break;
    }
    if (!taken) {
      Usage("unexpected '" + arg + "'");
      return std::nullopt;
    }
  }
  if (i + 1 >= args.size()) {
    Usage("name the door after '--'");
    return std::nullopt;
  }
  request.door.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  return request;
}

}  // namespace wqhost::serve
