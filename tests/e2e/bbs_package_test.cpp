// The BBS packages' own drop files (tests/fixtures/drop, byte for byte as
// each package's writer makes them), each handed to `wqhost door` as that
// package hands a door its caller, with the README's line for it: the
// caller gets exactly the stats door's screen (telnet only where the
// caller's telnet reaches the door) and the node's records hold every
// field the file carries.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/drop_harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

// The socket handle the fixtures name (Synchronet gives 14 or 16; any
// number the caller's socket is under in wqhost does).
constexpr int FixtureHandle = 5;

struct FixtureCase {
  const char* title;
  const char* fixture;    // in tests/fixtures/drop
  const char* file_name;  // as the package names it on disk
  Handed handed;
  // The README's line between the drop file and "--": "{H}" is the
  // socket handle, "{PORT}" the port the host listens on.
  std::vector<std::string> args;
  bool telnet;  // the caller's own telnet reaches the door
  int node;
  ExpectedCaller caller;
};

std::ostream& operator<<(std::ostream& out, const FixtureCase& c) { return out << c.title; }

const ExpectedCaller Door32Ada{"Ada Lovelace", "", "", 50, 0, 2640, 0, 0, 0, 0, true, 38400, 1};
const ExpectedCaller EnigmaDoor32Ada{"Ada Lovelace", "", "", 30, 0, 546 * 60, 0, 0, 0, 0, true, 115200, 1};
// ENiGMA½'s DORINFO has the username's first word for both names.
const ExpectedCaller EnigmaDorInfoAda{"ada ada", "London, UK", "", 30, 0, 546 * 60, 0, 0, 0, 0, true, 57600, 1};
const ExpectedCaller SynchronetDorInfoAda{"ADA", "LONDON, UK", "", 50, 0, 2640, 0, 0, 0, 0, true, 38400, 1};
const ExpectedCaller WwivAda{"Ada Lovelace", "", "", 50, 0, 2580, 0, 0, 0, 0, true, 38400, 1};

const FixtureCase FixtureCases[] = {
    // Synchronet: a native door, %f the drop file; Socket I/O hands its
    // own connection as %H, Standard I/O a forkpty pty.
    {"Synchronet_DOOR32_socket", "synchronet.door32.sys", "DOOR32.SYS", Handed::Descriptor, {}, false, 3, Door32Ada},
    {"Synchronet_DOOR32_standard", "synchronet-stdio.door32.sys", "DOOR32.SYS", Handed::Pty, {}, false, 3,
     Door32Ada},
    {"Synchronet_DOORSYS_socket", "synchronet.door.sys", "DOOR.SYS", Handed::Descriptor, {"--line", "fd:{H}"}, false,
     3, {"ada", "London, UK", "", 50, 17, 86400, 0, 0, 0, 0, true, 38400, 1}},
    {"Synchronet_DOORSYS_31_lines_standard", "synchronet-gap31.door.sys", "DOOR.SYS", Handed::Pty, {}, false, 3,
     {"ada", "London, UK", "", 50, 17, 2640, 0, 0, 0, 0, true, 38400, 1}},
    {"Synchronet_DORINFO_socket", "synchronet.dorinfo3.def", "DORINFO3.DEF", Handed::Descriptor,
     {"--line", "fd:{H}"}, false, 3, SynchronetDorInfoAda},
    {"Synchronet_DORINFO_node_10_standard", "synchronet.dorinfoa.def", "DORINFOA.DEF", Handed::Pty, {}, false, 10,
     SynchronetDorInfoAda},
    // WWIV: the socket as %H, telnet and all; %E door32.sys, %R door.sys,
    // %D dorinfo1.def (always named for node 1: %N the node).
    {"WWIV_DOOR32", "wwiv.door32.sys", "door32.sys", Handed::Descriptor, {}, true, 3, WwivAda},
    {"WWIV_DOORSYS", "wwiv.door.sys", "door.sys", Handed::Descriptor, {"--line", "fd:{H}", "--telnet"}, true, 3,
     {"Ada Lovelace", "London, UK", "1,2,3", 50, 17, 2580, 0, 0, 0, 0, true, 38400, 1}},
    {"WWIV_DORINFO", "wwiv.dorinfo1.def", "dorinfo1.def", Handed::Descriptor,
     {"--node", "3", "--line", "fd:{H}", "--telnet"}, true, 3,
     {"ada", "London, UK", "", 50, 0, 2580, 0, 0, 0, 0, true, 38400, 1}},
    // ENiGMA½: abracadabra, `io: socket` (the door dials {srvPort}) or
    // `io: stdio` (its pty); telnet already off in both.
    {"ENiGMA_DOOR32_socket", "enigma.door32.sys", "door32.sys", Handed::ConnectBack,
     {"--node", "3", "--line", "tcp:127.0.0.1:{PORT}", "--env", "WQ_CONSOLE=none"}, false, 3, EnigmaDoor32Ada},
    {"ENiGMA_DOOR32_stdio", "enigma-stdio.door32.sys", "door32.sys", Handed::Pty,
     {"--node", "3", "--line", "stdio"}, false, 3, EnigmaDoor32Ada},
    // Its conferences, 1,2,3,4,5,6,7, cut to the record's 11 characters.
    {"ENiGMA_DOORSYS_stdio", "enigma.door.sys", "DOOR.SYS", Handed::Pty, {"--node", "3", "--line", "stdio"}, false, 3,
     {"Ada Lovelace", "London, UK", "1,2,3,4,5,6", 30, 17, 15360, 0, 0, 0, 0, true, 57600, 1}},
    {"ENiGMA_DORINFO_stdio", "enigma.dorinfo3.def", "DORINFO3.DEF", Handed::Pty,
     {"--node", "3", "--line", "stdio"}, false, 3, EnigmaDorInfoAda},
    {"ENiGMA_DORINFO_node_10_stdio", "enigma.dorinfo0.def", "DORINFO0.DEF", Handed::Pty,
     {"--node", "10", "--line", "stdio"}, false, 10, EnigmaDorInfoAda},
    {"ENiGMA_DORINFO_node_11_stdio", "enigma.dorinfoa.def", "DORINFOa.DEF", Handed::Pty,
     {"--node", "11", "--line", "stdio"}, false, 11, EnigmaDorInfoAda},
    // Mystic: menu command D3, %Pdoor32.sys; its caller's socket handle,
    // or on Linux (handle 0) its standard streams.
    {"Mystic_DOOR32_socket", "mystic.door32.sys", "door32.sys", Handed::Descriptor, {}, true, 3, Door32Ada},
    {"Mystic_DOOR32_Linux", "mystic-linux.door32.sys", "door32.sys", Handed::StdioPipes, {}, false, 3, Door32Ada},
};

std::string Filled(std::string text, const ConnectBackPort& port) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{H}", std::to_string(FixtureHandle)},
                                    std::pair<std::string, std::string>{"{PORT}", std::to_string(port.port)}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), value);
  }
  return text;
}

std::string Fixture(const char* name) {
  return ReadFile(std::string(WQ_SOURCE_DIR) + "/tests/fixtures/drop/" + name).value_or("");
}

class PackageFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PackageFixture, TheCallerGetsTheDoorAsThePackageHandsItAndTheRecordsHoldTheFile) {
  const FixtureCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  ASSERT_TRUE(ProgramBuilt("pulso"));
  TempDir node_dir, tmp;
  const std::string drop_text = Fixture(c.fixture);
  ASSERT_FALSE(drop_text.empty()) << c.fixture;
  const std::string drop = node_dir.File(c.file_name);
  WriteFile(drop, drop_text);
  TcpCall call;
  ConnectBackPort port;
  const std::string system = tmp.File("system");
  DoorRunOptions options;
  options.args = {drop};
  for (const std::string& arg : c.args) options.args.push_back(Filled(arg, port));
  options.args.insert(options.args.end(), {"--system", system, "--", BinPath("pulso")});
  options.handed = c.handed;
  if (c.handed == Handed::Descriptor) {
    options.call = &call;
    options.call_fd = FixtureHandle;
  }
  options.connect_back = &port;
  options.tmpdir = tmp.path();
  DoorRun run = RunWqhostDoor(options);
  ASSERT_EQ(run.result.exit_code, 0) << run.result.Describe() << Escaped(run.caller_received);
  EXPECT_EQ(run.result.err, "");

  if (c.telnet) {
    const TelnetStream stream = ParseTelnet(run.caller_received);
    EXPECT_TRUE(BytesEqual(PulsoSent(c.caller), stream.data));
    EXPECT_FALSE(stream.commands.empty()) << "no character mode offered to a telnet caller";
  } else {
    EXPECT_TRUE(BytesEqual(PulsoSent(c.caller), run.caller_received));
  }
  ExpectRecords(c.caller, system, c.node, node_dir.path());
  EXPECT_EQ(ReadFile(drop).value_or(""), drop_text) << "the drop file is the host's";
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageFixture, ::testing::ValuesIn(FixtureCases),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace e2e
