// The door's line, for a door started from a drop file: the WQ_COMn value
// that wires the door's COM port to the caller the host handed over.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "tools/wqhost/drop_file.h"
#include "tools/wqhost/result.h"

namespace wqhost {

// Today's terminals mostly send DEL (7Fh) for Backspace; the line option
// `delbs` hands it to the UART as BS, on every caller's line unless
// --keep-del.
inline constexpr const char* DelBsOption = "delbs";

// What the command line says about the line.
struct LineRequest {
  std::optional<std::string> setting;  // --line: a WQ_COMn value, used as given
  bool raw = false;                 // --raw: no telnet, the host strips it itself
  bool telnet = false;              // --telnet: the caller's telnet reaches the door
  bool utf8 = false;                // --utf8: the caller's terminal is UTF-8
  bool keep_del = false;            // --keep-del: DEL reaches the door as DEL
};

// How the door reaches its caller: the COM port setting it is given.
struct DoorLine {
  bool local = false;     // the sysop at the console, no COM port
  std::string setting;    // WQ_COMn's value
  int keep_fd = -1;       // the caller's descriptor, kept open in the door
};

// The descriptor a WQ_COMn value names (fd:N, or stdio's 0); -1 for none.
int LineDescriptor(std::string_view setting);

// Whether a WQ_COMn value's options, the comma-separated list after its
// backend ("telnet,utf8"), name `option`.
bool HasLineOption(std::string_view options, std::string_view option);

// The line, or the one-line reason it cannot be made.
Result<DoorLine> ChooseDoorLine(const DropFile& file, const LineRequest& request);

}  // namespace wqhost
