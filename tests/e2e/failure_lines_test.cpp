// What a sysop sees of a door that does not get going: a port that no UART
// answers named on stderr with its remedy, a line that waits for its caller
// saying so, the door's last screen left on the sysop's terminal, and an
// error's copy on stderr shown there once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// ---- A port with no UART behind it ----------------------------------------

struct MissingUartCase {
  const char* door;
  int com_port;
};

void PrintTo(const MissingUartCase& c, std::ostream* out) { *out << c.door << " COM" << c.com_port; }

class MissingUart : public ::testing::TestWithParam<MissingUartCase> {};

// The node's records send the door to a COM port the machine was given no
// line for (the README's example without WQ_COM1): the error screen as on a
// PC, exit code 0 for the host, and on stderr what to set.
TEST_P(MissingUart, NamesTheSettingOnStderrAndEndsWithCodeZero) {
  const MissingUartCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt(c.door));
  HostNode host;
  ASSERT_TRUE(host.Init({"LocalMode=0", "ComPort=" + std::to_string(c.com_port), "PortAddress="}));
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
  const std::string com = std::to_string(c.com_port);
  ProcessResult run = host.RunDoor(c.door, std::nullopt, {{"WQ_COM" + com, std::nullopt}});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.err, "Failed to open port: 8906 (no UART answers at COM" + com + ": set WQ_COM" + com + ")\n");
  EXPECT_TRUE(BytesEqual(before, ReadFile(host.DoorInfoPath()).value_or("(missing)"))) << "the record is not written";
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  EXPECT_EQ(screen.RowText(1).substr(0, 29), "\u25A0 Failed to open port: 8906");
}

INSTANTIATE_TEST_SUITE_P(Ports, MissingUart,
                         ::testing::Values(MissingUartCase{"pulso", 1}, MissingUartCase{"thistlewhimsey", 1},
                                           MissingUartCase{"pulso", 2}),
                         [](const auto& info) {
                           return std::string(info.param.door) + "_COM" + std::to_string(info.param.com_port);
                         });

// ---- A line that waits for its caller -------------------------------------

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The first line on stderr, read while the door is still waiting.
std::string FirstErrorLine(const RunningProgram& door) {
  std::string got;
  ReadUntil(door.error_fd(), "\n", 10s, got);
  return got;
}

// The message comes once the line listens: a caller who dials at once is
// the door's.
TEST(WaitingLine, ListenSaysWhereItWaitsBeforeTheCallerComes) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"LocalMode=0"}));
  const int port = FreeTcpPort();
  RunningProgram door(host.DoorOptions("pulso", std::nullopt, {{"WQ_COM1", "listen:127.0.0.1:" + std::to_string(port)}}));
  EXPECT_EQ(FirstErrorLine(door), "WQ_COM1: waiting for a caller on 127.0.0.1:" + std::to_string(port) + "\n");
  const int caller = ConnectLoopback(port);
  ASSERT_GE(caller, 0) << "nobody answers on the port the message names: " << port;
  const std::string received = ReadUntilClosed(caller, 15s);
  ::close(caller);
  ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_NE(received.find("Pulso"), std::string::npos) << "the caller gets the door: " << Escaped(received);
  EXPECT_EQ(result.err, "") << "nothing more on stderr";
}

// The message comes once the link is there to be opened.
TEST(WaitingLine, PtySaysWhichLinkToOpen) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"LocalMode=0"}));
  TempDir links;
  const std::string link = links.File("node1");
  RunningProgram door(host.DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "pty:" + link}}));
  EXPECT_EQ(FirstErrorLine(door), "WQ_COM1: waiting for a caller to open " + link + "\n");
  ASSERT_TRUE(fs::is_symlink(link)) << "the message came before the link " << link;
  const int caller = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(caller, 0) << link << ": " << std::strerror(errno);
  const std::string received = ReadUntilClosed(caller, 15s);
  ::close(caller);
  ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_FALSE(received.empty()) << "the caller gets the door";
  EXPECT_EQ(result.err, "") << "nothing more on stderr";
}

// ---- The last screen on the sysop's terminal ------------------------------

struct LastScreenCase {
  const char* title;
  std::vector<std::string> fields;  // the node's
  std::string stderr_line;          // below the screen, or ""
};

void PrintTo(const LastScreenCase& c, std::ostream* out) { *out << c.title; }

class LastScreen : public ::testing::TestWithParam<LastScreenCase> {};

// On a terminal with an alternate screen (tmux as an emulator runs it), the
// door's screen as it ended stays once the door is gone, row for row as the
// door left it, and an error line comes below it, not behind it.
TEST_P(LastScreen, StaysOnTheTerminalAfterTheDoor) {
  const LastScreenCase& c = GetParam();
  E2E_REQUIRE_TMUX();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init(c.fields));
  std::map<std::string, std::string> env;
  for (const auto& [key, value] : host.DoorEnvironment()) {
    if (value) env[key] = *value;
  }
  env["WQ_CONSOLE"] = "tty";
  TmuxTerminal terminal(true);
  ASSERT_TRUE(terminal.Start({BinPath("pulso"), "1"}, env, -1, 0));
  ASSERT_EQ(terminal.WaitForExit(), 0) << ShowRows(terminal.Screen());
  ScreenDump dump;
  ASSERT_TRUE(host.LoadScreen(dump));
  const TerminalRows rows = terminal.Screen(25);

  std::vector<std::string> expected;
  for (int row = 1; row <= dump.Rows(); ++row) {
    std::string text = dump.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    expected.push_back(text);
  }
  while (!expected.empty() && expected.back().empty()) expected.pop_back();
  ASSERT_FALSE(expected.empty());
  ASSERT_GT(rows.size(), expected.size()) << ShowRows(rows);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1 << " of\n" << ShowRows(rows);
  }
  if (!c.stderr_line.empty()) {
    EXPECT_EQ(rows[expected.size()], c.stderr_line) << "right below the screen:\n" << ShowRows(rows);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LastScreen,
    ::testing::Values(LastScreenCase{"LocalSession", {"LocalMode=1", "StatusBarOn=1"}, ""},
                      LastScreenCase{"PortFailure",
                                     {"LocalMode=0", "StatusBarOn=1"},
                                     "Failed to open port: 8906 (no UART answers at COM1: set WQ_COM1)"}),
    [](const auto& info) { return std::string(info.param.title); });

// ---- An error's copy on stderr -------------------------------------------

struct ErrorCopyCase {
  const char* title;
  std::vector<std::string> args;  // the door's
  bool empty_config;              // CONFIG.1 cut to nothing
  int exit_code;
  std::string line;  // what the screen shows, and stderr's copy begins with
};

void PrintTo(const ErrorCopyCase& c, std::ostream* out) { *out << c.title; }

class ErrorCopy : public ::testing::TestWithParam<ErrorCopyCase> {};

int RowsShowing(const TerminalRows& rows, std::string_view text) {
  auto shows = [&](const std::string& row) { return row.find(text) != std::string::npos; };
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), shows));
}

// The local screen shows the error and stays on the sysop's terminal as the
// door's last screen: with stderr on that terminal, the copy is not written
// below it again; with stderr sent to a file (a host's log), the file has it.
TEST_P(ErrorCopy, ShowsOnceOnTheSysopTerminalAndGoesToAStderrFile) {
  const ErrorCopyCase& c = GetParam();
  E2E_REQUIRE_TMUX();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  for (bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "stderr to a file" : "stderr on the terminal");
    HostNode host;
    ASSERT_TRUE(host.Init({"LocalMode=1"}));
    if (c.empty_config) fs::resize_file(host.ConfigPath(), 0);
    std::map<std::string, std::string> env;
    for (const auto& [key, value] : host.DoorEnvironment()) {
      if (value) env[key] = *value;
    }
    env["WQ_CONSOLE"] = "tty";
    TempDir logs;
    TmuxTerminal terminal(true);
    if (to_file) terminal.SendStderrTo(logs.File("stderr"));
    std::vector<std::string> argv = {BinPath("pulso")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(terminal.Start(argv, env, -1, 0));
    ASSERT_EQ(terminal.WaitForExit(), c.exit_code) << ShowRows(terminal.Screen());
    const TerminalRows rows = terminal.Screen(25);
    EXPECT_EQ(RowsShowing(rows, c.line), 1) << ShowRows(rows);
    if (to_file) {
      const std::string err = ReadFile(logs.File("stderr")).value_or("(missing)");
      EXPECT_TRUE(err.starts_with(c.line) && std::count(err.begin(), err.end(), '\n') == 1) << Escaped(err);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorCopy,
                         ::testing::Values(ErrorCopyCase{"ErrorScreen", {"0"}, false, 0, "Invalid Node Number!"},
                                           ErrorCopyCase{"RunTimeError", {"1"}, true, 100, "Runtime error 100"}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace e2e
