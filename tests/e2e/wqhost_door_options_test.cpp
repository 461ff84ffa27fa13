// `wqhost door` around the door it runs: its usage, a node it finds busy
// (never written over, however the first session holds it), the log for a
// BBS that hides stderr, and the hold that keeps a door's last screen on
// the caller's line until they have read it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/drop_harness.h"
#include "tests/e2e/line_io.h"
#include "tests/support/terminal_modes.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A DOOR32.SYS for node `node`: the caller on socket `handle`, or local
// when -1.
std::string Door32(int handle, const std::string& name, int node) {
  return DropText({handle < 0 ? "0" : "2", std::to_string(std::max(handle, 0)), "38400", "Test BBS", "1", name,
                   "Pat", "10", "30", "1", std::to_string(node)});
}

// A door made of the shell commands `body`.
std::string WriteShellDoor(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.File(name);
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- --help ------------------------------------------------------------------

// `--help` of a command: its usage and every option on stdout, exit 0.
struct CommandHelp {
  const char* command;
  const char* synopsis;
  std::vector<const char*> options;
  std::vector<const char*> exit_codes;
};

class WqhostCommandHelp : public ::testing::TestWithParam<CommandHelp> {};

TEST_P(WqhostCommandHelp, UsageAndEveryOptionOnStdoutAndExit0) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  const CommandHelp& asked_of = GetParam();
  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    ProcessOptions options;
    options.argv = {BinPath("wqhost"), asked_of.command, asked};
    const ProcessResult help = RunProcess(options);
    EXPECT_EQ(help.exit_code, 0) << help.Describe();
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: " + std::string(asked_of.synopsis) + "\n", 0), 0u) << help.out;
    for (const char* option : asked_of.options) {
      EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option << " missing";
    }
    for (const char* code : asked_of.exit_codes) {
      EXPECT_NE(help.out.find(code), std::string::npos) << "exit status " << code << " missing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WqhostCommandHelp,
    ::testing::Values(
        CommandHelp{"door",
                    "wqhost door DROPFILE [options] -- DOOR [ARGS ...]",
                    {"--system DIR", "--capture DIR", "--macros FILE", "--node N", "--handle", "--line SETTING",
                     "--raw", "--telnet", "--utf8", "--keep-del", "--write-back", "--env K=V", "--log FILE",
                     "--hold SECONDS", "--dry-run", "--help"},
                    {"2 for", "127 when", "128+N when", "32\nwhen", "1 when"}},
        CommandHelp{"serve",
                    "wqhost serve [options] -- DOOR [ARGS ...]",
                    {"--listen HOST:PORT", "--rlogin HOST:PORT", "--nodes FIRST-LAST", "--system DIR",
                     "--guest NAME", "--minutes N", "--emulation ANS|ASC", "--per-address N", "--log FILE",
                     "--field Field=Value", "--help"},
                    {"0 once", "1 when", "2 for"}}),
    [](const ::testing::TestParamInfo<CommandHelp>& info) { return std::string(info.param.command); });

// ---- A busy node -------------------------------------------------------------

// What holds node 1 when a second `wqhost door --system DIR` comes.
enum class Holder {
  // wqhost with a door that takes no lock: the same as the moments between
  // wqhost letting go of the record's lock and a kit door taking it.
  WqhostWithLocklessDoor,
  WqhostWithKitDoor,
  KitDoorStartedByTheHost,
};

struct BusyCase {
  const char* title;
  Holder holder;
  const char* locked_file;  // the one the second wqhost names
};

std::ostream& operator<<(std::ostream& out, const BusyCase& c) { return out << c.title; }

const BusyCase BusyCases[] = {
    {"WqhostWithLocklessDoor", Holder::WqhostWithLocklessDoor, ".wqhost-node.1"},
    {"WqhostWithKitDoor", Holder::WqhostWithKitDoor, ".wqhost-node.1"},
    {"KitDoorStartedByTheHost", Holder::KitDoorStartedByTheHost, "WQDOOR.1"},
};

// A log line's event, past its time (UTC, ISO 8601, milliseconds); nullopt
// when the line does not start with one.
std::optional<std::string> LoggedEvent(const std::string& line) {
  static const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");
  std::smatch match;
  if (!std::regex_match(line, match, stamped)) return std::nullopt;
  return match[1].str();
}

// The first session on node 1, its caller on `line_`, waiting for a key:
// the wisdom door at the pause its caller's name carries, or a door that
// says it has started and waits for a byte. A kit door the host starts
// itself runs on `host`'s records; wqhost writes them into `system_dir`
// (a private directory under `tmpdir` when empty).
class FirstSession {
 public:
  FirstSession(Holder holder, const HostNode* host, const std::string& system_dir, const std::string& tmpdir) {
    const std::string fd = std::to_string(line_.door);
    ProcessOptions options;
    if (holder == Holder::KitDoorStartedByTheHost) {
      options = host->DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "fd:" + fd}});
    } else {
      const bool kit = holder == Holder::WqhostWithKitDoor;
      WriteFile(drop_dir_.File("door32.sys"), Door32(line_.door, kit ? "Pat\x01Q" : "Pat", 1));
      options.argv = {BinPath("wqhost"), "door", drop_dir_.File("door32.sys"), "--env", "WQ_CONSOLE=none"};
      if (!system_dir.empty()) options.argv.insert(options.argv.end(), {"--system", system_dir});
      options.argv.push_back("--");
      options.argv.push_back(kit ? BinPath("thistlewhimsey")
                                 : WriteShellDoor(drop_dir_, "lockless-door",
                                                  "printf door-started >&" + fd + "\nhead -c 1 <&" + fd + " >/dev/null"));
      options.env["TMPDIR"] = tmpdir;
    }
    marker_ = holder == Holder::WqhostWithLocklessDoor ? "door-started" : "Resume";
    program_.emplace(options, std::vector<int>{line_.door});
    line_.CloseDoorEnd();
  }

  ::testing::AssertionResult Running() {
    std::string received;
    if (ReadUntil(line_.caller, marker_, 10s, received)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the first door did not start: " << Escaped(received) << "\n"
                                         << program_->Wait().Describe();
  }

  // Its caller's key; then how it ended.
  ProcessResult End() {
    WriteAll(line_.caller, "\r");
    ReadUntilClosed(line_.caller, 10s);
    return program_->Wait();
  }

 private:
  TempDir drop_dir_;
  SocketLine line_;
  std::string marker_;
  std::optional<RunningProgram> program_;
};

class BusyNode : public ::testing::TestWithParam<BusyCase> {};

// The second wqhost stops with the kit's exit code and words for a busy
// node before it writes anything; the first session's records stay as they
// were, and the first door runs on to its own end.
TEST_P(BusyNode, SecondWqhostStopsWith32AndTheFirstsRecordsStayUntouched) {
  const BusyCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  TempDir kept, tmp, scratch;
  HostNode host(1);
  std::string system_dir = kept.path();
  if (c.holder == Holder::KitDoorStartedByTheHost) {
    ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", "LocalMode=0"}));
    system_dir = host.dir();
  }
  FirstSession first(c.holder, &host, system_dir, tmp.path());
  ASSERT_TRUE(first.Running());
  const std::string config_before = ReadFile(system_dir + "/CONFIG.1").value_or("");
  const std::string record_before = ReadFile(system_dir + "/WQDOOR.1").value_or("");
  ASSERT_FALSE(record_before.empty());

  TempDir second_node;
  WriteFile(second_node.File("door32.sys"), Door32(-1, "Second Caller", 1));
  DoorRunOptions options;
  options.args = {second_node.File("door32.sys"), "--system", system_dir, "--log", scratch.File("log"), "--",
                  WriteReportingDoor(scratch, scratch.File("report"), 0)};
  options.tmpdir = tmp.path();
  const DoorRun second = RunWqhostDoor(options);
  const std::string message = "wqhost door: another door is running on node 1 (" + system_dir + "/" +
                              c.locked_file + " is locked)";
  EXPECT_EQ(second.result.exit_code, 32) << second.result.Describe();
  EXPECT_EQ(second.result.err, message + "\n");
  EXPECT_FALSE(ReadFile(scratch.File("report"))) << "the second door ran";
  EXPECT_TRUE(BytesEqual(record_before, ReadFile(system_dir + "/WQDOOR.1").value_or(""))) << "WQDOOR.1 rewritten";
  EXPECT_TRUE(BytesEqual(config_before, ReadFile(system_dir + "/CONFIG.1").value_or(""))) << "CONFIG.1 rewritten";
  const std::vector<std::string> logged = Lines(ReadFile(scratch.File("log")).value_or(""));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(LoggedEvent(logged[0]), "message text=\"" + message + "\"") << logged[0];

  const ProcessResult first_end = first.End();
  EXPECT_EQ(first_end.exit_code, 0) << "the first door: " << first_end.Describe();
}

INSTANTIATE_TEST_SUITE_P(Holders, BusyNode, ::testing::ValuesIn(BusyCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Private SYSTEM directories are each their own: a second caller on the
// same node number of another BBS's session runs at once.
TEST(PrivateSystemDirectories, TwoWqhostsOnOneNodeNumberBothRun) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir tmp, scratch;
  FirstSession first(Holder::WqhostWithLocklessDoor, nullptr, "", tmp.path());
  ASSERT_TRUE(first.Running());

  TempDir second_node;
  WriteFile(second_node.File("door32.sys"), Door32(-1, "Second Caller", 1));
  DoorRunOptions options;
  options.args = {second_node.File("door32.sys"), "--", WriteReportingDoor(scratch, scratch.File("report"), 0)};
  options.tmpdir = tmp.path();
  const DoorRun second = RunWqhostDoor(options);
  EXPECT_EQ(second.result.exit_code, 0) << second.result.Describe();
  EXPECT_TRUE(ReadFile(scratch.File("report"))) << "the second door did not run";

  const ProcessResult first_end = first.End();
  EXPECT_EQ(first_end.exit_code, 0) << first_end.Describe();
}

// ---- --log -------------------------------------------------------------------

// What wqhost says on stderr, and each session's start and end, appended to
// the log with their times: a good session, a drop file it cannot use, a
// mistake in the command line, and a door a signal ends.
TEST(WqhostDoorLog, EachSessionAndEachOfWqhostsLinesAppended) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, scratch, tmp;
  const std::string log = scratch.File("log");
  WriteFile(log, "a line from before\n");
  WriteFile(node_dir.File("door32.sys"), Door32(-1, "Pat Doe", 3));
  WriteFile(node_dir.File("DOOR.SYS"), "COM1:\r\n");
  const std::string exits_3 = WriteShellDoor(scratch, "exits-3", "exit 3");
  const std::string killed = WriteShellDoor(scratch, "killed", "kill -KILL $$");
  struct Run {
    std::vector<std::string> args;
    int exit_code;
  };
  const Run runs[] = {
      {{node_dir.File("door32.sys"), "--log", log, "--", exits_3}, 3},
      {{node_dir.File("DOOR.SYS"), "--log=" + log, "--", exits_3}, 2},
      {{node_dir.File("door32.sys"), "--log", log, "--bogus", "--", exits_3}, 2},
      {{node_dir.File("door32.sys"), "--log", log, "--", killed}, 128 + SIGKILL},
  };
  std::vector<std::string> said;
  for (const Run& run : runs) {
    DoorRunOptions options;
    options.args = run.args;
    options.tmpdir = tmp.path();
    const DoorRun done = RunWqhostDoor(options);
    EXPECT_EQ(done.result.exit_code, run.exit_code) << done.result.Describe();
    for (const std::string& line : Lines(done.result.err)) said.push_back(line);
  }
  ASSERT_EQ(said.size(), 2u) << "a line each for the drop file and the command line";

  const std::vector<std::string> logged = Lines(ReadFile(log).value_or(""));
  ASSERT_EQ(logged.size(), 7u) << ReadFile(log).value_or("");
  EXPECT_EQ(logged[0], "a line from before");
  const std::string start = R"(start node=3 line=local name="Pat Doe" pid=\d+)";
  const std::string patterns[] = {start,
                                  R"(end node=3 exit=3 seconds=\d+\.\d)",
                                  "message text=\"" + said[0] + "\"",
                                  "message text=\"" + said[1] + "\"",
                                  start,
                                  R"(end node=3 signal=SIGKILL seconds=\d+\.\d)"};
  for (std::size_t k = 0; k < std::size(patterns); ++k) {
    const std::optional<std::string> event = LoggedEvent(logged[k + 1]);
    ASSERT_TRUE(event) << "no time: " << logged[k + 1];
    const bool literal = patterns[k].rfind("message", 0) == 0;
    EXPECT_TRUE(literal ? *event == patterns[k] : std::regex_match(*event, std::regex(patterns[k])))
        << "line " << k + 2 << ": " << *event << "\n  expected: " << patterns[k];
  }
}

TEST(WqhostDoorLog, ALogThatCannotBeOpenedIsOneLineAndExit2) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, scratch;
  WriteFile(node_dir.File("door32.sys"), Door32(-1, "Pat", 1));
  DoorRunOptions options;
  options.args = {node_dir.File("door32.sys"), "--log", scratch.File("no/such/log"), "--",
                  WriteReportingDoor(scratch, scratch.File("report"), 0)};
  options.tmpdir = scratch.path();
  const DoorRun run = RunWqhostDoor(options);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.Describe();
  EXPECT_EQ(run.result.err, "wqhost door: --log " + scratch.File("no/such/log") + ": No such file or directory\n");
  EXPECT_FALSE(ReadFile(scratch.File("report"))) << "the door ran";
}

// ---- --hold ------------------------------------------------------------------

// What the caller (or the host) does once the door has shown its screen and
// ended.
enum class AfterDoor { Key, HangUp, HostEndsWqhost, Nothing };

struct HoldCase {
  const char* title;
  AfterDoor after;
  int hold_seconds;
};

std::ostream& operator<<(std::ostream& out, const HoldCase& c) { return out << c.title; }

const HoldCase HoldCases[] = {
    {"KeyEndsIt", AfterDoor::Key, 60},
    {"HangUpEndsIt", AfterDoor::HangUp, 60},
    {"SigtermEndsIt", AfterDoor::HostEndsWqhost, 60},
    {"TimeEndsIt", AfterDoor::Nothing, 1},
};

// A door that shows its screen and exits with 5, saying so on stderr.
std::string WriteScreenDoor(const TempDir& dir, int line_fd) {
  return WriteShellDoor(dir, "screen-door",
                        "printf 'the last screen' >&" + std::to_string(line_fd) + "\necho door-ended >&2\nexit 5");
}

class CallerHold : public ::testing::TestWithParam<HoldCase> {};

// The caller's line stays open after the door until the first of a key, a
// hang-up, the host ending wqhost, or the time; wqhost then exits with the
// door's code.
TEST_P(CallerHold, LineHeldAfterTheDoorUntilTheFirstEndThenTheDoorsCode) {
  const HoldCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, scratch, tmp;
  TcpCall call;
  WriteFile(node_dir.File("door32.sys"), Door32(call.host, "Pat", 1));
  ProcessOptions options;
  options.argv = {BinPath("wqhost"), "door", node_dir.File("door32.sys"), "--hold", std::to_string(c.hold_seconds),
                  "--", WriteScreenDoor(scratch, call.host)};
  options.env["TMPDIR"] = tmp.path();
  options.timeout = 30s;
  RunningProgram wqhost(options, {call.host});
  call.CloseHostEnd();
  std::string received, said;
  ASSERT_TRUE(ReadUntil(call.caller, "the last screen", 10s, received)) << Escaped(received);
  ASSERT_TRUE(ReadUntil(wqhost.error_fd(), "door-ended\n", 10s, said)) << said;
  const Clock::time_point door_ended = Clock::now();
  if (c.after != AfterDoor::Nothing) {
    bool closed = false;
    ReadUntilClosed(call.caller, 500ms, &closed);
    EXPECT_FALSE(closed) << "the line closed with the door";
  }
  if (c.after == AfterDoor::Key) WriteAll(call.caller, "x");
  if (c.after == AfterDoor::HangUp) ::shutdown(call.caller, SHUT_WR);
  if (c.after == AfterDoor::HostEndsWqhost) wqhost.Signal(SIGTERM);
  const ProcessResult result = wqhost.Wait();
  EXPECT_FALSE(result.timed_out) << "still holding";
  EXPECT_EQ(result.exit_code, 5) << result.Describe();
  if (c.after == AfterDoor::Nothing) {
    EXPECT_GE(Clock::now() - door_ended, std::chrono::seconds(c.hold_seconds)) << "the hold ended early";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, CallerHold, ::testing::ValuesIn(HoldCases),
                         [](const auto& info) { return std::string(info.param.title); });

bool WaitForModes(int fd, bool (*wanted)(const termios&), std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  termios t{};
  while (::tcgetattr(fd, &t) == 0 && !wanted(t)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return wanted(t);
}

// A BBS's pty comes cooked: held, a single key ends it, unechoed, and the
// pty gets exactly its modes back.
TEST(CallerHold, OneKeyOnACookedPtyEndsItAndThePtyKeepsItsModes) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, scratch, tmp;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON) << "the pty is not cooked to begin with";
  WriteFile(node_dir.File("door32.sys"), Door32(-1, "Pat", 1));
  ProcessOptions options;
  options.argv = {BinPath("wqhost"), "door", node_dir.File("door32.sys"), "--line", "stdio", "--hold", "60", "--",
                  WriteShellDoor(scratch, "quick-door", "echo door-ended >&2")};
  options.env["TMPDIR"] = tmp.path();
  options.stdin_fd = slave;
  RunningProgram wqhost(options);
  std::string said;
  ASSERT_TRUE(ReadUntil(wqhost.error_fd(), "door-ended\n", 10s, said)) << said;
  // A key typed before the hold has the pty is echoed by the pty as it was.
  ASSERT_TRUE(WaitForModes(slave, [](const termios& t) { return !(t.c_lflag & ICANON); }, 10s))
      << "the hold never took the pty";
  WriteAll(master, "x");
  const ProcessResult result = wqhost.Wait();
  EXPECT_FALSE(result.timed_out) << "a key without Enter did not end the hold";
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(testsupport::TerminalModesDifference(before, after), "");
  const std::string echoed = ReadUntilClosed(master, 300ms);
  EXPECT_EQ(echoed.find('x'), std::string::npos) << "the key was echoed: " << Escaped(echoed);
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace e2e
