#include "tools/wqhost/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/pc/dos_text.h"
#include "tools/wqhost/drop_lines.h"

namespace wqhost {
namespace {

constexpr long MaxInt32 = std::numeric_limits<std::int32_t>::max();
// Minutes whose seconds still fit the record's 32-bit field.
constexpr long MaxMinutes = MaxInt32 / 60;
constexpr long MaxKilobytes = 1L << 50;
// Far more than any of the formats holds; a larger file is not a drop file.
constexpr std::size_t MaxDropFileSize = 64 * 1024;

// The format the file's name says, in any case; the node of a DORINFOn.DEF.
std::optional<DropFormat> FormatOfName(const std::string& path, int& name_node) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (platform::dos::SameIgnoringCase(name, "DOOR32.SYS")) return DropFormat::Door32Sys;
  if (platform::dos::SameIgnoringCase(name, "DOOR.SYS")) return DropFormat::DoorSys;
  if (name.size() == 12 && platform::dos::SameIgnoringCase(name.substr(0, 7), "DORINFO") && name[7] >= '1' &&
      name[7] <= '9' && platform::dos::SameIgnoringCase(name.substr(8), ".DEF")) {
    name_node = name[7] - '0';
    return DropFormat::DorInfo;
  }
  return std::nullopt;
}

// DOOR.SYS and DORINFOn.DEF name a COM port, 0 for a local session (which
// still gets COM1 as its port).
void TakeComPort(int port, DropFile& file) {
  file.comm = port == 0 ? CommKind::Local : CommKind::Serial;
  file.com_port = port == 0 ? 1 : port;
}

void ReadDoor32Sys(const DropLines& in, DropFile& file) {
  DropCaller& caller = file.caller;
  const long comm = in.Number(1, 0, 2, "the comm type (0 local, 1 serial, 2 telnet)");
  file.comm = comm == 0 ? CommKind::Local : comm == 1 ? CommKind::Serial : CommKind::Telnet;
  if (file.comm != CommKind::Local) {
    file.handle = static_cast<int>(in.Number(2, 0, 65535, "the comm handle, a descriptor"));
    if (::fcntl(file.handle, F_GETFD) < 0) in.Fail(2, "the comm handle as a descriptor open in this process");
  }
  caller.baud = static_cast<int>(in.Number(3, 0, MaxInt32, "the baud rate"));
  caller.real_name = in.Text(6);
  caller.handle = in.Text(7);
  caller.security = static_cast<int>(in.Number(8, 0, MaxInt32, "the security level"));
  caller.seconds_left = static_cast<int>(in.Number(9, -MaxMinutes, MaxMinutes, "the minutes left") * 60);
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
  caller.seconds_left = static_cast<int>(in.Number(18, -MaxInt32, MaxInt32, "the seconds left"));
  in.Number(19, -MaxMinutes, MaxMinutes, "the minutes left");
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
  TakeComPort(in.ComPort(4), file);
  caller.baud = static_cast<int>(in.LeadingNumber(5, 0, MaxInt32, "the baud rate"));
  const std::string first = in.Text(7);
  const std::string last = in.Text(8);
  caller.real_name = last.empty() ? first : first + " " + last;
  caller.location = in.Text(9);
  caller.ansi = in.Number(10, 0, 2, "the graphics (0 ASCII, 1 ANSI, 2 AVATAR)") != 0;
  caller.security = static_cast<int>(in.Number(11, 0, MaxInt32, "the security level"));
  caller.seconds_left = static_cast<int>(in.Number(12, -MaxMinutes, MaxMinutes, "the minutes left") * 60);
}

// What a name that is no regular file names instead.
std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  return "not a regular file";
}

// Opens a regular file (through symlinks) only: a FIFO would hold the open
// until a writer came, and a device's open may act on it. What is opened
// is checked again, in case the name changed in between. -1 with `error`.
int OpenRegularFile(const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = KindOfFile(st.st_mode);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  error = KindOfFile(st.st_mode);
  ::close(fd);
  return -1;
}

// Read with the system's own calls: a directory or an I/O error is an
// answer here, not an exception.
std::optional<std::string> ReadContent(const std::string& path, std::string& error) {
  const int fd = OpenRegularFile(path, error);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  ssize_t n = 0;
  while (content.size() <= MaxDropFileSize) {
    n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (n < 0) error = std::strerror(errno);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return content;
}

}  // namespace

const char* FormatName(DropFormat format) {
  switch (format) {
    case DropFormat::Door32Sys: return "DOOR32.SYS";
    case DropFormat::DoorSys: return "DOOR.SYS";
    case DropFormat::DorInfo: return "DORINFOn.DEF";
  }
  return "?";
}

std::variant<DropFile, std::string> ReadDropFile(const std::string& path) {
  DropFile file;
  file.path = path;
  int name_node = 0;
  auto format = FormatOfName(path, name_node);
  if (!format) return path + ": expected a drop file named DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (any case)";
  file.format = *format;
  file.node = name_node;
  std::string error;
  auto content = ReadContent(path, error);
  if (!content) return path + ":1: expected a readable " + FormatName(file.format) + ", " + error;
  if (content->size() > MaxDropFileSize) {
    return path + ":1: expected a " + FormatName(file.format) + " of at most " + std::to_string(MaxDropFileSize) +
           " bytes";
  }
  file.lines = SplitDropLines(*content);
  try {
    switch (file.format) {
      case DropFormat::Door32Sys: ReadDoor32Sys(DropLines(file.lines, 11, "DOOR32.SYS"), file); break;
      case DropFormat::DoorSys: ReadDoorSys(DropLines(file.lines, 52, "DOOR.SYS"), file); break;
      case DropFormat::DorInfo: ReadDorInfo(DropLines(file.lines, 13, "DORINFOn.DEF"), file); break;
    }
  } catch (const DropLineError& bad) {
    return path + ":" + std::to_string(bad.line) + ": expected " + bad.expected;
  }
  return file;
}

std::optional<std::string> WithTimeLeft(const DropFile& file, int seconds_left) {
  if (file.format != DropFormat::DoorSys) return std::nullopt;
  std::vector<DropLine> lines = file.lines;
  // A host reads no time below nothing: a caller whose time ran out has none.
  const int seconds = std::max(seconds_left, 0);
  lines[17].text = std::to_string(seconds);
  lines[18].text = std::to_string(seconds / 60);
  std::string text;
  for (const DropLine& line : lines) text += line.text + line.end;
  return text;
}

}  // namespace wqhost
