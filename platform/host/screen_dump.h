// WQ_SCREEN_DUMP: the displayed text memory written to a file at the end of
// a run, for tests and for a look at what the door left on the screen.
#pragma once
#include <string>

namespace platform {

// Rows lines of 80 characters (UTF-8, trailing blanks kept), a line "--",
// then rows lines of 160 hex digits, the attribute of each cell. Hex digits
// are upper case ("1E"); every line ends with "\n". The cells are those of
// the displayed text memory, whether a terminal is running or not.
bool WriteScreenDump(const std::string& path);

}  // namespace platform
