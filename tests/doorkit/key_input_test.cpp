#include "doorkit/key_input.h"

#include <gtest/gtest.h>

#include "doorkit/chat.h"
#include "doorkit/output.h"
#include "doorkit/session_clock.h"
#include "kit_session.h"
#include "platform/pc/scan_codes.h"

namespace doorkit {
namespace {

namespace console = platform::console;
using testing::KitSession;
namespace scan = platform::scan;

// The six cursor flags as one value, for comparing.
enum : int { Up = 1, Down = 2, Left = 4, Right = 8, End = 16, Home = 32 };
int CursorFlags() {
  return (CursorUp ? Up : 0) | (CursorDown ? Down : 0) | (CursorLeft ? Left : 0) |
         (CursorRight ? Right : 0) | (CursorEnd ? End : 0) | (CursorHome ? Home : 0);
}

std::pair<int, int> ScreenCursor() {
  return {platform::VideoCursor().col + 1, platform::VideoCursor().row + 1};
}

class KeyInput : public KitSession {};

TEST_F(KeyInput, NoKeyReturnsZeroAndChangesNothing) {
  for (bool was_local : {false, true}) {
    SCOPED_TRACE(was_local ? "last key local" : "last key from the caller");
    KeyWasLocal = was_local;
    const std::uint32_t last_key = LastKeyTick;
    platform::AdvanceTicks(5);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(LastKeyTick, last_key);
    EXPECT_EQ(KeyWasLocal, was_local);
  }
}

TEST_F(KeyInput, OrdinaryLocalKeysAreReturnedAndCountAsActivity) {
  for (std::uint8_t key : {std::uint8_t{'a'}, std::uint8_t{13}, std::uint8_t{8}, std::uint8_t{27}}) {
    SCOPED_TRACE(int{key});
    platform::AdvanceTicks(10);
    KeyWasLocal = false;
    ASSERT_TRUE(platform::PushKey(0, key));
    EXPECT_EQ(GetKey(), key);
    EXPECT_TRUE(KeyWasLocal);
    EXPECT_EQ(LastKeyTick, platform::BiosTickCount());
  }
  // ESC outside chat is just a key.
  EXPECT_FALSE(ChatActive);
  EXPECT_FALSE(HotKeyUsed);
  EXPECT_EQ(Shown(1), "");
}

struct HotKeyCase {
  const char* name;
  std::uint8_t scan;
  const char* flags_field;  // what the bar's flag field shows afterwards ("" when not redrawn)
  int cursor_flags;
  std::int32_t seconds_left;
  const char* emulation;
  bool s, c, f;             // the three sysop flags afterwards
};

const HotKeyCase HotKeyCases[] = {
    {"AltS", scan::S, "Flags:[AScqf-]", 0, 3600, "ANS", true, false, false},
    {"AltC", scan::C, "Flags:[AsCqf-]", 0, 3600, "ANS", false, true, false},
    {"AltF", scan::F, "Flags:[AscqF-]", 0, 3600, "ANS", false, false, true},
    {"AltA", scan::A, "Flags:[ascqf-]", 0, 3600, "ASC", false, false, false},
    {"Home", scan::Home, "", Home, 3600, "ANS", false, false, false},
    {"Up", scan::Up, "", Up, 3600, "ANS", false, false, false},
    {"Left", scan::Left, "", Left, 3600, "ANS", false, false, false},
    {"Right", scan::Right, "", Right, 3600, "ANS", false, false, false},
    {"End", scan::End, "", End, 3600, "ANS", false, false, false},
    {"Down", scan::Down, "", Down, 3600, "ANS", false, false, false},
    {"PgUp", scan::PgUp, "", 0, 3900, "ANS", false, false, false},
    {"PgDn", scan::PgDn, "", 0, 3300, "ANS", false, false, false},
    {"F2", scan::F2, "", 0, 3600, "ANS", false, false, false},
    {"AltF1", scan::AltF1, "", 0, 3600, "ANS", false, false, false},
    {"Insert", scan::Insert, "", 0, 3600, "ANS", false, false, false},
};

class HotKeys : public KitSession, public ::testing::WithParamInterface<HotKeyCase> {};

TEST_P(HotKeys, ActOnTheirScanCode) {
  const HotKeyCase& c = GetParam();
  ShowStatusBar();
  const std::uint32_t last_key = LastKeyTick;
  platform::AdvanceTicks(3);
  PushExtended(c.scan);
  EXPECT_EQ(GetKey(), 0) << "an extended key reads as no key";
  EXPECT_EQ(LastKeyTick, last_key) << "an extended key is no activity";
  EXPECT_TRUE(KeyWasLocal);
  EXPECT_FALSE(HotKeyUsed);
  EXPECT_EQ(Shown(1, 61, 74), c.flags_field);
  EXPECT_EQ(CursorFlags(), c.cursor_flags);
  EXPECT_EQ(DoorInfo.SecondsLeft(), c.seconds_left);
  EXPECT_EQ(ActiveEmulation.str(), c.emulation);
  EXPECT_EQ(DoorInfo.SysopFlagS(), c.s);
  EXPECT_EQ(DoorInfo.SysopFlagC(), c.c);
  EXPECT_EQ(DoorInfo.SysopFlagF(), c.f);
  EXPECT_FALSE(DoorInfo.CaptureOn());
  // The cursor flags last only until the next poll.
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(CursorFlags(), 0);
}

INSTANTIATE_TEST_SUITE_P(ScanCodes, HotKeys, ::testing::ValuesIn(HotKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyInput, FlagKeysToggleBackAndDrawNothingWithoutTheBar) {
  for (std::uint8_t key : {scan::S, scan::C, scan::F, scan::S, scan::C, scan::F}) {
    PushExtended(key);
    GetKey();
  }
  EXPECT_FALSE(DoorInfo.SysopFlagS());
  EXPECT_FALSE(DoorInfo.SysopFlagC());
  EXPECT_FALSE(DoorInfo.SysopFlagF());
  EXPECT_EQ(Shown(1), "");
}

TEST_F(KeyInput, AltAMakesAnyOtherEmulationAnsi) {
  for (const char* emulation : {"ASC", "", "XYZ", "ans"}) {
    SCOPED_TRACE(emulation);
    ActiveEmulation = emulation;
    PushExtended(scan::A);
    GetKey();
    EXPECT_EQ(ActiveEmulation.str(), "ANS");
    EXPECT_EQ(DoorInfo.Emulation().str(), "") << "the record's field is not touched";
  }
}

TEST_F(KeyInput, MacroKeysPrintTheirEntry) {
  for (int k = 1; k <= 20; ++k) {
    const std::string text = "@X0Emacro " + std::to_string(k);
    NodeConfig.SetString(node_config::Macros + node_config::MacroStride * (k - 1), node_config::MacroCapacity,
                         text);
  }
  struct MacroCase {
    std::uint8_t scan;
    const char* shown;
  };
  const MacroCase cases[] = {
      {scan::ShiftF1, "macro 1"},
      {scan::ShiftF10, "macro 10"},
      {scan::CtrlF1, "macro 11"},
      {scan::CtrlF10, "macro 20"},
  };
  for (const MacroCase& c : cases) {
    SCOPED_TRACE(c.shown);
    console::ClearWindow();
    CursorX = CursorY = 1;
    PushExtended(c.scan);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(HotKeyUsed);
    EXPECT_EQ(Shown(1), c.shown) << "printed as stored, nothing appended";
    EXPECT_EQ(AttrAt(1, 1), 0x0E) << "its colour codes are translated";
  }
}

TEST_F(KeyInput, AltHAndAltXEndTheSession) {
  for (std::uint8_t key : {scan::H, scan::X}) {
    SCOPED_TRACE(int{key});
    std::filesystem::remove(dir_ / "WQDOOR.1");
    PushExtended(key);
    EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
    EXPECT_EQ(ReadFile("WQDOOR.1").size(), door_info::Size) << "the record is written back";
    EXPECT_FALSE(DoorInfo.Flag(door_info::CarrierLost));
  }
}

TEST_F(KeyInput, AltQStartsAndStopsTheCaptureAndAppendsOnTheSecondStart) {
  ShowStatusBar();
  PushExtended(scan::Q);
  GetKey();
  EXPECT_TRUE(DoorInfo.CaptureOn());
  EXPECT_TRUE(CaptureFile.IsOpen());
  EXPECT_EQ(Shown(1, 61, 74), "Flags:[AscQf-]");
  DoorWrite("first ");

  PushExtended(scan::Q);
  GetKey();
  EXPECT_FALSE(DoorInfo.CaptureOn());
  EXPECT_FALSE(CaptureFile.IsOpen());
  EXPECT_EQ(Shown(1, 61, 74), "Flags:[Ascqf-]");
  DoorWrite("not captured ");
  EXPECT_EQ(ReadFile("WQCAP1.CAP"), "first ");

  PushExtended(scan::Q);
  GetKey();
  DoorWrite("second");
  PushExtended(scan::Q);
  GetKey();
  EXPECT_EQ(ReadFile("WQCAP1.CAP"), "first second");
}

TEST_F(KeyInput, F10HidesAndShowsTheBarWithTheCursorInPlace) {
  DoorInfo.SetString(door_info::Location, door_info::LocationCapacity, "Lisbon");
  console::GotoXY(10, 12);
  const auto cursor = ScreenCursor();

  PushExtended(scan::F10);
  GetKey();
  EXPECT_TRUE(DoorInfo.StatusBarOn());
  EXPECT_EQ(console::WindowTop(), 3);
  EXPECT_EQ(console::WindowBottom(), 25);
  EXPECT_EQ(Shown(1, 1, 10), "Ada Caller");
  EXPECT_EQ(Shown(2, 1, 6), "Lisbon");
  EXPECT_EQ(AttrAt(1, 29), 0x1F) << "the gaps between fields are in the bar's colours";
  EXPECT_EQ(ScreenCursor(), cursor);

  PushExtended(scan::F10);
  GetKey();
  EXPECT_FALSE(DoorInfo.StatusBarOn());
  EXPECT_EQ(console::WindowTop(), 1);
  for (int row : {1, 2}) {
    EXPECT_EQ(Shown(row), "");
    EXPECT_EQ(AttrAt(row, 1), 0x00) << "blanked black";
    EXPECT_EQ(AttrAt(row, 80), 0x00);
  }
  EXPECT_EQ(ScreenCursor(), cursor);
}

TEST_F(KeyInput, F1OpensChatInsideTheCall) {
  PushExtended(scan::F1);
  PushChars("hi");
  PushExtended(scan::F1);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(HotKeyUsed);
  EXPECT_FALSE(ChatActive);
  EXPECT_TRUE(DoorInfo.Flag(door_info::SysopChatted));
  EXPECT_FALSE(platform::KeyWaiting()) << "chat read every key";
}

// ---- The pause prompt --------------------------------------------------------

class PausePromptTest : public KitSession {};

TEST_F(PausePromptTest, WaitsForSpaceOrEnterAndErasesItself) {
  for (const char* keys : {"xy ", "q\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(keys)));
    console::ClearWindow();
    CursorX = CursorY = 1;
    PushChars(keys);
    PausePrompt();
    EXPECT_FALSE(platform::KeyWaiting());
    EXPECT_EQ(Shown(1), "") << "prompt erased, other keys not echoed";
    EXPECT_EQ(CursorX, 1);
    EXPECT_EQ(PrintedCount, 27);
  }
}

TEST_F(PausePromptTest, AMacroEndsThePauseAndOnlyItsTextIsErased) {
  NodeConfig.SetString(node_config::Macros, node_config::MacroCapacity, "abc");
  PushChars("z");
  PushExtended(scan::ShiftF1);
  PausePrompt();
  EXPECT_EQ(Shown(1), "(Pause)...Space to Resume:");
  EXPECT_EQ(AttrAt(1, 2), 0x06);
  EXPECT_EQ(CursorX, 28);
}

// ---- The clock checks that every poll runs ---------------------------------------

class ClockChecks : public KitSession {
 protected:
  // Sets the allowance so that `left` seconds remain now.
  void LeaveSeconds(std::int32_t left) { DoorInfo.SetSecondsLeft(left + ElapsedSeconds(SessionStartTick)); }
  static bool WarningShown() { return RowShowing("Warning only 2 minutes left!!!") != 0; }
};

TEST_F(ClockChecks, TwoMinuteWarningComesOnceAndReArms) {
  LeaveSeconds(121);
  GetKey();
  EXPECT_FALSE(TwoMinuteWarned);
  EXPECT_FALSE(WarningShown());

  platform::AdvanceTicks(19);  // one whole second
  GetKey();
  EXPECT_TRUE(TwoMinuteWarned);
  EXPECT_TRUE(WarningShown());

  console::ClearWindow();
  CursorX = CursorY = 1;
  GetKey();
  EXPECT_FALSE(WarningShown()) << "shown once only";

  PushExtended(scan::PgUp);  // 420 left: re-armed in the same poll
  GetKey();
  EXPECT_FALSE(TwoMinuteWarned);
  EXPECT_FALSE(WarningShown());

  PushExtended(scan::PgDn);  // 120 left again
  GetKey();
  EXPECT_TRUE(TwoMinuteWarned);
  EXPECT_TRUE(WarningShown());
}

TEST_F(ClockChecks, InactivityEndsTheSessionAfter5460Ticks) {
  platform::AdvanceTicks(5459);
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), -1);
  platform::AdvanceTicks(1);
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
  EXPECT_TRUE(FileThere("WQDOOR.1"));
}

TEST_F(ClockChecks, OnlyOrdinaryKeysCountAsActivity) {
  platform::AdvanceTicks(5000);
  PushChars("k");
  GetKey();
  platform::AdvanceTicks(5459);
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), -1) << "the key restarted the limit";

  PushExtended(scan::PgUp);
  GetKey();
  PushExtended(scan::F10);
  GetKey();
  platform::AdvanceTicks(1);
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0) << "extended keys did not";
}

TEST_F(ClockChecks, StatusBarTimeIsRefreshedOnceASecond) {
  ShowStatusBar();
  const std::uint32_t start = StatusTick;
  platform::AdvanceTicks(18);
  GetKey();
  EXPECT_EQ(StatusTick, start);
  EXPECT_EQ(Shown(1, 43, 59), "") << "not yet redrawn";

  platform::AdvanceTicks(1);
  GetKey();
  EXPECT_EQ(StatusTick, platform::BiosTickCount());
  EXPECT_EQ(Shown(1, 43, 59), "Left: 59");

  DoorInfo.SetFlag(door_info::StatusBarOn, false);
  platform::AdvanceTicks(19);
  GetKey();
  EXPECT_EQ(StatusTick, platform::BiosTickCount()) << "the tick moves on with the bar hidden";
}

TEST_F(ClockChecks, PgDnBelowTheTimeLeftEndsTheSessionInTheSameCall) {
  LeaveSeconds(300);
  PushExtended(scan::PgDn);
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
  EXPECT_LE(DoorInfo.SecondsLeft(), 0);
  EXPECT_EQ(ReadFile("WQDOOR.1").size(), door_info::Size);
}

TEST_F(ClockChecks, NoTimeLeftAtStartEndsTheFirstPoll) {
  DoorInfo.SetSecondsLeft(0);
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
}

// ---- The caller's side ----------------------------------------------------------

using testing::CallerSession;
using testing::PollHook;

class CallerKeys : public CallerSession {};

TEST_F(CallerKeys, CallerCharactersAreReturnedAsActivity) {
  line_.PushFromCaller("a");
  Deliver();
  KeyWasLocal = true;
  platform::AdvanceTicks(4);
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_FALSE(KeyWasLocal);
  EXPECT_EQ(LastKeyTick, platform::BiosTickCount());
  EXPECT_EQ(GetKey(), 0);
}

struct SequenceCase {
  const char* sent;
  int cursor_flags;
};

TEST_F(CallerKeys, EscapeSequencesReturnEscapeAndSetTheirFlag) {
  const SequenceCase cases[] = {
      {"\033[A", Up},   {"\033[B", Down}, {"\033[C", Right}, {"\033[D", Left},
      {"\033[H", Home}, {"\033[K", End},
      {"\033OA", 0},  // recognised or not, the two characters are taken
      {"\033[Z", 0},    {"\033ab", 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(testing::Escaped(c.sent));
    line_.PushFromCaller(std::string(c.sent) + "z");
    Deliver();
    EXPECT_EQ(GetKey(), 27);
    EXPECT_EQ(CursorFlags(), c.cursor_flags);
    EXPECT_EQ(GetKey(), 'z') << "the character after the sequence is kept";
    EXPECT_EQ(CursorFlags(), 0);
  }
}

TEST_F(CallerKeys, AnEscapeIsNeverPartOfTheSequenceBeforeIt) {
  line_.PushFromCaller("\033\033[A\033[\033[B");
  Deliver();
  const int expected_flags[] = {0, Up, 0, Down};
  for (int flags : expected_flags) {
    EXPECT_EQ(GetKey(), 27);
    EXPECT_EQ(CursorFlags(), flags);
  }
}

TEST_F(CallerKeys, ALoneEscapeIsCutOffAfter18Ticks) {
  PollHook clock;
  clock.each_poll = [] { platform::AdvanceTicks(1); };
  for (const char* sent : {"\033", "\033["}) {
    SCOPED_TRACE(testing::Escaped(sent));
    line_.PushFromCaller(sent);
    Deliver();
    const std::uint32_t start = platform::BiosTickCount();
    EXPECT_EQ(GetKey(), 27);
    EXPECT_EQ(CursorFlags(), 0);
    EXPECT_GE(platform::BiosTickCount() - start, 18u);
    EXPECT_LT(platform::BiosTickCount() - start, 40u);
    line_.PushFromCaller("A");  // too late to belong to it
    Deliver();
    EXPECT_EQ(GetKey(), 'A');
  }
}

TEST_F(CallerKeys, CarrierLossEndsTheEscapeWaitAtOnceAndThenTheSession) {
  line_.PushFromCaller("\033");
  Deliver();
  PollHook hangup;
  hangup.each_poll = [this] {
    platform::AdvanceTicks(1);
    if (DoorPort != nullptr && DoorPort->InCount == 0 && line_.Modem().dcd) line_.HangUp();
  };
  const std::uint32_t start = platform::BiosTickCount();
  EXPECT_EQ(GetKey(), 27);
  EXPECT_LT(platform::BiosTickCount() - start, 18u) << "the wait did not run to its limit";
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
  EXPECT_TRUE(DoorInfo.Flag(door_info::CarrierLost));
}

TEST_F(CallerKeys, CarrierLossEndsTheSessionWithTheRecordMarked) {
  line_.HangUp();
  Deliver();
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
  const std::string record = ReadFile("WQDOOR.1");
  ASSERT_EQ(record.size(), door_info::Size);
  EXPECT_EQ(record[door_info::CarrierLost], 1);
  EXPECT_EQ(DoorPort, nullptr) << "the port is closed";
}

TEST_F(CallerKeys, ALocalKeyWinsOverTheCallersInTheSamePoll) {
  line_.PushFromCaller("c");
  Deliver();
  PushChars("l");
  EXPECT_EQ(GetKey(), 'l');
  EXPECT_TRUE(KeyWasLocal);
  EXPECT_EQ(GetKey(), 0) << "the caller's character is lost";
}

TEST_F(CallerKeys, LocalModeNeitherTestsTheCarrierNorReadsTheCaller) {
  DoorInfo.SetFlag(door_info::LocalMode, true);
  line_.PushFromCaller("c");
  Deliver();
  line_.HangUp();
  Deliver();
  int key = -1;
  EXPECT_EQ(ExitCodeOf([&key] { key = GetKey(); }), -1);
  EXPECT_EQ(key, 0);
}

TEST_F(CallerKeys, MacrosReachTheCaller) {
  NodeConfig.SetString(node_config::Macros + node_config::MacroStride * 19, node_config::MacroCapacity,
                       "@X1Fbye");
  Received();
  PushExtended(scan::CtrlF10);
  GetKey();
  EXPECT_EQ(testing::Escaped(Received()), testing::Escaped("\033[0;34;44m\033[0;1mbye"));
}

}  // namespace
}  // namespace doorkit
