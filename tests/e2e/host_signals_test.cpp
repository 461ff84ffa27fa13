// The host's signals end a waiting door the orderly way: SIGTERM, SIGINT and
// SIGQUIT through the kit's shutdown at its next key poll, SIGHUP as a
// carrier loss on the caller's line and like the others in local mode. Each
// time the record is written back and the door exits with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

enum class Node {
  Line,        // the caller on a socket as COM1
  Local,       // local mode, no line at all
  LocalIdle,   // local mode while the host still hands the door a line
};

struct SignalCase {
  const char* name;
  int sig;
  Node node;
  bool carrier_lost;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class HostSignal : public ::testing::TestWithParam<SignalCase> {};

// Local mode sends nothing to a line: the door is past its start-up (and
// the kit has claimed the signals) once the capture file has output in it.
::testing::AssertionResult WaitForCapture(const HostNode& host, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (!ReadFile(host.CapturePath()).value_or("").empty()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return ::testing::AssertionFailure() << "nothing reached the capture file within " << limit.count() << " ms";
}

TEST_P(HostSignal, EndsTheSessionAtThePausePromptWithTheRecordWritten) {
  const SignalCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  const bool local = c.node != Node::Line;
  ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", std::string("LocalMode=") + (local ? "1" : "0"), "SecondsLeft=3630",
                         "CaptureOn=1"}));
  // An old time on the record: the write-back, however it replaces the
  // file, gives it a new one.
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, host.DoorInfoPath().c_str(), old_times, 0), 0);

  SocketLine line;
  std::map<std::string, std::optional<std::string>> env;
  std::vector<int> keep;
  if (c.node != Node::Local) {
    env["WQ_COM1"] = "fd:" + std::to_string(line.door);
    keep.push_back(line.door);
  }
  RunningProgram door(host.DoorOptions("thistlewhimsey", std::nullopt, env), keep);
  line.CloseDoorEnd();
  if (c.node == Node::Line) {
    std::string received;
    ASSERT_TRUE(ReadUntil(line.caller, "Resume", 10s, received)) << "no pause prompt: " << Escaped(received);
  } else {
    ASSERT_TRUE(WaitForCapture(host, 10s));
  }

  door.Signal(c.sig);
  const ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();

  struct stat written {};
  ASSERT_EQ(::stat(host.DoorInfoPath().c_str(), &written), 0);
  EXPECT_NE(written.st_mtim.tv_sec, old_times[1].tv_sec) << "the record was not written back";
  const std::string record = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(record.size(), 1453u);
  EXPECT_EQ(record[740], c.carrier_lost ? 1 : 0) << "CarrierLost";
  // It ended where it waited: the prompt is still on the sysop's screen.
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  bool prompt_shown = false;
  for (int row = 1; row <= screen.Rows(); ++row) prompt_shown |= screen.RowText(row).find("Space to Resume") != std::string::npos;
  EXPECT_TRUE(prompt_shown) << "the door did not end at the pause prompt";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HostSignal,
    ::testing::Values(SignalCase{"Term", SIGTERM, Node::Line, false}, SignalCase{"Interrupt", SIGINT, Node::Line, false},
                      SignalCase{"Quit", SIGQUIT, Node::Line, false}, SignalCase{"Hangup", SIGHUP, Node::Line, true},
                      SignalCase{"TermLocal", SIGTERM, Node::Local, false},
                      SignalCase{"InterruptLocal", SIGINT, Node::Local, false},
                      SignalCase{"QuitLocal", SIGQUIT, Node::Local, false},
                      SignalCase{"HangupLocal", SIGHUP, Node::Local, false},
                      SignalCase{"HangupLocalWithALine", SIGHUP, Node::LocalIdle, false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
