// A caller on a 300 bit/s line: the stats door's whole text takes longer to
// shift out than one drain of the shutdown, and a caller who reads gets all
// of it; one who never reads still sees the door end.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

// 10 bits a character at 300 bit/s.
constexpr double CharactersPerSecond = 30.0;

class SlowLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramBuilt("pulso"));
    ASSERT_TRUE(host_.Init({"Emulation=ANS", "LocalMode=0", "StatusBarOn=1", "SecondsLeft=3630", "TotalCalls=42",
                            "BaudRate=300"}));
    KitModel model(true, 1);
    model.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
    text_ = model.Sent();
    before_ = ReadFile(host_.DoorInfoPath()).value_or("");
  }
  ProcessOptions Door(const SocketLine& line) const {
    ProcessOptions options =
        host_.DoorOptions("pulso", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door) + ",paced"}});
    options.timeout = 90s;
    return options;
  }
  // How long the text takes on the line.
  std::chrono::milliseconds LineTime() const {
    return std::chrono::milliseconds(static_cast<long>(text_.size() / CharactersPerSecond * 1000));
  }

  HostNode host_;
  std::string text_;
  std::string before_;
};

TEST_F(SlowLine, ACallerWhoReadsGetsEveryByte) {
  ASSERT_GT(LineTime(), 6s) << "the text should outlast one drain of 100 ticks";
  SocketLine line;
  RunningProgram door(Door(line), {line.door});
  line.CloseDoorEnd();
  const std::string got = ReadUntilClosed(line.caller, LineTime() + 20s);
  ProcessResult result = door.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(BytesEqual(text_, got)) << text_.size() << " bytes sent";
  // It went at the line's pace, not faster.
  EXPECT_GE(result.elapsed, LineTime() - 1s) << result.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(before_, ReadFile(host_.DoorInfoPath()).value_or("(missing)"), 60));
}

// The door's end of the line starts full, with buffers as small as the
// system allows, and nobody reads.
TEST_F(SlowLine, ACallerWhoNeverReadsStillSeesTheDoorEnd) {
  SocketLine line;
  const int small = 1;
  ASSERT_EQ(::setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const std::string block(256, 'F');
  std::size_t filled = 0;
  while (true) {
    ssize_t n = ::send(line.door, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
      break;
    }
    filled += static_cast<std::size_t>(n);
    ASSERT_LT(filled, 1u << 20) << "the socket buffer does not fill";
  }
  RunningProgram door(Door(line), {line.door});
  line.CloseDoorEnd();
  ProcessResult result = door.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  // The text goes out at the line's pace into what the line holds for the
  // caller; then at most two drains without progress, the exit and start-up.
  EXPECT_LT(result.elapsed, LineTime() + 15s) << result.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(before_, ReadFile(host_.DoorInfoPath()).value_or("(missing)"), 60));
}

// Voluntary context switches of all the process's threads so far: how often
// it slept.
long Sleeps(int pid) {
  long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
  }
  return total;
}

// At 38400 bit/s a character lasts 260 us: the door takes its characters in
// groups rather than sleeping once for each, and the caller still gets
// every byte at the line's pace.
TEST(PacedLine, AFastLineWakesTheDoorForGroupsOfCharacters) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ANS", "LocalMode=0", "StatusBarOn=1", "SecondsLeft=3630", "TotalCalls=42",
                         "BaudRate=38400"}));
  KitModel model(true, 1);
  model.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
  const std::string text = model.Sent();
  ASSERT_GT(text.size(), 300u);
  SocketLine line;
  RunningProgram door(host.DoorOptions("pulso", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door) + ",paced"}}),
                      {line.door});
  line.CloseDoorEnd();
  std::string got;
  ASSERT_TRUE(ReadAtLeast(line.caller, 20, 20s, got));
  const std::size_t from = got.size();
  const long sleeps_before = Sleeps(door.pid());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ReadAtLeast(line.caller, text.size() - 20, 20s, got));
  const long sleeps = Sleeps(door.pid()) - sleeps_before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t characters = got.size() - from;
  got += ReadUntilClosed(line.caller, 20s);
  ProcessResult result = door.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(BytesEqual(text, got)) << text.size() << " bytes sent";
  EXPECT_LT(sleeps * 4, static_cast<long>(characters)) << sleeps << " sleeps for " << characters << " characters";
  // A group arrives at once, so over a few of them a little faster.
  EXPECT_LE(static_cast<double>(characters) / seconds, 3840 * 1.5) << "no faster than the line";
}

}  // namespace
}  // namespace e2e
