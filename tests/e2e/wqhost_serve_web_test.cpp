// `wqhost serve --web` with a WebSocket client written from the RFC on a
// real TCP connection: the page and its refusals, a caller's door in UTF-8
// frames, keys in masked and fragmented frames, the ways a caller goes
// (a closed tab, a frame too big, a protocol fault, silence), the busy
// line, SIGTERM, and a caller who never reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tests/e2e/serve_harness.h"
#include "tests/e2e/ws_caller.h"

namespace e2e {
namespace {

// Starts a fresh server for each test, calls it over loopback, and checks both what comes back on
// the wire and what the server writes to its log. Where the pausing door is used, a test first
// reads up to the pause, so a session is surely running before the caller closes, misbehaves or
// falls silent. Frames are built by ClientFrame and read back by WsCaller, with TcpCaller below it
// where the raw connection matters. The cases of a table share one server, so its log lines pile
// up and the expected counts have to rise from case to case.
const std::vector<std::string> WebOnly = {"--web", "127.0.0.1:0"};
// ^A makes the wisdom door pause; ë is 89h in code page 437.
const std::vector<std::string> PausingGuest = {"--guest", "Zo\xC3\xAB\\x01"};
// Part of the door's pause prompt; once it is in text() the door is waiting for a key and sends
// nothing more by itself.
constexpr std::string_view Paused = "Space to Resume";
constexpr std::uint8_t Text = 1, Binary = 2, Continuation = 0, Close = 8, Ping = 9, Pong = 10;

// Takes `options` by value, so the shared PausingGuest stays as it is for the other tests.
std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The code goes high byte first, as the protocol wants it: 1001 is 03E9h and becomes the bytes 03
// E9. The braces make a string of exactly these two characters, even if one of them is zero.
std::string CloseFrame(std::uint16_t code) {
  return ClientFrame(Close, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
}

// KiB the server may grow by while the door is held back; the sanitizers'
// allocators keep freed blocks a while.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long RssGrowthBound = 16384;
#else
constexpr long RssGrowthBound = 2048;
#endif

// Finds the line that begins with the field's name and a colon, which keeps a longer name with the
// same beginning from matching. atol skips the blanks before the number and stops at the unit
// behind it. Gives -1 when the process or the field is not there.
long StatusKib(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

struct PageCase {
  const char* what;
  std::string request;
  int status;
  const char* logged;  // the refusal's reason in the log, or null
};

TEST(WqhostServeWeb, ThePageAndEveryRefusalGetTheirStatus) {
  ServeRun serve({"--web-origin", "https://bbs.example"}, "thistlewhimsey", WebOnly);
  ASSERT_TRUE(serve.Ready());
  // A request begun and never finished has its 10 seconds.
  const auto accepted_at = std::chrono::steady_clock::now();
  // Opened before the table runs, so its wait passes alongside the other cases. The time was taken
  // before connecting, so the span measured below cannot come out shorter than the server's own.
  TcpCaller slow(serve.web_port());
  slow.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  const std::string upgrade = UpgradeRequest("https://bbs.example");
  const PageCase cases[] = {
      {"the page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, nullptr},
      {"nothing there", "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, nullptr},
      {"no GET", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405, nullptr},
      {"no HTTP", "HELLO\r\n\r\n", 400, "reason=web-malformed"},
      {"a head beyond bounds", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 400,
       "reason=web-malformed"},
      {"another page's terminal", UpgradeRequest("http://elsewhere.example"), 403, "reason=web-origin"},
      {"the page's own, not allowed here", UpgradeRequest("http://127.0.0.1"), 403, "reason=web-origin"},
      {"no key", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n",
       400, "reason=web-bad-upgrade"},
      {"an old version", std::string(upgrade).replace(upgrade.find("Version: 13"), 11, "Version: 8"), 400,
       "reason=web-bad-upgrade"},
      {"another path", UpgradeRequest("https://bbs.example", "/other"), 404, "reason=web-not-found"},
  };
  // Counted by reason, since several cases share one: the second web-malformed case asks for a
  // count of 2, so the line left by the first cannot pass for it.
  std::map<std::string, std::size_t> refusals;
  for (const PageCase& c : cases) {
    WsCaller caller(serve.web_port());
    EXPECT_EQ(caller.Request(c.request), c.status) << c.what << ":\n" << caller.head();
    EXPECT_TRUE(caller.tcp().ReadToClose()) << c.what << ": the server closes after its reply";
    if (c.logged) {
      EXPECT_TRUE(serve.WaitForLog({"refused", c.logged}, ++refusals[c.logged])) << c.what;
    }
  }
  // Has to come before the allowed caller further down, whose door adds a start line of its own.
  EXPECT_TRUE(serve.LogLinesWith({"start"}).empty()) << "no refused browser has a door:\n" << serve.Log();

  // The page: the terminal's files, its 16 colours, no blinking.
  WsCaller page(serve.web_port());
  ASSERT_EQ(page.Request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
  const std::string body = page.ReadRest();
  for (const char* part : {"xterm.js", "xterm.css", "/ws", "cursorBlink: false", "cols: 80, rows: 25", "monospace"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part;
  }
  for (const char* colour : {"#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
                             "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"}) {
    EXPECT_NE(body.find(colour), std::string::npos) << colour;
  }
  struct stat st;
  // The script is fetched only if the build tree holds it; without the file this check is passed
  // over and the test goes on.
  if (::stat((std::string(WQ_BUILD_DIR) + "/share/wqhost/web/xterm.js").c_str(), &st) == 0) {
    WsCaller script(serve.web_port());
    EXPECT_EQ(script.Request("GET /xterm.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
    EXPECT_NE(script.head().find("Content-Length: " + std::to_string(st.st_size)), std::string::npos) << script.head();
  }

  // The origin named with --web-origin may call.
  WsCaller allowed(serve.web_port());
  ASSERT_EQ(allowed.Request(upgrade), 101) << allowed.head();
  EXPECT_TRUE(allowed.ReadUntil("Remember Guest")) << allowed.text();

  // The limit of 20 seconds leaves room beyond the server's 10, and the 9.5 second floor below
  // allows for a little slack in timing. The slow caller is closed without a single byte in reply,
  // so only the log tells why.
  EXPECT_TRUE(slow.ReadToClose(std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - accepted_at, std::chrono::milliseconds(9500));
  EXPECT_EQ(slow.got(), "");
  EXPECT_TRUE(serve.WaitForLog({"refused", "reason=web-timeout"}));
}

TEST(WqhostServeWeb, ACallerSeesTheDoorInUtf8AndResumesWithAFragmentedKey) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(PausingGuest, "thistlewhimsey", WebOnly);
  ASSERT_TRUE(serve.Ready());
  WsCaller caller(serve.web_port());
  // The page's own origin, as a browser names it; a frame sent with the
  // request, before its answer.
  ASSERT_EQ(caller.Request(UpgradeRequest("http://127.0.0.1") + ClientFrame(Ping, "early")), 101) << caller.head();
  // The ping left in the same write as the request, so a pong with its payload shows that bytes
  // behind the request's head were kept and read as frames.
  std::optional<WsFrameRead> early = caller.NextControl();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->opcode, Pong);
  EXPECT_EQ(early->payload, "early");
  EXPECT_NE(caller.head().find("Sec-WebSocket-Accept: " + std::string(ExampleKeyAccept)), std::string::npos)
      << caller.head();
  ASSERT_TRUE(caller.ReadUntil(Paused)) << caller.text();
  EXPECT_NE(caller.text().find("Remember Zo\xC3\xAB"), std::string::npos) << "code page 437 as UTF-8:\n" << caller.text();
  // Covers the frames that ReadUntil has read; what NextControl takes is not counted. It must
  // stand before the last read below, where the pong to the ping "x" would clear the flag.
  EXPECT_TRUE(caller.all_binary());
  const std::vector<std::string> starts = serve.LogLinesWith({"start", "protocol=web", ",utf8,delbs"});
  ASSERT_EQ(starts.size(), 1u) << serve.Log();

  caller.Send(ClientFrame(Ping, "are you there"));
  std::optional<WsFrameRead> pong = caller.NextControl();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, Pong);
  EXPECT_EQ(pong->payload, "are you there");
  // Space in three pieces, a ping between them, the last piece alone.
  caller.Send(ClientFrame(Text, "", false) + ClientFrame(Continuation, "", false) + ClientFrame(Ping, "x"));
  // ClientFrame sets the final bit by default, so this piece ends the message begun as Text. The
  // two pieces before it were empty, which makes the whole message one space, the key the door
  // waits for.
  caller.Send(ClientFrame(Continuation, " "));
  // The key lets the door run to its own end, hence 1000 and carrier_lost=0, unlike a caller who
  // goes while it is paused.
  EXPECT_EQ(caller.ReadToClose(), 1000) << caller.text();
  ASSERT_TRUE(serve.WaitForLog({"end", "carrier_lost=0"})) << serve.Log();
}

struct GoneCase {
  const char* what;
  std::string bytes;
  std::uint16_t close_code;  // the server's answer
  const char* logged;        // besides the carrier loss, or null
};

TEST(WqhostServeWeb, EveryWayACallerGoesIsACarrierLoss) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--per-address", "0"}), "thistlewhimsey", WebOnly);
  ASSERT_TRUE(serve.Ready());
  // Each row breaks one rule. The two pieces of 40000 are smaller than the single frame of 70000
  // but add up to 80000, so size has to be counted over the message. A control frame may hold 125
  // bytes at most, so a ping of 126 is one too long.
  const GoneCase cases[] = {
      {"a closed tab", CloseFrame(1001), 1001, nullptr},
      {"a frame past the bound", ClientFrame(Binary, std::string(70000, 'x')), 1009, "code=1009"},
      {"a message past the bound in pieces", ClientFrame(Binary, std::string(40000, 'x'), false) +
                                                 ClientFrame(Continuation, std::string(40000, 'x')),
       1009, "code=1009"},
      {"an unmasked frame", ClientFrame(Binary, " ", true, false), 1002, "code=1002"},
      {"a continuation of nothing", ClientFrame(Continuation, " "), 1002, "code=1002"},
      {"a fragmented ping", ClientFrame(Ping, "x", false), 1002, "code=1002"},
      {"a long ping", ClientFrame(Ping, std::string(126, 'x')), 1002, "code=1002"},
  };
  // Door ends seen so far on this one server; raised before each wait, so every case needs a new
  // end line and not one left by an earlier case.
  std::size_t ended = 0;
  for (const GoneCase& c : cases) {
    WsCaller caller(serve.web_port());
    ASSERT_TRUE(caller.Open()) << c.what << ": " << caller.head();
    ASSERT_TRUE(caller.ReadUntil(Paused)) << c.what;
    caller.Send(c.bytes);
    EXPECT_EQ(caller.ReadToClose(), c.close_code) << c.what;
    // The close frame and the end of the TCP connection are two events: the line above reads the
    // first, this one the second.
    EXPECT_TRUE(caller.tcp().ReadToClose()) << c.what << ": then the server closes the connection";
    ASSERT_TRUE(serve.WaitForLog({"end", "carrier_lost=1"}, ++ended)) << c.what;
    if (c.logged) {
      EXPECT_FALSE(serve.LogLinesWith({"closed", c.logged}).empty()) << c.what << "\n" << serve.Log();
    }
  }
  // A connection that just drops.
  {
    // The inner scope ends the caller right after the pause, and its connection goes without any
    // close frame. With seven cases before it, this is the eighth end line.
    WsCaller caller(serve.web_port());
    ASSERT_TRUE(caller.Open());
    ASSERT_TRUE(caller.ReadUntil(Paused));
  }
  EXPECT_TRUE(serve.WaitForLog({"end", "carrier_lost=1"}, ++ended));
}

TEST(WqhostServeWeb, TwoCallersGetTwoNodesTheThirdTheBusyLineAndSigtermClosesBoth) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--nodes", "1-2"}), "thistlewhimsey", WebOnly);
  ASSERT_TRUE(serve.Ready());
  WsCaller first(serve.web_port()), second(serve.web_port());
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());
  ASSERT_TRUE(first.ReadUntil(Paused));
  ASSERT_TRUE(second.ReadUntil(Paused));
  // A set, because it does not matter which of the two callers got which node.
  std::set<long> nodes;
  for (const std::string& line : serve.LogLinesWith({"start", "protocol=web"})) nodes.insert(LogNumber(line, "node"));
  EXPECT_EQ(nodes, (std::set<long>{1, 2}));

  WsCaller third(serve.web_port());
  ASSERT_TRUE(third.Open());
  // The busy caller is upgraded first and told in door text, then closed with 1000. No door ran
  // for it, so text() can be compared whole.
  EXPECT_EQ(third.ReadToClose(), 1000);
  EXPECT_EQ(third.text(), "All 2 nodes are busy; please call again later.\r\n");
  EXPECT_EQ(serve.LogLinesWith({"refused", "reason=busy"}).size(), 1u) << serve.Log();

  serve.program().Signal(SIGTERM);
  // Both callers must read their close, which ReadToClose also answers, before the wait for the
  // process. A shutdown by signal counts as a normal end of the doors, with carrier_lost=0.
  EXPECT_EQ(first.ReadToClose(), 1000);
  EXPECT_EQ(second.ReadToClose(), 1000);
  const ProcessResult result = serve.program().Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  // The process has ended by now, so the log is complete and can be counted without waiting.
  EXPECT_EQ(serve.LogLinesWith({"end", "exit=0", "carrier_lost=0"}).size(), 2u) << serve.Log();
}

TEST(WqhostServeWeb, ThePerAddressLimitCountsWebSocketCallers) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  // A bare port is on loopback.
  ServeRun serve(With(PausingGuest, {"--per-address", "1"}), "thistlewhimsey", std::vector<std::string>{"--web", "0"});
  ASSERT_TRUE(serve.Ready());
  EXPECT_EQ(serve.LogLinesWith({"listening", "protocol=web", "address=127.0.0.1:"}).size(), 1u) << serve.Log();
  WsCaller first(serve.web_port());
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(first.ReadUntil(Paused));
  // A page fetched meanwhile is no caller.
  WsCaller page(serve.web_port());
  // Served although the first caller already fills the limit of 1, so plain page requests are not
  // held to it.
  EXPECT_EQ(page.Request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
  WsCaller second(serve.web_port());
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(second.ReadToClose(), 1013);
  EXPECT_EQ(second.text(), "Too many callers from your address (at most 1); please call again later.\r\n");
  EXPECT_EQ(serve.LogLinesWith({"refused", "reason=per-address"}).size(), 1u) << serve.Log();
}

// A door that writes far more than any buffer holds, counting what it
// got written, to a caller who never reads.
TEST(WqhostServeWeb, ACallerWhoNeverReadsCostsTheServerNoMemory) {
  TempDir dir;
  const std::string door = dir.File("flood"), count = dir.File("count");
  // Takes the descriptor number out of WQ_COM1 by cutting the "fd:" in front and all from the
  // first comma on. It then writes up to 1024 blocks of 64 KiB, 64 MiB in all, and notes a block's
  // number only once its write has returned.
  WriteFile(door,
            "#!/bin/bash\nfd=${WQ_COM1#fd:}; fd=${fd%%,*}\nblock=$(head -c 65536 /dev/zero | tr '\\0' x)\n"
            "for i in $(seq 1 1024); do printf %s \"$block\" >&$fd || exit 1; echo $i > \"$FLOOD_COUNT\"; done\n");
  ASSERT_EQ(::chmod(door.c_str(), 0755), 0);
  ServeRun serve({"--env", "FLOOD_COUNT=" + count}, door, WebOnly);
  ASSERT_TRUE(serve.Ready());
  const int pid = serve.program().pid();
  const long rss_before = StatusKib(pid, "VmRSS");
  WsCaller deaf(serve.web_port());
  // Open() reads until the reply's head is complete, perhaps with some first output behind it;
  // from then on nothing is taken from the socket.
  ASSERT_TRUE(deaf.Open());
  // The door stops once every buffer on the way is full.
  std::string last, now;
  // Ends after ten polls in a row with the same count, about one second. The script empties the
  // file before each new number, so an empty read is possible and starts the count of quiet polls
  // again.
  for (int quiet = 0; quiet < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = ReadFile(count).value_or("");
    quiet = !now.empty() && now == last ? quiet + 1 : 0;
    last = now;
    ASSERT_FALSE(serve.program().Ended());
  }
  // 200 blocks are 12.5 MiB of the 64 MiB the door would like to write, so staying below shows
  // that the stall reached the door itself.
  EXPECT_LT(std::atoi(now.c_str()), 200) << "64 KiB blocks written to a caller who reads nothing";
  const long rss_after = StatusKib(pid, "VmRSS");
  EXPECT_LT(rss_after - rss_before, RssGrowthBound) << rss_before << " KiB before, " << rss_after << " KiB after, "
                                                    << now << " blocks written";
  // The end line must also come when the caller leaves while output is still stuck on its way.
  deaf.tcp().Close();
  EXPECT_TRUE(serve.WaitForLog({"end"}));
}

// Pings every second: a caller that answers stays, one gone quiet (a
// half-open connection) is let go within two more.
TEST(WqhostServeWeb, PingsKeepAnAnsweringCallerAndLoseASilentOne) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve(With(PausingGuest, {"--web-ping", "1"}), "thistlewhimsey", WebOnly);
  ASSERT_TRUE(serve.Ready());
  WsCaller caller(serve.web_port());
  ASSERT_TRUE(caller.Open());
  ASSERT_TRUE(caller.ReadUntil(Paused));
  int pings = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (std::chrono::steady_clock::now() < until) {
    // The short limit brings the loop back to its time check five times a second; no frame within
    // it is normal. A close would come back here too and fail the check for Ping.
    std::optional<WsFrameRead> frame = caller.NextControl(std::chrono::milliseconds(200));
    if (!frame) continue;
    ASSERT_EQ(frame->opcode, Ping);
    ++pings;
    caller.Send(ClientFrame(Pong, frame->payload));
  }
  // About three pings fit in 3.5 seconds; two are asked for, so that a late one does not fail the
  // test.
  EXPECT_GE(pings, 2);
  EXPECT_TRUE(serve.LogLinesWith({"end"}).empty()) << serve.Log();
  // Silent from here on: no pong, no FIN.
  ASSERT_TRUE(serve.WaitForLog({"lost", "reason=ping-timeout"})) << serve.Log();
  EXPECT_TRUE(serve.WaitForLog({"end", "carrier_lost=1"}));
  EXPECT_TRUE(caller.tcp().ReadToClose()) << "the server let the connection go";
}

}  // namespace
}  // namespace e2e
