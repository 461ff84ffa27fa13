#include "doorkit/status_bar.h"

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "kit_fixture.h"
#include "platform/pc/clock.h"
#include "platform/pc/heap.h"

namespace doorkit {
namespace {

class StatusBarTest : public testing::KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    NodeConfig.SetByte(node_config::StatusForeground, 15);
    NodeConfig.SetByte(node_config::StatusBackground, 1);
    NodeConfig.SetByte(node_config::PageForeground, 14);
    DoorInfo.SetString(door_info::UserName, 30, "Abcdefghijklmnopqrstuvwxyz1234");
    DoorInfo.SetString(door_info::Location, 170, "Springfield");
    DoorInfo.SetString(door_info::ConfAccess, 11, "abcd");
    DoorInfo.SetByte(door_info::SecurityLevel, 10);
    DoorInfo.SetReal(door_info::UploadAmount, 1536.0);
    DoorInfo.SetInt32(door_info::UploadCount, 2);
    DoorInfo.SetReal(door_info::DownloadAmount, 2.5);
    DoorInfo.SetInt32(door_info::DownloadCount, -1);
    DoorInfo.SetSecondsLeft(119);
    SessionStartTick = platform::BiosTickCount();
    DoorInfo.SetFlag(door_info::SysopFlagC, true);
  }
  static std::string Memory() {
    std::string kb = std::to_string(platform::FreeHeapBytes() / 1024) + "kb";
    return std::string(5 - kb.size(), ' ') + kb;
  }
};

TEST_F(StatusBarTest, FullBarLayout) {
  DrawStatusBar(StatusBarPart::Background);
  DrawStatusBar(StatusBarPart::All);
  const std::string row1 = "Abcdefghijklmnopqrstuvwxyz12 SecLvl:[10 ] Left: 1           Flags:[AsCqf-] " + Memory();
  const std::string row2 = "Springfield                  CnfAxs:[ABC] UL:1536(2)         DL:3(-1)           ";
  EXPECT_EQ(RowText(1), row1);
  EXPECT_EQ(RowText(2), row2);
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(AttrAt(1, col), 0x1F) << "row 1 column " << col;
    EXPECT_EQ(AttrAt(2, col), 0x1F) << "row 2 column " << col;
  }
}

TEST_F(StatusBarTest, PageRequestBlinksTheName) {
  DoorInfo.SetFlag(door_info::PageRequest, true);
  DrawStatusBar(StatusBarPart::All);
  EXPECT_EQ(AttrAt(1, 1), 0x1E | 0x80);
  EXPECT_EQ(AttrAt(1, 28), 0x1E | 0x80);
  EXPECT_EQ(AttrAt(1, 30), 0x1F);
}

TEST_F(StatusBarTest, ModesDrawOnlyTheirFields) {
  DrawStatusBar(StatusBarPart::Cleared);
  for (int col = 1; col <= 80; ++col) ASSERT_EQ(AttrAt(1, col), 0x00);
  DrawStatusBar(StatusBarPart::Flags);
  EXPECT_EQ(RowText(1, 61, 74), "Flags:[AsCqf-]");
  EXPECT_EQ(RowText(1, 1, 28), std::string(28, ' '));
  DrawStatusBar(StatusBarPart::TimeAndMemory);
  EXPECT_EQ(RowText(1, 43, 59), "Left: 1          ");
  EXPECT_EQ(RowText(1, 76, 80), Memory());
  EXPECT_EQ(RowText(2, 1, 80), std::string(80, ' '));
}

TEST_F(StatusBarTest, ModeThreeWithoutNameRedrawsOnlyMemory) {
  DoorInfo.SetString(door_info::UserName, 30, "");
  DrawStatusBar(StatusBarPart::Cleared);
  DrawStatusBar(StatusBarPart::TimeAndMemory);
  EXPECT_EQ(RowText(1, 43, 59), std::string(17, ' '));
  EXPECT_EQ(RowText(1, 76, 80), Memory());
}

TEST_F(StatusBarTest, NegativeTimeTruncatesTowardZero) {
  DoorInfo.SetSecondsLeft(-59);
  DrawStatusBar(StatusBarPart::TimeAndMemory);
  EXPECT_EQ(RowText(1, 43, 59), "Left: 0          ");
}

TEST_F(StatusBarTest, WriteAtRunsOnIntoTheNextRowAndSpillsColours) {
  WriteAt(80, 2, "AB", 16 + 15, 1);  // foreground 31 spills into the background bits
  EXPECT_EQ(CharAt(2, 80), 'A');
  EXPECT_EQ(CharAt(3, 1), 'B');
  EXPECT_EQ(AttrAt(3, 1), 0x2F);
}

}  // namespace
}  // namespace doorkit
