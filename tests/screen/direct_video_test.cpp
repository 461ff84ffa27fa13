// The direct video writer against the emulated adapters: segment choice,
// adapter classes, the cells it writes and the retrace wait's port reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/cga_status.h"
#include "platform/pc/clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"
#include "platform/pc/video_setup.h"
#include "screen/direct_video.h"
#include "tests/support/pc_reset.h"

namespace screen {
namespace {

using platform::Adapter;

// Stands in for the CGA status register: plays a script of status values and
// counts the reads, repeating the last value when the script runs out.
class ScriptedStatus final : public platform::IoDevice {
 public:
  std::vector<std::uint8_t> script;
  std::size_t reads = 0;
  std::uint8_t ReadPort(std::uint16_t) override {
    std::uint8_t value = script.empty() ? 0x09 : script[std::min(reads, script.size() - 1)];
    ++reads;
    return value;
  }
  void WritePort(std::uint16_t, std::uint8_t) override {}
};

class DirectVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetEmulatedPc();
    Configure(Adapter::Vga);
  }
  void TearDown() override { platform::ResetIoBus(); }

  // A fresh machine with the status register replaced by the script.
  void Configure(Adapter adapter, int rows = 25) {
    platform::ResetIoBus();
    platform::ConfigureVideo(adapter, rows);
    VideoInit();
    platform::MapCgaStatus(false);
    platform::MapIo(platform::CgaStatusPort, 1, &status);
  }

  std::uint8_t* Cell(int row, int col) {
    return platform::TextMemory(ScreenSegment) + (row - 1) * 160 + (col - 1) * 2;
  }

  ScriptedStatus status;
};

TEST_F(DirectVideoTest, SegmentFollowsTheVideoMode) {
  const struct {
    std::uint8_t mode;
    std::uint16_t segment;
  } cases[] = {{7, 0xB000}, {3, 0xB800}, {2, 0xB800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    platform::SetVideoMode(c.mode);
    EXPECT_EQ(c.mode, GetVideoMode());
    VideoInit();
    EXPECT_EQ(c.segment, ScreenSegment);
  }
}

struct AdapterCase {
  const char* name;
  Adapter adapter;
  bool ega_monochrome;
  int mode;  // -1: the adapter's own
  AdapterClass expect_class;
};

const AdapterCase AdapterCases[] = {
    {"Vga", Adapter::Vga, false, -1, AdapterClass::Vga},
    {"ColourEga", Adapter::Ega, false, -1, AdapterClass::Ega},
    {"MonochromeEgaInMode7", Adapter::Ega, true, 7, AdapterClass::Ega},
    {"ColourEgaWhileMode7IsActive", Adapter::Ega, false, 7, AdapterClass::Monochrome},
    {"MonochromeEgaWhileColourIsActive", Adapter::Ega, true, 3, AdapterClass::Cga},
    {"Cga", Adapter::Cga, false, -1, AdapterClass::Cga},
    {"Mda", Adapter::Mda, false, -1, AdapterClass::Monochrome},
};

class DetectAdapterTest : public DirectVideoTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(DetectAdapterTest, ClassAndRetraceWait) {
  const AdapterCase& c = GetParam();
  Configure(c.adapter);
  platform::SetEgaMonochrome(c.ega_monochrome);
  if (c.mode >= 0) platform::SetVideoMode(static_cast<std::uint8_t>(c.mode));
  VideoInit();
  EXPECT_EQ(c.expect_class, DetectAdapter());
  EXPECT_EQ(c.expect_class == AdapterClass::Cga, RetraceWait);
  EXPECT_EQ(GetVideoMode() == 7 ? 0xB000 : 0xB800, ScreenSegment);
}

INSTANTIATE_TEST_SUITE_P(Adapters, DetectAdapterTest, ::testing::ValuesIn(AdapterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectVideoTest, PutTextRunsOnIntoTheNextRow) {
  PutText("AB", 2, 80, 0x1E);
  EXPECT_EQ('A', Cell(2, 80)[0]);
  EXPECT_EQ(0x1E, Cell(2, 80)[1]);
  EXPECT_EQ('B', Cell(3, 1)[0]);
  EXPECT_EQ(0x1E, Cell(3, 1)[1]);
  EXPECT_EQ(' ', Cell(3, 2)[0]);
  EXPECT_EQ(0x07, Cell(2, 79)[1]);
  EXPECT_EQ(0u, status.reads) << "no retrace wait off a CGA";
}

TEST_F(DirectVideoTest, PutTextWritesTheMonochromeBufferInMode7) {
  Configure(Adapter::Mda);
  PutText("\xDB", 1, 1, 0x70);
  EXPECT_EQ(0xDB, platform::TextMemory(0xB000)[0]);
  EXPECT_EQ(0x70, platform::TextMemory(0xB000)[1]);
  EXPECT_EQ(' ', platform::TextMemory(0xB800)[0]);
}

TEST_F(DirectVideoTest, CharsAndAttrsLeaveTheOtherHalf) {
  PutText("abc", 5, 10, 0x1F);
  PutChars("XY", 5, 11);
  PutAttrs(2, 5, 10, 0x4E);
  PutAttrs(0, 5, 12, 0x00);
  const std::pair<char, std::uint8_t> expect[] = {{'a', 0x4E}, {'X', 0x4E}, {'Y', 0x1F}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expect[i].first, Cell(5, 10 + i)[0]);
    EXPECT_EQ(expect[i].second, Cell(5, 10 + i)[1]);
  }
}

TEST_F(DirectVideoTest, EmptyTextTouchesNothingAndReadsNoPort) {
  Configure(Adapter::Cga);
  ASSERT_TRUE(RetraceWait);
  std::vector<std::uint8_t> before(platform::TextMemory(0xB800), platform::TextMemory(0xB800) + 32768);
  std::uint64_t generation = platform::VideoGeneration();
  PutText("", 1, 1, 0x1E);
  PutChars("", 1, 1);
  PutAttrs(0, 1, 1, 0x1E);
  std::uint16_t buffer = 0xABCD;
  CopyFromScreen(Cell(1, 1), &buffer, 0);
  CopyToScreen(&buffer, Cell(1, 1), 0);
  EXPECT_EQ(0u, status.reads);
  EXPECT_EQ(0xABCD, buffer);
  EXPECT_EQ(generation, platform::VideoGeneration());
  EXPECT_TRUE(std::memcmp(before.data(), platform::TextMemory(0xB800), before.size()) == 0);
}

struct RetraceCase {
  const char* name;
  std::vector<std::uint8_t> script;  // status values read for one access
  std::size_t reads;
};

// Bit 0: not displaying (any retrace); bit 3: vertical retrace.
const RetraceCase RetraceCases[] = {
    {"VerticalRetraceAtOnce", {0x09}, 1},
    {"WaitsForTheNextRetrace", {0x00, 0x00, 0x00, 0x01}, 4},
    {"LetsARunningRetracePass", {0x01, 0x01, 0x00, 0x00, 0x01}, 5},
    {"VerticalRetraceAfterHorizontal", {0x01, 0x09}, 2},
};

class RetraceWaitTest : public DirectVideoTest, public ::testing::WithParamInterface<RetraceCase> {};

TEST_P(RetraceWaitTest, ReadsBeforeEachAccess) {
  const RetraceCase& c = GetParam();
  Configure(Adapter::Cga);
  const struct {
    const char* op;
    void (*run)(DirectVideoTest&);
  } ops[] = {
      {"PutText", [](DirectVideoTest&) { PutText("x", 1, 1, 0x1E); }},
      {"PutChars", [](DirectVideoTest&) { PutChars("x", 1, 1); }},
      {"PutAttrs", [](DirectVideoTest&) { PutAttrs(1, 1, 1, 0x1E); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.op);
    status.script = c.script;
    status.reads = 0;
    op.run(*this);
    EXPECT_EQ(c.reads, status.reads);
  }
  EXPECT_EQ('x', Cell(1, 1)[0]);
  EXPECT_EQ(0x1E, Cell(1, 1)[1]);
}

INSTANTIATE_TEST_SUITE_P(Cga, RetraceWaitTest, ::testing::ValuesIn(RetraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectVideoTest, RetraceWaitPerCell) {
  Configure(Adapter::Cga);
  PutText("hello", 1, 1, 0x07);
  EXPECT_EQ(5u, status.reads);

  std::array<std::uint8_t, 6> saved{};
  status.reads = 0;
  CopyFromScreen(Cell(1, 2), saved.data(), 3);
  EXPECT_EQ(3u, status.reads);
  EXPECT_EQ('e', saved[0]);
  EXPECT_EQ('l', saved[4]);

  status.reads = 0;
  CopyToScreen(saved.data(), Cell(10, 1), 3);
  EXPECT_EQ(3u, status.reads);
  EXPECT_EQ('l', Cell(10, 2)[0]);
  EXPECT_EQ(0x07, Cell(10, 3)[1]);
}

TEST_F(DirectVideoTest, CopiesOffACgaReadNoPort) {
  PutText("wxyz", 4, 1, 0x2A);
  std::array<std::uint8_t, 8> saved{};
  CopyFromScreen(Cell(4, 1), saved.data(), 4);
  std::uint64_t generation = platform::VideoGeneration();
  CopyToScreen(saved.data(), Cell(20, 78), 4);
  EXPECT_EQ('z', Cell(21, 1)[0]);
  EXPECT_EQ(0x2A, Cell(21, 1)[1]);
  EXPECT_NE(generation, platform::VideoGeneration()) << "the sysop terminal must notice";
  EXPECT_EQ(0u, status.reads);
}

TEST_F(DirectVideoTest, RealCgaStatusEndsTheWaitOnAStoppedClock) {
  platform::ResetIoBus();
  platform::ConfigureVideo(Adapter::Cga, 25);
  VideoInit();
  ASSERT_TRUE(RetraceWait);
  PutText(std::string(160, '#'), 1, 1, 0x0C);
  EXPECT_EQ('#', Cell(2, 80)[0]);
}

TEST_F(DirectVideoTest, PositionsOffTheScreenStayInVideoMemory) {
  PutText("edge", 255, 255, 0x07);
  PutText("zero", 0, 0, 0x07);
  PutAttrs(500, 250, 1, 0x07);
  SUCCEED() << "no write left the 32 KB buffer (ASan would tell)";
}

}  // namespace
}  // namespace screen
