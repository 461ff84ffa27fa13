#include "tools/wqhost/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "platform/pc/dos_text.h"
#include "tools/wqhost/drop_lines.h"
#include "tools/wqhost/node_files.h"

// What the packages write that a plain reading of the formats would
// refuse or misread, and how it is read here (nothing a mapped field
// needs is guessed: anything else is still the line's error):
//
// DOOR32.SYS
//   line 2 -1    Synchronet (stdio doors) and ENiGMA½ keep the caller's
//                connection themselves: no descriptor; the caller is on
//                the standard streams or where --line says.
//   line 2 0     Mystic on Linux, comm type 2: the caller on the standard
//                streams. With comm type 0 it is local mode.
//   line 1 0     WWIV on Linux writes 0 for every caller, the socket on
//                line 2: a handle other than 0 or -1 is that socket.
//   line 4       names the package: Synchronet's socket is its own
//                connection with telnet already off; WWIV's line 9 is in
//                seconds (60 x minutes).
// DOOR.SYS
//   lines 32-52  Synchronet's 31-line type leaves them blank; missing or
//                blank to the end of the file, they read as empty and 0.
//   lines 18, 19 Synchronet caps the seconds at 32767 and writes the true
//                minutes: the time left is the larger of the two.
// DORINFOn.DEF
//   line 13      Synchronet and WWIV write 12 lines; it is never read.
//   line 4 "0"   ENiGMA½'s local port, as COM0.
//   the name     DORINFO0.DEF to DORINFOZ.DEF, see DorInfoNode.
namespace wqhost {
namespace {

constexpr long MaxInt32 = std::numeric_limits<std::int32_t>::max();
// Minutes whose seconds still fit the record's 32-bit field.
constexpr long MaxMinutes = MaxInt32 / 60;
constexpr long MaxKilobytes = 1L << 50;
// Far more than any of the formats holds; a larger file is not a drop file.
constexpr std::size_t MaxDropFileSize = 64 * 1024;
// DOOR.SYS's time left (lines as the format counts them, from 1): read
// from the host's file and written back into it for the next door.
constexpr int DoorSysSecondsLine = 18;
constexpr int DoorSysMinutesLine = 19;

// The packages that do something their own way on DOOR32.SYS.
constexpr BbsPackage Packages[] = {
    // Its sockets are loopback connections it makes to itself for every
    // caller, behind its telnet layer (commands removed, FFh doubled).
    {"Synchronet", "Synchronet BBS for ", false, true, false},
    // Its line 9 is 60 x the minutes left: WWIV on Linux counts seconds.
    {"WWIV", "WWIV ", true, false, true},
    // Named, for the dry run to say so; its handle 0 is read as any other.
    {"Mystic", "Mystic ", false, false, false},
};

const BbsPackage* PackageNamed(std::string_view line4) {
  for (const BbsPackage& package : Packages) {
    const std::string_view prefix = package.line4_prefix;
    if (line4.substr(0, prefix.size()) != prefix) continue;
    const bool digit = line4.size() > prefix.size() && line4[prefix.size()] >= '0' && line4[prefix.size()] <= '9';
    if (!package.version_follows || digit) return &package;
  }
  return nullptr;
}

// The node a DORINFOn.DEF's name stands for, 0 for none. 1-9 are
// themselves; past 9 the packages count on differently. ENiGMA½ writes 0
// for 10 and then a lowercase letter after an uppercase DORINFO (a = 11
// ... z = 36). Synchronet counts in hex, uppercase (A = 10 ... F = 15; G-Z,
// which it never writes, go on to 35), or all in lowercase under its
// "lowercase drop file names". --node overrides the name.
int DorInfoNode(std::string_view name) {
  const char n = name[7];
  if (n >= '1' && n <= '9') return n - '0';
  if (n == '0') return 10;
  const bool lower = n >= 'a' && n <= 'z';
  if (!lower && !(n >= 'A' && n <= 'Z')) return 0;
  if (lower && name.substr(0, 7) == "DORINFO") return 11 + (n - 'a');
  return 10 + ((lower ? n - 'a' + 'A' : n) - 'A');
}

// The format the file's name says, in any case; the node of a DORINFOn.DEF.
std::optional<DropFormat> FormatOfName(const std::string& path, int& name_node) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (platform::dos::SameIgnoringCase(name, "DOOR32.SYS")) return DropFormat::Door32Sys;
  if (platform::dos::SameIgnoringCase(name, "DOOR.SYS")) return DropFormat::DoorSys;
  if (name.size() == 12 && platform::dos::SameIgnoringCase(name.substr(0, 7), "DORINFO") &&
      platform::dos::SameIgnoringCase(name.substr(8), ".DEF") && DorInfoNode(name) > 0) {
    name_node = DorInfoNode(name);
    return DropFormat::DorInfo;
  }
  return std::nullopt;
}

// DOOR.SYS and DORINFOn.DEF name a COM port, 0 for a local session (which
// still gets COM1 as its port). The caller is on the standard streams.
void TakeComPort(int port, DropFile& file) {
  file.comm = port == 0 ? CommKind::Local : CommKind::Serial;
  file.caller_at = port == 0 ? CallerAt::Console : CallerAt::Stdio;
  file.com_port = port == 0 ? 1 : port;
}

// DOOR32.SYS line 2, after the comm type and the package are known.
void TakeHandle(const DropLines& in, DropFile& file) {
  const int handle = static_cast<int>(in.Number(2, -1, 65535, "the comm handle (a descriptor, -1 for none)"));
  file.host_strips_telnet = handle == -1 || (file.package && file.package->strips_telnet);
  if (handle == -1) {
    file.caller_at = CallerAt::Stdio;
  } else if (handle == 0) {
    file.caller_at = file.comm == CommKind::Local ? CallerAt::Console : CallerAt::Stdio;
  } else if (file.comm == CommKind::Local && !IsOpenSocket(handle)) {
    in.Fail(2, "0 for local mode, or the caller's socket open in this process");
  } else if (::fcntl(handle, F_GETFD) < 0) {
    in.Fail(2, "the comm handle as a descriptor open in this process");
  } else {
    file.caller_at = CallerAt::Descriptor;
    file.handle = handle;
  }
}

void ReadDoor32Sys(const DropLines& in, DropFile& file) {
  DropCaller& caller = file.caller;
  const long comm = in.Number(1, 0, 2, "the comm type (0 local, 1 serial, 2 telnet)");
  file.comm = comm == 0 ? CommKind::Local : comm == 1 ? CommKind::Serial : CommKind::Telnet;
  file.package = PackageNamed(in.Text(4));
  TakeHandle(in, file);
  caller.baud = static_cast<int>(in.Number(3, 0, MaxInt32, "the baud rate"));
  caller.real_name = in.Text(6);
  caller.handle = in.Text(7);
  caller.security = static_cast<int>(in.Number(8, 0, MaxInt32, "the security level"));
  if (file.package && file.package->seconds_on_line9) {
    caller.seconds_left = static_cast<int>(in.Number(9, -MaxInt32, MaxInt32, "the seconds left"));
  } else {
    caller.seconds_left = static_cast<int>(in.Number(9, -MaxMinutes, MaxMinutes, "the minutes left") * 60);
  }
  // The door draws ANSI or plain text; RIP, AVATAR and MaxGfx terminals
  // all read ANSI.
  caller.ansi = in.Number(10, 0, 4, "the emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGfx)") != 0;
  file.node = static_cast<int>(in.Number(11, 1, 255, "the node number"));
}

void ReadDoorSys(const DropLines& in, DropFile& file) {
  DropCaller& caller = file.caller;
  TakeComPort(in.ComPort(1), file);
  caller.baud = static_cast<int>(in.Number(2, 0, MaxInt32, "the baud rate"));
  file.node = static_cast<int>(in.Number(4, 1, 255, "the node number"));
  caller.real_name = in.Text(10);
  caller.location = in.Text(11);
  caller.security = static_cast<int>(in.Number(15, 0, MaxInt32, "the security level"));
  caller.calls = static_cast<int>(in.Number(16, 0, MaxInt32, "the total calls"));
  const long seconds = in.Number(DoorSysSecondsLine, -MaxInt32, MaxInt32, "the seconds left");
  const long minutes = in.Number(DoorSysMinutesLine, -MaxMinutes, MaxMinutes, "the minutes left");
  caller.seconds_left = static_cast<int>(std::max(seconds, minutes * 60));
  const std::string graphics = in.Text(20);
  auto is = [&graphics](const char* mode) { return platform::dos::SameIgnoringCase(graphics, mode); };
  if (!is("GR") && !is("RIP") && !is("NG") && !is("7E")) in.Fail(20, "the graphics mode GR, NG, 7E or RIP");
  caller.ansi = is("GR") || is("RIP");
  caller.conferences = in.Text(23);
  caller.uploads = static_cast<int>(in.Number(28, 0, MaxInt32, "the total uploads"));
  caller.downloads = static_cast<int>(in.Number(29, 0, MaxInt32, "the total downloads"));
  caller.handle = in.Text(36);
  caller.upload_kb = static_cast<double>(in.Number(48, 0, MaxKilobytes, "the kilobytes uploaded"));
  caller.download_kb = static_cast<double>(in.Number(49, 0, MaxKilobytes, "the kilobytes downloaded"));
}

void ReadDorInfo(const DropLines& in, DropFile& file) {
  DropCaller& caller = file.caller;
  TakeComPort(in.Text(4) == "0" ? 0 : in.ComPort(4), file);
  caller.baud = static_cast<int>(in.LeadingNumber(5, 0, MaxInt32, "the baud rate"));
  const std::string first = in.Text(7);
  const std::string last = in.Text(8);
  caller.real_name = last.empty() ? first : first + " " + last;
  caller.location = in.Text(9);
  caller.ansi = in.Number(10, 0, 2, "the graphics (0 ASCII, 1 ANSI, 2 AVATAR)") != 0;
  caller.security = static_cast<int>(in.Number(11, 0, MaxInt32, "the security level"));
  caller.seconds_left = static_cast<int>(in.Number(12, -MaxMinutes, MaxMinutes, "the minutes left") * 60);
}

}  // namespace

bool IsOpenSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

const char* FormatName(DropFormat format) {
  switch (format) {
    case DropFormat::Door32Sys: return "DOOR32.SYS";
    case DropFormat::DoorSys: return "DOOR.SYS";
    case DropFormat::DorInfo: return "DORINFOn.DEF";
  }
  return "?";
}

Result<DropFile> ReadDropFile(const std::string& path) {
  DropFile file;
  file.path = path;
  int name_node = 0;
  auto format = FormatOfName(path, name_node);
  if (!format) {
    return Problem{path + ": expected a drop file named DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (n 0-9 or A-Z, any case)"};
  }
  file.format = *format;
  file.node = name_node;
  Result<std::string> content = ReadWholeFile(path, MaxDropFileSize);
  if (!content) {
    return Problem{path + ":1: expected a readable " + FormatName(file.format) + ", " + content.problem().message};
  }
  if (content->size() > MaxDropFileSize) {
    return Problem{path + ":1: expected a " + FormatName(file.format) + " of at most " +
                   std::to_string(MaxDropFileSize) + " bytes"};
  }
  file.lines = SplitDropLines(*content);
  try {
    switch (file.format) {
      case DropFormat::Door32Sys: ReadDoor32Sys(DropLines(file.lines, 11, "DOOR32.SYS"), file); break;
      case DropFormat::DoorSys: ReadDoorSys(DropLines(file.lines, 31, "DOOR.SYS"), file); break;
      case DropFormat::DorInfo: ReadDorInfo(DropLines(file.lines, 12, "DORINFOn.DEF"), file); break;
    }
  } catch (const DropLineError& bad) {
    return Problem{path + ":" + std::to_string(bad.line) + ": expected " + bad.expected};
  }
  return file;
}

std::optional<std::string> WithTimeLeft(const DropFile& file, int seconds_left) {
  if (file.format != DropFormat::DoorSys) return std::nullopt;
  std::vector<DropLine> lines = file.lines;
  // A host reads no time below nothing: a caller whose time ran out has none.
  const int seconds = std::max(seconds_left, 0);
  lines[DoorSysSecondsLine - 1].text = std::to_string(seconds);
  lines[DoorSysMinutesLine - 1].text = std::to_string(seconds / 60);
  std::string text;
  for (const DropLine& line : lines) text += line.text + line.end;
  return text;
}

}  // namespace wqhost
