// `wqhost door` under today's BBS hosts: the drop file each package writes,
// the caller on the TCP connection the host accepted, the door's screen
// reaching that caller, and the node's records holding what the drop file
// said and nothing it did not.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "doorkit/records.h"
#include "tests/e2e/door_texts.h"
#include "tests/e2e/drop_harness.h"
#include "tests/e2e/line_caller.h"

namespace e2e {
namespace {

namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

// The caller's record as the drop file should leave it.
struct ExpectedCaller {
  std::string name;
  std::string location;
  std::string conferences;
  int security;
  int calls;
  int seconds_left;
  int uploads;
  int downloads;
  double upload_kb;
  double download_kb;
  bool ansi;
  int baud;
  int com_port;
};

struct PackageCase {
  const char* package;
  const char* file_name;
  std::vector<std::string> lines;  // "{H}" is the caller's descriptor
  const char* line_end;
  std::vector<std::string> args;   // before "--"
  bool call_on_stdio;              // a format without a handle: the caller is wqhost's stdin and stdout
  int node;
  ExpectedCaller caller;
  // The stats door's line of values as the caller should see it.
  std::string location20, calls5, minutes10;
};

std::ostream& operator<<(std::ostream& out, const PackageCase& c) { return out << c.package << " " << c.file_name; }

// DOOR.SYS as a host of today writes all 52 lines for a telnet caller.
std::vector<std::string> TalismanDoorSys() {
  return {"COM1:", "115200", "8", "3", "115200", "Y", "N", "Y", "Y", "Kari Lind", "Tromso, Norway",
          "000-000-0000", "000-000-0000", "", "20", "321", "03/01/24", "3600", "60", "GR", "24", "N",
          "1,2,3", "1", "12/31/99", "42", "Z", "4", "9", "0", "99999", "01/01/80", "/bbs/talisman/data",
          "/bbs/talisman/gen", "Sysop", "karil", "00:00", "Y", "N", "Y", "7", "0", "03/01/24", "12:00",
          "11:00", "999", "0", "1536", "2048", "", "0", "0"};
}

const PackageCase PackageCases[] = {
    {"Synchronet", "door32.sys",
     {"2", "{H}", "38400", "Synchronet 3.19b", "17", "Jane Doe", "Moonrunner", "60", "42", "1", "1"}, "\r\n", {},
     false, 1, {"Jane Doe", "", "", 60, 0, 2520, 0, 0, 0, 0, true, 38400, 1},
     std::string(20, ' '), "0    ", "42        "},
    {"Mystic", "DOOR32.SYS",
     {"2", "{H}", "115200", "Mystic BBS v1.12 A48", "3", "Ola Nordmann", "Nordy", "255", "90", "1", "2"}, "\r\n",
     {"--handle"}, false, 2, {"Nordy", "", "", 255, 0, 5400, 0, 0, 0, 0, true, 115200, 1},
     std::string(20, ' '), "0    ", "90        "},
    {"WWIV", "door32.sys",
     {"2", "{H}", "38400", "WWIV 5.7", "1", "Sam Spade", "SysSam", "200", "30", "0", "1"}, "\n", {}, false, 1,
     {"Sam Spade", "", "", 200, 0, 1800, 0, 0, 0, 0, false, 38400, 1},
     std::string(20, ' '), "0    ", "30        "},
    {"Talisman", "DOOR.SYS", TalismanDoorSys(), "\r\n", {}, true, 3,
     {"Kari Lind", "Tromso, Norway", "1,2,3", 20, 321, 3600, 4, 9, 1536, 2048, true, 115200, 1},
     "Tromso, Norway      ", "321  ", "60        "},
    {"an RBBS-style host", "DORINFO1.DEF",
     {"Dix Bates BBS", "Dick", "Dennison", "COM2", "38400 BAUD,N,8,1", "0", "JOSE", "CANSECO", "Middletown NY",
      "1", "10", "61", "-1"},
     "\r\n", {}, true, 1, {"JOSE CANSECO", "Middletown NY", "", 10, 0, 3660, 0, 0, 0, 0, true, 38400, 2},
     "Middletown NY       ", "0    ", "61        "},
};

std::string WithHandle(std::string line, int handle) {
  if (line == "{H}") line = std::to_string(handle);
  return line;
}

::testing::AssertionResult LoadRecords(const std::string& dir, int node, doorkit::NodeConfigImage& config,
                                       doorkit::DoorInfoImage& door) {
  auto config_bytes = ReadFile(dir + "/CONFIG." + std::to_string(node));
  auto door_bytes = ReadFile(dir + "/WQDOOR." + std::to_string(node));
  if (!config_bytes || config_bytes->size() != nc::Size || !door_bytes || door_bytes->size() != di::Size) {
    return ::testing::AssertionFailure() << "no whole records for node " << node << " in " << dir;
  }
  std::copy(config_bytes->begin(), config_bytes->end(), config.bytes.begin());
  std::copy(door_bytes->begin(), door_bytes->end(), door.bytes.begin());
  return ::testing::AssertionSuccess();
}

void ExpectRecords(const PackageCase& c, const std::string& system, const std::string& node_dir) {
  doorkit::NodeConfigImage config;
  doorkit::DoorInfoImage door;
  ASSERT_TRUE(LoadRecords(system, c.node, config, door));
  const ExpectedCaller& e = c.caller;
  EXPECT_EQ(config.String(nc::DoorInfoPath, nc::DoorInfoPathCapacity), DosPath(system));
  EXPECT_EQ(config.String(nc::CapturePath, nc::CapturePathCapacity), DosPath(node_dir));
  EXPECT_EQ(config.Byte(nc::ComPort), e.com_port);
  EXPECT_EQ(config.Byte(nc::StatusForeground), 15);
  EXPECT_EQ(config.Byte(nc::StatusBackground), 1);
  EXPECT_EQ(config.String(nc::Macros, nc::MacroCapacity), "");
  EXPECT_EQ(door.String(di::UserName, di::UserNameCapacity), e.name);
  EXPECT_EQ(door.String(di::Location, di::LocationCapacity), e.location);
  EXPECT_EQ(door.String(di::ConfAccess, di::ConfAccessCapacity), e.conferences);
  EXPECT_EQ(door.Byte(di::SecurityLevel), e.security);
  EXPECT_EQ(door.Int32(di::TotalCalls), e.calls);
  EXPECT_EQ(door.Int32(di::UploadCount), e.uploads);
  EXPECT_EQ(door.Int32(di::DownloadCount), e.downloads);
  EXPECT_EQ(door.Real(di::UploadAmount), e.upload_kb);
  EXPECT_EQ(door.Real(di::DownloadAmount), e.download_kb);
  // Written back by the door, less the seconds it ran.
  EXPECT_LE(door.Int32(di::SecondsLeft), e.seconds_left);
  EXPECT_GE(door.Int32(di::SecondsLeft), e.seconds_left - 3);
  EXPECT_EQ(door.String(di::Emulation, di::EmulationCapacity), e.ansi ? "ANS" : "ASC");
  EXPECT_EQ(door.Int32(di::BaudRate), e.baud);
  EXPECT_EQ(door.Byte(di::LocalMode), 0);
  EXPECT_EQ(door.Byte(di::StatusBarOn), 1);
  EXPECT_EQ(door.Byte(di::CaptureOn), 0);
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
  options.call_on_stdio = c.call_on_stdio;
  options.tmpdir = tmp.path();
  options.args.insert(options.args.end(), c.args.begin(), c.args.end());
  options.args.insert(options.args.end(), {"--", BinPath("pulso")});
  DoorRun run = RunWqhostDoor(options);
  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");

  KitModel expected(c.caller.ansi, 1);
  expected.Print(PulsoBanner(c.location20, c.calls5, c.minutes10));
  // The hosts hand the socket's raw telnet stream.
  EXPECT_TRUE(BytesEqual(expected.Sent(), ParseTelnet(run.caller_received).data));
  ExpectRecords(c, system, node_dir.path());
  // The drop file is the host's: read, not written.
  EXPECT_EQ(ReadFile(drop).value_or(""), drop_text);
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageDropFile, ::testing::ValuesIn(PackageCases),
                         [](const auto& info) {
                           std::string name = std::string(info.param.package) + "_" + info.param.file_name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace e2e
