// `wqhost door` under today's BBS hosts: the drop file each package writes,
// the caller on the TCP connection the host accepted, the door's screen
// reaching that caller, and the node's records holding what the drop file
// said and nothing it did not.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "tests/e2e/drop_harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Drop files of hosts that hand over the caller's own TCP connection, its
// telnet included (the packages' own files are in bbs_package_test.cpp).
struct PackageCase {
  const char* host;
  const char* file_name;
  std::vector<std::string> lines;  // "{H}" is the caller's descriptor
  const char* line_end;
  std::vector<std::string> args;   // before "--"
  Handed handed;                   // a format without a handle: the caller is wqhost's stdin and stdout
  int node;
  ExpectedCaller caller;
};

std::ostream& operator<<(std::ostream& out, const PackageCase& c) { return out << c.host << " " << c.file_name; }

// DOOR.SYS as a host of today writes all 52 lines for a telnet caller.
std::vector<std::string> TalismanDoorSys() {
  return {"COM1:", "115200", "8", "3", "115200", "Y", "N", "Y", "Y", "Kari Lind", "Tromso, Norway",
          "000-000-0000", "000-000-0000", "", "20", "321", "03/01/24", "3600", "60", "GR", "24", "N",
          "1,2,3", "1", "12/31/99", "42", "Z", "4", "9", "0", "99999", "01/01/80", "/bbs/talisman/data",
          "/bbs/talisman/gen", "Sysop", "karil", "00:00", "Y", "N", "Y", "7", "0", "03/01/24", "12:00",
          "11:00", "999", "0", "1536", "2048", "", "0", "0"};
}

const PackageCase PackageCases[] = {
    {"a DOOR32.SYS host", "door32.sys",
     {"2", "{H}", "38400", "Moonrunner BBS 3.19b", "17", "Jane Doe", "Moonrunner", "60", "42", "1", "1"}, "\r\n",
     {}, Handed::Descriptor, 1, {"Jane Doe", "", "", 60, 0, 2520, 0, 0, 0, 0, true, 38400, 1}},
    {"a DOOR32.SYS host, the handle as the name", "DOOR32.SYS",
     {"2", "{H}", "115200", "Nordic BBS v1.12 A48", "3", "Ola Nordmann", "Nordy", "255", "90", "1", "2"}, "\r\n",
     {"--handle"}, Handed::Descriptor, 2, {"Nordy", "", "", 255, 0, 5400, 0, 0, 0, 0, true, 115200, 1}},
    {"a DOOR32.SYS host, LF, an ASCII caller", "door32.sys",
     {"2", "{H}", "38400", "Spade BBS 5.7", "1", "Sam Spade", "SysSam", "200", "30", "0", "1"}, "\n", {},
     Handed::Descriptor, 1, {"Sam Spade", "", "", 200, 0, 1800, 0, 0, 0, 0, false, 38400, 1}},
    {"Talisman", "DOOR.SYS", TalismanDoorSys(), "\r\n", {}, Handed::StdioSocket, 3,
     {"Kari Lind", "Tromso, Norway", "1,2,3", 20, 321, 3600, 4, 9, 1536, 2048, true, 115200, 1}},
    {"an RBBS-style host", "DORINFO1.DEF",
     {"Dix Bates BBS", "Dick", "Dennison", "COM2", "38400 BAUD,N,8,1", "0", "JOSE", "CANSECO", "Middletown NY",
      "1", "10", "61", "-1"},
     "\r\n", {}, Handed::StdioSocket, 1, {"JOSE CANSECO", "Middletown NY", "", 10, 0, 3660, 0, 0, 0, 0, true, 38400, 2}},
};

std::string WithHandle(std::string line, int handle) {
  if (line == "{H}") line = std::to_string(handle);
  return line;
}

class PackageDropFile : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageDropFile, CallerOnTheHandedSocketGetsTheDoorAndTheRecordsHoldTheDropFile) {
  const PackageCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  ASSERT_TRUE(ProgramBuilt("pulso"));
  TempDir node_dir, tmp;
  TcpCall call;
  std::vector<std::string> lines;
  for (const std::string& line : c.lines) lines.push_back(WithHandle(line, call.host));
  const std::string drop = node_dir.File(c.file_name);
  const std::string drop_text = DropText(lines, c.line_end);
  WriteFile(drop, drop_text);
  const std::string system = tmp.File("system");
  DoorRunOptions options;
  options.args = {drop, "--system", system, "--env", "WQ_CONSOLE=none"};
  options.call = &call;
  options.handed = c.handed;
  options.tmpdir = tmp.path();
  options.args.insert(options.args.end(), c.args.begin(), c.args.end());
  options.args.insert(options.args.end(), {"--", BinPath("pulso")});
  DoorRun run = RunWqhostDoor(options);
  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");

  // The hosts hand the socket's raw telnet stream.
  EXPECT_TRUE(BytesEqual(PulsoSent(c.caller), ParseTelnet(run.caller_received).data));
  ExpectRecords(c.caller, system, c.node, node_dir.path());
  // The drop file is the host's: read, not written.
  EXPECT_EQ(ReadFile(drop).value_or(""), drop_text);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PackageDropFile, ::testing::ValuesIn(PackageCases),
                         [](const auto& info) {
                           std::string name = std::string(info.param.host) + "_" + info.param.file_name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// ---- The time written back -------------------------------------------------

// A local DOOR.SYS whose minutes left (line 19) fall short of its seconds
// (line 18, 600): a write-back shows in the minutes.
std::vector<std::string> LocalDoorSys() {
  std::vector<std::string> lines = TalismanDoorSys();
  lines[0] = "COM0:";
  lines[17] = "600";
  lines[18] = "1";
  return lines;
}

// A door that runs `commands` (a shell's) and exits with 0.
std::string WriteScriptDoor(const TempDir& dir, const std::string& commands) {
  const std::string path = dir.File("script-door");
  WriteFile(path, "#!/bin/sh\n" + commands + "\nexit 0\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// How the host keeps its drop file; the write-back keeps it so.
enum class DropOnDisk { Plain, Symlinked, HardLinked, UnwritableDirectory, PlantedTemporary };

struct KeptCase {
  const char* title;
  DropOnDisk shape;
};

std::ostream& operator<<(std::ostream& out, const KeptCase& c) { return out << c.title; }

const KeptCase KeptCases[] = {
    {"Plain", DropOnDisk::Plain},
    {"Symlinked", DropOnDisk::Symlinked},
    {"HardLinked", DropOnDisk::HardLinked},
    {"UnwritableDirectory", DropOnDisk::UnwritableDirectory},
    {"PlantedTemporary", DropOnDisk::PlantedTemporary},
};

// The host's file as the host made it: mode 0640, and (where this test may
// give one) an owner other than the test's.
void MakeHostFile(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
}

class DropWriteBack : public ::testing::TestWithParam<KeptCase> {};

// The host changes the drop file during the session (a new location, a line
// of its own); the write-back changes only the time in the file as the host
// left it, and the file stays the host's: its mode, owner, names and links.
TEST_P(DropWriteBack, OnlyTheTimeChangesInTheFileAsTheHostLeftItAndTheFileStaysTheHosts) {
  const KeptCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, elsewhere, tmp, scratch;
  const std::string drop = node_dir.File("DOOR.SYS");
  const std::string real = c.shape == DropOnDisk::Symlinked ? elsewhere.File("drop-file") : drop;
  MakeHostFile(real, DropText(LocalDoorSys()));
  const std::string second_name = node_dir.File("DOOR.SYS.saved");
  const std::string victim = scratch.File("victim");
  const std::string planted = node_dir.File("DOOR.SYS.wqhost-tmp");
  if (c.shape == DropOnDisk::Symlinked) fs::create_symlink(real, drop);
  if (c.shape == DropOnDisk::HardLinked) {
    ASSERT_EQ(::link(drop.c_str(), second_name.c_str()), 0);
  }
  if (c.shape == DropOnDisk::PlantedTemporary) {
    WriteFile(victim, "not the host's drop file\n");
    fs::create_symlink(victim, planted);
  }
  struct stat before {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);
  const auto names = ListDirectory(node_dir.path());

  std::vector<std::string> changed = LocalDoorSys();
  changed[10] = "Bergen, Norway";
  changed.push_back("a line the host added");
  WriteFile(scratch.File("changed"), DropText(changed));
  const std::string door = WriteScriptDoor(scratch, "cat '" + scratch.File("changed") + "' > '" + drop + "'");
  if (c.shape == DropOnDisk::UnwritableDirectory) {
    ASSERT_EQ(::chmod(node_dir.path().c_str(), 0555), 0);
  }
  DoorRunOptions options;
  options.args = {drop, "--write-back", "--", door};
  options.tmpdir = tmp.path();
  DoorRun run = RunWqhostDoor(options);
  ::chmod(node_dir.path().c_str(), 0755);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");

  changed[18] = "10";
  EXPECT_TRUE(BytesEqual(DropText(changed), ReadFile(real).value_or("")));
  struct stat after {};
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(ListDirectory(node_dir.path()), names);
  if (c.shape == DropOnDisk::Symlinked) {
    EXPECT_TRUE(fs::is_symlink(drop)) << "the link became a file";
  }
  if (c.shape == DropOnDisk::HardLinked) {
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file lost its second name";
    EXPECT_EQ(after.st_nlink, 2u);
  }
  if (c.shape == DropOnDisk::PlantedTemporary) {
    EXPECT_EQ(ReadFile(victim).value_or(""), "not the host's drop file\n");
    EXPECT_TRUE(fs::is_symlink(planted));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DropWriteBack, ::testing::ValuesIn(KeptCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A write-back that cannot be done: its one line, and exit 1 though the door
// exited with 0 (the host would go on with the wrong time otherwise).
struct FailedWriteBackCase {
  const char* title;
  const char* door_commands;  // "{DROP}", "{SYSTEM}": their Linux paths
  std::size_t file_size_limit;
  std::string why;            // after "wqhost door: DROP not written back: "
};

std::ostream& operator<<(std::ostream& out, const FailedWriteBackCase& c) { return out << c.title; }

// Past the limit below: the drop file cannot be written whole.
constexpr std::size_t FileSizeLimit = 16384;

const FailedWriteBackCase FailedWriteBackCases[] = {
    {"NoRecordLeft", "rm '{SYSTEM}/WQDOOR.3'", 0, "the door left no whole WQDOOR.3"},
    {"DropFileRemoved", "rm '{DROP}'", 0, "{DROP}:1: expected a readable DOOR.SYS, No such file or directory"},
    {"FifoInItsPlace", "rm '{DROP}' && mkfifo '{DROP}'", 0,
     "{DROP}:1: expected a readable DOOR.SYS, not a regular file (a FIFO)"},
    {"WriteFails", "true", FileSizeLimit, "cannot write {DROP}: File too large"},
};

std::string WithPaths(std::string text, const std::string& drop, const std::string& system) {
  using Mark = std::pair<std::string_view, std::string>;
  for (const auto& [mark, path] : {Mark{"{DROP}", drop}, Mark{"{SYSTEM}", system}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), path);
  }
  return text;
}

class FailedWriteBack : public ::testing::TestWithParam<FailedWriteBackCase> {};

TEST_P(FailedWriteBack, OneLineAndExitOne) {
  const FailedWriteBackCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, tmp, scratch;
  const std::string drop = node_dir.File("DOOR.SYS");
  const std::string system = tmp.File("system");
  std::vector<std::string> lines = LocalDoorSys();
  lines.push_back(std::string(FileSizeLimit, 'x'));
  WriteFile(drop, DropText(lines));
  DoorRunOptions options;
  options.args = {drop,         "--write-back", "--system", system, "--",
                  WriteScriptDoor(scratch, WithPaths(c.door_commands, drop, system))};
  options.tmpdir = tmp.path();
  options.file_size_limit = c.file_size_limit;
  DoorRun run = RunWqhostDoor(options);
  EXPECT_EQ(run.result.exit_code, 1) << run.result.Describe();
  EXPECT_EQ(run.result.err, "wqhost door: " + drop + " not written back: " + WithPaths(c.why, drop, system) + "\n");
  // Nothing made in the host's directory, not even a drop file it removed.
  const std::vector<std::string> left = ListDirectory(node_dir.path());
  EXPECT_EQ(left, std::string_view(c.title) == "DropFileRemoved" ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{"DOOR.SYS"});
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedWriteBack, ::testing::ValuesIn(FailedWriteBackCases),
                         [](const auto& info) { return std::string(info.param.title); });

// ---- wqhost killed -----------------------------------------------------------

// A DOOR32.SYS for a telnet caller on `handle`, named `name`.
std::string Door32Text(int handle, const std::string& name) {
  return DropText({handle < 0 ? "0" : "2", std::to_string(std::max(handle, 0)), "38400", "Test BBS", "1", name, "Pat",
                   "10", "30", "1", "1"});
}

// A wqhost that runs a quick door in `tmpdir`, as a concurrent or a later
// run does.
void RunQuickDoor(const std::string& tmpdir) {
  TempDir node_dir, scratch;
  WriteFile(node_dir.File("door32.sys"), Door32Text(-1, "Quick"));
  DoorRunOptions options;
  options.args = {node_dir.File("door32.sys"), "--", WriteScriptDoor(scratch, "true")};
  options.tmpdir = tmpdir;
  DoorRun run = RunWqhostDoor(options);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.Describe();
}

// Killed outright (SIGKILL: an impatient host, the OOM killer), wqhost takes
// its door with it, through the door's orderly end: the record written back
// and the caller's line closed. The private directory it could not remove
// is swept by the next wqhost, but not while its owner still runs.
TEST(WqhostKilled, TheDoorEndsOrderlyAndTheNextRunSweepsTheDirectoryLeft) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  TempDir node_dir, tmp;
  TcpCall call;
  const std::string drop = node_dir.File("door32.sys");
  // A name holding \x01 makes the wisdom door pause for a key.
  WriteFile(drop, Door32Text(call.host, "Pat\x01Q"));
  ProcessOptions options;
  options.argv = {BinPath("wqhost"), "door", drop, "--env", "WQ_CONSOLE=none", "--", BinPath("thistlewhimsey")};
  options.env["TMPDIR"] = tmp.path();
  RunningProgram wqhost(options, {call.host});
  call.CloseHostEnd();
  std::string received;
  ASSERT_TRUE(ReadUntil(call.caller, "Resume", 10s, received)) << "no pause prompt: " << Escaped(received);
  const std::vector<std::string> running = ListDirectory(tmp.path());
  ASSERT_EQ(running.size(), 1u);
  const std::string record = tmp.File(running[0]) + "/WQDOOR.1";
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), old_times, 0), 0);

  RunQuickDoor(tmp.path());
  EXPECT_EQ(ListDirectory(tmp.path()), running) << "a running wqhost's directory was swept";

  wqhost.Signal(SIGKILL);
  wqhost.Wait();
  bool closed = false;
  ReadUntilClosed(call.caller, 10s, &closed);
  ASSERT_TRUE(closed) << "the door ran on without its wqhost";
  struct stat written {};
  ASSERT_EQ(::stat(record.c_str(), &written), 0);
  EXPECT_NE(written.st_mtim.tv_sec, old_times[1].tv_sec) << "the door did not write its record back";

  RunQuickDoor(tmp.path());
  EXPECT_TRUE(ListDirectory(tmp.path()).empty()) << "the killed wqhost's directory was not swept";
}

}  // namespace
}  // namespace e2e
