#include "tools/serve/http_request.h"

#include <algorithm>
#include <cctype>

namespace wqhost::serve {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}

std::optional<std::string> HttpRequest::Header(const std::string& name) const {
  auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

bool HttpRequest::HasToken(const std::string& name, std::string_view token) const {
  const std::optional<std::string> value = Header(name);
  std::string_view rest = value ? std::string_view(*value) : std::string_view();
  while (value) {
    const std::size_t comma = rest.find(',');
    if (AsciiLower(Trim(rest.substr(0, comma))) == AsciiLower(token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

HttpReader::State HttpReader::Feed(std::string_view bytes) {
  if (state_ != State::More) return state_;
  const std::size_t searched_from = head_.size() < 3 ? 0 : head_.size() - 3;
  head_ += bytes;
  const std::size_t end = head_.find("\r\n\r\n", searched_from);
  if (end == std::string::npos) {
    if (head_.size() > HttpHeadLimit) state_ = State::Malformed;
    return state_;
  }
  head_end_ = end + 4;
  state_ = end + 4 > HttpHeadLimit ? State::Malformed : Parse(std::string_view(head_).substr(0, end + 2));
  return state_;
}

HttpReader::State HttpReader::Parse(std::string_view head) {
  std::size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return State::Malformed;
  request_.method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  request_.path = target.substr(0, target.find('?'));
  request_.version = line.substr(second + 1);
  if (request_.path.empty() || request_.version.compare(0, 5, "HTTP/") != 0) return State::Malformed;
  for (std::size_t at = eol + 2; at < head.size(); at = eol + 2) {
    eol = head.find("\r\n", at);
    const std::string_view field = head.substr(at, eol - at);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return State::Malformed;
    std::string& value = request_.headers[AsciiLower(field.substr(0, colon))];
    // Repeated fields are one list.
    value += (value.empty() ? "" : ", ") + std::string(Trim(field.substr(colon + 1)));
  }
  return State::Done;
}

}  // namespace wqhost::serve
