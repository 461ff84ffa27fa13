// The launchers in contrib/ as a sysop installs them: the systemd socket
// units and the inetd line, each read from the shipped file and run by
// systemd-socket-activate, which hands every accepted connection to the
// door as its standard input and output (Accept=yes, inetd's nowait), with a
// real telnet client in a real terminal as the caller; and the door
// server's units, whose listening sockets it hands to wqhost serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"
#include "tests/e2e/serve_harness.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {
namespace {

constexpr const char* SocketActivate = "/usr/bin/systemd-socket-activate";
constexpr const char* Telnet = "/usr/bin/telnet";

// What a launcher starts for a caller.
struct Launch {
  std::map<std::string, std::string> env;
  std::vector<std::string> argv;
};

std::vector<std::string> Words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The shipped files name the installed programs and the host's directory;
// the test has its own.
std::string Substituted(std::string word, const std::string& host_dir) {
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/usr/local/bin", WQ_BIN_DIR}, {"/var/lib/wyvernq", host_dir}};
  for (const auto& [shipped, here] : paths) {
    for (auto at = word.find(shipped); at != std::string::npos; at = word.find(shipped, at + here.size())) {
      word.replace(at, shipped.size(), here);
    }
  }
  return word;
}

std::string Contrib(const std::string& name) { return ReadFile(std::string(WQ_SOURCE_DIR) + "/contrib/" + name).value_or(""); }

// Lines without comments and blanks.
std::vector<std::string> Settings(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The service's Environment= and ExecStart= lines (unquoted words, as the
// shipped unit writes them); the socket unit must accept each connection.
::testing::AssertionResult FromSystemdUnits(const std::string& host_dir, Launch& launch) {
  const std::vector<std::string> socket = Settings(Contrib("systemd/thistlewhimsey.socket"));
  const std::vector<std::string> service = Settings(Contrib("systemd/thistlewhimsey@.service"));
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  if (!has(socket, "Accept=yes")) return ::testing::AssertionFailure() << "the socket unit does not say Accept=yes";
  if (!has(service, "StandardInput=socket") || !has(service, "StandardOutput=socket")) {
    return ::testing::AssertionFailure() << "the service does not run the door on the connection";
  }
  for (const std::string& line : service) {
    if (line.find('"') != std::string::npos || line.find('\'') != std::string::npos) {
      return ::testing::AssertionFailure() << "quotes this test does not read: " << line;
    }
    if (line.rfind("Environment=", 0) == 0) {
      for (const std::string& word : Words(line.substr(12))) {
        const std::size_t eq = word.find('=');
        launch.env[word.substr(0, eq)] = Substituted(word.substr(eq + 1), host_dir);
      }
    } else if (line.rfind("ExecStart=", 0) == 0) {
      for (const std::string& word : Words(line.substr(10))) launch.argv.push_back(Substituted(word, host_dir));
    }
  }
  if (launch.argv.empty()) return ::testing::AssertionFailure() << "the service has no ExecStart=";
  return ::testing::AssertionSuccess();
}

// service-name socket-type protocol wait user server-program argv...
::testing::AssertionResult FromInetdLine(const std::string& host_dir, Launch& launch) {
  const std::vector<std::string> lines = Settings(Contrib("inetd.conf"));
  if (lines.size() != 1) return ::testing::AssertionFailure() << "expected one inetd line, got " << lines.size();
  const std::vector<std::string> fields = Words(lines[0]);
  if (fields.size() < 8 || fields[1] != "stream" || fields[2] != "tcp" || fields[3] != "nowait") {
    return ::testing::AssertionFailure() << "not a stream tcp nowait line: " << lines[0];
  }
  // The server program, then its arguments after their argv[0].
  launch.argv.push_back(Substituted(fields[5], host_dir));
  for (std::size_t i = 7; i < fields.size(); ++i) launch.argv.push_back(Substituted(fields[i], host_dir));
  return ::testing::AssertionSuccess();
}

struct LauncherCase {
  const char* title;
  ::testing::AssertionResult (*read)(const std::string& host_dir, Launch& launch);
};

void PrintTo(const LauncherCase& c, std::ostream* out) { *out << c.title; }

class ContribLauncher : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(ContribLauncher, ATelnetCallerPassesThePauseAndTheRecordIsWrittenBack) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  if (::access(SocketActivate, X_OK) != 0) GTEST_SKIP() << SocketActivate << " is not installed (systemd)";
  if (::access(Telnet, X_OK) != 0) GTEST_SKIP() << Telnet << " is not installed";
  E2E_REQUIRE_TMUX();
  HostNode host;
  // The name's ^A makes the door pause for the caller.
  ASSERT_TRUE(host.Init({"LocalMode=0", "UserName=Pat\\x01", "SecondsLeft=3600"}));
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
  Launch launch;
  ASSERT_TRUE(GetParam().read(host.dir(), launch));

  const int port = FreeTcpPort();
  ProcessOptions launcher;
  launcher.argv = {SocketActivate, "--inetd", "--accept", "--listen=127.0.0.1:" + std::to_string(port)};
  for (const auto& [key, value] : launch.env) launcher.argv.push_back("--setenv=" + key + "=" + value);
  launcher.argv.insert(launcher.argv.end(), launch.argv.begin(), launch.argv.end());
  launcher.timeout = 30s;
  RunningProgram activate(launcher);
  ASSERT_TRUE(WaitForListener(port, 10s, activate)) << "nothing listens on " << port;

  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start({Telnet, "127.0.0.1", std::to_string(port)}, {}, -1, 0));
  EXPECT_TRUE(terminal.WaitForText("Space to Resume"));
  ASSERT_TRUE(terminal.SendKeys({"Enter"}));
  EXPECT_TRUE(terminal.WaitForText("Connection closed by foreign host")) << ShowRows(terminal.Screen());
  EXPECT_EQ(terminal.WaitForExit(), 0) << "telnet ends when the door closes the connection";

  activate.Signal(SIGTERM);
  ProcessResult launched = activate.Wait();
  EXPECT_TRUE(RecordBackButTimeLeft(before, ReadFile(host.DoorInfoPath()).value_or("(missing)"), 10))
      << launched.Describe();
}

INSTANTIATE_TEST_SUITE_P(Contrib, ContribLauncher,
                         ::testing::Values(LauncherCase{"SystemdSocketUnits", FromSystemdUnits},
                                           LauncherCase{"InetdLine", FromInetdLine}),
                         [](const auto& info) { return std::string(info.param.title); });

// The door server's units: systemd keeps the listening sockets (Accept=no)
// and hands them over by LISTEN_FDS, named after the protocol they carry.
::testing::AssertionResult ServerUnits(const std::string& host_dir, std::vector<std::string>& exec_start) {
  for (const auto& [unit, name] : {std::pair{"wqhost-serve.socket", "telnet"}, {"wqhost-serve-rlogin.socket", "rlogin"}}) {
    const std::vector<std::string> socket = Settings(Contrib(std::string("systemd/") + unit));
    if (std::find(socket.begin(), socket.end(), "Accept=no") == socket.end()) {
      return ::testing::AssertionFailure() << unit << " does not say Accept=no";
    }
    if (std::find(socket.begin(), socket.end(), std::string("FileDescriptorName=") + name) == socket.end()) {
      return ::testing::AssertionFailure() << unit << " does not name its socket " << name;
    }
  }
  for (const std::string& line : Settings(Contrib("systemd/wqhost-serve.service"))) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    for (const std::string& word : Words(line.substr(10))) exec_start.push_back(Substituted(word, host_dir));
  }
  if (exec_start.empty()) return ::testing::AssertionFailure() << "wqhost-serve.service has no ExecStart=";
  return ::testing::AssertionSuccess();
}

TEST(ContribServer, TelnetAndRloginCallersThroughTheSocketUnitsAndAnOrderlyStop) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  if (::access(SocketActivate, X_OK) != 0) GTEST_SKIP() << SocketActivate << " is not installed (systemd)";
  if (::access(Telnet, X_OK) != 0) GTEST_SKIP() << Telnet << " is not installed";
  E2E_REQUIRE_TMUX();
  TempDir host;
  std::vector<std::string> exec_start;
  ASSERT_TRUE(ServerUnits(host.path(), exec_start));
  const int telnet_port = FreeTcpPort();
  const int rlogin_port = FreeTcpPort();
  ProcessOptions launcher;
  launcher.argv = {SocketActivate, "--listen=127.0.0.1:" + std::to_string(telnet_port),
                   "--listen=127.0.0.1:" + std::to_string(rlogin_port), "--fdname=telnet:rlogin"};
  launcher.argv.insert(launcher.argv.end(), exec_start.begin(), exec_start.end());
  launcher.timeout = 30s;
  RunningProgram activate(launcher);
  ASSERT_TRUE(WaitForListener(rlogin_port, 10s, activate)) << "nothing listens on " << rlogin_port;

  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start({Telnet, "127.0.0.1", std::to_string(telnet_port)}, {}, -1, 0));
  EXPECT_TRUE(terminal.WaitForText("Remember Guest..."));
  EXPECT_TRUE(terminal.WaitForText("Connection closed by foreign host")) << ShowRows(terminal.Screen());

  TcpCaller rlogin(rlogin_port);
  rlogin.Send(RloginStart("sysop", "Kim", "ansi/38400"));
  EXPECT_TRUE(rlogin.ReadToClose());
  EXPECT_NE(rlogin.got().find("Remember Kim..."), std::string::npos) << Escaped(rlogin.got());

  activate.Signal(SIGTERM);
  const ProcessResult served = activate.Wait();
  EXPECT_EQ(served.exit_code, 0) << served.Describe();
  for (const char* event : {" start node=1 peer=127.0.0.1:", " protocol=rlogin name=\"Kim\"", " stopped"}) {
    EXPECT_NE(served.err.find(event), std::string::npos) << event << "\n" << served.Describe();
  }
}

}  // namespace
}  // namespace e2e
