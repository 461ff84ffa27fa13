// The drop files today's BBS hosts write for a door (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF): read, checked and turned into what the node's records and
// the caller's line need.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/wqhost/result.h"

namespace wqhost {

enum class DropFormat { Door32Sys, DoorSys, DorInfo };
const char* FormatName(DropFormat format);

// How the drop file says the caller is connected.
enum class CommKind { Local, Serial, Telnet };

// Where the host has put the caller for the door.
enum class CallerAt {
  Console,     // nowhere: the sysop at the console, local mode
  Descriptor,  // the descriptor the drop file names
  Stdio,       // wqhost's standard input and output (or what --line says)
};

// What a BBS package that names itself on DOOR32.SYS line 4 does its own
// way with that file and the caller's line.
struct BbsPackage {
  const char* name;
  const char* line4_prefix;   // how its line 4 begins
  bool version_follows;       // a digit right after the prefix
  bool strips_telnet;         // its socket is its own connection, telnet already off
  bool seconds_on_line9;      // line 9 in seconds, not minutes
};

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
  CommKind comm = CommKind::Local;  // as the file says
  CallerAt caller_at = CallerAt::Console;
  int handle = -1;   // CallerAt::Descriptor: the caller's descriptor
  // The host keeps the caller's connection and speaks telnet on it itself:
  // the door's line carries none.
  bool host_strips_telnet = false;
  const BbsPackage* package = nullptr;  // DOOR32.SYS: the package line 4 names
  int com_port = 1;  // 1-8: DOOR.SYS's and DORINFOn.DEF's COMn, else 1
  int node = 0;      // 1-255
};

// Whether `fd` is open and a socket: what a local DOOR32.SYS's handle must
// be, and the only line a caller's telnet reaches the door on.
bool IsOpenSocket(int fd);

// The file read and checked, or the problem as one line naming the file,
// the line and what was expected there.
Result<DropFile> ReadDropFile(const std::string& path);

// The file's text with the caller's time left put where the host reads it
// back (DOOR.SYS seconds and minutes left); nullopt for a format that has
// no such place.
std::optional<std::string> WithTimeLeft(const DropFile& file, int seconds_left);

}  // namespace wqhost
