// What `serve --web` answers a browser that is not (yet) a caller: the
// terminal page, the terminal's script and style (read once from the
// files the build installs beside wqhost), and HTTP's refusals.
#pragma once
#include <string>
#include <vector>

#include "tools/serve/http_request.h"

namespace wqhost::serve {

class WebFiles {
 public:
  // The script and style from `dir`; those missing are named in missing().
  // With no `dir`, the page alone (for a server with no --web listener).
  explicit WebFiles(const std::string& dir);
  // Where the build and the package put them: share/wqhost/web beside the
  // program's bin directory.
  static std::string DefaultDir();

  // The whole reply to a GET that is no WebSocket upgrade.
  std::string Reply(const HttpRequest& request) const;
  const std::vector<std::string>& missing() const { return missing_; }
  const std::string& dir() const { return dir_; }

 private:
  struct File {
    std::string path;
    std::string type;
    std::string body;
  };
  std::string dir_;
  std::vector<File> files_;
  std::vector<std::string> missing_;
};

// A short reply with status `status` that closes the connection.
std::string HttpStatusReply(int status, const std::string& text);

}  // namespace wqhost::serve
