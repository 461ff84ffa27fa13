// The line's options seen from the caller's end: a telnet caller whose
// client negotiates and sends CR NUL and FFh, a UTF-8 terminal, and real
// client programs on a listening line.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/caller_harness.h"
#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

const std::string ChatGreeting = "How can I help you?\r\n";
const std::string ChatEnd = "Ending Chat.\r\n";

struct ChatRun {
  ProcessResult result;
  std::string wire;     // everything the caller received
  bool greeted = false;  // the chat's greeting arrived
};

// The door pauses on a pause byte from its record, the sysop opens chat
// (F1) and the caller types `keys` once greeted; the keys end the chat.
ChatRun Chat(const HostNode& host, const char* door, const std::string& line_options, std::string_view keys) {
  TempDir scripts;
  WriteFile(scripts.File("keys"), "<F1>");
  SocketLine line;
  RunningProgram program(
      host.DoorOptions(door, std::nullopt,
                       {{"WQ_COM1", "fd:" + std::to_string(line.door) + "," + line_options},
                        {"WQ_KEYS", scripts.File("keys")}}),
      {line.door});
  line.CloseDoorEnd();
  ChatRun run;
  run.greeted = ReadUntil(line.caller, ChatGreeting, 10s, run.wire);
  if (run.greeted) WriteAll(line.caller, keys);
  run.wire += ReadUntilClosed(line.caller, 10s);
  run.result = program.Wait();
  return run;
}

// What the chat echoed, from its greeting to its closing text.
std::string ChatEcho(const std::string& data) {
  auto from = data.find(ChatGreeting);
  if (from == std::string::npos) return "(no greeting)";
  from += ChatGreeting.size();
  auto to = data.find(ChatEnd, from);
  return to == std::string::npos ? data.substr(from) : data.substr(from, to + ChatEnd.size() - from);
}

TEST(TelnetLine, NegotiationIsAnsweredAndCrNulAndFfArriveAsOneCharacterEach) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ASC", "LocalMode=0", "UserName=Bo\\x01"}));
  const std::string iac = "\xFF";
  const std::string keys = iac + "\xFB\x18" +                      // WILL TERMINAL-TYPE
                           iac + "\xFB\x1F" +                      // WILL NAWS
                           iac + "\xFA\x1F\x00\x50\x00\x19" + iac + "\xF0" +  // its window, 80x25
                           iac + "\xFD\x03" +                      // DO SUPPRESS-GO-AHEAD
                           "a\r" + std::string(1, '\0') +          // Enter as CR NUL
                           iac + iac + "b\r\n" +                   // FFh, then Enter as CR LF
                           iac + "\xF1" +                          // NOP
                           "exit\r" + std::string(1, '\0');
  ChatRun run = Chat(host, "thistlewhimsey", "telnet", keys);
  ASSERT_TRUE(run.greeted) << "no chat greeting: \"" << Escaped(run.wire) << "\"\n" << run.result.Describe();
  ASSERT_EQ(run.result.exit_code, 0) << run.result.Describe();

  TelnetStream stream = ParseTelnet(run.wire);
  // Chat echoes every character it takes: nothing of the negotiation, one
  // FFh (doubled again on the wire), one Enter per CR NUL or CR LF... and
  // the LF of CR LF is no character of its own either.
  EXPECT_TRUE(BytesEqual("a\r\n\xFF" "b\r\nexit\r\n\r\n\nEnding Chat.\r\n", ChatEcho(stream.data)));
  for (const std::string& command : stream.commands) {
    const auto verb = static_cast<unsigned char>(command.size() > 1 ? command[1] : 0);
    EXPECT_TRUE(command.size() == 3 && verb >= 0xFB && verb <= 0xFE)
        << "the door answers with WILL/WONT/DO/DONT only, got \"" << Escaped(command) << "\"";
  }
  // After chat the banner goes on to its end.
  EXPECT_NE(stream.data.find("Quarrick/GRaVOX"), std::string::npos) << Escaped(stream.data);
}

TEST(Utf8Line, StatsDoorsBlocksArriveAsUtf8) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ANS", "LocalMode=0", "SecondsLeft=3630", "TotalCalls=42"}));
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
  SocketLine line;
  RunningProgram door(host.DoorOptions("pulso", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door) + ",utf8"}}),
                      {line.door});
  line.CloseDoorEnd();
  std::string received = ReadUntilClosed(line.caller, 15s);
  ProcessResult result = door.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  KitModel expected(true, 1);
  expected.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
  // "\260 \262\333" of the header as the terminal wants them.
  ASSERT_NE(Cp437AsUtf8(expected.Sent()).find("\u2591 \u2593\u2588"), std::string::npos);
  EXPECT_TRUE(BytesEqual(Cp437AsUtf8(expected.Sent()), received));
  EXPECT_TRUE(RecordBackButTimeLeft(before, ReadFile(host.DoorInfoPath()).value_or("(missing)")));
}

TEST(Utf8Line, TypedUtf8ReachesTheDoorAsCp437) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ASC", "LocalMode=0", "Location=Here\\x01"}));
  // e-acute is 82h and the light shade B0h in code page 437; the door echoes
  // them in chat and the line turns them back into UTF-8.
  ChatRun run = Chat(host, "pulso", "utf8", "\u00E9\u2591\rexit\r");
  ASSERT_TRUE(run.greeted) << "no chat greeting: \"" << Escaped(run.wire) << "\"\n" << run.result.Describe();
  ASSERT_EQ(run.result.exit_code, 0) << run.result.Describe();
  EXPECT_TRUE(BytesEqual("\u00E9\u2591\r\nexit\r\n\r\n\nEnding Chat.\r\n", ChatEcho(run.wire)));
}

// A caller whose terminal sends DEL for Backspace: with `delbs` chat takes
// it as Backspace and erases, on a plain, telnet or UTF-8 line alike;
// without it the door takes DEL for the house glyph it shows.
TEST(DelbsLine, ACallersDelErasesInChat) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ASC", "LocalMode=0", "Location=Here\\x01"}));
  struct Case {
    const char* options;
    const char* keys;
    const char* echoed;
  };
  // Chat's erase, "\b \b", goes out as the kit sends every BS: BS blank BS.
  const Case cases[] = {
      {"delbs", "abc\x7F\rexit\r", "abc\b \b \b \b"},
      {"telnet,delbs", "abc\x7F\r\nexit\r\n", "abc\b \b \b \b"},
      {"utf8,delbs", "abc\x7F\rexit\r", "abc\b \b \b \b"},
      {"utf8", "abc\x7F\rexit\r", "abc\u2302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ChatRun run = Chat(host, "pulso", c.options, c.keys);
    ASSERT_TRUE(run.greeted) << "no chat greeting: \"" << Escaped(run.wire) << "\"\n" << run.result.Describe();
    ASSERT_EQ(run.result.exit_code, 0) << run.result.Describe();
    const std::string data = std::string(c.options).starts_with("telnet") ? ParseTelnet(run.wire).data : run.wire;
    EXPECT_TRUE(BytesEqual(std::string(c.echoed) + "\r\nexit\r\n\r\n\nEnding Chat.\r\n", ChatEcho(data)));
  }
}

// A real client program connects to the door's listening line: socat takes
// raw bytes, telnet negotiates character mode with a door that speaks it.
struct ClientCase {
  const char* title;
  const char* door;
  const char* line_options;  // after listen:HOST:PORT
  // The client's command line for a port.
  std::vector<std::string> (*command)(int port);
  // The client's own lines before the door's bytes on its output.
  std::size_t (*data_start)(const std::string& out);
};

std::ostream& operator<<(std::ostream& out, const ClientCase& c) { return out << c.title; }

const ClientCase ClientCases[] = {
    {"socat", "thistlewhimsey", "",
     [](int port) -> std::vector<std::string> {
       return {"/usr/bin/socat", "-u", "TCP4:127.0.0.1:" + std::to_string(port) + ",retry=400,interval=0.025",
               "STDOUT"};
     },
     [](const std::string&) -> std::size_t { return 0; }},
    {"telnet", "pulso", ",telnet",
     [](int port) -> std::vector<std::string> { return {"/usr/bin/telnet", "127.0.0.1", std::to_string(port)}; },
     [](const std::string& out) -> std::size_t {
       const std::string banner = "Escape character is '^]'.\n";
       auto at = out.find(banner);
       return at == std::string::npos ? 0 : at + banner.size();
     }},
};

class ClientProgram : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientProgram, ReceivesTheBannerExactly) {
  const ClientCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt(c.door));
  if (::access(c.command(0).front().c_str(), X_OK) != 0) GTEST_SKIP() << c.title << " is not installed";
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ANS", "LocalMode=0", "SecondsLeft=3630", "TotalCalls=42"}));
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
  const int port = FreeTcpPort();
  RunningProgram door(host.DoorOptions(c.door, std::nullopt,
                                       {{"WQ_COM1", "listen:127.0.0.1:" + std::to_string(port) + c.line_options}}));
  // The client's keyboard stays open while it runs: telnet ends at its
  // input's end.
  SocketLine keyboard;
  ProcessOptions client;
  client.argv = c.command(port);
  client.stdin_fd = keyboard.door;
  client.timeout = 15s;
  // telnet tries once, so it starts when the door is listening.
  ASSERT_TRUE(WaitForListener(port, 10s, door) || door.Ended()) << "the door does not listen on " << port;
  RunningProgram caller(client);
  keyboard.CloseDoorEnd();
  ProcessResult door_result = door.Wait();
  ASSERT_EQ(door_result.exit_code, 0) << door_result.Describe();
  ProcessResult caller_result = caller.Wait();

  const std::string data = caller_result.out.substr(c.data_start(caller_result.out));
  KitModel expected(true, 1);
  if (std::string_view(c.door) == "pulso") {
    expected.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
  } else {
    KitModel before_quote(true, 1);
    before_quote.Print(WisdomBannerUpToQuote("Demo Caller"));
    expected.Print(WisdomBanner("Demo Caller", data.substr(std::min(before_quote.Sent().size(), data.size()),
                                                           WisdomTextWidth)));
  }
  EXPECT_TRUE(BytesEqual(expected.Sent(), data)) << caller_result.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(before, ReadFile(host.DoorInfoPath()).value_or("(missing)")));
}

INSTANTIATE_TEST_SUITE_P(Listen, ClientProgram, ::testing::ValuesIn(ClientCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A connect-back line by host name: the door, linked static or not, looks
// the name up through the system's resolver (localhost from /etc/hosts)
// and the caller listening there gets the banner exactly.
TEST(ConnectLine, AHostNameIsLookedUpAndTheCallerThereGetsTheBanner) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ANS", "LocalMode=0", "SecondsLeft=3630"}));
  CallerEnd line(CallerEnd::Listening{});
  RunningProgram door(
      host.DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "tcp:localhost:" + std::to_string(line.Port())}}));
  ASSERT_TRUE(line.Accept(10s)) << door.Wait().Describe();
  EXPECT_TRUE(line.ReadToEnd(10s));
  ProcessResult result = door.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  const std::string& data = line.Received();
  KitModel before_quote(true, 1);
  before_quote.Print(WisdomBannerUpToQuote("Demo Caller"));
  KitModel expected(true, 1);
  expected.Print(
      WisdomBanner("Demo Caller", data.substr(std::min(before_quote.Sent().size(), data.size()), WisdomTextWidth)));
  EXPECT_TRUE(BytesEqual(expected.Sent(), data));
}

}  // namespace
}  // namespace e2e
