// wqhost's log: one event a line, each starting with its time in UTC (ISO
// 8601, milliseconds), then the event's word and key=value fields, so a
// sysop can grep it. On stderr (the journal under systemd) or in a file,
// appended to; the door server reopens it on SIGHUP for log rotation.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/wqhost/result.h"

namespace wqhost {

class EventLog {
 public:
  explicit EventLog(std::optional<std::string> path) : path_(std::move(path)) {}
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Opens the file (appending).
  Done Open();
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
// A value as a field's: as it is when it is one plain word, else quoted.
std::string LogWord(std::string_view bytes);

// How a door ended, from its waitpid status: "exit=N" or "signal=SIGNAME".
std::string EndFields(int status);
// A session's length as the log gives it: seconds, one decimal.
std::string LogSeconds(std::chrono::steady_clock::duration elapsed);

// A line of wqhost's own for the sysop, on stderr; while a ReportCopies
// lives, a copy goes to its log too (`message text="..."`), for a host that
// hides stderr.
void ReportLine(std::string_view line);

class ReportCopies {
 public:
  // Copies into `log` (none when nullptr) until this ends.
  explicit ReportCopies(EventLog* log);
  ~ReportCopies();
  ReportCopies(const ReportCopies&) = delete;
  ReportCopies& operator=(const ReportCopies&) = delete;
};

}  // namespace wqhost
