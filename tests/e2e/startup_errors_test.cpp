// Start-ups that cannot go on: the kit's error screen and exit code 0, a
// run-time error for a record that is too short, a machine setting the PC
// refuses; in every case the host's files are left as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>

#include "doorkit/records.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::optional<std::string>>;

const char* const Doors[] = {"thistlewhimsey", "pulso"};

const std::string TitleLine = "Wyvern/Q DoorKit (Uart) v1.0 BETA by KORVANE/VeLDRaKON 1994.";

// The host's files as they were before the door ran.
struct HostSnapshot {
  std::vector<std::string> names;
  std::string door_info;
};

HostSnapshot Snapshot(const HostNode& host) {
  return {ListDirectory(host.dir()), ReadFile(host.DoorInfoPath()).value_or("(missing)")};
}

void ExpectUntouched(const HostNode& host, const HostSnapshot& before) {
  HostSnapshot after = Snapshot(host);
  EXPECT_EQ(after.names, before.names) << "files in the host directory";
  EXPECT_TRUE(BytesEqual(before.door_info, after.door_info)) << "WQDOOR." << host.node() << " is not written";
}

std::vector<Cell> LineCells(std::string_view text) {
  std::vector<Cell> cells(80);
  for (std::size_t i = 0; i < text.size() && i < 80; ++i) cells[i].ch = static_cast<std::uint8_t>(text[i]);
  return cells;
}

struct ErrorScreenCase {
  const char* title;
  // Makes the node unusable in this case's way.
  void (*prepare)(const HostNode& host, std::vector<std::string>& args, Environment& env);
  // The message lines under the title and rule (CP437 bytes).
  std::vector<std::string> (*message)(const HostNode& host);
};

std::ostream& operator<<(std::ostream& out, const ErrorScreenCase& c) { return out << c.title; }

void Arguments(std::vector<std::string>& args, std::vector<std::string> values) { args = std::move(values); }

std::vector<std::string> InvalidNode(const HostNode&) { return {"\376 Invalid Node Number!"}; }

std::vector<std::string> SystemMissing(const HostNode&) {
  return {"\376 You Must have enviroment SYSTEM set to point to your bbs path!", "\376 Example: SET SYSTEM=C:\\BBS\\"};
}

std::vector<std::string> ConfigNotFound(const HostNode& host) {
  return {"\376 File Not Found: " + UpperCase(DosPath(host.dir()) + "\\") + "\\CONFIG." + std::to_string(host.node())};
}

const ErrorScreenCase ErrorScreenCases[] = {
    {"no argument", [](const HostNode&, auto& args, auto&) { Arguments(args, {}); },
     [](const HostNode&) -> std::vector<std::string> { return {"Usage  : DOORNAME <Node Number>"}; }},
    {"node 0", [](const HostNode&, auto& args, auto&) { Arguments(args, {"0"}); }, InvalidNode},
    {"node 256", [](const HostNode&, auto& args, auto&) { Arguments(args, {"256"}); }, InvalidNode},
    {"node -1", [](const HostNode&, auto& args, auto&) { Arguments(args, {"-1"}); }, InvalidNode},
    {"node 1.5", [](const HostNode&, auto& args, auto&) { Arguments(args, {"1.5"}); }, InvalidNode},
    {"node as a word", [](const HostNode&, auto& args, auto&) { Arguments(args, {"one"}); }, InvalidNode},
    {"node followed by a blank", [](const HostNode&, auto& args, auto&) { Arguments(args, {"1 "}); }, InvalidNode},
    {"empty node argument", [](const HostNode&, auto& args, auto&) { Arguments(args, {""}); }, InvalidNode},
    {"SYSTEM unset", [](const HostNode&, auto&, auto& env) { env["SYSTEM"] = std::nullopt; }, SystemMissing},
    {"SYSTEM empty", [](const HostNode&, auto&, auto& env) { env["SYSTEM"] = ""; }, SystemMissing},
    {"CONFIG missing", [](const HostNode& host, auto&, auto&) { fs::remove(host.ConfigPath()); }, ConfigNotFound},
    {"CONFIG missing, SYSTEM ending in a backslash",
     [](const HostNode& host, auto&, auto& env) {
       fs::remove(host.ConfigPath());
       env["SYSTEM"] = DosPath(host.dir()) + "\\";
     },
     ConfigNotFound},
    {"WQDOOR missing", [](const HostNode& host, auto&, auto&) { fs::remove(host.DoorInfoPath()); },
     [](const HostNode& host) -> std::vector<std::string> {
       return {"\376 File Not Found: " + UpperCase(DosPath(host.dir())) + "\\WQDOOR.1"};
     }},
};

class ErrorScreen : public ::testing::TestWithParam<std::tuple<const char*, ErrorScreenCase>> {};

TEST_P(ErrorScreen, ShowsTheMessageAndEndsWithCodeZero) {
  const auto& [door, c] = GetParam();
  ASSERT_TRUE(ProgramBuilt(door));
  HostNode host;
  ASSERT_TRUE(host.Init({"CaptureOn=1", "StatusBarOn=1"}));
  std::vector<std::string> args = {"1"};
  Environment env;
  c.prepare(host, args, env);
  const HostSnapshot before = Snapshot(host);

  ProcessResult run = host.RunDoor(door, args, env);
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  ExpectUntouched(host, before);
  // For the host's log: the message as one line, without the screen's marks.
  std::string logged;
  for (std::string line : c.message(host)) {
    if (line.rfind("\376 ", 0) == 0) line.erase(0, 2);
    logged += (logged.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(run.err, logged + "\n");

  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  std::vector<std::string> lines = {TitleLine, std::string(75, '-')};
  for (const std::string& line : c.message(host)) lines.push_back(line);
  lines.resize(static_cast<std::size_t>(screen.Rows()));
  for (int row = 1; row <= screen.Rows(); ++row) {
    SCOPED_TRACE("screen row " + std::to_string(row));
    EXPECT_TRUE(CellsMatch(screen, row, 1, LineCells(lines[static_cast<std::size_t>(row - 1)])));
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, ErrorScreen,
                         ::testing::Combine(::testing::ValuesIn(Doors), ::testing::ValuesIn(ErrorScreenCases)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).title;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A DoorInfoPath the door cannot find is reported as the record holds it,
// upper-cased; a drive with no mapping is simply not there.
TEST(ErrorScreenPaths, DoorInfoPathIsReportedUpperCased) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"DoorInfoPath=c:\\doors\\info"}));
  const HostSnapshot before = Snapshot(host);
  ProcessResult run = host.RunDoor("pulso");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  ExpectUntouched(host, before);
  EXPECT_EQ(run.err, "File Not Found: C:\\DOORS\\INFO\\WQDOOR.1\n");
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  EXPECT_TRUE(CellsMatch(screen, 3, 1, LineCells("\376 File Not Found: C:\\DOORS\\INFO\\WQDOOR.1")));
}

// A record shorter than its size cannot be read as one block: a run-time
// error with its number as the exit code, and nothing written back.
struct ShortRecordCase {
  const char* title;
  bool config;  // else the door information record
  std::size_t size;
};

class ShortRecord : public ::testing::TestWithParam<std::tuple<const char*, ShortRecordCase>> {};

TEST_P(ShortRecord, StopsWithRunTimeError100) {
  const auto& [door, c] = GetParam();
  ASSERT_TRUE(ProgramBuilt(door));
  HostNode host;
  ASSERT_TRUE(host.Init({"CaptureOn=1"}));
  const std::string path = c.config ? host.ConfigPath() : host.DoorInfoPath();
  fs::resize_file(path, c.size);
  const HostSnapshot before = Snapshot(host);

  ProcessResult run = host.RunDoor(door);
  EXPECT_EQ(run.exit_code, 100) << run.Describe();
  EXPECT_NE(run.err.find("100"), std::string::npos) << "the report names the error number: " << run.Describe();
  ExpectUntouched(host, before);
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  bool named = false;
  for (int row = 1; row <= screen.Rows(); ++row) named |= screen.RowText(row).find("100") != std::string::npos;
  EXPECT_TRUE(named) << "the local screen names error 100";
}

INSTANTIATE_TEST_SUITE_P(Startup, ShortRecord,
                         ::testing::Combine(::testing::ValuesIn(Doors),
                                            ::testing::Values(ShortRecordCase{"CONFIG_9999", true, 9999},
                                                              ShortRecordCase{"CONFIG_empty", true, 0},
                                                              ShortRecordCase{"WQDOOR_1452", false, 1452})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).title;
                         });

// The machine refuses a setting before the door starts: one line naming the
// variable, exit code 2, the host's files untouched.
class BadMachineSetting : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BadMachineSetting, OneLineNamingTheVariableAndExitCode2) {
  const auto& [variable, value] = GetParam();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"CaptureOn=1"}));
  const HostSnapshot before = Snapshot(host);
  ProcessResult run = host.RunDoor("pulso", std::nullopt, {{variable, value}});
  EXPECT_EQ(run.exit_code, 2) << run.Describe();
  std::string message = run.err;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  EXPECT_FALSE(message.empty()) << run.Describe();
  EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << run.Describe();
  EXPECT_NE(message.find(variable), std::string::npos) << "names " << variable << ": " << run.Describe();
  ExpectUntouched(host, before);
}

INSTANTIATE_TEST_SUITE_P(Machine, BadMachineSetting,
                         ::testing::Values(std::pair{"WQ_VIDEO", "xga"}, std::pair{"WQ_SCREEN_ROWS", "30"},
                                           std::pair{"WQ_CONSOLE", "sometimes"}, std::pair{"WQ_TIME", "25:00:00"},
                                           std::pair{"WQ_COM1", "carrier-pigeon"}, std::pair{"WQ_IDLE", "maybe"}),
                         [](const auto& info) { return std::string(info.param.first); });

// Nodes 1 and 255 are valid, and a second argument is ignored.
class ValidNode : public ::testing::TestWithParam<std::pair<int, std::vector<std::string>>> {};

TEST_P(ValidNode, RunsAndWritesItsRecordBack) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  const auto& [node, args] = GetParam();
  HostNode host(node);
  ASSERT_TRUE(host.Init({"CaptureOn=1", "SecondsLeft=600"}));
  ProcessResult run = host.RunDoor("pulso", args);
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  auto written = ReadFile(host.DoorInfoPath());
  ASSERT_TRUE(written);
  doorkit::DoorInfoImage record;
  ASSERT_EQ(written->size(), record.bytes.size());
  std::copy(written->begin(), written->end(), record.bytes.begin());
  EXPECT_LE(record.Int32(doorkit::door_info::SecondsLeft), 600);
  EXPECT_GE(record.Int32(doorkit::door_info::SecondsLeft), 598);
  EXPECT_TRUE(fs::exists(host.CapturePath())) << host.CapturePath();
}

INSTANTIATE_TEST_SUITE_P(Startup, ValidNode,
                         ::testing::Values(std::pair{1, std::vector<std::string>{"1"}},
                                           std::pair{255, std::vector<std::string>{"255"}},
                                           std::pair{7, std::vector<std::string>{"7", "ignored"}}));

}  // namespace
}  // namespace e2e
