// `wqhost serve` with real callers: telnet clients in tmux and rlogin
// clients on TCP connections, several at once, each on a node of its own
// with its own records; busy nodes, rlogin names and handshakes, the end
// of every session on SIGTERM, a door that dies, and the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>

#include "doorkit/records.h"
#include "tests/e2e/line_io.h"
#include "tests/e2e/serve_harness.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {
namespace {

namespace di = doorkit::door_info;

constexpr const char* Telnet = "/usr/bin/telnet";
// The guest's ^A makes the wisdom door pause for each caller.
const std::vector<std::string> PausingGuest = {"--guest", "Pat\\x01"};
constexpr std::string_view Paused = "Space to Resume";

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

std::string Record(const ServeRun& serve, int node) { return ReadFile(serve.RecordPath(node)).value_or(""); }

TEST(WqhostServe, ThreeTelnetCallersGetThreeNodesAndTheFourthIsToldTheyAreBusy) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  if (::access(Telnet, X_OK) != 0) GTEST_SKIP() << Telnet << " is not installed";
  E2E_REQUIRE_TMUX();
  ServeRun serve(With(PausingGuest, {"--nodes", "1-3", "--minutes", "30"}));
  ASSERT_TRUE(serve.Ready());
  const std::vector<std::string> telnet = {Telnet, "127.0.0.1", std::to_string(serve.telnet_port())};
  std::vector<std::unique_ptr<TmuxTerminal>> callers;
  for (int k = 0; k < 3; ++k) {
    callers.push_back(std::make_unique<TmuxTerminal>());
    ASSERT_TRUE(callers.back()->Start(telnet, {}, -1, 0));
    ASSERT_TRUE(callers.back()->WaitForText(Paused)) << ShowRows(callers.back()->Screen());
  }
  ASSERT_TRUE(serve.WaitForLog({"start"}, 3));
  std::set<long> nodes;
  for (const std::string& line : serve.LogLinesWith({"start"})) nodes.insert(LogNumber(line, "node"));
  EXPECT_EQ(nodes, (std::set<long>{1, 2, 3}));
  for (int node = 1; node <= 3; ++node) {
    const std::string record = Record(serve, node);
    EXPECT_EQ(RecordString(record, di::UserName, di::UserNameCapacity), "Pat\x01") << "node " << node;
    EXPECT_EQ(RecordInt32(record, di::SecondsLeft), 1800) << "node " << node;
  }

  TmuxTerminal fourth;
  ASSERT_TRUE(fourth.Start(telnet, {}, -1, 0));
  EXPECT_TRUE(fourth.WaitForText("All 3 nodes are busy; please call again later.")) << ShowRows(fourth.Screen());
  EXPECT_TRUE(fourth.WaitForText("Connection closed by foreign host"));
  EXPECT_TRUE(serve.WaitForLog({"refused", "reason=busy"}));

  for (auto& caller : callers) {
    ASSERT_TRUE(caller->SendKeys({"Enter"}));
    EXPECT_TRUE(caller->WaitForText("Connection closed by foreign host")) << ShowRows(caller->Screen());
  }
  ASSERT_TRUE(serve.WaitForLog({"end", "exit=0", "carrier_lost=0"}, 3));
  for (int node = 1; node <= 3; ++node) {
    const std::int32_t left = RecordInt32(Record(serve, node), di::SecondsLeft);
    EXPECT_TRUE(left <= 1800 && left >= 1800 - 30) << "node " << node << " wrote back " << left;
  }
}

TEST(WqhostServe, TheNextCallerOnANodeGetsAFreshRecord) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--nodes", "4-4", "--minutes", "1"}));
  ASSERT_TRUE(serve.Ready());
  {
    TcpCaller first(serve.telnet_port());
    ASSERT_TRUE(first.ReadUntil(Paused));
    // Hung up at the prompt: the door writes the carrier loss back.
  }
  ASSERT_TRUE(serve.WaitForLog({"end", "node=4", "carrier_lost=1"}));
  EXPECT_EQ(Record(serve, 4)[di::CarrierLost], 1);

  TcpCaller next(serve.telnet_port());
  ASSERT_TRUE(next.ReadUntil(Paused));
  const std::string record = Record(serve, 4);
  EXPECT_EQ(record[di::CarrierLost], 0);
  EXPECT_EQ(RecordInt32(record, di::SecondsLeft), 60);
  EXPECT_EQ(serve.LogLinesWith({"start", "node=4"}).size(), 2u);
  next.Send("\r");
  EXPECT_TRUE(next.ReadToClose());
}

struct NameCase {
  const char* title;
  std::string server_user;
  std::string record_name;  // code page 437
};

TEST(WqhostServe, AnRloginCallerIsGreetedByTheNameTheHandshakeGives) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve({});
  ASSERT_TRUE(serve.Ready());
  const NameCase cases[] = {
      {"UTF-8 made code page 437", "J\xC3\xBCrgen Lind", "J\x81rgen Lind"},
      {"control bytes and a glyph that maps to one dropped", "Eve\x1B[2J\xE2\x98\xBA", "Eve[2J"},
      {"cut to the record's 30 characters", std::string(40, 'n'), std::string(30, 'n')},
      {"none: the guest's", "", "Guest"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.title);
    TcpCaller caller(serve.rlogin_port());
    caller.Send(RloginStart("bbsuser", c.server_user, "ansi-bbs/19200"));
    ASSERT_TRUE(caller.ReadToClose());
    ASSERT_FALSE(caller.got().empty());
    EXPECT_EQ(caller.got()[0], '\0') << "the server's answer first";
    EXPECT_NE(caller.got().find("Remember " + c.record_name + "..."), std::string::npos) << Escaped(caller.got());
    EXPECT_EQ(caller.got().find('\xFF'), std::string::npos) << "no telnet on an rlogin line";
    const std::size_t callers = static_cast<std::size_t>(&c - cases + 1);
    ASSERT_TRUE(serve.WaitForLog({" end node="}, callers));
    // The node this caller had, as the log says: the last one's door may
    // still have held node 1 when this caller came.
    const std::vector<std::string> starts = serve.LogLinesWith({" start node="});
    ASSERT_EQ(starts.size(), callers) << serve.Log();
    std::smatch node;
    ASSERT_TRUE(std::regex_search(starts.back(), node, std::regex(" start node=([0-9]+) "))) << starts.back();
    const std::string record = Record(serve, std::stoi(node[1]));
    EXPECT_EQ(RecordString(record, di::UserName, di::UserNameCapacity), c.record_name);
    EXPECT_EQ(RecordInt32(record, di::BaudRate), 19200);
  }
  const std::vector<std::string> starts = serve.LogLinesWith({"start", "protocol=rlogin", "terminal=\"ansi-bbs\""});
  ASSERT_EQ(starts.size(), 4u) << serve.Log();
  EXPECT_NE(starts[0].find("name=\"J\\x81rgen Lind\""), std::string::npos) << starts[0];
  EXPECT_TRUE(std::regex_search(starts[0], std::regex(" line=fd:[0-9]+,delbs "))) << starts[0];
}

TEST(WqhostServe, AnRloginCallerWhoSendsNothingOrNoHandshakeIsClosedAndHoldsNoNode) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--nodes", "1-1"}));
  ASSERT_TRUE(serve.Ready());
  const auto accepted_at = std::chrono::steady_clock::now();
  TcpCaller silent(serve.rlogin_port());
  const std::string malformed[] = {std::string("guest\r\n"), "\0" + std::string(300, 'a'),
                                   RloginStart("u", "Ann", "vt100/fast")};
  for (const std::string& start : malformed) {
    TcpCaller caller(serve.rlogin_port());
    caller.Send(start);
    EXPECT_TRUE(caller.ReadToClose(std::chrono::seconds(5))) << Escaped(start);
    EXPECT_EQ(caller.got(), "") << Escaped(start);
  }
  EXPECT_TRUE(serve.WaitForLog({"refused", "reason=handshake-malformed"}, 3));

  // The node is still free for a caller who says who they are.
  TcpCaller telnet(serve.telnet_port());
  ASSERT_TRUE(telnet.ReadUntil(Paused));
  telnet.Send("\r");
  EXPECT_TRUE(telnet.ReadToClose());

  EXPECT_TRUE(silent.ReadToClose(std::chrono::seconds(20)));
  const auto waited = std::chrono::steady_clock::now() - accepted_at;
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_EQ(silent.got(), "");
  EXPECT_TRUE(serve.WaitForLog({"refused", "reason=handshake-timeout"}));
  EXPECT_EQ(serve.LogLinesWith({"start"}).size(), 1u) << serve.Log();
}

TEST(WqhostServe, SigtermEndsTwoPausedSessionsOrderlyAndExitsWithZero) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(PausingGuest);
  ASSERT_TRUE(serve.Ready());
  TcpCaller first(serve.telnet_port());
  ASSERT_TRUE(first.ReadUntil(Paused));
  TcpCaller second(serve.rlogin_port());
  second.Send(RloginStart("a", "Pat\x01", "vt100/38400"));
  // An rlogin name keeps no ^A: this caller's door ends by itself.
  ASSERT_TRUE(second.ReadToClose());
  TcpCaller third(serve.telnet_port());
  ASSERT_TRUE(third.ReadUntil(Paused));
  ASSERT_TRUE(serve.WaitForLog({"start"}, 3));
  ASSERT_TRUE(serve.WaitForLog({"end"}, 1));
  // The rlogin caller's node may be free again by the time the third comes.
  const std::vector<std::string> paused = serve.LogLinesWith({"start", "protocol=telnet"});
  ASSERT_EQ(paused.size(), 2u);
  const int node1 = static_cast<int>(LogNumber(paused[0], "node")), node3 = static_cast<int>(LogNumber(paused[1], "node"));
  const std::string before1 = Record(serve, node1), before3 = Record(serve, node3);

  serve.program().Signal(SIGTERM);
  EXPECT_TRUE(first.ReadToClose());
  EXPECT_TRUE(third.ReadToClose());
  const ProcessResult result = serve.program().Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(before1, Record(serve, node1), 10));
  EXPECT_TRUE(RecordBackButTimeLeft(before3, Record(serve, node3), 10));
  EXPECT_EQ(serve.LogLinesWith({"stopping", "sessions=2"}).size(), 1u) << serve.Log();
  EXPECT_EQ(serve.LogLinesWith({"end", "exit=0", "carrier_lost=0"}).size(), 3u) << serve.Log();
  EXPECT_EQ(serve.LogLinesWith({"stopped"}).size(), 1u) << serve.Log();
}

// A door that does not end on SIGTERM (here one that ignores it, with a
// child of its own): the second SIGTERM kills its whole process group.
TEST(WqhostServe, ASecondSigtermKillsTheDoorsProcessGroups) {
  TempDir bin;
  const std::string door = bin.File("stubborn-door");
  WriteFile(door, "#!/bin/sh\ntrap '' TERM\nsleep 60 &\nwait\n");
  ASSERT_EQ(::chmod(door.c_str(), 0755), 0);
  ServeRun serve({}, door);
  ASSERT_TRUE(serve.Ready());
  TcpCaller caller(serve.telnet_port());
  ASSERT_TRUE(serve.WaitForLog({"start", "node=1"}));
  const auto pid = static_cast<pid_t>(LogNumber(serve.LogLinesWith({"start"}).front(), "pid"));
  EXPECT_EQ(::getpgid(pid), pid) << "the door leads a process group of its own";

  serve.program().Signal(SIGTERM);
  ASSERT_TRUE(serve.WaitForLog({"stopping", "sessions=1"}));
  EXPECT_FALSE(serve.program().Ended());
  serve.program().Signal(SIGTERM);
  const ProcessResult result = serve.program().Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_EQ(serve.LogLinesWith({"end", "node=1", "signal=SIGKILL"}).size(), 1u) << serve.Log();
  // The door's child holds the line too: it closes once the whole group
  // is gone.
  EXPECT_TRUE(caller.ReadToClose());
}

TEST(WqhostServe, ADoorKilledByASignalFreesItsNode) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--nodes", "7-7"}));
  ASSERT_TRUE(serve.Ready());
  TcpCaller first(serve.telnet_port());
  ASSERT_TRUE(first.ReadUntil(Paused));
  ASSERT_TRUE(serve.WaitForLog({"start", "node=7"}));
  const long pid = LogNumber(serve.LogLinesWith({"start"}).front(), "pid");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  EXPECT_TRUE(first.ReadToClose());
  ASSERT_TRUE(serve.WaitForLog({"end", "node=7", "signal=SIGKILL"}));

  TcpCaller next(serve.telnet_port());
  EXPECT_TRUE(next.ReadUntil(Paused)) << Escaped(next.got());
  EXPECT_EQ(serve.LogLinesWith({"start", "node=7"}).size(), 2u) << serve.Log();
}

// A node whose record a door outside the server holds (the kit's lock, as
// the kit takes it) is busy; the caller gets the next, and its record is
// left alone.
TEST(WqhostServe, ANodeWhoseRecordADoorHoldsIsPassedOver) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--nodes", "1-2"}));
  WriteFile(serve.RecordPath(1), "held by another door");
  const int held = ::open(serve.RecordPath(1).c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  ASSERT_TRUE(serve.Ready());
  TcpCaller caller(serve.telnet_port());
  EXPECT_TRUE(caller.ReadUntil(Paused)) << Escaped(caller.got());
  EXPECT_TRUE(serve.WaitForLog({"start", "node=2"}));
  EXPECT_EQ(Record(serve, 1), "held by another door");
  TcpCaller second(serve.telnet_port());
  EXPECT_TRUE(second.ReadToClose());
  EXPECT_EQ(second.got(), "All 2 nodes are busy; please call again later.\r\n");
  ::close(held);
}

TEST(WqhostServe, CallersFromOneAddressAreLimitedAndOthersStillGetIn) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--per-address", "1"}));
  ASSERT_TRUE(serve.Ready());
  TcpCaller first(serve.telnet_port());
  ASSERT_TRUE(first.ReadUntil(Paused));
  const std::string refusal = "Too many callers from your address (at most 1); please call again later.\r\n";
  TcpCaller again(serve.telnet_port());
  EXPECT_TRUE(again.ReadToClose());
  EXPECT_EQ(again.got(), refusal);
  TcpCaller by_rlogin(serve.rlogin_port());
  by_rlogin.Send(RloginStart("a", "Ann", "vt100/9600"));
  EXPECT_TRUE(by_rlogin.ReadToClose());
  EXPECT_EQ(by_rlogin.got(), std::string(1, '\0') + refusal) << "after the rlogin answer";
  EXPECT_TRUE(serve.WaitForLog({"refused", "peer=127.0.0.1:", "reason=per-address"}, 2));

  TcpCaller elsewhere(serve.telnet_port(), "127.0.0.2");
  EXPECT_TRUE(elsewhere.ReadUntil(Paused)) << Escaped(elsewhere.got());
  EXPECT_TRUE(serve.WaitForLog({"start", "node=2", "peer=127.0.0.2:"}));
}

TEST(WqhostServe, TheLogIsOneTimedEventALineAndSighupReopensIt) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--nodes", "1-1"}));
  ASSERT_TRUE(serve.Ready());
  {
    TcpCaller caller(serve.telnet_port());
    ASSERT_TRUE(caller.ReadUntil(Paused));
    TcpCaller busy(serve.telnet_port());
    EXPECT_TRUE(busy.ReadToClose());
    caller.Send("\r");
    EXPECT_TRUE(caller.ReadToClose());
  }
  ASSERT_TRUE(serve.WaitForLog({"end"}));
  // As logrotate does: the file moved away, then SIGHUP.
  const std::string rotated = serve.log_path() + ".1";
  ASSERT_EQ(::rename(serve.log_path().c_str(), rotated.c_str()), 0);
  serve.program().Signal(SIGHUP);
  ASSERT_TRUE(serve.WaitForLog({"log-reopened"}));
  serve.program().Signal(SIGTERM);
  EXPECT_EQ(serve.program().Wait().exit_code, 0);

  const std::string old_log = ReadFile(rotated).value_or("");
  const std::regex line_form(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [a-z-]+( [a-z_]+=("([^"\\]|\\x[0-9A-F]{2}|\\)*"|[^ "]+))*)");
  std::vector<std::string> events;
  for (const std::string& text : {old_log, serve.Log()}) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(std::regex_match(line, line_form)) << line;
      events.push_back(line.substr(25, line.find(' ', 25) - 25));
    }
  }
  const std::vector<std::string> expected = {"serving", "listening", "listening", "start", "refused", "end",
                                             "log-reopened", "stopping", "stopped"};
  EXPECT_EQ(events, expected) << old_log << "--\n" << serve.Log();
  const auto start = std::regex(R"( start node=1 peer=127\.0\.0\.1:\d+ protocol=telnet name="Pat\\x01" line=fd:\d+,telnet,delbs pid=\d+\n)");
  EXPECT_TRUE(std::regex_search(old_log, start)) << old_log;
  const auto end = std::regex(R"( end node=1 peer=127\.0\.0\.1:\d+ exit=0 seconds=\d+\.\d carrier_lost=0)");
  EXPECT_TRUE(std::regex_search(old_log, end)) << old_log;
}

}  // namespace
}  // namespace e2e
