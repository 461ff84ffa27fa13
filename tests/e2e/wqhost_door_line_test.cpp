// How `wqhost door` starts the door: the line it gives the door's COM port
// for each way a host hands the caller, the door's exit code passed on, the
// time written back only when asked, and a bad drop file refused before
// anything starts or is written.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "tests/e2e/drop_harness.h"

namespace e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// DOOR32.SYS from the host that line 4 names.
std::vector<std::string> Door32(const std::string& comm, const std::string& handle,
                                const std::string& bbs = "Test BBS") {
  return {comm, handle, "38400", bbs, "1", "Real Name", "Handle", "10", "30", "1", "1"};
}

std::string Door32Text(const std::string& comm, const std::string& handle) { return DropText(Door32(comm, handle)); }

std::vector<std::string> DoorSys(const std::string& port) {
  std::vector<std::string> lines(52, "0");
  lines[0] = port;
  lines[3] = "1";
  lines[9] = "Real Name";
  lines[19] = "GR";
  return lines;
}

// What the door is given for the caller: "{S}" is a socket's descriptor,
// "{P}" a pipe's (a descriptor that is no socket, as a serial device).
// Telnet only on a socket straight from the caller; delbs on every line.
struct LineCase {
  const char* title;
  const char* file_name;
  std::vector<std::string> lines;
  std::vector<std::string> args;
  const char* variable;  // WQ_COM1 or WQ_COM2
  std::string setting;   // its value; "" for a local node
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.title; }

std::string Substituted(std::string text, int socket_fd, int pipe_fd) {
  for (auto [mark, fd] : {std::pair{"{S}", socket_fd}, std::pair{"{P}", pipe_fd}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, 3, std::to_string(fd));
    }
  }
  return text;
}

const std::string SynchronetId = "Synchronet BBS for Linux  Version 3.21d";

const LineCase LineCases[] = {
    {"telnet socket", "door32.sys", Door32("2", "{S}"), {}, "WQ_COM1", "fd:{S},telnet,delbs"},
    {"telnet socket, the host strips telnet", "door32.sys", Door32("2", "{S}"), {"--raw"}, "WQ_COM1", "fd:{S},delbs"},
    {"telnet socket, DEL kept", "door32.sys", Door32("2", "{S}"), {"--keep-del"}, "WQ_COM1", "fd:{S},telnet"},
    {"serial type with a socket handle", "door32.sys", Door32("1", "{S}"), {}, "WQ_COM1", "fd:{S},telnet,delbs"},
    {"serial device descriptor", "door32.sys", Door32("1", "{P}"), {"--utf8"}, "WQ_COM1", "fd:{P},utf8,delbs"},
    {"Synchronet's own connection", "DOOR32.SYS", Door32("2", "{S}", SynchronetId), {}, "WQ_COM1", "fd:{S},delbs"},
    {"Synchronet's, telnet asked for", "DOOR32.SYS", Door32("2", "{S}", SynchronetId), {"--telnet"}, "WQ_COM1",
     "fd:{S},telnet,delbs"},
    {"a Synchronet look-alike keeps telnet", "door32.sys", Door32("2", "{S}", "Synchronet 3.19b"), {}, "WQ_COM1",
     "fd:{S},telnet,delbs"},
    {"WWIV: comm type 0, the socket on line 2", "door32.sys", Door32("0", "{S}", "WWIV 5.9.0"), {}, "WQ_COM1",
     "fd:{S},telnet,delbs"},
    {"handle -1: the host keeps the connection", "door32.sys", Door32("2", "-1"), {}, "WQ_COM1", "stdio,delbs"},
    {"handle -1 with comm type 0", "DOOR32.SYS", Door32("0", "-1", SynchronetId), {}, "WQ_COM1", "stdio,delbs"},
    {"handle -1, connect-back line", "door32.sys", Door32("2", "-1"), {"--line", "tcp:127.0.0.1:9"}, "WQ_COM1",
     "tcp:127.0.0.1:9,delbs"},
    {"Mystic on Linux: handle 0", "door32.sys", Door32("2", "0", "Mystic 1.10 A38"), {}, "WQ_COM1", "stdio,delbs"},
    {"local", "door32.sys", Door32("0", "0"), {}, "WQ_COM1", ""},
    {"DOOR.SYS local", "door.sys", DoorSys("COM0:"), {}, "WQ_COM1", ""},
    {"DOOR.SYS on COM2, no caller socket", "door.sys", DoorSys("COM2:"), {}, "WQ_COM2", "stdio,delbs"},
    {"DOOR.SYS, the socket named", "door.sys", DoorSys("COM1:"), {"--line", "fd:{S}", "--telnet"}, "WQ_COM1",
     "fd:{S},telnet,delbs"},
    {"DORINFO local as ENiGMA writes it", "DORINFO1.DEF",
     {"BBS", "sysop", "sysop", "0", "57600", "0", "ada", "ada", "", "2", "30", "546", "-1"}, {}, "WQ_COM1", ""},
    {"connect-back line", "door32.sys", Door32("0", "0"), {"--line", "tcp:127.0.0.1:9"}, "WQ_COM1",
     "tcp:127.0.0.1:9,delbs"},
};

class DoorLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DoorLine, DoorGetsTheCallersLineTheNodeAndAPrivateSystemAndItsExitCodeComesBack) {
  const LineCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, tmp, scratch;
  int sockets[2], pipe_fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::string text;
  for (const std::string& line : c.lines) text += Substituted(line, sockets[0], pipe_fds[0]) + "\r\n";
  const std::string drop = node_dir.File(c.file_name);
  WriteFile(drop, text);
  const std::string report = scratch.File("report");
  std::vector<std::string> args = {drop, "--env", "WQ_PASSED=yes"};
  for (const std::string& arg : c.args) args.push_back(Substituted(arg, sockets[0], pipe_fds[0]));
  args.insert(args.end(), {"--", WriteReportingDoor(scratch, report, 7)});

  DoorRunOptions options;
  options.args = args;
  options.keep_fds = {sockets[0], pipe_fds[0]};
  options.tmpdir = tmp.path();
  DoorRun run = RunWqhostDoor(options);
  for (int fd : {sockets[0], sockets[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
  EXPECT_EQ(run.result.exit_code, 7) << run.result.err;

  std::vector<std::string> got = Lines(ReadFile(report).value_or(""));
  ASSERT_EQ(got.size(), 5u) << "the door did not report";
  EXPECT_EQ(got[0], "1");
  EXPECT_EQ(got[std::string_view(c.variable) == "WQ_COM1" ? 2 : 3], Substituted(c.setting, sockets[0], pipe_fds[0]));
  EXPECT_EQ(got[4], "yes");
  // SYSTEM was a directory of its own under TMPDIR, gone with the door.
  EXPECT_EQ(got[1].rfind(DosPath(tmp.path()) + "\\", 0), 0u) << got[1];
  EXPECT_TRUE(ListDirectory(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, DoorLine, ::testing::ValuesIn(LineCases));

// The time the door left is written into DOOR.SYS's seconds and minutes
// with --write-back only; every other byte stays the host's.
TEST(DoorWriteBack, OnlyWhenAskedAndOnlyTheTimeLeft) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  ASSERT_TRUE(ProgramBuilt("pulso"));
  for (bool write_back : {false, true}) {
    SCOPED_TRACE(write_back ? "--write-back" : "without --write-back");
    TempDir node_dir, tmp;
    std::vector<std::string> lines = DoorSys("COM0:");
    lines[17] = "600";
    lines[18] = "10";
    const std::string text = DropText(lines) + "extra host line\n";
    const std::string drop = node_dir.File("DOOR.SYS");
    WriteFile(drop, text);
    DoorRunOptions options;
    options.args = {drop, "--env", "WQ_CONSOLE=none", "--", BinPath("pulso")};
    if (write_back) options.args.insert(options.args.begin() + 1, "--write-back");
    options.tmpdir = tmp.path();
    DoorRun run = RunWqhostDoor(options);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    const std::string after = ReadFile(drop).value_or("");
    if (!write_back) {
      EXPECT_TRUE(BytesEqual(text, after));
      continue;
    }
    std::vector<std::string> back = Lines(after);
    ASSERT_EQ(back.size(), 53u);
    const int seconds = std::stoi(back[17]);
    EXPECT_LE(seconds, 600);
    EXPECT_GE(seconds, 597);
    EXPECT_EQ(back[18], std::to_string(seconds / 60) + "\r");
    lines[17] = back[17].substr(0, back[17].size() - 1);
    lines[18] = back[18].substr(0, back[18].size() - 1);
    EXPECT_TRUE(BytesEqual(DropText(lines) + "extra host line\n", after));
  }
}

// A drop file wqhost cannot use: one line naming the file, the line and
// what was expected; exit 2; no door started, nothing written.
struct BadCase {
  const char* title;
  const char* file_name;
  // nullopt: no such file; "{DIR}": a directory; "{FIFO}": a FIFO;
  // "{FIFO-LINK}", "{DEVICE-LINK}": a symlink to a FIFO, to /dev/null
  std::optional<std::string> text;
  std::vector<std::string> args;
  std::string message;  // after "wqhost door: " and the drop file's path
};

std::ostream& operator<<(std::ostream& out, const BadCase& c) { return out << c.title; }

std::string Replaced(std::vector<std::string> lines, std::size_t index, std::string value) {
  lines[index] = std::move(value);
  return DropText(lines);
}

std::string Cut(std::vector<std::string> lines, std::size_t count) {
  lines.resize(count);
  return DropText(lines);
}

const BadCase BadCases[] = {
    {"missing", "door32.sys", std::nullopt, {}, ":1: expected a readable DOOR32.SYS, No such file or directory"},
    {"unreadable", "DOOR.SYS", "{DIR}", {}, ":1: expected a readable DOOR.SYS, Is a directory"},
    {"a FIFO", "DOOR32.SYS", "{FIFO}", {}, ":1: expected a readable DOOR32.SYS, not a regular file (a FIFO)"},
    {"a symlink to a FIFO", "door.sys", "{FIFO-LINK}", {},
     ":1: expected a readable DOOR.SYS, not a regular file (a FIFO)"},
    {"a symlink to a device", "DORINFO1.DEF", "{DEVICE-LINK}", {},
     ":1: expected a readable DORINFOn.DEF, not a regular file (a character device)"},
    {"larger than any drop file", "door32.sys", Door32Text("0", "0") + std::string(64 * 1024, ' '), {},
     ":1: expected a DOOR32.SYS of at most 65536 bytes"},
    {"terminal controls in a line", "door32.sys", Replaced(Door32("0", "0"), 0, "\x1b]2;pwned\x07\x1b[2J\x9b"), {},
     ":1: expected the comm type (0 local, 1 serial, 2 telnet) from 0 to 2, got "
     "'\\x1B]2;pwned\\x07\\x1B[2J\\x9B'"},
    {"too many macros", "door32.sys", Door32Text("0", "0"), {"--macros", "{MACROS}"},
     "{MACROS}:21: expected at most 20 macros, one a line"},
    {"macros in a FIFO", "door32.sys", Door32Text("0", "0"), {"--macros", "{MACROS-FIFO}"},
     "{MACROS-FIFO}:1: expected a file of macros, one a line, but it cannot be read"},
    {"not a drop file's name", "callinfo.bbs", "x\n", {},
     ": expected a drop file named DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (n 0-9 or A-Z, any case)"},
    {"a DORINFO name past Z", "DORINFO_.DEF", "x\n", {},
     ": expected a drop file named DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (n 0-9 or A-Z, any case)"},
    {"short DOOR32.SYS", "door32.sys", Cut(Door32("0", "0"), 8), {},
     ":9: expected 11 lines of DOOR32.SYS, the file ends after 8"},
    {"unknown comm type", "door32.sys", Replaced(Door32("0", "0"), 0, "3"), {},
     ":1: expected the comm type (0 local, 1 serial, 2 telnet) from 0 to 2, got '3'"},
    {"handle not open", "door32.sys", Door32Text("2", "999"), {},
     ":2: expected the comm handle as a descriptor open in this process, got '999'"},
    {"handle not a number", "door32.sys", Door32Text("2", "socket"), {},
     ":2: expected the comm handle (a descriptor, -1 for none) from -1 to 65535, got 'socket'"},
    {"comm type 0 with a handle that is no socket here", "door32.sys", Door32Text("0", "999"), {},
     ":2: expected 0 for local mode, or the caller's socket open in this process, got '999'"},
    {"WWIV's seconds not a number", "door32.sys", Replaced(Door32("0", "0", "WWIV 5.9.0"), 8, "44m"), {},
     ":9: expected the seconds left from -2147483647 to 2147483647, got '44m'"},
    {"emulation out of range", "door32.sys", Replaced(Door32("0", "0"), 9, "5"), {},
     ":10: expected the emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGfx) from 0 to 4, got '5'"},
    {"node 0", "door32.sys", Replaced(Door32("0", "0"), 10, "0"), {},
     ":11: expected the node number from 1 to 255, got '0'"},
    {"node 256 in DOOR.SYS", "door.sys", Replaced(DoorSys("COM0:"), 3, "256"), {},
     ":4: expected the node number from 1 to 255, got '256'"},
    {"short DOOR.SYS", "door.sys", Cut(DoorSys("COM0:"), 30), {},
     ":31: expected 31 lines of DOOR.SYS, the file ends after 30"},
    {"short DOOR.SYS, a dry run", "door.sys", Cut(DoorSys("COM0:"), 30), {"--dry-run"},
     ":31: expected 31 lines of DOOR.SYS, the file ends after 30"},
    {"DOOR.SYS blank before its end", "door.sys", Replaced(DoorSys("COM0:"), 47, ""), {},
     ":48: expected the kilobytes uploaded from 0 to 1125899906842624, got ''"},
    {"DOOR.SYS minutes", "door.sys", Replaced(DoorSys("COM0:"), 18, "1440m"), {},
     ":19: expected the minutes left from -35791394 to 35791394, got '1440m'"},
    {"short DORINFO", "DORINFO1.DEF", DropText({"BBS", "Sy", "Op", "COM1", "38400", "0", "A", "B", "C", "1", "10"}), {},
     ":12: expected 12 lines of DORINFOn.DEF, the file ends after 11"},
    {"DOOR.SYS printer port", "door.sys", Replaced(DoorSys("COM0:"), 0, "LPT1:"), {},
     ":1: expected a port from COM0: (local) to COM8:, got 'LPT1:'"},
    {"DOOR.SYS graphics", "door.sys", Replaced(DoorSys("COM0:"), 19, "ANSI"), {},
     ":20: expected the graphics mode GR, NG, 7E or RIP, got 'ANSI'"},
    {"DOOR.SYS seconds", "door.sys", Replaced(DoorSys("COM0:"), 17, "lots"), {},
     ":18: expected the seconds left from -2147483647 to 2147483647, got 'lots'"},
    {"DORINFO baud", "DORINFO2.DEF",
     DropText({"BBS", "Sy", "Op", "COM1", "fast", "0", "A", "B", "C", "1", "10", "60", "-1"}), {},
     ":5: expected the baud rate from 0 to 2147483647, got 'fast'"},
};

void MakeBadFile(const std::string& drop, const std::optional<std::string>& text, const TempDir& scratch) {
  if (!text) return;
  if (*text == "{DIR}") {
    std::filesystem::create_directory(drop);
  } else if (*text == "{FIFO}") {
    ASSERT_EQ(::mkfifo(drop.c_str(), 0600), 0);
  } else if (*text == "{FIFO-LINK}") {
    ASSERT_EQ(::mkfifo(scratch.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(scratch.File("fifo"), drop);
  } else if (*text == "{DEVICE-LINK}") {
    std::filesystem::create_symlink("/dev/null", drop);
  } else {
    WriteFile(drop, *text);
  }
}

class BadDropFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDropFile, OneLineExitTwoNothingStartedNothingWritten) {
  const BadCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, tmp, scratch;
  const std::string drop = node_dir.File(c.file_name);
  MakeBadFile(drop, c.text, scratch);
  const auto node_files = ListDirectory(node_dir.path());
  const std::string report = scratch.File("report");
  const std::string system = tmp.File("kept");
  DoorRunOptions options;
  options.args = {drop, "--system", system, "--write-back"};
  // "{MACROS}" is a file of 21 macros, one more than the node holds;
  // "{MACROS-FIFO}" a FIFO nobody writes.
  const std::map<std::string, std::string> files = {{"{MACROS}", scratch.File("macros")},
                                                    {"{MACROS-FIFO}", scratch.File("macros-fifo")}};
  WriteFile(files.at("{MACROS}"), DropText(std::vector<std::string>(21, "hello"), "\n"));
  ASSERT_EQ(::mkfifo(files.at("{MACROS-FIFO}").c_str(), 0600), 0);
  for (const std::string& arg : c.args) options.args.push_back(files.count(arg) ? files.at(arg) : arg);
  options.args.insert(options.args.end(), {"--", WriteReportingDoor(scratch, report, 0)});
  options.tmpdir = tmp.path();
  DoorRun run = RunWqhostDoor(options);
  EXPECT_EQ(run.result.exit_code, 2);
  std::string message = drop + c.message;
  for (const auto& [name, path] : files) {
    if (c.message.rfind(name + ":", 0) == 0) message = path + c.message.substr(name.size());
  }
  EXPECT_EQ(run.result.err, "wqhost door: " + message + "\n");
  EXPECT_FALSE(ReadFile(report)) << "the door was started";
  EXPECT_TRUE(ListDirectory(tmp.path()).empty()) << "records were written";
  EXPECT_EQ(ListDirectory(node_dir.path()), node_files);
  if (c.text && c.text->front() != '{') {
    EXPECT_EQ(ReadFile(drop).value_or(""), *c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BadDropFile, ::testing::ValuesIn(BadCases));

}  // namespace
}  // namespace e2e
