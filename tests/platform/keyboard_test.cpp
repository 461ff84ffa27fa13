// The BIOS keyboard buffer and the WQ_KEYS script that feeds it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/host/key_script.h"
#include "platform/pc/keyboard.h"
#include "platform/host/setting_error.h"

namespace platform {
namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseManualClock(0);
    ResetCpu();
    ResetKeyboard();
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
  PushKey(30, 'a');
  PushKey(59, 0);  // F1
  PushKey(28, 13);
  EXPECT_EQ((std::vector<int>{'a', 0, 59, 13}), Drain());
}

TEST_F(KeyboardTest, BufferHoldsSixteenKeys) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(PushKey(2, static_cast<std::uint8_t>('a' + i)));
  EXPECT_FALSE(PushKey(2, 'z'));
  EXPECT_EQ(16, KeysBuffered());
  EXPECT_EQ('a', ReadKeyByte());
  EXPECT_TRUE(PushKey(2, 'z'));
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
    {"aZ1 ", {Key(30, 'a'), Key(44, 'Z'), Key(2, '1'), Key(57, ' ')}},
    {"y\n\r\nn\n", {Key(21, 'y'), Key(49, 'n')}},
    {"<<", {Key(51, '<')}},
    {"<Enter><Esc><Tab><Bksp>", {Key(28, 13), Key(1, 27), Key(15, 9), Key(14, 8)}},
    {"<F1><F10><Shift-F3><Ctrl-F10><Alt-F2>", {Key(59, 0), Key(68, 0), Key(86, 0), Key(103, 0), Key(105, 0)}},
    {"<Alt-Q><Alt-M><alt-x>", {Key(16, 0), Key(50, 0), Key(45, 0)}},
    {"<Home><Up><PgUp><Left><Right><End><Down><PgDn>",
     {Key(71, 0), Key(72, 0), Key(73, 0), Key(75, 0), Key(77, 0), Key(79, 0), Key(80, 0), Key(81, 0)}},
    {"<sleep:250>x<sleep:0>", {Sleep(250), Key(45, 'x'), Sleep(0)}},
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
  EXPECT_EQ(59, ReadKeyByte());
  EXPECT_TRUE(KeyScriptFinished());
  EXPECT_EQ('c', ReadKeyByte());
  EXPECT_FALSE(KeyWaiting());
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
  PushKey(30, 'a');  // a key from the terminal
  StartKeyScript(ParseKeyScript("b"));
  EXPECT_EQ((std::vector<int>{'a', 'b'}), Drain());
}

}  // namespace
}  // namespace platform
