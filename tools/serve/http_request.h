// The head of a browser's HTTP/1.1 request, read as it comes in with a
// bound on its size: the page's GET and the WebSocket upgrade.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wqhost::serve {

// Larger than any browser's request head without a body.
inline constexpr std::size_t HttpHeadLimit = 16 * 1024;

// Header names, tokens and origins compare in ASCII lower case.
std::string AsciiLower(std::string_view text);

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::string version;
  std::map<std::string, std::string> headers;  // names in lower case, values trimmed
  std::optional<std::string> Header(const std::string& name) const;
  // A comma-separated header holds `token` (case-insensitive).
  bool HasToken(const std::string& name, std::string_view token) const;
};

class HttpReader {
 public:
  enum class State { More, Done, Malformed };
  State Feed(std::string_view bytes);
  const HttpRequest& request() const { return request_; }
  // What came after the head, once Done (a WebSocket caller's first frames).
  std::string_view rest() const { return std::string_view(head_).substr(head_end_); }

 private:
  State Parse(std::string_view head);

  std::string head_;
  std::size_t head_end_ = 0;
  HttpRequest request_;
  State state_ = State::More;
};

}  // namespace wqhost::serve
