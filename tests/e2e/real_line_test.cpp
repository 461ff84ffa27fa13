// Both doors serve a caller over a real line: a socket pair handed over as
// fd:N, and a pty the door makes itself. The caller's end checks every byte
// it receives and the host gets the record back.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <thread>

#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

enum class LineKind { Socket, Pty };

struct LineCase {
  const char* door;
  LineKind line;
  bool ansi;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
  return out << c.door << (c.line == LineKind::Socket ? " over a socket" : " over a pty")
             << (c.ansi ? " in ANSI" : " in plain text");
}

// What the caller should have received; the wisdom door's one-liner is the
// one this run picked, read off the bytes at the place it must be.
std::string ExpectedBanner(std::string_view door, bool ansi, const std::string& received) {
  KitModel model(ansi, 1);
  if (door == "pulso") {
    model.Print(PulsoBanner("Springfield" + std::string(9, ' '), "42   ", "61        "));
    return model.Sent();
  }
  KitModel before_quote(ansi, 1);
  before_quote.Print(WisdomBannerUpToQuote("Demo Caller"));
  const std::string picked = received.substr(std::min(before_quote.Sent().size(), received.size()), WisdomTextWidth);
  EXPECT_TRUE(CanBeWisdomText(picked)) << "not a one-liner row: \"" << Escaped(picked) << "\"";
  model.Print(WisdomBanner("Demo Caller", picked));
  return model.Sent();
}

class DoorOverRealLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DoorOverRealLine, CallerReceivesTheBannerExactlyAndTheRecordComesBack) {
  const LineCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt(c.door));
  HostNode host;
  ASSERT_TRUE(host.Init({std::string("Emulation=") + (c.ansi ? "ANS" : "ASC"), "LocalMode=0", "StatusBarOn=1",
                         "SecondsLeft=3630", "TotalCalls=42", "BaudRate=38400"}));
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");

  // The line's own record of the modem control pins the driver left.
  TempDir logs;
  const std::string line_log = logs.File("line.log");
  std::string received;
  ProcessResult result;
  if (c.line == LineKind::Socket) {
    SocketLine line;
    RunningProgram door(host.DoorOptions(c.door, std::nullopt,
                                         {{"WQ_COM1", "fd:" + std::to_string(line.door)}, {"WQ_LINE_LOG", line_log}}),
                        {line.door});
    line.CloseDoorEnd();
    bool closed = false;
    received = ReadUntilClosed(line.caller, 15s, &closed);
    result = door.Wait();
    EXPECT_TRUE(closed) << "the line stays open after the door";
  } else {
    TempDir links;
    const std::string link = links.File("com1");
    RunningProgram door(
        host.DoorOptions(c.door, std::nullopt, {{"WQ_COM1", "pty:" + link}, {"WQ_LINE_LOG", line_log}}));
    const bool linked = WaitForPath(link, 10s, door);
    int fd = linked ? ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd >= 0) {
      received = ReadUntilClosed(fd, 15s);
      ::close(fd);
    }
    result = door.Wait();
    ASSERT_TRUE(linked) << "no pty linked at " << link << "\n" << result.Describe();
    ASSERT_GE(fd, 0) << "cannot open " << link << ": " << std::strerror(errno);
  }
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(BytesEqual(ExpectedBanner(c.door, c.ansi, received), received));
  EXPECT_TRUE(RecordBackButTimeLeft(before, ReadFile(host.DoorInfoPath()).value_or("(missing)")));
  EXPECT_EQ(ReadFile(line_log).value_or("(no line log)"), "COM1 DTR=1 RTS=1\n") << "DTR and RTS left up";
}

INSTANTIATE_TEST_SUITE_P(
    BothDoors, DoorOverRealLine,
    ::testing::Values(LineCase{"thistlewhimsey", LineKind::Socket, true},
                      LineCase{"thistlewhimsey", LineKind::Socket, false},
                      LineCase{"thistlewhimsey", LineKind::Pty, true}, LineCase{"thistlewhimsey", LineKind::Pty, false},
                      LineCase{"pulso", LineKind::Socket, true}, LineCase{"pulso", LineKind::Socket, false},
                      LineCase{"pulso", LineKind::Pty, true}, LineCase{"pulso", LineKind::Pty, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
      return std::string(info.param.door) + (info.param.line == LineKind::Socket ? "_socket" : "_pty") +
             (info.param.ansi ? "_ansi" : "_plain");
    });

// Has the door replaced its record (a new file, even when its bytes come
// back the same) while it still runs? Waits for it, bounded.
bool WaitForRecordReplaced(const HostNode& host, const RunningProgram& door) {
  const auto record_file = [&host] {
    struct stat status {};
    return ::stat(host.DoorInfoPath().c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const auto original_file = record_file();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!door.Ended() && std::chrono::steady_clock::now() < deadline) {
    if (record_file() != original_file) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The port is closed with DTR and RTS left up, so the caller stays
// connected: a DTR drop would hang the line up and throw away what has not
// reached the caller yet. The caller here reads only once the door has
// written its record back, the port closed right after; everything sent by
// then still arrives. Over a socket the banner waits in the line's queue
// behind a full socket, over a pty in the pty's buffer.
class PortClosedWithDtrUp : public ::testing::TestWithParam<LineCase> {};

TEST_P(PortClosedWithDtrUp, WhatIsSentBeforeTheCloseStillReachesALateReader) {
  const LineCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt(c.door));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ANS", "LocalMode=0", "SecondsLeft=3630", "TotalCalls=42"}));
  // The port's close follows the record within microseconds.
  constexpr auto AfterTheClose = 100ms;
  std::string received;
  ProcessResult result;
  bool written = false;
  if (c.line == LineKind::Socket) {
    SocketLine line;
    const int small = 1;
    ASSERT_EQ(::setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string filler;
    const std::string block(256, 'F');
    for (ssize_t n = 0; n >= 0;) {
      n = ::send(line.door, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) filler.append(block, 0, static_cast<std::size_t>(n));
    }
    RunningProgram door(host.DoorOptions(c.door, std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door)}}),
                        {line.door});
    line.CloseDoorEnd();
    written = WaitForRecordReplaced(host, door);
    std::this_thread::sleep_for(AfterTheClose);
    received = ReadUntilClosed(line.caller, 15s);
    result = door.Wait();
    ASSERT_GE(received.size(), filler.size());
    EXPECT_TRUE(BytesEqual(filler, received.substr(0, filler.size())));
    received.erase(0, filler.size());
  } else {
    TempDir links;
    const std::string link = links.File("com1");
    RunningProgram door(host.DoorOptions(c.door, std::nullopt, {{"WQ_COM1", "pty:" + link}}));
    int fd = WaitForPath(link, 10s, door) ? ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd >= 0) {
      written = WaitForRecordReplaced(host, door);
      std::this_thread::sleep_for(AfterTheClose);
      received = ReadUntilClosed(fd, 15s);
      ::close(fd);
    }
    result = door.Wait();
    ASSERT_GE(fd, 0) << "no pty to open at " << link << "\n" << result.Describe();
  }
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  ASSERT_TRUE(written) << "the record was not written while the door ran";
  EXPECT_TRUE(BytesEqual(ExpectedBanner(c.door, true, received), received));
}

INSTANTIATE_TEST_SUITE_P(BothDoors, PortClosedWithDtrUp,
                         ::testing::Values(LineCase{"thistlewhimsey", LineKind::Socket, true},
                                           LineCase{"thistlewhimsey", LineKind::Pty, true},
                                           LineCase{"pulso", LineKind::Socket, true},
                                           LineCase{"pulso", LineKind::Pty, true}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.door) +
                                  (info.param.line == LineKind::Socket ? "_socket" : "_pty");
                         });

}  // namespace
}  // namespace e2e
