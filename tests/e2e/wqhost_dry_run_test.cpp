// `wqhost door --dry-run`: the drop file as read, the caller's line, the
// door's command line and every field of the records, printed with the
// door not started and nothing written; the fields exactly what a run
// writes. And the node each DORINFOn.DEF name stands for, read off it.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include "tests/e2e/drop_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The "  Field = value" lines, in order.
std::vector<std::string> FieldLines(const std::string& text) {
  std::vector<std::string> fields;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("  ", 0) == 0) fields.push_back(line);
  }
  return fields;
}

std::string Fixture(const char* name) {
  return ReadFile(std::string(WQ_SOURCE_DIR) + "/tests/fixtures/drop/" + name).value_or("");
}

struct DryRunCase {
  const char* title;
  const char* fixture;
  const char* file_name;
  std::vector<std::string> args;  // "{H}": the socket's number, the fixtures' 5
  // What the dry run says before the records; "{DOOR}" is the door's path.
  std::vector<std::string> head;
};

std::ostream& operator<<(std::ostream& out, const DryRunCase& c) { return out << c.title; }

const DryRunCase DryRunCases[] = {
    {"Synchronet_DOOR32", "synchronet.door32.sys", "DOOR32.SYS", {}, {
         "format     DOOR32.SYS (written by Synchronet; the BBS keeps the connection and speaks telnet itself)",
         "node       3", "line       WQ_COM1=fd:5,delbs", "door       {DOOR} 3"}},
    {"WWIV_DOOR32", "wwiv.door32.sys", "door32.sys", {}, {
         "format     DOOR32.SYS (written by WWIV; line 9 in seconds)", "node       3",
         "line       WQ_COM1=fd:5,telnet,delbs", "door       {DOOR} 3"}},
    {"Synchronet_DOORSYS", "synchronet.door.sys", "DOOR.SYS", {"--line", "fd:{H}"}, {
         "format     DOOR.SYS", "node       3", "line       WQ_COM1=fd:5,delbs", "door       {DOOR} 3"}},
    {"ENiGMA_DORINFO_node_11", "enigma.dorinfoa.def", "DORINFOa.DEF", {}, {
         "format     DORINFOn.DEF", "node       11", "line       none: local mode, the sysop at the console",
         "door       {DOOR} 11"}},
};

std::string Filled(std::string text, const std::string& door) {
  for (auto at = text.find("{DOOR}"); at != std::string::npos; at = text.find("{DOOR}")) text.replace(at, 6, door);
  for (auto at = text.find("{H}"); at != std::string::npos; at = text.find("{H}")) text.replace(at, 3, "5");
  return text;
}

class DryRun : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(DryRun, SaysWhatTheRunWouldDoAndItsFieldsAreTheOnesTheRunWrites) {
  const DryRunCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, tmp, scratch;
  const std::string drop = node_dir.File(c.file_name);
  WriteFile(drop, Fixture(c.fixture));
  const std::string report = scratch.File("report");
  const std::string door = WriteReportingDoor(scratch, report, 0);
  const std::string system = scratch.File("system");
  TcpCall call;
  DoorRunOptions options;
  options.args = {drop};
  for (const std::string& arg : c.args) options.args.push_back(Filled(arg, door));
  options.args.insert(options.args.end(), {"--system", system, "--", door});
  options.call = &call;
  options.call_fd = 5;
  options.tmpdir = tmp.path();
  options.args.insert(options.args.begin() + 1, "--dry-run");
  const DoorRun dry = RunWqhostDoor(options);
  EXPECT_EQ(dry.result.exit_code, 0) << dry.result.Describe();
  EXPECT_EQ(dry.result.err, "");
  EXPECT_FALSE(ReadFile(report)) << "the door was started";
  EXPECT_FALSE(fs::exists(system)) << "the records were written";
  EXPECT_TRUE(ListDirectory(tmp.path()).empty());
  const std::vector<std::string> printed = Lines(dry.result.out);
  ASSERT_GE(printed.size(), c.head.size() + 1);
  EXPECT_EQ(printed[0], "drop file  " + drop);
  for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(printed[i + 1], Filled(c.head[i], door));

  // The run itself, with a door that leaves the records as they were.
  TcpCall second_call;
  options.call = &second_call;
  options.args.erase(options.args.begin() + 1);
  const DoorRun run = RunWqhostDoor(options);
  ASSERT_EQ(run.result.exit_code, 0) << run.result.Describe();
  const int node = std::stoi(printed[2].substr(11));
  ProcessOptions show_options;
  show_options.argv = {BinPath("wqhost"), "show", system, "--node", std::to_string(node)};
  const ProcessResult show = RunProcess(show_options);
  ASSERT_EQ(show.exit_code, 0) << show.Describe();
  EXPECT_EQ(FieldLines(dry.result.out), FieldLines(show.out));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DryRun, ::testing::ValuesIn(DryRunCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The node a DORINFOn.DEF's name stands for: 1-9 themselves, 0 ENiGMA½'s
// 10, ENiGMA½'s lowercase letters from 11 after an uppercase DORINFO,
// Synchronet's hex from A = 10 in either case otherwise; --node over all.
struct NameCase {
  const char* name;
  std::vector<std::string> args;
  int node;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

const NameCase NameCases[] = {
    {"DORINFO1.DEF", {}, 1},  {"dorinfo9.def", {}, 9},  {"DORINFO0.DEF", {}, 10}, {"DORINFOA.DEF", {}, 10},
    {"DORINFOF.DEF", {}, 15}, {"dorinfoa.def", {}, 10}, {"DorInfoB.Def", {}, 11}, {"DORINFOZ.DEF", {}, 35},
    {"DORINFOa.DEF", {}, 11}, {"DORINFOb.DEF", {}, 12}, {"DORINFOz.DEF", {}, 36},
    {"DORINFOA.DEF", {"--node", "7"}, 7},
};

class DorInfoName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DorInfoName, StandsForItsNode) {
  const NameCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir node_dir, tmp;
  const std::string drop = node_dir.File(c.name);
  WriteFile(drop, Fixture("enigma.dorinfo3.def"));
  DoorRunOptions options;
  options.args = {drop, "--dry-run"};
  options.args.insert(options.args.end(), c.args.begin(), c.args.end());
  options.args.insert(options.args.end(), {"--", "door"});
  options.tmpdir = tmp.path();
  const DoorRun dry = RunWqhostDoor(options);
  ASSERT_EQ(dry.result.exit_code, 0) << dry.result.Describe();
  const std::vector<std::string> printed = Lines(dry.result.out);
  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(printed[2], "node       " + std::to_string(c.node));
}

INSTANTIATE_TEST_SUITE_P(Names, DorInfoName, ::testing::ValuesIn(NameCases), [](const auto& info) {
  std::string name = std::string(info.param.name) + (info.param.args.empty() ? "" : "_with_node");
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
}  // namespace e2e
