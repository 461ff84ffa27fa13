// Callers who do not take the whole banner: one hangs up in the middle of
// it, one never reads at all. Either way the door ends by itself within a
// bound, with exit code 0 and the record written back. And a caller who
// hangs up with much still on its way to the door: the door sees it at once.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "doorkit/records.h"
#include "tests/e2e/door_texts.h"
#include "tests/e2e/drop_harness.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"
#include "tests/support/flooding_caller.h"

namespace e2e {
namespace {

const char* const Doors[] = {"thistlewhimsey", "pulso"};

// The most a session may take once its caller stops taking bytes: the
// shutdown's drain of 100 ticks (5.5 s), the exit's flush and start-up.
constexpr auto EndBound = 12s;

// The banner up to the point where the two doors' texts depend on nothing
// random; the caller's bytes must start with it.
std::string BannerStart(std::string_view door) {
  KitModel model(true, 1);
  if (door == "pulso") {
    model.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
  } else {
    model.Print(WisdomBannerUpToQuote("Demo Caller"));
  }
  return model.Sent();
}

::testing::AssertionResult StartsLikeTheBanner(std::string_view door, std::string_view got) {
  const std::string start = BannerStart(door);
  const std::size_t n = std::min(start.size(), got.size());
  return BytesEqual(start.substr(0, n), got.substr(0, n));
}

class CallerGoesAway : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramBuilt(GetParam()));
    ASSERT_TRUE(host_.Init({"Emulation=ANS", "LocalMode=0", "StatusBarOn=1", "SecondsLeft=3630", "TotalCalls=42",
                            "BaudRate=2400"}));
    before_ = ReadFile(host_.DoorInfoPath()).value_or("");
  }
  HostNode host_;
  std::string before_;
};

// At 2400 bit/s the banner takes seconds; the caller is gone after a line.
TEST_P(CallerGoesAway, HangingUpMidBannerEndsTheDoorNormally) {
  SocketLine line;
  RunningProgram door(
      host_.DoorOptions(GetParam(), std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door) + ",paced"}}),
      {line.door});
  line.CloseDoorEnd();
  std::string got;
  const bool some = ReadAtLeast(line.caller, 20, 10s, got);
  line.CloseCallerEnd();
  ProcessResult result = door.Wait();
  ASSERT_TRUE(some) << "the banner did not start: got \"" << Escaped(got) << "\"\n" << result.Describe();
  EXPECT_LT(got.size(), BannerStart(GetParam()).size()) << "the caller hung up after the banner, not in it";
  EXPECT_TRUE(StartsLikeTheBanner(GetParam(), got));
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_LT(result.elapsed, EndBound) << result.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(before_, ReadFile(host_.DoorInfoPath()).value_or("(missing)"), 12));
}

// The door's end of the line starts full: a socket buffer as small as the
// system allows, filled before the door gets it, and nobody reading.
TEST_P(CallerGoesAway, ACallerWhoNeverReadsCannotHoldTheDoor) {
  SocketLine line;
  const int small = 1;
  ASSERT_EQ(::setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::string filler;
  const std::string block(256, 'F');
  while (true) {
    ssize_t n = ::send(line.door, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
      break;
    }
    filler.append(block, 0, static_cast<std::size_t>(n));
    ASSERT_LT(filler.size(), 1u << 20) << "the socket buffer does not fill";
  }
  RunningProgram door(host_.DoorOptions(GetParam(), std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door)}}),
                      {line.door});
  line.CloseDoorEnd();
  ProcessResult result = door.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_LT(result.elapsed, EndBound) << result.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(before_, ReadFile(host_.DoorInfoPath()).value_or("(missing)"), 12));

  // What did get through is the banner's start, after the filler.
  std::string got = ReadUntilClosed(line.caller, 5s);
  ASSERT_GE(got.size(), filler.size());
  EXPECT_TRUE(BytesEqual(filler, got.substr(0, filler.size())));
  EXPECT_TRUE(StartsLikeTheBanner(GetParam(), got.substr(filler.size())));
}

INSTANTIATE_TEST_SUITE_P(BothDoors, CallerGoesAway, ::testing::ValuesIn(Doors),
                         [](const auto& info) { return std::string(info.param); });

// ---- A caller who sends and hangs up ---------------------------------------

struct SendAndHangUpCase {
  const char* name;
  bool on_stdio;    // the caller's socket as the door's stdin and stdout, `stdio,telnet`
  bool half_close;  // shutdown(SHUT_WR) instead of close()
};

void PrintTo(const SendAndHangUpCase& c, std::ostream* out) { *out << c.name; }

class CallerSendsAndHangsUp : public ::testing::TestWithParam<SendAndHangUpCase> {};

// Reads what comes until nothing has for `quiet`.
void DrainFor(int fd, std::chrono::milliseconds quiet) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// The door at its pause prompt on a 38400 bit/s line; the caller pastes
// 100 KB, 26 s at that speed, reads everything the door sent and hangs up.
// A modem drops DCD when the carrier goes, whatever its buffer holds: the
// door sees the hang-up at once, drops the rest and ends the session as a
// carrier loss.
TEST_P(CallerSendsAndHangsUp, TheDoorSeesTheHangUpAtOnce) {
  const SendAndHangUpCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", "LocalMode=0", "SecondsLeft=3630", "StatusBarOn=0", "BaudRate=38400"}));
  TcpCall call;
  ProcessOptions options = host.DoorOptions(
      "thistlewhimsey", std::nullopt,
      {{"WQ_COM1", c.on_stdio ? std::string("stdio,telnet") : "fd:" + std::to_string(call.host)}});
  options.timeout = 60s;
  std::vector<int> keep;
  if (c.on_stdio) {
    options.stdin_fd = options.stdout_fd = call.host;
  } else {
    keep.push_back(call.host);
  }
  RunningProgram door(options, keep);
  call.CloseHostEnd();
  std::string got;
  ASSERT_TRUE(ReadUntil(call.caller, "Resume", 10s, got)) << "no pause prompt: " << Escaped(got);

  constexpr std::size_t Paste = 100 << 10;
  ASSERT_EQ(Paste, test_support::SendUntilHeld(call.caller, "x", Paste, 2s)) << "the paste did not fit the sockets";
  DrainFor(call.caller, 300ms);  // nothing left unread, so the close is an orderly one
  const auto hung_up = std::chrono::steady_clock::now();
  if (c.half_close) {
    ::shutdown(call.caller, SHUT_WR);
  } else {
    ::close(call.caller);
    call.caller = -1;
  }
  const ProcessResult result = door.Wait();
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hung_up);
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_LT(taken, 5s) << "the door ended " << taken.count() << " ms after the hang-up";
  const std::string record = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(record.size(), doorkit::door_info::Size);
  EXPECT_EQ(record[doorkit::door_info::CarrierLost], 1) << "not ended as a carrier loss";
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerSendsAndHangsUp,
                         ::testing::Values(SendAndHangUpCase{"Close", false, false},
                                           SendAndHangUpCase{"HalfClose", false, true},
                                           SendAndHangUpCase{"StdioTelnetClose", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
