// The host's signals end a waiting door the orderly way: SIGTERM through the
// kit's shutdown at its next key poll, SIGHUP as a carrier loss. Either way
// the record is written back.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_caller.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct SignalCase {
  const char* name;
  int sig;
  bool carrier_lost;
};

class HostSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HostSignal, EndsTheSessionAtThePausePromptWithTheRecordWritten) {
  const SignalCase& c = GetParam();
  E2E_REQUIRE_PROGRAM("thistlewhimsey");
  HostNode host;
  ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", "LocalMode=0", "SecondsLeft=3630"}));
  struct stat original {};
  ASSERT_EQ(::stat(host.DoorInfoPath().c_str(), &original), 0);

  SocketLine line;
  RunningProgram door(host.DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door)}}),
                      {line.door});
  line.CloseDoorEnd();
  std::string received;
  ASSERT_TRUE(ReadUntil(line.caller, "Resume", 10s, received)) << "no pause prompt: " << Escaped(received);

  door.Signal(c.sig);
  const ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();

  struct stat written {};
  ASSERT_EQ(::stat(host.DoorInfoPath().c_str(), &written), 0);
  EXPECT_NE(written.st_ino, original.st_ino) << "the record was not written back";
  const std::string record = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(record.size(), 1453u);
  EXPECT_EQ(record[740], c.carrier_lost ? 1 : 0) << "CarrierLost";
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM, false}, SignalCase{"Hangup", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
