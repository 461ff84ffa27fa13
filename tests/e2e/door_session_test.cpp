// Both doors run end to end on a local node, headless: what reaches the
// capture file, what comes back in the record, and what the sysop's screen
// shows at the end.
#include <gtest/gtest.h>

#include <ostream>

#include "doorkit/records.h"
#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

struct SessionCase {
  const char* door;
  const char* emulation;  // as the host wrote it
  bool ansi;              // what the kit should make of it
  bool status_bar;
  int length_byte = -1;   // the field's length byte as stored over it, if not -1
};

std::ostream& operator<<(std::ostream& out, const SessionCase& c) {
  out << c.door << " emulation '" << c.emulation << "'";
  if (c.length_byte >= 0) out << " (length byte " << c.length_byte << ")";
  return out << " status bar " << (c.status_bar ? "on" : "off");
}

constexpr int SecondsLeft = 3630;
constexpr int MaxSecondsTaken = 2;

class DoorSession : public ::testing::TestWithParam<SessionCase> {
 protected:
  void SetUp() override {
    const SessionCase& c = GetParam();
    ASSERT_TRUE(ProgramBuilt(c.door));
    ASSERT_TRUE(host_.Init({std::string("Emulation=") + c.emulation, "CaptureOn=1", "LocalMode=1",
                            std::string("StatusBarOn=") + (c.status_bar ? "1" : "0"),
                            "SecondsLeft=" + std::to_string(SecondsLeft), "TotalCalls=42"}));
    if (c.length_byte >= 0) {
      std::string record = ReadFile(host_.DoorInfoPath()).value_or("");
      ASSERT_EQ(record.size(), doorkit::door_info::Size);
      record[doorkit::door_info::Emulation] = static_cast<char>(c.length_byte);
      WriteFile(host_.DoorInfoPath(), record);
    }
    original_ = ReadFile(host_.DoorInfoPath()).value_or("");
    ProcessResult run = host_.RunDoor(c.door);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    capture_ = ReadFile(host_.CapturePath());
    ASSERT_TRUE(capture_) << "no capture file at " << host_.CapturePath();
  }

  // What the door should have printed, started at `first_row`. The wisdom
  // door's one-liner is the one this run picked, read off the capture at
  // the place it must be.
  KitModel Expected(int first_row, std::string* quote = nullptr) const {
    const SessionCase& c = GetParam();
    KitModel model(c.ansi, first_row);
    if (std::string_view(c.door) == "pulso") {
      model.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
      return model;
    }
    KitModel before_quote(c.ansi, first_row);
    before_quote.Print(WisdomBannerUpToQuote("Demo Caller"));
    std::string picked = capture_->substr(std::min(before_quote.Sent().size(), capture_->size()), WisdomTextWidth);
    if (quote) *quote = picked;
    model.Print(WisdomBanner("Demo Caller", picked));
    return model;
  }

  HostNode host_;
  std::string original_;
  std::optional<std::string> capture_;
};

TEST_P(DoorSession, CaptureFileHoldsExactlyWhatTheCallerWasSent) {
  std::string quote;
  KitModel expected = Expected(1, &quote);
  EXPECT_TRUE(BytesEqual(expected.Sent(), *capture_));
  if (std::string_view(GetParam().door) == "thistlewhimsey") {
    EXPECT_TRUE(CanBeWisdomText(quote)) << "the one-liner is not one of the ten rows: \"" << Escaped(quote) << "\"";
  }
}

TEST_P(DoorSession, RecordComesBackChangedOnlyInTheTimeLeft) {
  auto written = ReadFile(host_.DoorInfoPath());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), original_.size());
  doorkit::DoorInfoImage before, after;
  std::copy(original_.begin(), original_.end(), before.bytes.begin());
  std::copy(written->begin(), written->end(), after.bytes.begin());
  const int left = after.Int32(doorkit::door_info::SecondsLeft);
  EXPECT_LE(left, SecondsLeft);
  EXPECT_GE(left, SecondsLeft - MaxSecondsTaken);
  after.SetInt32(doorkit::door_info::SecondsLeft, SecondsLeft);
  EXPECT_TRUE(BytesEqual(std::string_view(reinterpret_cast<const char*>(before.bytes.data()), before.bytes.size()),
                         std::string_view(reinterpret_cast<const char*>(after.bytes.data()), after.bytes.size())))
      << "every byte but SecondsLeft goes back as it was read";
}

TEST_P(DoorSession, ScreenShowsTheBannerInItsColours) {
  const SessionCase& c = GetParam();
  ScreenDump screen;
  ASSERT_TRUE(host_.LoadScreen(screen));
  ASSERT_EQ(screen.Rows(), 25);
  // A fresh machine has the cursor at the top left, where the output
  // starts; with the bar on it starts on the window's first row, under it.
  const int first_row = c.status_bar ? 3 : 1;
  KitModel expected = Expected(first_row);
  for (int row = c.status_bar ? 3 : 1; row <= screen.Rows(); ++row) {
    SCOPED_TRACE("screen row " + std::to_string(row));
    EXPECT_TRUE(CellsMatch(screen, row, 1, expected.Row(row)));
  }
  if (c.status_bar) {
    EXPECT_TRUE(StatusBarMatches(screen, {.name = "Demo Caller",
                                          .location = "Springfield",
                                          .security = "10",
                                          .conference = "A",
                                          .minutes = "60",
                                          .flags = std::string(c.ansi ? "A" : "a") + "scQf",
                                          .upload = "0(0)",
                                          .download = "0(0)"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothDoors, DoorSession,
    ::testing::Values(SessionCase{"thistlewhimsey", "ANS", true, true}, SessionCase{"thistlewhimsey", "ANS", true, false},
                      SessionCase{"thistlewhimsey", "ASC", false, false},
                      SessionCase{"thistlewhimsey", "ans", false, true}, SessionCase{"pulso", "ANS", true, false},
                      SessionCase{"pulso", "ANS", true, true}, SessionCase{"pulso", "ASC", false, true},
                      SessionCase{"pulso", "AN", false, false},
                      // The three characters are there, but the length says more.
                      SessionCase{"thistlewhimsey", "ANS", false, false, 4},
                      SessionCase{"pulso", "ANS", false, true, 255}),
    [](const ::testing::TestParamInfo<SessionCase>& info) {
      std::string name = std::string(info.param.door) + "_" + info.param.emulation +
                         (info.param.status_bar ? "_bar" : "_nobar") +
                         (info.param.length_byte >= 0 ? "_length" + std::to_string(info.param.length_byte) : "");
      return name;
    });

}  // namespace
}  // namespace e2e
