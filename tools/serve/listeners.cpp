#include "tools/serve/listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace wqhost::serve {
namespace {

// The first descriptor systemd passes.
constexpr int ListenFdsStart = 3;

std::optional<int> EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::vector<std::string> FdNames() {
  std::vector<std::string> names;
  const char* text = std::getenv("LISTEN_FDNAMES");
  std::string_view rest = text ? text : "";
  while (text) {
    const std::size_t colon = rest.find(':');
    names.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return names;
}

bool IsListeningStream(int fd) {
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  size = sizeof listening;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

void MakeNonblockingCloseOnExec(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string LocalName(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  int port = 0;
  std::string text = AddressText(&address, &port);
  return text + ":" + std::to_string(port);
}

Result<int> ListenOn(const addrinfo& info, const std::string& text) {
  const int fd = ::socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol);
  if (fd < 0) return Problem{text + ": " + std::strerror(errno)};
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // [::] and 0.0.0.0 side by side on one port.
  if (info.ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, info.ai_addr, info.ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    Problem error{text + ": " + std::strerror(errno)};
    ::close(fd);
    return error;
  }
  return fd;
}

}  // namespace

std::string AddressText(const void* storage, int* port) {
  const auto* address = static_cast<const sockaddr*>(storage);
  char text[INET6_ADDRSTRLEN] = "?";
  if (address->sa_family == AF_INET) {
    const auto* v4 = static_cast<const sockaddr_in*>(storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    if (port) *port = ntohs(v4->sin_port);
    return text;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = static_cast<const sockaddr_in6*>(storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    if (port) *port = ntohs(v6->sin6_port);
    return "[" + std::string(text) + "]";
  }
  if (port) *port = 0;
  return "local";
}

Result<std::vector<Listener>> InheritedListeners() {
  std::vector<Listener> listeners;
  const auto pid = EnvNumber("LISTEN_PID");
  const auto count = EnvNumber("LISTEN_FDS");
  const std::vector<std::string> names = FdNames();
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!pid || *pid != ::getpid() || !count || *count <= 0) return listeners;
  for (int k = 0; k < *count; ++k) {
    const int fd = ListenFdsStart + k;
    if (!IsListeningStream(fd)) {
      return Problem{"LISTEN_FDS: descriptor " + std::to_string(fd) +
                     " is no listening stream socket (the socket unit wants Accept=no)"};
    }
    MakeNonblockingCloseOnExec(fd);
    const std::string name = static_cast<std::size_t>(k) < names.size() ? names[static_cast<std::size_t>(k)] : "";
    const Protocol protocol = name == "rlogin" ? Protocol::Rlogin : name == "web" ? Protocol::Web : Protocol::Telnet;
    listeners.push_back({fd, protocol, LocalName(fd)});
  }
  return listeners;
}

Result<std::vector<Listener>> OpenListeners(const std::vector<ListenAddress>& addresses) {
  std::vector<Listener> listeners;
  auto fail = [&listeners](std::string error) {
    for (const Listener& listener : listeners) ::close(listener.fd);
    return Problem{std::move(error)};
  };
  for (const ListenAddress& address : addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int err = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); err != 0) {
      return fail(address.text + ": " + ::gai_strerror(err));
    }
    for (const addrinfo* info = found; info; info = info->ai_next) {
      const Result<int> opened = ListenOn(*info, address.text);
      if (!opened) {
        ::freeaddrinfo(found);
        return fail(opened.problem().message);
      }
      const int fd = *opened;
      listeners.push_back({fd, address.protocol, LocalName(fd)});
    }
    ::freeaddrinfo(found);
  }
  return listeners;
}

}  // namespace wqhost::serve
