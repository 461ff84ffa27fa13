// The sysop at the node's real terminal: the wisdom door runs in tmux,
// waiting at the pause prompt that the caller's name carries, the caller on
// a real socket. Every hot key is pressed on the terminal; what the sysop's
// screen shows is read back from tmux, what the caller gets is compared
// byte for byte, and the record written back is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/records.h"
#include "tests/e2e/caller_harness.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {
namespace {

namespace di = doorkit::door_info;

constexpr int SecondsLeft = PausedSession::SecondsLeft;
constexpr std::size_t NoField = static_cast<std::size_t>(-1);

class SysopTerminal : public ::testing::Test {
 protected:
  void StartAtPrompt(const std::vector<std::string>& fields = {}) {
    E2E_REQUIRE_TMUX();
    ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
    PausedSession::Options options;
    options.fields = fields;
    options.terminal = &terminal_;
    ASSERT_TRUE(session_.Start(options));
    ASSERT_TRUE(terminal_.WaitForText("Remember Pau(Pause)...Space to Resume:"));
  }

  // The door has ended by itself or after the caller's Enter: exit code 0.
  void ExpectExitZero() { EXPECT_EQ(terminal_.WaitForExit(), 0) << session_.Describe(); }

  TmuxTerminal terminal_;
  PausedSession session_;
};

#define START_AT_PROMPT(...)                                     \
  do {                                                           \
    ASSERT_NO_FATAL_FAILURE(StartAtPrompt(__VA_ARGS__));         \
    if (IsSkipped()) return;                                     \
  } while (0)

TEST_F(SysopTerminal, ShowsThePromptAndTheCallersEnterErasesIt) {
  START_AT_PROMPT();
  // The pause byte in the name is drawn as its glyph on the status bar.
  ASSERT_TRUE(terminal_.WaitForText("Pau\u263Ase"));
  ASSERT_TRUE(session_.line().Send("\r"));
  session_.model().EndPause();
  EXPECT_TRUE(session_.FinishesTheBanner());
  ExpectExitZero();
  const TerminalRows rows = terminal_.Screen();
  EXPECT_TRUE(RowsContain(rows, "|   Remember Pause...")) << ShowRows(rows);
  EXPECT_FALSE(RowsContain(rows, "Space to Resume")) << ShowRows(rows);
}

struct HotKeyCase {
  const char* name = "";
  std::vector<std::string> fields = {};  // added to the node's
  std::vector<std::string> keys = {};    // tmux key names
  std::string then_shows = {};           // a row shows this once the keys are handled
  std::string then_lacks = {};           // and no row shows this any more
  bool ends_session = false;        // Alt-H, Alt-X
  bool plain_text_after = false;    // Alt-A: the rest goes out without ANSI
  std::size_t flag = NoField;       // a record byte that comes back as 1
  int flag_value = 1;
  int seconds_added = 0;
  std::string capture_starts = {};       // the capture file, when the keys start one
};

class HotKeys : public SysopTerminal, public ::testing::WithParamInterface<HotKeyCase> {};

TEST_P(HotKeys, WorkFromTheRealTerminal) {
  const HotKeyCase& c = GetParam();
  START_AT_PROMPT(c.fields);
  ASSERT_TRUE(terminal_.SendKeys(c.keys));
  ASSERT_TRUE(terminal_.WaitForScreen(
      [&](const TerminalRows& rows) {
        return (c.then_shows.empty() || RowsContain(rows, c.then_shows)) &&
               (c.then_lacks.empty() || !RowsContain(rows, c.then_lacks));
      },
      "\"" + c.then_shows + "\" without \"" + c.then_lacks + "\""));

  if (c.ends_session) {
    EXPECT_TRUE(session_.line().ReadToEnd(10s)) << "the line stays open";
    EXPECT_TRUE(BytesEqual(session_.model().Sent(), session_.line().Received())) << "nothing after the prompt";
  } else {
    ASSERT_TRUE(session_.line().Send("\r"));
    session_.model().EndPause();
    if (c.plain_text_after) session_.model().SetAnsi(false);
    EXPECT_TRUE(session_.FinishesTheBanner());
  }
  ExpectExitZero();

  auto record = ReadDoorInfo(session_.node());
  ASSERT_TRUE(record);
  const int left = record->Int32(di::SecondsLeft);
  EXPECT_LE(left, SecondsLeft + c.seconds_added);
  EXPECT_GE(left, SecondsLeft + c.seconds_added - PausedSession::MaxSecondsTaken);
  if (c.flag != NoField) {
    EXPECT_EQ(record->Byte(c.flag), c.flag_value) << "record byte " << c.flag;
  }
  EXPECT_EQ(record->Byte(di::CarrierLost), 0);
  if (!c.capture_starts.empty()) {
    const std::string capture = ReadFile(session_.node().CapturePath()).value_or("(no capture file)");
    EXPECT_TRUE(BytesEqual(c.capture_starts, std::string_view(capture).substr(0, c.capture_starts.size())));
  }
}

// The bar starts as "Flags:[Ascqf-]" (ANSI on; S, C, capture, F off) and
// "Left: 60" (3630 seconds: half a minute from either neighbour).
INSTANTIATE_TEST_SUITE_P(
    Keys, HotKeys,
    ::testing::Values(
        // The capture gets what goes out from then on: the prompt's erasure
        // (a backspace stays one byte there) and the rest of the name.
        HotKeyCase{.name = "AltQ", .keys = {"M-q"}, .then_shows = "Flags:[AscQf-]", .flag = di::CaptureOn,
                   .capture_starts = [] {
                     std::string erased;
                     for (int i = 0; i < PausePromptLength; ++i) erased += "\b \b";
                     return erased + "se...";
                   }()},
        HotKeyCase{.name = "AltA", .keys = {"M-a"}, .then_shows = "Flags:[ascqf-]", .plain_text_after = true},
        HotKeyCase{.name = "AltS", .keys = {"M-s"}, .then_shows = "Flags:[AScqf-]", .flag = di::SysopFlagS},
        HotKeyCase{.name = "AltC", .keys = {"M-c"}, .then_shows = "Flags:[AsCqf-]", .flag = di::SysopFlagC},
        HotKeyCase{.name = "AltF", .keys = {"M-f"}, .then_shows = "Flags:[AscqF-]", .flag = di::SysopFlagF},
        HotKeyCase{.name = "AltH", .keys = {"M-h"}, .ends_session = true},
        HotKeyCase{.name = "AltX", .keys = {"M-x"}, .ends_session = true},
        HotKeyCase{.name = "PgUp", .keys = {"PPage"}, .then_shows = "Left: 65", .seconds_added = 300},
        HotKeyCase{.name = "PgDn", .keys = {"NPage"}, .then_shows = "Left: 55", .seconds_added = -300},
        HotKeyCase{.name = "F10Hides", .keys = {"F10"}, .then_lacks = "SecLvl:", .flag = di::StatusBarOn,
                   .flag_value = 0},
        HotKeyCase{.name = "F10Shows", .fields = {"StatusBarOn=0"}, .keys = {"F10"}, .then_shows = "SecLvl:",
                   .flag = di::StatusBarOn},
        // Swallowed without effect: the PgUp after them shows they were read.
        HotKeyCase{.name = "CursorKeys",
                   .keys = {"Up", "Down", "Left", "Right", "Home", "End", "PPage"},
                   .then_shows = "Left: 65",
                   .seconds_added = 300}),
    [](const ::testing::TestParamInfo<HotKeyCase>& info) { return std::string(info.param.name); });

struct MacroCase {
  const char* name;
  const char* key;
  int macro;
};

class Macros : public SysopTerminal, public ::testing::WithParamInterface<MacroCase> {};

TEST_P(Macros, GoToTheCallerAndEndThePause) {
  const MacroCase& c = GetParam();
  const std::string text = "@X0EHello from macro " + std::to_string(c.macro) + "!";
  START_AT_PROMPT({"Macros" + std::to_string(c.macro) + "=" + text});
  ASSERT_TRUE(terminal_.SendKeys({c.key}));
  // The macro goes out through the kit's output; the pause it ended erases
  // the macro's own characters, the last text printed.
  session_.model().Write(DoorText{text, false}).EndPause();
  EXPECT_TRUE(session_.FinishesTheBanner());
  ExpectExitZero();
}

INSTANTIATE_TEST_SUITE_P(Keys, Macros,
                         ::testing::Values(MacroCase{"ShiftF1", "S-F1", 1}, MacroCase{"ShiftF10", "S-F10", 10},
                                           MacroCase{"CtrlF1", "C-F1", 11}, MacroCase{"CtrlF10", "C-F10", 20}),
                         [](const ::testing::TestParamInfo<MacroCase>& info) { return std::string(info.param.name); });

class Chat : public SysopTerminal, public ::testing::WithParamInterface<const char*> {};

TEST_P(Chat, F1OpensItBothSidesShowAndTheSysopsKeyClosesIt) {
  START_AT_PROMPT();
  CallerModel& model = session_.model();
  ASSERT_TRUE(terminal_.SendKeys({"F1"}));
  ASSERT_TRUE(terminal_.WaitForText("This is Sysop, How can I help you?"));
  model.Write(DoorText{"\r\n\nThis is Sysop, How can I help you?\r\n", false}).Write(DoorText{"@X02", false});

  ASSERT_TRUE(terminal_.Type("Good day"));
  ASSERT_TRUE(terminal_.SendKeys({"Enter"}));
  model.Raw("Good day\r\n");
  ASSERT_TRUE(session_.line().Expect(model.Sent()));

  ASSERT_TRUE(session_.line().Send("Hi sysop\r"));
  model.Write(DoorText{"@X05", false}).Raw("Hi sysop\r\n");
  ASSERT_TRUE(session_.line().Expect(model.Sent()));
  ASSERT_TRUE(terminal_.WaitForScreen(
      [](const TerminalRows& rows) { return RowsContain(rows, "Good day") && RowsContain(rows, "Hi sysop"); },
      "both sides' lines"));

  // F1 or Esc closes chat; the sysop's key switches the side back to the
  // sysop's colour after the closing line, and that colour code is then the
  // last text printed: the pause ends erasing nothing.
  ASSERT_TRUE(terminal_.SendKeys({GetParam()}));
  model.Write(DoorText{"\r\n\nEnding Chat.\r\n", false}).Write(DoorText{"@X02", false}).EndPause();
  EXPECT_TRUE(session_.FinishesTheBanner());
  ExpectExitZero();
  auto record = ReadDoorInfo(session_.node());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Byte(di::SysopChatted), 1);
}

INSTANTIATE_TEST_SUITE_P(ClosedBy, Chat, ::testing::Values("F1", "Escape"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- The bell -------------------------------------------------------------

struct BellCase {
  const char* name;
  const char* system_dir;  // under the node's directory; it does not exist
  bool rings;
};

void PrintTo(const BellCase& c, std::ostream* out) { *out << c.name; }

class LocalBell : public ::testing::TestWithParam<BellCase> {};

// The start-up's error screen is written through the local text window,
// whose bell sounds on the sysop's terminal.
TEST_P(LocalBell, ABelInTheLocalWindowRingsTheSysopsTerminal) {
  const BellCase& c = GetParam();
  E2E_REQUIRE_TMUX();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode node;
  ASSERT_TRUE(node.Init({"LocalMode=1"}));
  std::map<std::string, std::string> env;
  for (const auto& [key, value] : node.DoorEnvironment()) {
    if (value) env[key] = *value;
  }
  env["SYSTEM"] = DosPath(node.dir()) + "\\" + c.system_dir;
  env["WQ_CONSOLE"] = "tty";
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start({BinPath("pulso"), "1"}, env, -1, 0));
  ASSERT_TRUE(terminal.WaitForText("File Not Found: ")) << "no error screen";
  EXPECT_EQ(terminal.WaitForExit(), 0) << ShowRows(terminal.Screen());
  EXPECT_EQ(terminal.WaitForBell(c.rings ? 2s : 300ms), c.rings);
}

INSTANTIATE_TEST_SUITE_P(SystemPath, LocalBell,
                         ::testing::Values(BellCase{"WithBel", "NO\aWHERE", true},
                                           BellCase{"WithoutBel", "NOWHERE", false}),
                         [](const ::testing::TestParamInfo<BellCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
