// The BIOS keyboard buffer and the WQ_KEYS script that feeds it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/key_script.h"
#include "platform/host/setting_error.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/scan_codes.h"
#include "tests/support/pc_reset.h"

namespace platform {
namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc();
  }
  void TearDown() override { StopKeyScript(); }

  // Everything waiting, as ReadKey returns it.
  static std::vector<int> Drain() {
    std::vector<int> bytes;
    while (KeyWaiting()) bytes.push_back(ReadKeyByte());
    return bytes;
  }
};

TEST_F(KeyboardTest, ExtendedKeysReadAsZeroThenScanCode) {
  EXPECT_FALSE(KeyWaiting());
  PushKey(scan::A, 'a');
  PushKey(scan::F1, 0);
  PushKey(scan::Enter, 13);
  EXPECT_EQ((std::vector<int>{'a', 0, scan::F1, 13}), Drain());
}

TEST_F(KeyboardTest, BufferHoldsSixteenKeys) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(PushKey(scan::Digit1, static_cast<std::uint8_t>('a' + i)));
  EXPECT_FALSE(PushKey(scan::Digit1, 'z'));
  EXPECT_EQ(16, KeysBuffered());
  EXPECT_EQ('a', ReadKeyByte());
  EXPECT_TRUE(PushKey(scan::Digit1, 'z'));
  std::vector<int> rest = Drain();
  ASSERT_EQ(16u, rest.size());
  EXPECT_EQ('b', rest.front());
  EXPECT_EQ('z', rest.back());
}

ScriptStep Key(int scan, int ch) {
  ScriptStep s;
  s.scan = static_cast<std::uint8_t>(scan);
  s.character = static_cast<std::uint8_t>(ch);
  return s;
}
ScriptStep Sleep(std::int64_t ms) {
  ScriptStep s;
  s.sleep_ms = ms;
  return s;
}

struct ParseCase {
  const char* script;
  std::vector<ScriptStep> steps;
};

class KeyScriptParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KeyScriptParseTest, Steps) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(c.steps, ParseKeyScript(c.script));
}

const ParseCase ParseCases[] = {
    {"", {}},
    {"aZ1 ", {Key(scan::A, 'a'), Key(scan::Z, 'Z'), Key(scan::Digit1, '1'), Key(scan::Space, ' ')}},
    {"y\n\r\nn\n", {Key(scan::Y, 'y'), Key(scan::N, 'n')}},
    {"<<", {Key(scan::Comma, '<')}},
    {"<Enter><Esc><Tab><Bksp>", {Key(scan::Enter, 13), Key(scan::Esc, 27), Key(scan::Tab, 9), Key(scan::Backspace, 8)}},
    {"<F1><F10><Shift-F3><Ctrl-F10><Alt-F2>",
     {Key(scan::F1, 0), Key(scan::F10, 0), Key(scan::ShiftF1 + 2, 0), Key(scan::CtrlF10, 0), Key(scan::AltF1 + 1, 0)}},
    {"<Alt-Q><Alt-M><alt-x>", {Key(scan::Q, 0), Key(scan::M, 0), Key(scan::X, 0)}},
    {"<Home><Up><PgUp><Left><Right><End><Down><PgDn>",
     {Key(scan::Home, 0), Key(scan::Up, 0), Key(scan::PgUp, 0), Key(scan::Left, 0), Key(scan::Right, 0),
      Key(scan::End, 0), Key(scan::Down, 0), Key(scan::PgDn, 0)}},
    {"<sleep:250>x<sleep:0>", {Sleep(250), Key(scan::X, 'x'), Sleep(0)}},
    {"<sleep:86400000>", {Sleep(86400000)}},
};
INSTANTIATE_TEST_SUITE_P(Scripts, KeyScriptParseTest, ::testing::ValuesIn(ParseCases));

TEST(KeyScriptErrorTest, BadScriptsNameTheVariable) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"<F11>", "WQ_KEYS: unknown key '<F11>'"},
      {"<Alt-1>", "WQ_KEYS: unknown key '<Alt-1>'"},
      {"<>", "WQ_KEYS: unknown key '<>'"},
      {"<sleep:x>", "WQ_KEYS: bad sleep time in '<sleep:x>'"},
      {"<sleep:-5>", "WQ_KEYS: bad sleep time in '<sleep:-5>'"},
      // Longer than a day: no script needs it, and the emulated clock
      // would run past its end.
      {"<sleep:86400001>", "WQ_KEYS: sleep time over a day in '<sleep:86400001>' (at most 86400000 ms)"},
      {"<sleep:9223372036854775>", "WQ_KEYS: sleep time over a day in '<sleep:9223372036854775>' (at most 86400000 ms)"},
      {"<sleep:99999999999999999999>", "WQ_KEYS: bad sleep time in '<sleep:99999999999999999999>'"},
      {"ab<Enter", "WQ_KEYS: '<' without a closing '>' (write '<<' for a plain '<')"},
      {"<Enter\n>", "WQ_KEYS: '<' without a closing '>' (write '<<' for a plain '<')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      ParseKeyScript(c.script);
      ADD_FAILURE() << "accepted";
    } catch (const SettingError& e) {
      EXPECT_EQ(c.message, e.message);
    }
  }
}

TEST_F(KeyboardTest, ScriptOffersEachKeyWhenThePreviousIsRead) {
  StartKeyScript(ParseKeyScript("ab<F1>c"));
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(1, KeysBuffered());
  EXPECT_EQ('a', ReadKeyByte());
  EXPECT_EQ('b', ReadKeyByte());
  EXPECT_EQ(0, ReadKeyByte());
  EXPECT_FALSE(KeyScriptFinished());  // F1's scan code is still to be read
  EXPECT_EQ(scan::F1, ReadKeyByte());
  EXPECT_TRUE(KeyScriptFinished());
  EXPECT_EQ('c', ReadKeyByte());
  EXPECT_FALSE(KeyWaiting());
}

// What idle release watches: a script's next key put in the place of the
// one just read leaves the count as it was, but not the generation.
TEST_F(KeyboardTest, EveryKeyInOrOutMovesTheGeneration) {
  StartKeyScript(ParseKeyScript("<PgUp><PgDn>"));
  ASSERT_TRUE(KeyWaiting());
  const std::uint64_t offered = KeyboardGeneration();
  EXPECT_EQ(0, ReadKeyByte());
  EXPECT_EQ(1, KeysBuffered()) << "PgUp's scan code still to read";
  EXPECT_EQ(scan::PgUp, ReadKeyByte());
  EXPECT_EQ(1, KeysBuffered()) << "PgDn offered in its place";
  EXPECT_EQ(offered + 3, KeyboardGeneration()) << "two bytes read, one key put in";
}

TEST_F(KeyboardTest, ScriptPausesOnTheEmulatedClock) {
  StartKeyScript(ParseKeyScript("a<sleep:500>b"));
  EXPECT_EQ('a', ReadKeyByte());
  // The pause starts once 'a' has been read.
  AdvanceClock(499 * NanosPerSecond / 1000);
  EXPECT_FALSE(KeyWaiting());
  AdvanceClock(NanosPerSecond / 1000);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ('b', ReadKeyByte());
}

TEST_F(KeyboardTest, ReadingAKeyNobodySendsFailsOnTheManualClock) {
  EXPECT_THROW(ReadKeyByte(), std::logic_error);
}

TEST_F(KeyboardTest, ScriptWaitsForKeysFromElsewhereToBeRead) {
  PushKey(scan::A, 'a');  // a key from the terminal
  StartKeyScript(ParseKeyScript("b"));
  EXPECT_EQ((std::vector<int>{'a', 'b'}), Drain());
}

}  // namespace
}  // namespace platform
