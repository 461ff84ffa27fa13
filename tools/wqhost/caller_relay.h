// The caller's side of the node's line: wqhost is the modem at the far end
// of the door's COM port. What the door sends is shown on the user's
// terminal (CP437 as UTF-8, ANSI sequences passed through) and what the
// user types goes to the door, until the door ends.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/line_utf8.h"

namespace wqhost {

// How the door's side of the line codes its bytes (its WQ_COMn options),
// which decides what the bytes on the socket mean.
struct LineCoding {
  bool utf8 = false;    // the door already sends UTF-8 and reads it back
  bool telnet = false;  // the door speaks telnet: IAC commands, CR NUL, FFh doubled
};

// The door's bytes as the user's terminal shows them. Keeps state across
// calls: a telnet command can be split between two reads.
class CallerScreen {
 public:
  explicit CallerScreen(LineCoding mode) : mode_(mode) {}
  std::string Show(std::string_view door_bytes);

 private:
  enum class Telnet : std::uint8_t { Data, Iac, Option, Sub, SubIac };
  LineCoding mode_;
  Telnet telnet_ = Telnet::Data;
};

// The user's keys as the door should receive them: UTF-8 typed on the
// terminal becomes CP437 (a character CP437 lacks is dropped), unless the
// line converts by itself.
class CallerKeys {
 public:
  explicit CallerKeys(LineCoding mode) : mode_(mode) {}
  std::string Send(std::string_view typed);

 private:
  void Put(std::uint8_t byte, std::string& out) const;
  LineCoding mode_;
  platform::Utf8ToCp437 decoder_;  // holds a sequence cut by a read
};

// The key that hangs the line up, as Ctrl-] leaves a telnet session.
inline constexpr char HangUpKey = 0x1D;

struct RelayResult {
  bool hung_up = false;  // the user pressed the hang-up key
  bool last_line_ended = true;  // the screen's last byte was a line feed
  std::size_t bytes_shown = 0;
};

// Relays between the line and the terminal (keys from `keys_fd`, the screen
// to `screen_fd`) until `door_exit_fd` (a pidfd, or -1 to poll `door` with
// waitpid) says the door has ended; then shows what is left on the line.
RelayResult RelayCaller(int line_fd, int keys_fd, int screen_fd, int door_exit_fd, pid_t door, int& wait_status,
                        LineCoding mode);

}  // namespace wqhost
