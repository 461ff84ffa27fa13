#include "platform/host/line_tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/line_stream_endpoint.h"

namespace platform {
namespace {

constexpr int ConnectTimeoutMs = 10000;

std::string Where(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

struct AddressList {
  addrinfo* first = nullptr;
  ~AddressList() {
    if (first) ::freeaddrinfo(first);
  }
};

void Resolve(const std::string& host, int port, bool passive, AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list.first);
  if (error != 0) throw LineError{"cannot resolve " + host + ": " + ::gai_strerror(error)};
}

// 0 or the errno of the failed attempt.
int ConnectOne(const addrinfo* address, int& fd) {
  fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
  if (fd < 0) return errno;
  int error = 0;
  if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, ConnectTimeoutMs);
      } while (ready < 0 && errno == EINTR);
      socklen_t length = sizeof error;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    fd = -1;
  }
  return error;
}

}  // namespace

std::unique_ptr<FdLine> ConnectTcpLine(const std::string& host, int port, const LineOptions& options) {
  AddressList addresses;
  Resolve(host, port, false, addresses);
  int error = EHOSTUNREACH;
  for (const addrinfo* a = addresses.first; a != nullptr; a = a->ai_next) {
    int fd = -1;
    error = ConnectOne(a, fd);
    if (error == 0) {
      return std::make_unique<FdLine>(std::make_unique<StreamEndpoint>(fd, fd), options);
    }
  }
  throw LineError{"cannot connect to " + Where(host, port) + ": " + std::strerror(error)};
}

TcpListener::TcpListener(const std::string& host, int port) : where_(Where(host, port)) {
  AddressList addresses;
  Resolve(host, port, true, addresses);
  int error = EADDRNOTAVAIL;
  for (const addrinfo* a = addresses.first; a != nullptr && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd_, 1) != 0) {
      error = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) throw LineError{"cannot listen on " + where_ + ": " + std::strerror(error)};
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FdLine> TcpListener::Accept(const LineOptions& options) {
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) throw LineError{"cannot accept a caller on " + where_ + ": " + std::strerror(errno)};
  LineOptions answering = options;
  answering.offer_character_mode = true;
  return std::make_unique<FdLine>(std::make_unique<StreamEndpoint>(fd, fd), answering);
}

}  // namespace platform
