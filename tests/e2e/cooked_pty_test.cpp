// A door on a terminal as today's BBS hosts hand it one: a pty made with
// forkpty and the default (cooked) settings, the door on its slave as
// stdio; and a pty's slave handed over as fd:N or named as tty:. The
// caller's Space, CR and Ctrl-C reach the door as bytes, the tty echoes
// nothing, and the pty gets exactly its modes back however the door ends.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "doorkit/records.h"
#include "tests/e2e/caller_harness.h"
#include "tests/e2e/forkpty_door.h"
#include "tests/e2e/line_io.h"
#include "tests/e2e/tmux_harness.h"
#include "tests/support/terminal_modes.h"

namespace e2e {
namespace {

namespace di = doorkit::door_info;

::testing::AssertionResult SameModes(const termios& before, const termios& after) {
  const std::string differences = testsupport::TerminalModesDifference(before, after);
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the pty's modes changed:" << differences;
}

// A host's pty as it comes from the kernel: line editing, echo, signals.
::testing::AssertionResult Cooked(const termios& t) {
  if ((t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG) && (t.c_iflag & ICRNL)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the pty is not cooked to begin with: c_lflag 0x" << std::hex << t.c_lflag;
}

// The paused wisdom door's caller on the master side of its pty.
class PtyCaller {
 public:
  explicit PtyCaller(int master) : master_(master), model_(wisdom_.UpToPrompt()) {}

  // The banner up to the prompt, byte for byte (an echo or a CR LF
  // translation would show), the slave raw meanwhile.
  ::testing::AssertionResult ReachesThePrompt() {
    ReadAtLeast(master_, model_.Sent().size(), 10s, received_);
    if (auto same = BytesEqual(model_.Sent(), received_); !same) return same << " (up to the pause prompt)";
    if (const std::string cooked = testsupport::CookedParts(ModesOf(master_)); !cooked.empty()) {
      return ::testing::AssertionFailure() << "the slave is not raw while the door runs:" << cooked;
    }
    return ::testing::AssertionSuccess();
  }

  // Ctrl-C is a key like any other that does not end the pause: nothing
  // comes back (no echo, no ^C), and the door is still there.
  ::testing::AssertionResult TakesCtrlCAsAKey(const std::function<bool()>& ended) {
    WriteAll(master_, "\x03");
    ReadAtLeast(master_, received_.size() + 1, 300ms, received_);
    if (auto same = BytesEqual(model_.Sent(), received_); !same) return same << " (after Ctrl-C)";
    if (ended()) return ::testing::AssertionFailure() << "Ctrl-C ended the door";
    return ::testing::AssertionSuccess();
  }

  // `key` ends the pause: the prompt erased, the banner's rest, the end.
  ::testing::AssertionResult ResumesWith(std::string_view key) {
    WriteAll(master_, key);
    model_.EndPause();
    bool closed = false;
    received_ += ReadUntilClosed(master_, 10s, &closed);
    wisdom_.Rest(model_, received_);
    if (!closed) return ::testing::AssertionFailure() << "the slave is still open 10 s after the pause";
    return BytesEqual(model_.Sent(), received_);
  }

  // The door ends otherwise: whatever still comes, until the slave closes.
  bool ReadsToTheEnd() {
    bool closed = false;
    received_ += ReadUntilClosed(master_, 10s, &closed);
    return closed;
  }

 private:
  int master_;
  PausedWisdom wisdom_;
  CallerModel model_;
  std::string received_;
};

// The paused wisdom door's node, its record given an old time: the
// write-back, however it replaces the file, gives it a new one.
class PausedNode {
 public:
  ::testing::AssertionResult Init() {
    const PausedWisdom wisdom;
    auto init = node_.Init({"UserName=" + wisdom.before + "\\x01" + wisdom.after, "LocalMode=0", "ComPort=1",
                            "Emulation=ANS", "SecondsLeft=" + std::to_string(PausedSession::SecondsLeft)});
    if (!init) return init;
    const timespec old_times[2] = {{OldTime, 0}, {OldTime, 0}};
    if (::utimensat(AT_FDCWD, node_.DoorInfoPath().c_str(), old_times, 0) != 0) {
      return ::testing::AssertionFailure() << "utimensat: " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult RecordWrittenBack() const {
    struct stat written {};
    if (::stat(node_.DoorInfoPath().c_str(), &written) != 0 || written.st_mtim.tv_sec == OldTime) {
      return ::testing::AssertionFailure() << "the record was not written back";
    }
    auto record = ReadDoorInfo(node_);
    const int left = record ? record->Int32(di::SecondsLeft) : -1;
    if (left > PausedSession::SecondsLeft || left < PausedSession::SecondsLeft - PausedSession::MaxSecondsTaken) {
      return ::testing::AssertionFailure() << "SecondsLeft written back is " << left;
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> DoorArgv() const { return {BinPath("thistlewhimsey"), std::to_string(node_.node())}; }
  std::map<std::string, std::string> Environment(const std::string& com1) const {
    return DoorLineEnvironment(node_, com1);
  }
  const HostNode& node() const { return node_; }

 private:
  static constexpr time_t OldTime = 946684800;
  HostNode node_;
};

// ---- stdio on the host's pty ----------------------------------------------

struct WayOut {
  const char* name;
  const char* key;  // ends the pause; null: the signal ends the door
  int sig;
};

void PrintTo(const WayOut& w, std::ostream* out) { *out << w.name; }

class StdioOnCookedPty : public ::testing::TestWithParam<WayOut> {};

TEST_P(StdioOnCookedPty, KeysReachTheDoorAsBytesAndThePtyGetsItsModesBack) {
  const WayOut& way = GetParam();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedNode node;
  ASSERT_TRUE(node.Init());
  ForkptyDoor door;
  termios before{};
  ASSERT_TRUE(door.Start(node.DoorArgv(), node.Environment("stdio"), before));
  ASSERT_TRUE(Cooked(before));

  PtyCaller caller(door.master());
  ASSERT_TRUE(caller.ReachesThePrompt());
  EXPECT_TRUE(caller.TakesCtrlCAsAKey([&] { return door.Ended(); }));
  if (way.key != nullptr) {
    EXPECT_TRUE(caller.ResumesWith(way.key));
  } else {
    door.Signal(way.sig);
    EXPECT_TRUE(caller.ReadsToTheEnd()) << "the door did not end on signal " << way.sig;
  }
  const ProcessResult result = door.Wait();
  EXPECT_TRUE(SameModes(before, ModesOf(door.master())));
  if (way.sig == SIGABRT) {
    EXPECT_EQ(result.signal, SIGABRT) << result.Describe();
    return;
  }
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(node.RecordWrittenBack());
}

INSTANTIATE_TEST_SUITE_P(Ends, StdioOnCookedPty,
                         ::testing::Values(WayOut{"Space", " ", 0}, WayOut{"Enter", "\r", 0},
                                           WayOut{"Terminated", nullptr, SIGTERM},
                                           WayOut{"Aborted", nullptr, SIGABRT}),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// ---- A pty's slave as fd:N or tty: ------------------------------------------

// A pty as a host opens one: the default settings, no controlling terminal.
struct PtyPair {
  PtyPair() {
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~PtyPair() {
    CloseSlave();
    if (master >= 0) ::close(master);
  }
  // Once the door has its own, so that the master sees the door's end.
  void CloseSlave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }
  int master = -1, slave = -1;
  char name[64] = {};
};

enum class Handed { Descriptor, Device };

class PtySlaveAsLine : public ::testing::TestWithParam<Handed> {};

TEST_P(PtySlaveAsLine, IsRawForTheDoorAndGetsItsModesBack) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedNode node;
  ASSERT_TRUE(node.Init());
  PtyPair pty;
  ASSERT_GE(pty.slave, 0);
  const termios before = ModesOf(pty.master);
  ASSERT_TRUE(Cooked(before));

  const bool by_descriptor = GetParam() == Handed::Descriptor;
  const std::string com1 = by_descriptor ? "fd:" + std::to_string(pty.slave) : std::string("tty:") + pty.name;
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [key, value] : node.Environment(com1)) env[key] = value;
  ProcessOptions options;
  options.argv = node.DoorArgv();
  options.env = env;
  RunningProgram door(options, by_descriptor ? std::vector<int>{pty.slave} : std::vector<int>{});
  ASSERT_TRUE(door.started());

  PtyCaller caller(pty.master);
  ASSERT_TRUE(caller.ReachesThePrompt()) << door.Wait().Describe();
  pty.CloseSlave();  // the door has its own by now (a master with no slave open reads as closed)
  EXPECT_TRUE(caller.TakesCtrlCAsAKey([&] { return door.Ended(); }));
  EXPECT_TRUE(caller.ResumesWith(" "));
  const ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(node.RecordWrittenBack());
  EXPECT_TRUE(SameModes(before, ModesOf(pty.master)));
}

INSTANTIATE_TEST_SUITE_P(Handed, PtySlaveAsLine, ::testing::Values(Handed::Descriptor, Handed::Device),
                         [](const ::testing::TestParamInfo<Handed>& info) {
                           return std::string(info.param == Handed::Descriptor ? "Fd" : "Tty");
                         });

// ---- stdio in a real terminal ------------------------------------------------

// A shell line for the terminal's window: the door on stdio between two
// `stty -g`, to `before` and `after` in `files`, ending with the door's status.
std::string DoorBetweenModeSnapshots(const PausedNode& node, const TempDir& files) {
  const std::vector<std::string> argv = node.DoorArgv();
  return "stty -g > " + files.File("before") + "; " + argv[0] + " " + argv[1] + "; status=$?; stty -g > " +
         files.File("after") + "; exit $status";
}

// The terminal's modes after the door are those it had before.
void ExpectModesCameBack(const TempDir& files) {
  const std::optional<std::string> before = ReadFile(files.File("before"));
  ASSERT_TRUE(before.has_value() && !before->empty()) << "stty -g wrote nothing";
  EXPECT_EQ(before, ReadFile(files.File("after")));
}

// The caller at a terminal in tmux whose window runs the door on stdio:
// its pane is a pty as tmux makes it, cooked. `stty -g` in the window
// before and after tells whether the door gave the terminal back.
TEST(StdioInATerminal, CtrlCThenSpaceAtThePauseAndTheTerminalComesBackAsItWas) {
  E2E_REQUIRE_TMUX();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedNode node;
  ASSERT_TRUE(node.Init());
  TempDir modes;
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start({"/bin/sh", "-c", DoorBetweenModeSnapshots(node, modes)}, node.Environment("stdio"), -1, 0));
  ASSERT_TRUE(terminal.WaitForText("Space to Resume"));

  ASSERT_TRUE(terminal.SendKeys({"C-c"}));
  ASSERT_TRUE(terminal.SendKeys({"Space"}));
  EXPECT_EQ(terminal.WaitForExit(), 0) << ShowRows(terminal.Screen());
  const TerminalRows screen = terminal.Screen();
  EXPECT_TRUE(RowsContain(screen, "|   Remember Pause...")) << ShowRows(screen);
  EXPECT_FALSE(RowsContain(screen, "^C")) << "Ctrl-C echoed\n" << ShowRows(screen);
  EXPECT_TRUE(node.RecordWrittenBack());
  ExpectModesCameBack(modes);
}

// A chat over the same route: the sysop opens it (the key script's F1) and
// types, the caller types back on the terminal and leaves with EXIT. Each
// line shows once (the terminal echoes nothing), and the terminal's modes
// come back as they were.
TEST(StdioInATerminal, AChatFromTheTerminalAndTheTerminalComesBackAsItWas) {
  E2E_REQUIRE_TMUX();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  PausedNode node;
  ASSERT_TRUE(node.Init());
  TempDir files;
  WriteFile(files.File("keys"), "<F1>Hi<Enter>");
  std::map<std::string, std::string> env = node.Environment("stdio");
  env["WQ_KEYS"] = files.File("keys");
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start({"/bin/sh", "-c", DoorBetweenModeSnapshots(node, files)}, env, -1, 0));
  ASSERT_TRUE(terminal.WaitForText("How can I help you?"));
  ASSERT_TRUE(terminal.Type("Hello there"));
  ASSERT_TRUE(terminal.SendKeys({"Enter"}));
  ASSERT_TRUE(terminal.WaitForText("Hello there"));
  ASSERT_TRUE(terminal.Type("exit"));
  ASSERT_TRUE(terminal.SendKeys({"Enter"}));
  EXPECT_EQ(terminal.WaitForExit(), 0) << ShowRows(terminal.Screen());
  const TerminalRows screen = terminal.Screen();
  int shown = 0;
  for (const std::string& row : screen) shown += row.find("Hello there") != std::string::npos ? 1 : 0;
  EXPECT_EQ(shown, 1) << ShowRows(screen);
  EXPECT_TRUE(node.RecordWrittenBack());
  ExpectModesCameBack(files);
}

}  // namespace
}  // namespace e2e
