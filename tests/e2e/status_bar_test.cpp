// The sysop status bar drawn at start-up, computed from the two records.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

struct BarCase {
  const char* title;
  std::vector<std::string> fields;  // for wqhost init
  StatusBarView bar;
};

std::ostream& operator<<(std::ostream& out, const BarCase& c) { return out << c.title; }

class StatusBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(StatusBar, TopRowsShowTheRecord) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  const BarCase& c = GetParam();
  HostNode host;
  std::vector<std::string> fields = {"StatusBarOn=1"};
  fields.insert(fields.end(), c.fields.begin(), c.fields.end());
  ASSERT_TRUE(host.Init(fields));
  ProcessResult run = host.RunDoor("pulso");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  EXPECT_TRUE(StatusBarMatches(screen, c.bar));
}

INSTANTIATE_TEST_SUITE_P(
    Records, StatusBar,
    ::testing::Values(
        BarCase{"demo caller",
                {"SecondsLeft=3630", "CaptureOn=1"},
                {.name = "Demo Caller",
                 .location = "Springfield",
                 .security = "10",
                 .conference = "A",
                 .minutes = "60",
                 .flags = "AscQf",
                 .upload = "0(0)",
                 .download = "0(0)"}},
        BarCase{"long texts, flags, paging caller",
                {"UserName=ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "Location=Llanfairpwllgwyngyllgogerychwyrn",
                 "ConfAccess=abcd", "SecurityLevel=255", "UploadAmount=1536", "UploadCount=2",
                 "DownloadAmount=1234.6", "DownloadCount=-3", "SecondsLeft=-30", "Emulation=ASC", "SysopFlagS=1",
                 "SysopFlagC=1", "SysopFlagF=1", "PageRequest=1", "StatusForeground=0", "StatusBackground=7",
                 "PageForeground=14"},
                {.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12",
                 .location = "Llanfairpwllgwyngyllgogerych",
                 .security = "255",
                 .conference = "ABC",
                 .minutes = "0",
                 .flags = "aSCqF",
                 .upload = "1536(2)",
                 .download = "1235(-3)",
                 .attr = 0x70,
                 .name_attr = 0xFE}},
        BarCase{"colour numbers spill over, totals cut to the field",
                {"SecondsLeft=7230", "UploadAmount=1234567890123", "UploadCount=55", "DownloadAmount=0.4",
                 "DownloadCount=1", "StatusForeground=20", "StatusBackground=1", "PageRequest=1",
                 "PageForeground=12", "CaptureOn=1", "SysopFlagC=1"},
                {.name = "Demo Caller",
                 .location = "Springfield",
                 .security = "10",
                 .conference = "A",
                 .minutes = "120",
                 .flags = "AsCQf",
                 .upload = "1234567890123(55)",
                 .download = "0(1)",
                 .attr = 0x24,
                 .name_attr = 0x9C}}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return "case" + std::to_string(info.index); });

// With the bar off nothing is drawn on the top rows: the door's output
// starts at the top of the screen, where a fresh machine has its cursor.
TEST(StatusBarOff, TopRowsStayTheDoorsOwn) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"StatusBarOn=0", "SecondsLeft=3630", "TotalCalls=42"}));
  ProcessResult run = host.RunDoor("pulso");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  KitModel expected(true, 1);
  expected.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
  EXPECT_TRUE(CellsMatch(screen, 1, 1, expected.Row(1)));
  EXPECT_TRUE(CellsMatch(screen, 2, 1, expected.Row(2)));
  for (int row = 1; row <= screen.Rows(); ++row) {
    EXPECT_EQ(screen.RowText(row).find("SecLvl:["), std::string::npos) << "row " << row << ": " << screen.RowText(row);
  }
}

}  // namespace
}  // namespace e2e
