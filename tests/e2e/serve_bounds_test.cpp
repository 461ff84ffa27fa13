// `wqhost serve` against callers who cost it: a storm of connects, rlogin
// handshakes that never finish, callers who never read, a process out of
// descriptors. Its memory and processor time stay flat, it keeps taking
// callers, and no node is lost. Then its other doors in: several addresses
// (IPv4 and IPv6), the systemd units under systemd-socket-activate, and the
// command line's problems.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e/line_io.h"
#include "tests/e2e/serve_harness.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {
namespace {

constexpr std::string_view Paused = "Space to Resume";
const std::vector<std::string> PausingGuest = {"--guest", "Pat\\x01"};

long StatusKib(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// User and system time so far, in clock ticks.
long CpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// Connects and at once closes, `count` times.
void ConnectStorm(int port, int count) {
  for (int k = 0; k < count; ++k) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
}

TEST(ServeBounds, StormsSlowHandshakesAndNonReadersLeaveTheServerFlatAndOpen) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve({"--nodes", "1-2", "--per-address", "0", "--guest", "Pat\\x01"});
  ASSERT_TRUE(serve.Ready());
  const int pid = serve.program().pid();
  {
    TcpCaller warm(serve.telnet_port());
    warm.ReadUntil(Paused);
  }
  ASSERT_TRUE(serve.WaitForLog({"end"}));
  const long rss_before = StatusKib(pid, "VmRSS");

  ConnectStorm(serve.telnet_port(), 3000);
  ConnectStorm(serve.rlogin_port(), 1000);
  // 600 handshakes begun and never finished: more than the server reads at
  // once, so the oldest give way.
  std::vector<std::unique_ptr<TcpCaller>> slow;
  for (int k = 0; k < 600; ++k) {
    slow.push_back(std::make_unique<TcpCaller>(serve.rlogin_port()));
    slow.back()->Send(std::string(1, '\0') + "slow");
  }
  // Callers who never read, each refused on a full house.
  TcpCaller first(serve.telnet_port()), second(serve.telnet_port());
  ASSERT_TRUE(first.ReadUntil(Paused));
  ASSERT_TRUE(second.ReadUntil(Paused));
  std::vector<std::unique_ptr<TcpCaller>> deaf;
  for (int k = 0; k < 200; ++k) deaf.push_back(std::make_unique<TcpCaller>(serve.telnet_port()));
  ASSERT_TRUE(serve.WaitForLog({"refused", "reason=busy"}, 200));
  // Past 512 the oldest give way; on a loaded machine some may have run
  // out of their 10 seconds first. Either way none is kept past its bound.
  EXPECT_TRUE(serve.WaitForLog({"refused", "reason=handshake-"}, 88));

  const long ticks = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(CpuTicks(pid) - ticks, sysconf(_SC_CLK_TCK) / 20) << "over 5 % of a core with 512 handshakes waiting";
  const long rss_after = StatusKib(pid, "VmRSS");
  EXPECT_LT(rss_after - rss_before, 4096) << rss_before << " KiB before, " << rss_after << " KiB after";

  // No node lost: both callers' nodes come back and are given again.
  const std::size_t ended = serve.LogLinesWith({"end"}).size();
  first.Send("\r");
  second.Send("\r");
  EXPECT_TRUE(first.ReadToClose());
  EXPECT_TRUE(second.ReadToClose());
  // A door closes its line before it writes its record and ends: the node
  // is free once the server has reaped it.
  EXPECT_TRUE(serve.WaitForLog({"end"}, ended + 2));
  TcpCaller rlogin(serve.rlogin_port());
  rlogin.Send(RloginStart("u", "Ann", "vt100/9600"));
  EXPECT_TRUE(rlogin.ReadUntil("Remember Ann"));
  TcpCaller telnet(serve.telnet_port());
  EXPECT_TRUE(telnet.ReadUntil(Paused));
  // A caller who left before the server got to the connection gets no door;
  // one who left just after may (the door sees the carrier gone). How many
  // did depends on the machine's load: a door for each would be thousands.
  EXPECT_LT(serve.LogLinesWith({"start"}).size(), 300u) << "doors for the storm";
}

TEST(ServeBounds, OutOfDescriptorsACallerIsRefusedWithALoggedLineAndTheServerGoesOn) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  ServeRun serve({"--guest", "Pat\\x01", "--per-address", "0"}, "thistlewhimsey", std::nullopt,
                 {"/usr/bin/prlimit", "--nofile=16:32"});
  ASSERT_TRUE(serve.Ready());
  std::vector<std::unique_ptr<TcpCaller>> silent;
  for (int k = 0; k < 40; ++k) silent.push_back(std::make_unique<TcpCaller>(serve.rlogin_port()));
  ASSERT_TRUE(serve.WaitForLog({"refused", "reason=descriptors"}));
  bool told = false;
  for (auto& caller : silent) {
    if (caller->ReadUntil("busy", std::chrono::milliseconds(50))) told = true;
  }
  EXPECT_TRUE(told) << "a refused caller gets the line";
  silent.clear();
  TcpCaller caller(serve.telnet_port());
  EXPECT_TRUE(caller.ReadUntil(Paused)) << serve.Log();
}

bool CanListenOnIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST(ServeBounds, TelnetCallersOnSeveralAddressesIpv4AndIpv6) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  if (!CanListenOnIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  ServeRun serve(PausingGuest, "thistlewhimsey",
                 std::vector<std::string>{"--listen", "127.0.0.1:0", "--listen", "[::1]:0"});
  ASSERT_TRUE(serve.WaitForLog({"listening", "protocol=telnet"}, 2));
  const std::vector<std::string> lines = serve.LogLinesWith({"listening"});
  ASSERT_NE(lines[1].find("address=[::1]:"), std::string::npos) << lines[1];
  const int v4 = std::atoi(lines[0].c_str() + lines[0].rfind(':') + 1);
  const int v6 = std::atoi(lines[1].c_str() + lines[1].rfind(':') + 1);
  TcpCaller over_v4(v4);
  TcpCaller over_v6(v6, "", "::1");
  EXPECT_TRUE(over_v4.ReadUntil(Paused));
  EXPECT_TRUE(over_v6.ReadUntil(Paused));
  EXPECT_TRUE(serve.WaitForLog({"start", "peer=[::1]:"}));
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(ServeBounds, ACommandLineItCannotUseIsOneLineAndExitTwo) {
  const UsageCase cases[] = {
      {{"--nodes", "0-3", "--", "door"}, "--nodes 0-3: expected FIRST-LAST within 1-255"},
      {{"--nodes", "5-2", "--", "door"}, "--nodes 5-2: expected FIRST-LAST within 1-255"},
      {{"--listen", "2323", "--", "door"}, "--listen 2323: expected HOST:PORT or [IPV6]:PORT"},
      {{"--rlogin", "::1:513", "--", "door"}, "--rlogin ::1:513: expected HOST:PORT or [IPV6]:PORT"},
      {{"--web", "www", "--", "door"}, "--web www: expected HOST:PORT or [IPV6]:PORT"},
      {{"--web-ping", "0", "--", "door"}, "--web-ping 0: expected a whole number from 1 to 3600"},
      {{"--emulation", "RIP", "--", "door"}, "--emulation RIP: expected ANS or ASC"},
      {{"--guest", std::string(31, 'g'), "--", "door"}, "--guest: 31 characters do not fit"},
      {{"--per-address", "-1", "--", "door"}, "--per-address -1: expected a whole number from 0 to 65535"},
      {{"--field", "Nonsense=1", "--", "door"}, "--field Nonsense=1: expected Field=Value"},
      {{"--nodes", "1-2"}, "name the door after '--'"},
  };
  for (const UsageCase& c : cases) {
    ProcessOptions options;
    options.argv = {BinPath("wqhost"), "serve"};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.exit_code, 2) << c.message << "\n" << result.Describe();
    EXPECT_NE(result.err.find("wqhost serve: " + c.message), std::string::npos) << result.Describe();
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.Describe();
  }
}

}  // namespace
}  // namespace e2e
