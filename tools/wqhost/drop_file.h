// The drop files today's BBS hosts write for a door (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF): read, checked and turned into what the node's records and
// the caller's line need.
#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wqhost {

enum class DropFormat { Door32Sys, DoorSys, DorInfo };
const char* FormatName(DropFormat format);

// How the drop file says the caller is connected.
enum class CommKind { Local, Serial, Telnet };

// The caller as the drop file describes them. What a format lacks stays
// empty or zero.
struct DropCaller {
  std::string real_name;
  std::string handle;       // the alias, where the format has one
  std::string location;
  std::string conferences;  // DOOR.SYS's conferences registered in
  int security = 0;
  int calls = 0;
  int seconds_left = 0;
  bool ansi = false;
  int baud = 0;
  int uploads = 0;
  int downloads = 0;
  double upload_kb = 0;
  double download_kb = 0;
};

// One line of the file and the end it had ("\r\n", "\n", or none at the
// end of the file), so a write-back changes only the lines it means to.
struct DropLine {
  std::string text;
  std::string end;
};

struct DropFile {
  std::string path;
  DropFormat format = DropFormat::Door32Sys;
  std::vector<DropLine> lines;
  DropCaller caller;
  CommKind comm = CommKind::Local;
  int handle = -1;   // DOOR32.SYS: the descriptor the caller is on
  int com_port = 1;  // 1-8: DOOR.SYS's and DORINFOn.DEF's COMn, else 1
  int node = 0;      // 1-255
};

// The file read and checked, or a one-line message naming the file, the
// line and what was expected there.
std::variant<DropFile, std::string> ReadDropFile(const std::string& path);

// The file's text with the caller's time left put where the host reads it
// back (DOOR.SYS seconds and minutes left); nullopt for a format that has
// no such place.
std::optional<std::string> WithTimeLeft(const DropFile& file, int seconds_left);

}  // namespace wqhost
