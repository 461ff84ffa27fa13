#include "doorkit/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "doorkit/round_half_away.h"

namespace doorkit {
namespace {

struct AlignCase {
  const char* text;
  int width;
  const char* padded;   // PadRight
  const char* aligned;  // RightAlign
};

TEST(TextHelpers, FixedWidthFields) {
  const std::string fifty(50, ' ');
  const AlignCase cases[] = {
      {"7", 3, "7  ", "  7"},
      {"12345", 3, "123", "123"},
      {"", 5, "     ", "     "},
      {"", 0, "", ""},
      {"abc", 3, "abc", "abc"},
      {"", 50, fifty.c_str(), fifty.c_str()},
      {"", 60, fifty.c_str(), fifty.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' width " + std::to_string(c.width));
    EXPECT_EQ(PadRight(c.text, static_cast<std::uint8_t>(c.width)).str(), c.padded);
    EXPECT_EQ(RightAlign(c.text, static_cast<std::uint8_t>(c.width)).str(), c.aligned);
  }
}

TEST(TextHelpers, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("ab\x87z{@1").str(), "AB\x87Z{@1");  // CP437 c-cedilla stays
}

TEST(TextHelpers, StrToIntRules) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"$FF", true, 255},        {"$ff", true, 255},      {"  255", true, 255},
      {"255 ", false, 0},        {"2.5", false, 0},       {"", false, 0},
      {"99999999999", false, 0}, {"-300", true, -300},    {"+12", true, 12},
      {"1016", true, 1016},      {"$3F8", true, 0x3F8},   {"2F8", false, 0},
      {"-", false, 0},           {"$", false, 0},         {" -$10", true, -16},
      {"2147483647", true, 2147483647}, {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1}, {"$100000000", false, 0},
      {"1 2", false, 0},         {"\t1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    std::int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
}

TEST(TextHelpers, IntToStr) {
  EXPECT_EQ(IntToStr(-300).str(), "-300");
  EXPECT_EQ(IntToStr(0).str(), "0");
  EXPECT_EQ(IntToStr(INT32_MIN).str(), "-2147483648");
}

// The same as the maths library's round, at the halves, next to them, and
// where doubles are whole already.
TEST(TextHelpers, RoundHalfAwayIsTheLibrarysRound) {
  const double cases[] = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                          1e15 + 0.5, 4503599627370495.5, 4503599627370497.0, 1e300, -1e300, 59.99, 90.5 / 60.0,
                          std::numeric_limits<double>::infinity()};
  for (double value : cases) EXPECT_EQ(std::round(value), RoundHalfAway(value)) << value;
  EXPECT_TRUE(std::isnan(RoundHalfAway(std::nan(""))));
}

TEST(TextHelpers, ToggleFlipsAnyNonZero) {
  std::uint8_t flag = 7;
  Toggle(flag);
  EXPECT_EQ(flag, 0);
  Toggle(flag);
  EXPECT_EQ(flag, 1);
}

TEST(TextHelpers, FileExistsOnlyForFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("wq_fileexists_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "NOTE.TXT") << "x";
  EXPECT_TRUE(FileExists((dir / "NOTE.TXT").string()));
  EXPECT_TRUE(FileExists((dir / "note.txt").string()));  // DOS names match any case
  EXPECT_FALSE(FileExists(dir.string()));
  EXPECT_FALSE(FileExists((dir / "MISSING.TXT").string()));
  EXPECT_FALSE(FileExists(""));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace doorkit
