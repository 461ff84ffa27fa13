// The server's log: one event a line, each starting with its time in UTC
// (ISO 8601, milliseconds), then the event's word and key=value fields, so
// a sysop can grep it. On stderr (the journal under systemd) or in a file,
// reopened on SIGHUP for log rotation.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wqhost::serve {

class ServeLog {
 public:
  explicit ServeLog(std::optional<std::string> path) : path_(std::move(path)) {}
  ~ServeLog();
  ServeLog(const ServeLog&) = delete;
  ServeLog& operator=(const ServeLog&) = delete;

  // Opens the file (appending); an error message when it cannot.
  std::optional<std::string> Open();
  // A rotated file is let go and the path opened anew; on failure the old
  // one is kept and the failure logged there.
  void Reopen();
  // "2024-05-01T12:00:00.000Z " + event + "\n", in one write.
  void Write(std::string_view event);

 private:
  std::optional<std::string> path_;
  int fd_ = 2;
};

// Outside bytes (a name, a terminal type) as a quoted log field, every byte
// outside printable ASCII and the quote as \xNN, as `wqhost show` writes a
// record's strings: the line stays one line of plain text.
std::string LogText(std::string_view bytes);

}  // namespace wqhost::serve
