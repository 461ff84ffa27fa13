// The host simulator itself: records written from fields, shown back, and a
// door run the way the host starts one.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <sstream>

#include "doorkit/records.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

struct NodeImages {
  doorkit::NodeConfigImage config;
  doorkit::DoorInfoImage door;
};

::testing::AssertionResult LoadImages(const std::string& dir, int node, NodeImages& images) {
  auto config = ReadFile(dir + "/CONFIG." + std::to_string(node));
  auto door = ReadFile(dir + "/WQDOOR." + std::to_string(node));
  if (!config || !door) return ::testing::AssertionFailure() << "records missing in " << dir;
  if (config->size() != nc::Size || door->size() != di::Size) {
    return ::testing::AssertionFailure() << "record sizes " << config->size() << " and " << door->size()
                                         << ", expected " << nc::Size << " and " << di::Size;
  }
  std::copy(config->begin(), config->end(), images.config.bytes.begin());
  std::copy(door->begin(), door->end(), images.door.bytes.begin());
  return ::testing::AssertionSuccess();
}

ProcessResult Wqhost(std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {BinPath("wqhost")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return RunProcess(options);
}

TEST(Wqhost, InitWritesADemoCallerOnARemoteNode) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir temp;
  const std::string dir = temp.File("node");  // created by init
  ProcessResult init = WqhostInit(dir, 3, {});
  ASSERT_EQ(init.exit_code, 0) << init.Describe();
  NodeImages images;
  ASSERT_TRUE(LoadImages(dir, 3, images));
  EXPECT_EQ(images.config.String(nc::DoorInfoPath, nc::DoorInfoPathCapacity), DosPath(dir));
  EXPECT_EQ(images.config.String(nc::CapturePath, nc::CapturePathCapacity), DosPath(dir));
  EXPECT_EQ(images.config.Byte(nc::ComPort), 1);
  EXPECT_EQ(images.config.Byte(nc::StatusForeground), 15);
  EXPECT_EQ(images.config.Byte(nc::StatusBackground), 1);
  EXPECT_EQ(images.config.Byte(nc::PageForeground), 14);
  EXPECT_EQ(images.door.String(di::UserName, di::UserNameCapacity), "Demo Caller");
  EXPECT_EQ(images.door.String(di::Location, di::LocationCapacity), "Springfield");
  EXPECT_EQ(images.door.String(di::Emulation, di::EmulationCapacity), "ANS");
  EXPECT_EQ(images.door.Int32(di::SecondsLeft), 3600);
  EXPECT_EQ(images.door.Int32(di::BaudRate), 38400);
  EXPECT_EQ(images.door.Byte(di::SecurityLevel), 10);
  EXPECT_EQ(images.door.Byte(di::LocalMode), 0) << "run makes the terminal the caller";
  EXPECT_EQ(images.door.Byte(di::StatusBarOn), 1);
  EXPECT_EQ(images.door.Byte(di::CaptureOn), 0);
}

// Every kind of field lands at its offset, and `show` prints values that
// `init` reads back to the same bytes.
TEST(Wqhost, ShowPrintsWhatInitReadsBack) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir temp;
  const std::string first = temp.File("first");
  ProcessResult init = WqhostInit(first, 12,
                                  {"UserName=Bj\\x94rn \\x01\"Q\"", "Location=C:\\BBS\\\\x41", "SecurityLevel=255",
                                   "TotalCalls=-12", "UploadAmount=1536.25", "DownloadAmount=-0.5",
                                   "SecondsLeft=-2147483648", "PageRequest=true", "SysopFlagF=7", "Emulation=ASC",
                                   "LocalMode=false", "BaudRate=115200", "IrqLine=5", "IrqVector=$0D",
                                   "PortAddress=$2F8", "ComPort=2", "NoLocalColour=1",
                                   "Macros20=@X0EHello\\x01", "macros1=lower-case name"});
  ASSERT_EQ(init.exit_code, 0) << init.Describe();
  NodeImages images;
  ASSERT_TRUE(LoadImages(first, 12, images));
  EXPECT_EQ(images.door.String(di::UserName, di::UserNameCapacity), "Bj\x94rn \x01\"Q\"");
  EXPECT_EQ(images.door.String(di::Location, di::LocationCapacity), "C:\\BBS\\x41");
  EXPECT_EQ(images.door.Byte(di::SecurityLevel), 255);
  EXPECT_EQ(images.door.Int32(di::TotalCalls), -12);
  EXPECT_EQ(images.door.Real(di::UploadAmount), 1536.25);
  EXPECT_EQ(images.door.Real(di::DownloadAmount), -0.5);
  EXPECT_EQ(images.door.Int32(di::SecondsLeft), INT32_MIN);
  EXPECT_EQ(images.door.Byte(di::PageRequest), 1);
  EXPECT_EQ(images.door.Byte(di::SysopFlagF), 7);
  EXPECT_EQ(images.door.Byte(di::LocalMode), 0);
  EXPECT_EQ(images.door.Int32(di::BaudRate), 115200);
  EXPECT_EQ(images.config.Byte(nc::IrqLine), 5);
  EXPECT_EQ(images.config.String(nc::IrqVector, nc::IrqVectorCapacity), "$0D");
  EXPECT_EQ(images.config.String(nc::PortAddress, nc::PortAddressCapacity), "$2F8");
  EXPECT_EQ(images.config.Byte(nc::ComPort), 2);
  EXPECT_EQ(images.config.Byte(nc::NoLocalColour), 1);
  EXPECT_EQ(images.config.String(nc::Macros + 19 * nc::MacroStride, nc::MacroCapacity), "@X0EHello\x01");
  EXPECT_EQ(images.config.String(nc::Macros, nc::MacroCapacity), "lower-case name");

  ProcessResult show = Wqhost({"show", first, "--node", "12"});
  ASSERT_EQ(show.exit_code, 0) << show.Describe();
  EXPECT_NE(show.out.find("  UserName = \"Bj\\x94rn \\x01\\x22Q\\x22\"\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  SecondsLeft = -2147483648\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  UploadAmount = 1536.25\n"), std::string::npos) << show.out;

  // Feed every "Name = value" line back to init for a second node directory.
  std::vector<std::string> fields;
  std::istringstream lines(show.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find(" = ");
    if (line.rfind("  ", 0) != 0 || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 3);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    fields.push_back(line.substr(2, eq - 2) + "=" + value);
  }
  EXPECT_EQ(fields.size(), 51u) << "30 node configuration fields and 21 door information fields";
  // The shown DoorInfoPath still names the first directory, so that is
  // where the second init puts the record, as a door would look for it.
  const std::string config = ReadFile(first + "/CONFIG.12").value_or("");
  const std::string door = ReadFile(first + "/WQDOOR.12").value_or("");
  fs::remove(first + "/WQDOOR.12");
  const std::string second = temp.File("second");
  ProcessResult again = WqhostInit(second, 12, fields);
  ASSERT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_TRUE(BytesEqual(config, ReadFile(second + "/CONFIG.12").value_or("(missing)")));
  EXPECT_TRUE(BytesEqual(door, ReadFile(first + "/WQDOOR.12").value_or("(missing)")));
  EXPECT_FALSE(fs::exists(second + "/WQDOOR.12"));
}

struct TextFieldCase {
  std::string typed;   // UserName=... on the command line, UTF-8
  std::string stored;  // the field's bytes, code page 437
};

// Typed text is UTF-8 and the door's is code page 437; an escape is the raw
// byte it names, whatever surrounds it.
TEST(Wqhost, InitStoresTypedTextInCodePage437) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  const std::vector<TextFieldCase> cases = {
      {"Jos\u00e9", "Jos\x82"},
      {"\u00c5sa \u2591\u2592\u2593 \u03c0\u00b2", "\x8f" "sa \xb0\xb1\xb2 \xe3\xfd"},
      {"Jos\\xC3\\xA9", "Jos\xc3\xa9"},
      {"Caf\\x82 \u00e9", "Caf\x82 \x82"},
      {"\u2302 \\\\x41", "\x7f \\x41"},
      {std::string(29, 'x') + "\u00e9", std::string(29, 'x') + "\x82"},  // fits as one byte
  };
  for (const TextFieldCase& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir temp;
    ProcessResult init = WqhostInit(temp.path(), 1, {"UserName=" + c.typed});
    ASSERT_EQ(init.exit_code, 0) << init.Describe();
    NodeImages images;
    ASSERT_TRUE(LoadImages(temp.path(), 1, images));
    EXPECT_TRUE(BytesEqual(c.stored, images.door.String(di::UserName, di::UserNameCapacity)));
  }
}

// A path's bytes name Linux files as they are, so a directory with a UTF-8
// name is still where the door finds its record.
TEST(Wqhost, InitKeepsPathBytesAsTyped) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir temp;
  const std::string dir = temp.File("caf\u00e9");
  fs::create_directories(dir);
  ProcessResult init = WqhostInit(temp.path(), 2, {"DoorInfoPath=" + DosPath(dir)});
  ASSERT_EQ(init.exit_code, 0) << init.Describe();
  EXPECT_TRUE(fs::exists(dir + "/WQDOOR.2")) << init.Describe();
}

struct BadInitCase {
  std::vector<std::string> args;  // after "init DIR"
  std::string named;              // the message mentions this
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadInitCase& c, std::ostream* out) { *out << c.named; }

class WqhostBadInit : public ::testing::TestWithParam<BadInitCase> {};

TEST_P(WqhostBadInit, ExitsWith2AndWritesNothing) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  const BadInitCase& c = GetParam();
  TempDir temp;
  const std::string dir = temp.File("node");
  std::vector<std::string> args = {"init", dir};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessResult run = Wqhost(args);
  EXPECT_EQ(run.exit_code, 2) << run.Describe();
  EXPECT_NE(run.err.find(c.named), std::string::npos) << run.Describe();
  EXPECT_FALSE(fs::exists(dir)) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WqhostBadInit,
    ::testing::Values(BadInitCase{{"--node", "1", "Bogus=1"}, "unknown field 'Bogus'; the fields are DoorInfoPath, "},
                      BadInitCase{{"--node", "1", "bogus=1"}, ", NoLocalColour, Macros1..Macros20, UserName, "},
                      BadInitCase{{"--node", "1", "UserName=\u20acuro"}, "UserName: '\u20ac' at byte 1 is not"},
                      BadInitCase{{"--node", "1", "Location=a\xc3"}, "Location: "},
                      BadInitCase{{"--node", "1", "Location=\xa9"}, "Location: "},
                      BadInitCase{{"--node", "1", "UserName=" + std::string(30, 'x') + "\u00e9"}, "UserName"},
                      BadInitCase{{"--node", "1", "UserName=" + std::string(31, 'x')}, "UserName"},
                      BadInitCase{{"--node", "1", "Emulation=ANSI"}, "Emulation"},
                      BadInitCase{{"--node", "1", "Macros7=" + std::string(66, 'm')}, "Macros7"},
                      BadInitCase{{"--node", "1", "Location=\\x41" + std::string(170, 'y')}, "Location"},
                      BadInitCase{{"--node", "1", "SecurityLevel=256"}, "SecurityLevel"},
                      BadInitCase{{"--node", "1", "SecondsLeft=2147483648"}, "SecondsLeft"},
                      BadInitCase{{"--node", "1", "StatusBarOn=maybe"}, "StatusBarOn"},
                      BadInitCase{{"--node", "1", "UploadAmount=lots"}, "UploadAmount"},
                      BadInitCase{{"--node", "1", "UserName"}, "UserName"},
                      BadInitCase{{"--node", "0"}, "node"}, BadInitCase{{"--node", "256"}, "node"},
                      BadInitCase{{"--node", "x"}, "node"}, BadInitCase{{}, "--node"}));

// A stand-in door that reports how it was started and changes its record:
// the time left, a string and a byte no named field covers.
constexpr const char* FakeDoor = R"(#!/bin/sh
printf 'SYSTEM=%s node=%s next=%s\n' "$SYSTEM" "$1" "$2"
dir=$(printf '%s' "$SYSTEM" | tr '\\' /)
printf '\016\016' | dd of="$dir/WQDOOR.$1" bs=1 seek=368 conv=notrunc status=none
printf 'Z' | dd of="$dir/WQDOOR.$1" bs=1 seek=1 conv=notrunc status=none
printf '\005' | dd of="$dir/WQDOOR.$1" bs=1 seek=300 conv=notrunc status=none
exit 3
)";

TEST(Wqhost, RunStartsTheDoorAsTheHostAndReportsWhatChanged) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir temp;
  const std::string dir = temp.File("node");
  ASSERT_EQ(WqhostInit(dir, 4, {}).exit_code, 0);
  const std::string door = temp.File("door.sh");
  WriteFile(door, FakeDoor);
  fs::permissions(door, fs::perms::owner_all);

  ProcessResult run = Wqhost({"run", dir, "--node", "4", "--", door, "extra"});
  EXPECT_EQ(run.exit_code, 3) << run.Describe();
  EXPECT_NE(run.out.find("SYSTEM=" + DosPath(dir) + " node=4 next=extra\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  SecondsLeft: 3600 -> 3598\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  UserName: \"Demo Caller\" -> \"Zemo Caller\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  bytes 300-300: 00 -> 05\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Location"), std::string::npos) << "unchanged fields are not listed: " << run.out;
  EXPECT_NE(run.out.find("door exit code: 3"), std::string::npos) << run.out;
}

TEST(Wqhost, RunPassesEnvironmentSettingsAndReportsAnUnchangedRecord) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir temp;
  const std::string dir = temp.File("node");
  ASSERT_EQ(WqhostInit(dir, 1, {}).exit_code, 0);
  const std::string door = temp.File("door.sh");
  WriteFile(door, "#!/bin/sh\nprintf 'video=%s system=%s\\n' \"$WQ_VIDEO\" \"$SYSTEM\"\n");
  fs::permissions(door, fs::perms::owner_all);

  ProcessResult run =
      Wqhost({"run", dir, "--node", "1", "--env", "WQ_VIDEO=cga", "--env=SYSTEM=C:\\ELSEWHERE", "--", door});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_NE(run.out.find("video=cga system=C:\\ELSEWHERE\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("door exit code: 0\n"), std::string::npos) << run.out;

  ProcessResult plain = Wqhost({"run", dir, "--node", "1", "--", door});
  EXPECT_NE(plain.out.find("WQDOOR.1: unchanged\n"), std::string::npos) << plain.out;
}


// A node whose record is there under several spellings: wqhost reports on
// the one the door read and wrote back (the first in byte order of the
// names), not on another.
TEST(Wqhost, RunReportsOnTheSpellingOfTheRecordTheDoorWrote) {
  TempDir temp;
  const std::string dir = temp.File("node");
  // The name pauses the door; the sysop's PgUp adds 300 s, Enter resumes.
  ASSERT_EQ(WqhostInit(dir, 1, {"UserName=Pat\\x01", "SecondsLeft=3600"}).exit_code, 0);
  const std::string record = ReadFile(dir + "/WQDOOR.1").value_or("");
  fs::remove(dir + "/WQDOOR.1");
  const std::vector<std::string> spellings = {"wqdoor.1", "WqDoor.1", "WQDOoR.1", "WQDOOr.1"};
  for (const std::string& name : spellings) WriteFile(dir + "/" + name, record);
  const std::string keys = temp.File("keys");
  WriteFile(keys, "<PgUp><Enter>");

  ProcessResult run = Wqhost({"run", dir, "--node", "1", "--env=WQ_CONSOLE=none", "--env=WQ_KEYS=" + keys, "--",
                              BinPath("thistlewhimsey")});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_NE(run.out.find("WQDOOR.1: changed\n  SecondsLeft: 3600 -> 3"), std::string::npos) << run.out;
  for (const std::string& name : spellings) {
    SCOPED_TRACE(name);
    const std::optional<std::string> now = ReadFile(dir + "/" + name);
    ASSERT_TRUE(now);
    if (name == "WQDOOr.1") {
      EXPECT_NE(*now, record) << "the door writes back the first spelling";
    } else {
      EXPECT_TRUE(BytesEqual(record, *now));
    }
  }
}

}  // namespace
}  // namespace e2e
