#include "doorkit/chat.h"

#include <gtest/gtest.h>

#include <deque>

#include "doorkit/key_input.h"
#include "doorkit/output.h"
#include "doorkit/session_clock.h"
#include "doorkit/status_bar.h"
#include "kit_session.h"
#include "platform/host/key_script.h"

namespace doorkit {
namespace {

using testing::CallerSession;
using testing::Escaped;
using testing::KitSession;
using testing::PollHook;

// The sysop types a key script; F1 in it opens chat inside the first poll.
void SysopTypes(std::string_view script) { platform::StartKeyScript(platform::ParseKeyScript(script)); }

class Chat : public KitSession {
 protected:
  void TearDown() override {
    platform::StopKeyScript();
    KitSession::TearDown();
  }
  // A blank screen and closed chat for the next case of a table.
  static void StartOver() {
    platform::StopKeyScript();
    platform::ResetKeyboard();
    platform::console::SetTextAttr(0x07);
    platform::console::ClearWindow();
    CursorX = CursorY = 1;
    LastBackground.Clear();
    ChatActive = false;
  }
  // Runs the poll that the script's first key (F1) opens chat in.
  void RunChat() {
    EXPECT_EQ(ExitCodeOf([] { EXPECT_EQ(GetKey(), 0); }), -1) << "chat ended the program";
    EXPECT_FALSE(ChatActive);
    EXPECT_TRUE(HotKeyUsed) << "opening chat counts as a hot key";
  }
};

TEST_F(Chat, F1OpensAndClosesIt) {
  DoorInfo.SetFlag(door_info::PageRequest, true);
  SysopTypes("<F1>hi<F1>");
  RunChat();
  EXPECT_TRUE(DoorInfo.Flag(door_info::SysopChatted));
  EXPECT_FALSE(DoorInfo.PageRequest());
  EXPECT_EQ(Shown(2), "This is Sysop, How can I help you?");
  EXPECT_EQ(Shown(3), "hi");
  EXPECT_EQ(AttrAt(3, 1), 0x02) << "the sysop types in green";
  EXPECT_EQ(Shown(4), "Ending Chat.");
  EXPECT_EQ(AttrAt(4, 1), 0x02) << "closing by F1 keeps the colour";
}

TEST_F(Chat, LocalEscapeClosesIt) {
  SysopTypes("<F1>hi<Esc>");
  RunChat();
  EXPECT_EQ(RowShowing("Ending Chat."), 4);
}

struct ExitCase {
  const char* typed;  // before Enter
  bool ends;
};

TEST_F(Chat, TheWordExitOnALineOfItsOwnEndsIt) {
  const ExitCase cases[] = {
      {"exit", true},
      {"Exit", true},
      {"EXIT", true},
      {" exit", false},
      {"exits", false},
      {"<Tab>exit", false},
      {"<Bksp>exit", true},      // backspace on an empty line leaves it empty
      {"exx<Bksp>it", true},
      {"abc\x18" "exit", true},  // Ctrl-X empties the line
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
    StartOver();
    // F1 closes a chat that the word did not end.
    SysopTypes(std::string("<F1>") + c.typed + "<Enter><F1>");
    RunChat();
    const int row = RowShowing("Ending Chat.");
    ASSERT_NE(row, 0);
    EXPECT_EQ(AttrAt(row, 1), c.ends ? 0x07 : 0x02) << "the word's closing text sets light grey";
  }
}

struct TabCase {
  int typed;     // letters before the tab
  int x_column;  // where the letter typed after it lands
};

TEST_F(Chat, TabFillsToTheNextMultipleOfEight) {
  const TabCase cases[] = {
      {0, 9}, {5, 9}, {8, 17}, {71, 73},
      {72, 73},  // a stop at 80 would fill the line: the tab is ignored
      {78, 79},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.typed);
    StartOver();
    SysopTypes("<F1>" + std::string(c.typed, 'a') + "<Tab>x<F1>");
    RunChat();
    EXPECT_EQ(CharAt(3, c.x_column), 'x');
    EXPECT_EQ(Shown(3, 1, c.x_column - 1), std::string(c.typed, 'a'));
  }
}

TEST_F(Chat, WordWrapMovesTheLastWordToTheNextLine) {
  std::string nine_words;
  for (int i = 0; i < 8; ++i) nine_words += "abcdefghi ";
  nine_words.resize(79);  // the last space at 70, a word after it up to 79
  SysopTypes("<F1>" + nine_words + "Z more<F1>");
  RunChat();
  EXPECT_EQ(Shown(3), nine_words.substr(0, 69));
  EXPECT_EQ(Shown(4), "abcdefghiZ more");
}

struct WrapCase {
  const char* name;
  std::string line;  // with the newest character appended
  bool moved;
  std::string after;
};

TEST_F(Chat, ChatWordWrapOnTheEightiethCharacter) {
  const std::string letters(80, 'q');
  const WrapCase cases[] = {
      {"79 characters stay", std::string(78, 'q') + " ", false, std::string(78, 'q') + " "},
      {"ending in a space", std::string(79, 'q') + " ", false, ""},
      {"no space at all", letters, false, ""},
      {"last space at 70", std::string(69, 'q') + " " + "abcdefghiZ", true, "abcdefghiZ"},
      {"space in column 1", " " + std::string(79, 'w'), true, std::string(79, 'w')},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    // Everything but the newest character is on the screen already.
    AnsiWrite(c.line.substr(0, c.line.size() - 1));
    PString line(c.line);
    EXPECT_EQ(ChatWordWrap(line), c.moved);
    EXPECT_EQ(line.str(), c.after);
    const std::size_t kept_on_screen = c.moved ? c.line.rfind(' ') : c.line.size() - 1;
    EXPECT_EQ(Shown(1), c.line.substr(0, kept_on_screen)) << "the moved word is erased";
  }
}

TEST_F(Chat, OpeningRedrawsTheBarWithoutThePageColour) {
  ShowStatusBar();
  NodeConfig.SetByte(node_config::PageForeground, 14);
  DoorInfo.SetFlag(door_info::PageRequest, true);
  DrawStatusBar(StatusBarPart::All);
  ASSERT_EQ(AttrAt(1, 1), 0x9E) << "the name blinks while the caller pages";
  SysopTypes("<F1><F1>");
  RunChat();
  EXPECT_EQ(AttrAt(1, 1), 0x1F);
}

TEST_F(Chat, NoBarRedrawForANamelessCaller) {
  ShowStatusBar();
  DoorInfo.SetString(door_info::UserName, door_info::UserNameCapacity, "");
  SysopTypes("<F1><F1>");
  RunChat();
  EXPECT_EQ(Shown(1), "");
  EXPECT_EQ(Shown(2), "");
}

TEST_F(Chat, TheClockRunsOnButInactivityNeverEndsIt) {
  // 400 seconds of chat with nobody typing: past the inactivity limit,
  // into the warning and the time-out.
  DoorInfo.SetSecondsLeft(400);
  PollHook clock;
  clock.each_poll = [] { platform::AdvanceTicks(1); };
  SysopTypes("<F1>");
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
  EXPECT_LE(DoorInfo.SecondsLeft(), 0) << "ended by the time limit, not by inactivity";
  EXPECT_TRUE(TwoMinuteWarned);
}

TEST_F(Chat, TimeUsedUpEndsTheSessionInsideChat) {
  DoorInfo.SetSecondsLeft(0);
  SysopTypes("<F1>hi<F1>");
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
  EXPECT_TRUE(DoorInfo.Flag(door_info::SysopChatted)) << "chat had opened";
  EXPECT_EQ(RowShowing("Ending Chat."), 0);
}

// ---- Both sides typing ----------------------------------------------------

class ChatWithCaller : public CallerSession {
 protected:
  struct Typed {
    bool local;
    std::string keys;  // a key script for the sysop, bytes for the caller
  };

  // Offers each side's typing once the previous typing has been read and a
  // few more safe points have passed, so that the poll which read the last
  // caller's byte is past its look at the keyboard: no poll sees both sides.
  void Converse(std::vector<Typed> turns) {
    constexpr int SettlePolls = 20;
    std::deque<Typed> pending(turns.begin(), turns.end());
    PollHook hook;
    hook.each_poll = [this, pending, settled = SettlePolls]() mutable {
      const bool consumed = platform::KeyScriptFinished() && !platform::KeyWaiting() &&
                            line_.FromCallerWaiting() == 0 &&
                            (uart_->Registers().lsr & 0x01) == 0 &&
                            (DoorPort == nullptr || DoorPort->InCount == 0);
      settled = consumed ? settled + 1 : 0;
      if (settled < SettlePolls || pending.empty()) return;
      settled = 0;
      const Typed turn = pending.front();
      pending.pop_front();
      if (turn.local) {
        SysopTypes(turn.keys);
      } else {
        line_.PushFromCaller(turn.keys);
      }
    };
    EXPECT_EQ(ExitCodeOf([] { GetKey(); }), -1);
    EXPECT_FALSE(ChatActive);
  }
  void TearDown() override {
    platform::StopKeyScript();
    CallerSession::TearDown();
  }
};

TEST_F(ChatWithCaller, EachSideTypesInItsColourAndTheCallerEndsWithExit) {
  Received();
  Converse({{true, "<F1>h"}, {false, "y"}, {false, "o"}, {true, "!<Enter>"}, {false, "exit"}, {false, "\r"}});
  EXPECT_EQ(Escaped(Received()), Escaped("\r\n\nThis is Sysop, How can I help you?\r\n"
                                         "\033[0m\033[32mh\033[35myo\033[32m!\r\n"
                                         "\033[35mexit\r\n"
                                         "\r\n\n\033[37mEnding Chat.\r\n"));
  EXPECT_EQ(Shown(3), "hyo!");
  const std::uint8_t colours[] = {AttrAt(3, 1), AttrAt(3, 2), AttrAt(3, 3), AttrAt(3, 4)};
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(colours), std::end(colours)),
            (std::vector<std::uint8_t>{0x02, 0x05, 0x05, 0x02}));
}

TEST_F(ChatWithCaller, AsciiCallersGetNoColourCodes) {
  ActiveEmulation = "ASC";
  Converse({{true, "<F1>h"}, {false, "i"}, {true, "<Enter>"}, {false, "EXIT\r"}});
  const std::string received = Received();
  EXPECT_EQ(received.find('\033'), std::string::npos) << Escaped(received);
  EXPECT_EQ(AttrAt(3, 1), 0x07);
}

TEST_F(ChatWithCaller, TheWrappedWordReachesTheCaller) {
  std::string line(69, 'q');
  line += " abcdefgh";  // 78 characters
  Converse({{true, "<F1>"}, {false, line}, {false, "iZ"}, {true, "<F1>"}});
  const std::string received = Received();
  // The ninth letter and Z: the word is erased and sent again on a new line.
  std::string erased;
  for (int i = 0; i < 10; ++i) erased += "\b \b \b \b";
  EXPECT_NE(received.find("i" + erased + "\r\nabcdefghiZ"), std::string::npos) << Escaped(received);
}

}  // namespace
}  // namespace doorkit
