// TCP lines: `tcp:HOST:PORT` connects out, `listen:HOST:PORT` answers one
// caller.
#pragma once
#include <memory>
#include <string>

#include "platform/host/line_stream.h"

namespace platform {

// Connects at once; LineError when it cannot.
std::unique_ptr<FdLine> ConnectTcpLine(const std::string& host, int port, const LineOptions& options);

// `listen:HOST:PORT`: bound at construction, then Accept waits for one
// caller and serves only that one.
class TcpListener {
 public:
  TcpListener(const std::string& host, int port);  // LineError when it cannot
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  int port() const { return port_; }  // the bound port (useful after port 0)
  const std::string& where() const { return where_; }  // "HOST:PORT", as given
  std::unique_ptr<FdLine> Accept(const LineOptions& options);

 private:
  std::string where_;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace platform
