// wqhost as the caller's end of a node's line: the door's bytes on the
// user's screen, the user's keys to the door, the hang-up key, and for a
// local node the screen the door left.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A stand-in door on the line wqhost gives it: reports its settings on
// stderr, sends FAKE_OUTPUT (printf escapes), writes the FAKE_KEYS bytes it
// then reads as hex to FAKE_KEYS_SEEN, ends with exit code 5.
constexpr const char* LineDoor = R"(#!/bin/bash
fd=${WQ_COM1#fd:}; fd=${fd%%,*}
echo "setting=$WQ_COM1 console=$WQ_CONSOLE" >&2
printf "$FAKE_OUTPUT" >&$fd
if [[ -n "$FAKE_KEYS" ]]; then
  timeout 5 head -c "$FAKE_KEYS" <&$fd | od -An -v -tx1 | tr -d ' \n' > "$FAKE_KEYS_SEEN"
fi
printf "$FAKE_AFTER" >&$fd
exit 5
)";

class WqhostCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramBuilt("wqhost"));
    ASSERT_TRUE(host_.Init({"LocalMode=0"}));
    door_ = scratch_.File("door.sh");
    WriteFile(door_, LineDoor);
    fs::permissions(door_, fs::perms::owner_all);
  }

  // wqhost run on the node, `typed` as the user's keys.
  ProcessResult Run(const std::vector<std::string>& options, std::string_view typed) {
    SocketLine keyboard;
    WriteAll(keyboard.caller, typed);
    keyboard.CloseCallerEnd();  // the keys end there; the line stays up
    ProcessOptions run;
    run.argv = {BinPath("wqhost"), "run", host_.dir(), "--node", "1"};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.argv.insert(run.argv.end(), {"--", door_});
    run.stdin_fd = keyboard.door;
    return RunProcess(run);
  }
  std::string Env(const std::string& name, const std::string& value) { return "--env=" + name + "=" + value; }
  std::string KeysSeenPath() const { return scratch_.File("keys"); }

  HostNode host_;
  TempDir scratch_;
  std::string door_;
};

struct TranslationCase {
  const char* title;
  const char* line_options;  // for --line-options, "" for none
  std::string door_sends;    // printf format
  std::string screen;        // what wqhost shows
  std::string typed;
  std::string door_reads;    // in hex
};

std::ostream& operator<<(std::ostream& out, const TranslationCase& c) { return out << c.title; }

const TranslationCase TranslationCases[] = {
    {"CP437 as UTF-8, ANSI intact", "", R"(\260\333\376 \033[1;33mHi\033[0m\r\n)",
     "\u2591\u2588\u25A0 \033[1;33mHi\033[0m\r\n", "a\u00E9\u2591\r", "61 82 b0 0d"},
    {"UTF-8 line passes both ways", "utf8", R"(\342\226\221 x\r\n)", "\u2591 x\r\n", "\u00E9", "c3 a9"},
    {"telnet commands hidden, FFh undoubled, CR NUL", "telnet",
     R"(\377\373\001a\377\377\377\372\030\001\377\360b\r\n)", "a\u00A0b\r\n", "\r\u00A0", "0d 00 ff ff"},
    {"a character CP437 lacks is not sent", "", R"(ok\r\n)", "ok\r\n", "\u20ACz", "7a"},
};

class WqhostTranslation : public WqhostCaller, public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(WqhostTranslation, ScreenAndKeysAreTranslatedForTheLine) {
  const TranslationCase& c = GetParam();
  std::string hex;
  for (char ch : c.door_reads) {
    if (ch != ' ') hex += ch;
  }
  std::vector<std::string> options = {Env("FAKE_OUTPUT", c.door_sends), Env("FAKE_KEYS", std::to_string(hex.size() / 2)),
                                      Env("FAKE_KEYS_SEEN", KeysSeenPath())};
  if (*c.line_options) options.push_back(std::string("--line-options=") + c.line_options);
  ProcessResult run = Run(options, c.typed);
  EXPECT_EQ(run.exit_code, 5) << run.Describe();
  const std::string setting = "setting=fd:";
  EXPECT_NE(run.err.find(setting), std::string::npos) << run.Describe();
  EXPECT_NE(run.err.find(std::string(*c.line_options ? "," : "") + c.line_options + " console=none"),
            std::string::npos)
      << run.Describe();
  EXPECT_TRUE(BytesEqual(c.screen, run.out.substr(0, std::min(run.out.size(), c.screen.size()))));
  EXPECT_EQ(ReadFile(KeysSeenPath()).value_or("(no keys read)"), hex);
  EXPECT_NE(run.out.find("door exit code: 5\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Lines, WqhostTranslation, ::testing::ValuesIn(TranslationCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The door's last bytes come after it has ended; they still show, and the
// report starts on a line of its own.
TEST_F(WqhostCaller, LastLineShowsAndTheReportFollowsOnItsOwnLine) {
  ProcessResult run = Run({Env("FAKE_OUTPUT", "first\\r\\n"), Env("FAKE_AFTER", "last line")}, "");
  EXPECT_EQ(run.exit_code, 5) << run.Describe();
  EXPECT_TRUE(BytesEqual("first\r\nlast line\nWQDOOR.1: unchanged\ndoor exit code: 5\n", run.out));
}

// Ctrl-] drops the caller's line: the door reads its end of the line to
// the close, and what it sends then still shows.
TEST_F(WqhostCaller, HangUpKeyClosesTheLine) {
  ProcessResult run = Run({Env("FAKE_OUTPUT", "hello\\r\\n"), Env("FAKE_KEYS", "100"),
                           Env("FAKE_KEYS_SEEN", KeysSeenPath()), Env("FAKE_AFTER", "NO CARRIER\\r\\n")},
                          "ab\x1D" "cd");
  EXPECT_EQ(run.exit_code, 5) << run.Describe();
  EXPECT_EQ(ReadFile(KeysSeenPath()).value_or("(no keys read)"), "6162") << "keys after Ctrl-] are not sent";
  const std::string shown = "hello\r\nNO CARRIER\r\ncaller hung up (Ctrl-])\n";
  EXPECT_TRUE(BytesEqual(shown, run.out.substr(0, std::min(run.out.size(), shown.size()))));
  EXPECT_LT(run.elapsed, 4s) << "the door saw the line close at once";
}

TEST_F(WqhostCaller, LineOptionsOnALocalNodeAreRefused) {
  ASSERT_TRUE(host_.Init({"LocalMode=1"}));
  ProcessResult run = Run({"--line-options=utf8"}, "");
  EXPECT_EQ(run.exit_code, 2) << run.Describe();
  EXPECT_NE(run.err.find("LocalMode"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.err.find("setting="), std::string::npos) << "the door is not started: " << run.Describe();
}

// A local node: no line, the door's screen is shown again after it ends.
TEST_F(WqhostCaller, LocalNodeShowsTheScreenTheDoorLeft) {
  ASSERT_TRUE(host_.Init({"LocalMode=1"}));
  std::string dump;
  for (int row = 1; row <= 25; ++row) {
    std::string text = row == 1 ? "\u2591 Top row" + std::string(71, ' ') : row == 3 ? std::string(78, ' ') + "ok"
                                                                                      : std::string(80, ' ');
    dump += text + "\n";
  }
  dump += "--\n";
  for (int row = 1; row <= 25; ++row) dump += std::string(160, '0') + "\n";
  WriteFile(scratch_.File("dump"), dump);
  WriteFile(door_, "#!/bin/sh\necho \"setting=$WQ_COM1 console=$WQ_CONSOLE\" >&2\ncp \"" + scratch_.File("dump") +
                       "\" \"$WQ_SCREEN_DUMP\"\n");
  ProcessResult run = Run({}, "");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_NE(run.err.find("setting= console=\n"), std::string::npos) << "no line, the console as it was: "
                                                                    << run.Describe();
  EXPECT_TRUE(BytesEqual("local screen at exit:\n\u2591 Top row\n\n" + std::string(78, ' ') + "ok\nWQDOOR.1: unchanged\n"
                         "door exit code: 0\n",
                         run.out));
}

// The real door behind wqhost: the stats door's banner, blocks as UTF-8,
// then the record's change.
TEST_F(WqhostCaller, StatsDoorShowsOnTheUsersScreen) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  ASSERT_TRUE(host_.Init({"LocalMode=0", "Emulation=ANS", "SecondsLeft=3630", "TotalCalls=42"}));
  ProcessOptions run;
  run.argv = {BinPath("wqhost"), "run", host_.dir(), "--node", "1", "--env=WQ_TIME=12:00:00", "--",
              BinPath("pulso")};
  ProcessResult result = RunProcess(run);
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  KitModel expected(true, 1);
  expected.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
  const std::string screen = Cp437AsUtf8(expected.Sent());
  EXPECT_TRUE(BytesEqual(screen, result.out.substr(0, std::min(result.out.size(), screen.size()))));
  const std::string report = result.out.substr(std::min(result.out.size(), screen.size()));
  EXPECT_TRUE(report.rfind("WQDOOR.1: unchanged\n", 0) == 0 || report.rfind("WQDOOR.1: changed\n  SecondsLeft: 3630 -> 36", 0) == 0)
      << Escaped(report);
  EXPECT_NE(report.find("door exit code: 0\n"), std::string::npos) << Escaped(report);
}

// A door that never reaches its caller says why on its local screen only;
// wqhost shows that screen then.
TEST_F(WqhostCaller, DoorThatCannotOpenThePortShowsItsLocalScreen) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  ProcessOptions run;
  run.argv = {BinPath("wqhost"), "run", host_.dir(), "--node", "1", "--line-options", "base=0x2F8", "--",
              BinPath("pulso")};
  ProcessResult result = RunProcess(run);
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(BytesEqual("the caller got nothing; local screen at exit:\n\u25A0 Failed to open port: 8906\n"
                         "WQDOOR.1: unchanged\ndoor exit code: 0\n",
                         result.out));
}

}  // namespace
}  // namespace e2e
