// Lines over real sockets and pipes, behind the UART model: bytes both
// ways with telnet and UTF-8, carrier from the connection, a caller who
// never reads, DTR drop, output in batches, breaks and hang-ups in their
// place in it, the flush at exit, and the errors of a bad setting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "line_test_support.h"
#include "platform/host/com_lines.h"
#include "platform/host/line_inherited.h"
#include "platform/host/line_stream_endpoint.h"
#include "platform/host/line_tcp.h"
#include "platform/host/setting_error.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/end_request.h"
#include "tests/support/flooding_caller.h"
#include "tests/support/pc_reset.h"

namespace platform {
namespace {

using namespace linetest;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A caller on one end of a socketpair; the line gets its own copy of the
// other end, as a door gets one from its host.
class SocketLineTest : public LineFixture {
 protected:
  void SetUp() override {
    LineFixture::SetUp();
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    caller_ = fds[0];
    door_end_ = fds[1];
  }
  void TearDown() override {
    LineFixture::TearDown();
    if (caller_ >= 0) ::close(caller_);
    if (door_end_ >= 0) ::close(door_end_);
  }
  FdLine& Open(const LineOptions& options = {}) {
    FdLine& line = Attach(OpenFdLine(door_end_, options));
    ::close(door_end_);  // the host lets go of its copy
    door_end_ = -1;
    return line;
  }
  void HangUpCaller() {
    ::close(caller_);
    caller_ = -1;
  }

  int caller_ = -1;
  int door_end_ = -1;
};

TEST_F(SocketLineTest, ConnectedLineCarriesBytesBothWays) {
  Open();
  EXPECT_EQ(MsrDcd | MsrDsr | MsrCts, In(UartMsr) & 0xF0);
  ASSERT_TRUE(Send("Hello\r\n\xFF"));
  EXPECT_EQ(Shown("Hello\r\n\xFF"), Shown(ReadFor(caller_, 8)));
  WriteAll(caller_, "abc\xFF");
  EXPECT_EQ(Shown("abc\xFF"), Shown(Receive(4)));
}

TEST_F(SocketLineTest, TelnetCallerIsAnsweredAndItsCommandsNeverReachTheUart) {
  Open({.telnet = true});
  WriteAll(caller_, Bytes({255, 253, 1, 'h', 'i', '\r', 0, 255, 251, 31, 255, 255, 'x', '\r', '\n', 'y'}));
  EXPECT_EQ(Shown(Bytes({'h', 'i', '\r', 0xFF, 'x', '\r', 'y'})), Shown(Receive(7)));
  EXPECT_EQ(Shown(Bytes({255, 251, 1, 255, 254, 31})), Shown(ReadFor(caller_, 6)));

  ASSERT_TRUE(Send(Bytes({'a', 0xFF, 'b'})));
  EXPECT_EQ(Shown(Bytes({'a', 0xFF, 0xFF, 'b'})), Shown(ReadFor(caller_, 4)));

  Out(UartLcr, 0x43);  // a break is telnet's BRK
  Out(UartLcr, 0x03);
  EXPECT_EQ(Shown(Bytes({255, 243})), Shown(ReadFor(caller_, 2)));
}

TEST_F(SocketLineTest, Utf8CallerSeesGlyphsAndTypesCp437) {
  Open({.utf8 = true});
  ASSERT_TRUE(Send(Bytes({0xC9, 0xCD, 0xBB, 0x1B, '[', '0', 'm'})));
  const std::string expected = "\u2554\u2550\u2557\x1b[0m";
  EXPECT_EQ(Shown(expected), Shown(ReadFor(caller_, expected.size())));

  WriteAll(caller_, "\u00E9\u20ACx\xE2\x95");  // the euro has no glyph; a sequence cut in two
  EXPECT_EQ(Shown("\x82x"), Shown(Receive(2)));
  WriteAll(caller_, "\x94");
  EXPECT_EQ(Shown("\xC9"), Shown(Receive(1)));
}

TEST_F(SocketLineTest, TelnetAndUtf8Together) {
  Open({.telnet = true, .utf8 = true});
  WriteAll(caller_, Bytes({255, 253, 3, 0xC3, 0xA9, '\r', 0}));
  EXPECT_EQ(Shown("\x82\r"), Shown(Receive(2)));
  EXPECT_EQ(Shown(Bytes({255, 251, 3})), Shown(ReadFor(caller_, 3)));
  ASSERT_TRUE(Send(Bytes({0xFF})));  // the PC's blank: UTF-8 never holds an FFh byte
  EXPECT_EQ(Shown("\u00A0"), Shown(ReadFor(caller_, 2)));
}

// A caller whose terminal sends DEL for Backspace: with `delbs` the UART
// gets BS, whatever else the line translates. Telnet's own bytes are no keys
// (an option numbered 7Fh is answered as such), and a house glyph typed on
// a UTF-8 terminal is the PC's 7Fh, not a Backspace.
TEST_F(SocketLineTest, DelbsHandsTheCallersDelToTheUartAsBs) {
  struct Case {
    const char* name;
    LineOptions options;
    std::string typed, received, replies;
  };
  const Case cases[] = {
      {"plain", {.del_as_backspace = true}, "ab\x7F" "c", "ab\bc", ""},
      {"telnet", {.telnet = true, .del_as_backspace = true}, "ab\x7F\xFF\xFB\x7F" "c", "ab\bc",
       Bytes({255, 254, 0x7F})},
      {"utf8", {.utf8 = true, .del_as_backspace = true}, "\u00E9\x7F\u2302", "\x82\b\x7F", ""},
      {"telnet and utf8", {.telnet = true, .utf8 = true, .del_as_backspace = true},
       "\u00E9\x7F\r\n\u2302", "\x82\b\r\x7F", ""},
      {"without delbs", {.telnet = true, .utf8 = true}, "a\x7F\u2302", "a\x7F\x7F", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Open(c.options);
    WriteAll(caller_, c.typed);
    EXPECT_EQ(Shown(c.received), Shown(Receive(c.received.size())));
    EXPECT_EQ(Shown(c.replies), Shown(ReadFor(caller_, c.replies.size())));
  }
}

// What a caller sends faster than the line takes it: far more than the
// line's queue holds, so most of it waits in the socket.
void SendBacklog(int fd) {
  test_support::SendUntilHeld(fd, "x", 256u << 10, 100ms);
}

// The ways a connection ends, each seen as a carrier loss with its delta
// and the modem status interrupt; at once, however much the caller sent
// before that the line has not read (a modem's carrier goes whatever its
// buffer holds), and what it has read goes too.
TEST_F(SocketLineTest, CarrierDropsWhenTheCallerGoes) {
  struct Case {
    const char* name;
    void (*end)(int& caller);
  };
  const Case cases[] = {
      {"hang-up", [](int& fd) { ::close(fd); fd = -1; }},
      {"end of file", [](int& fd) { ::shutdown(fd, SHUT_WR); }},
      {"hang-up with unread data", [](int& fd) {
         WriteAll(fd, "bye");
         ::close(fd);
         fd = -1;
       }},
      {"hang-up behind a backlog", [](int& fd) {
         SendBacklog(fd);
         ::close(fd);
         fd = -1;
       }},
      {"end of file behind a backlog", [](int& fd) {
         SendBacklog(fd);
         ::shutdown(fd, SHUT_WR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FdLine& line = Open();
    Out(UartIer, 0x08);  // modem status interrupt
    ASSERT_EQ(MsrDcd, In(UartMsr) & MsrDcd);
    c.end(caller_);
    std::uint8_t deltas = 0;
    ASSERT_TRUE(WaitForMsr(MsrDcd | MsrDsr, 0, &deltas)) << "carrier never dropped";
    EXPECT_EQ(0u, line.ReceiveQueued()) << "the call's bytes outlived its carrier";
    EXPECT_EQ(MsrDeltaDcd, deltas & MsrDeltaDcd);
    EXPECT_EQ(0x01, In(UartIirFcr) & 0x0F) << "the MSR read should have cleared the modem status cause";
    // Without carrier the UART shifts into the void.
    ASSERT_TRUE(Send("lost"));
    EXPECT_TRUE(WaitFor([] { return (In(UartLsr) & LsrTransmitterEmpty) != 0; }));
  }
}

TEST_F(SocketLineTest, CarrierLossRaisesTheModemStatusInterrupt) {
  Open();
  Out(UartIer, 0x08);
  In(UartMsr);
  HangUpCaller();
  ASSERT_TRUE(WaitFor([] { return (In(UartIirFcr) & 0x0F) == 0x00; })) << "no modem status cause in IIR";
  const int msr = In(UartMsr);
  EXPECT_EQ(MsrDeltaDcd, msr & MsrDeltaDcd);
  EXPECT_EQ(0, msr & MsrDcd);
}

// A caller who never reads: CTS drops at the high-water mark, the shifter
// stalls at the limit, nothing blocks, and when the caller reads at last
// every byte arrives in order. The caller's socket is full from the start,
// so the line cannot hand the kernel anything.
TEST_F(SocketLineTest, CallerWhoNeverReadsIsHeldByCtsAndTheLimit) {
  std::string unread;
  for (;;) {
    const std::string chunk(512, '.');
    const ssize_t n = ::send(door_end_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    unread.append(chunk, 0, static_cast<std::size_t>(n));
  }
  FdLine& line = Open({.send_high_water = 64, .send_limit = 128});

  std::string sent;
  bool cts_seen_down = false;
  std::uint8_t deltas = 0;
  while (In(UartLsr) & LsrThrEmpty) {
    const auto msr = static_cast<std::uint8_t>(In(UartMsr));
    deltas |= msr;
    if ((msr & MsrCts) == 0 && !cts_seen_down) {
      cts_seen_down = true;
      EXPECT_EQ(65u, line.SendQueued()) << "CTS should drop just over the high-water mark";
    }
    const char c = static_cast<char>('a' + sent.size() % 26);
    Out(UartRbrThr, static_cast<unsigned char>(c));
    sent += c;
    ASSERT_LT(sent.size(), 1000u) << "the shifter never stalled";
  }
  EXPECT_EQ(128u + 2u, sent.size()) << "the send queue, the stalled shifter and THR";
  EXPECT_TRUE(cts_seen_down);
  EXPECT_EQ(MsrDeltaCts, deltas & MsrDeltaCts);
  EXPECT_EQ(0, In(UartLsr) & LsrTransmitterEmpty);

  // The flush at exit gives up when its budget is spent.
  const auto start = Clock::now();
  line.Flush(200'000'000);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);

  // The caller reads at last; the stalled shifter goes on at the safe points.
  std::string got;
  WaitFor([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(caller_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, n);
    return got.size() >= unread.size() + sent.size();
  }, 10s);
  EXPECT_EQ(unread.size() + sent.size(), got.size());
  EXPECT_TRUE(got == unread + sent) << "bytes lost or out of order";
  EXPECT_TRUE(WaitForMsr(MsrCts, MsrCts)) << "CTS never came back";
  EXPECT_TRUE(WaitFor([] { return (In(UartLsr) & LsrTransmitterEmpty) != 0; }));
}

// Everything the caller can read until nothing more comes for `quiet`.
std::string ReadAvailable(int fd, std::chrono::milliseconds quiet = 300ms) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return got;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// A telnet caller who never reads: requests that change an option's state
// are answered each time, but what waits for the caller is bounded, and
// then the line stops reading, so the caller's own socket holds it back
// (the line's speed out of the way here). A request repeated without a
// change is answered once, and a storm of it is held back by the speed.
TEST_F(SocketLineTest, TelnetCallerWhoNeverReadsIsHeldBack) {
  Open({.telnet = true, .receive_at_line_rate = false});
  constexpr std::size_t Limit = 64u << 20;
  const std::string toggle = Bytes({255, 253, 1, 255, 254, 1});  // DO ECHO, DONT ECHO
  const std::size_t sent = test_support::SendUntilHeld(caller_, toggle, Limit);
  ASSERT_LT(sent, Limit) << "the line kept reading while its replies piled up";

  // When the caller reads at last, the answers come in order, and the line
  // reads on.
  std::string expected;
  for (std::size_t i = 0; i < sent / 3; ++i) expected += Bytes({255, i % 2 ? 252 : 251, 1});  // WILL, WONT
  const std::string answers = ReadAvailable(caller_);
  EXPECT_EQ(expected.size(), answers.size());
  EXPECT_TRUE(answers == expected) << "answers lost or out of order";

  TearDown();
  SetUp();
  Open({.telnet = true});
  const std::size_t storm = 64u << 20;
  EXPECT_LT(test_support::SendUntilHeld(caller_, Bytes({255, 253, 5}), storm), storm)
      << "the line ate the storm at full speed";
  EXPECT_EQ(Shown(Bytes({255, 252, 5})), Shown(ReadAvailable(caller_)));
}

// While the driver holds RTS low the line hands the UART nothing; the
// caller's bytes wait in the line and its socket, and every one arrives
// once RTS is up.
TEST_F(SocketLineTest, RtsLowHoldsTheCallersBytes) {
  FdLine& line = Open({.receive_capacity = 256});
  Out(UartIirFcr, 0x07);  // FIFOs on
  Out(UartMcr, 0x09);     // DTR and OUT2, RTS low
  std::string sent;
  for (int i = 0; i < 4096; ++i) sent += static_cast<char>('!' + i % 90);
  WriteAll(caller_, sent);
  ASSERT_TRUE(WaitFor([&] { return line.ReceiveQueued() == 256; })) << "the line never filled its queue";
  EXPECT_EQ(0, In(UartLsr) & LsrDataReady) << "a byte reached the UART with RTS low";

  Out(UartMcr, 0x0B);
  std::string got = Receive(2000);
  Out(UartMcr, 0x09);  // down again: at most what is in the FIFO still comes
  while (In(UartLsr) & LsrDataReady) got += static_cast<char>(In(UartRbrThr));
  EXPECT_LE(got.size(), 2000u + 16u);
  ASSERT_GT(line.ReceiveQueued(), 0u);
  for (int i = 0; i < 10; ++i) SafePoint();
  EXPECT_EQ(0, In(UartLsr) & LsrDataReady);

  Out(UartMcr, 0x0B);
  got += Receive(sent.size() - got.size());
  EXPECT_EQ(sent.size(), got.size());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order";
}

// A flood is read in blocks: the foreground is woken once a block, not once
// a byte, and nothing is lost on the way.
TEST_F(SocketLineTest, FloodWakesTheForegroundOncePerBlock) {
  Open({.receive_capacity = 1024, .receive_at_line_rate = false});
  Out(UartMcr, 0x0B);
  std::string sent;
  for (int i = 0; i < 65536; ++i) sent += static_cast<char>(i * 7 % 251);
  WriteAll(caller_, sent);

  std::uint64_t wakeups = 0;
  auto count = [&] {
    std::uint64_t n = 0;
    if (::read(WakeupFd(), &n, sizeof n) == sizeof n) wakeups += n;
  };
  count();
  wakeups = 0;
  std::string got;
  const auto deadline = Clock::now() + 10s;
  while (got.size() < sent.size() && Clock::now() < deadline) {
    if (line_->HasReceived()) {
      got += static_cast<char>(line_->Receive().value);
      continue;
    }
    pollfd p{WakeupFd(), POLLIN, 0};  // wait for the thread, without taking its count
    ::poll(&p, 1, 20);
    count();
  }
  count();
  EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size() << " bytes, or not in order";
  EXPECT_LT(wakeups, sent.size() / 128) << "woken " << wakeups << " times for " << sent.size() << " bytes";
}

// A caller who sends faster than the programmed speed gets through no
// faster than a modem at that speed would let it: a second's worth at once,
// then the speed, whatever the socket could carry. Every byte arrives.
TEST_F(SocketLineTest, ACallerGetsThroughNoFasterThanTheProgrammedSpeed) {
  FdLine& line = Open();
  Out(UartLcr, 0x83);  // 9600 bit/s, 8N1: 960 characters a second
  Out(UartRbrThr, 12);
  Out(UartIer, 0);
  Out(UartLcr, 0x03);
  Out(UartIirFcr, 0x07);
  Out(UartMcr, 0x0B);
  ASSERT_TRUE(WaitFor([&] { return line.format().divisor == 12; }));
  std::string sent;
  for (int i = 0; i < 960 + 480; ++i) sent += static_cast<char>('!' + i % 90);
  const auto start = Clock::now();
  WriteAll(caller_, sent);
  const std::string got = Receive(sent.size());
  const auto took = Clock::now() - start;
  EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size() << " bytes, or not in order";
  // 480 beyond the second's worth at 960 a second: half a second, less
  // the slice the last read may take early.
  EXPECT_GE(took, 500ms - 35ms) << "the line read faster than its speed";
}

TEST_F(SocketLineTest, DtrDropHangsUpButTheKitsCloseKeepsTheLine) {
  FdLine& line = Open();
  Out(UartMcr, 0x0B);  // DTR, RTS, OUT2: as the driver opens
  Out(UartMcr, 0x03);  // OUT2 off at close, DTR kept
  ASSERT_TRUE(Send("still here"));
  EXPECT_EQ("still here", ReadFor(caller_, 10));
  EXPECT_TRUE(line.dtr());

  Out(UartMcr, 0x02);  // DTR down
  EXPECT_FALSE(line.dtr());
  EXPECT_TRUE(SeesHangUp(caller_)) << "the caller was not hung up";
  ASSERT_TRUE(WaitForMsr(MsrDcd, 0)) << "carrier stayed up after the hang-up";
  Out(UartMcr, 0x03);  // DTR again: the call is over all the same
  SafePoint();
  EXPECT_EQ(0, In(UartMsr) & MsrDcd);
}

TEST_F(SocketLineTest, PacedLineReceivesOneCharacterPerCharacterTime) {
  Open({.paced = true});
  Out(UartLcr, 0x83);  // 2400 bit/s, 8N1: 240 characters a second
  Out(UartRbrThr, 48);
  Out(UartIer, 0);
  Out(UartLcr, 0x03);
  WriteAll(caller_, "abc");
  ASSERT_TRUE(WaitFor([&] { return line_->HasReceived(); }));
  SafePoint();  // the receiver starts shifting the first one in
  const Nanos character = NanosPerSecond / 240;
  std::string got;
  for (int i = 0; i < 3; ++i) {
    AdvanceClock(character - 1000);
    EXPECT_EQ(0, In(UartLsr) & LsrDataReady) << "character " << i << " came early";
    AdvanceClock(1000);
    ASSERT_TRUE(WaitFor([] { return (In(UartLsr) & LsrDataReady) != 0; })) << "character " << i;
    got += static_cast<char>(In(UartRbrThr));
  }
  EXPECT_EQ("abc", got);
}

// SIGHUP drops the carrier at the next safe point; a claimed SIGTERM only
// raises the flag the kit polls. Both run in a child: the handlers stay.
void HangupSignalDropsCarrier() {
  ResetEmulatedPc();
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  auto line = OpenFdLine(fds[1], {});
  UartModel uart(Base, Irq, UartKind::U16550A, *line);
  InstallSessionSignals();
  if ((In(UartMsr) & MsrDcd) == 0) _exit(3);
  std::raise(SIGHUP);
  SafePoint();
  const int msr = In(UartMsr);
  _exit((msr & MsrDcd) == 0 && (msr & MsrDeltaDcd) != 0 ? 0 : 1);
}

void ClaimedTerminationOnlyRaisesTheFlag() {
  ResetCpu();
  InstallSessionSignals();
  ClaimTermination(true);
  std::raise(SIGTERM);
  for (int i = 0; i < 10; ++i) SafePoint();  // would halt if it were not claimed
  _exit(EndRequested() ? 0 : 1);
}

TEST(SessionSignalsTest, HangupAndTermination) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HangupSignalDropsCarrier(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ClaimedTerminationOnlyRaisesTheFlag(), ::testing::ExitedWithCode(0), "");
}

// A SIGHUP before the claim, taken as a carrier loss while a line could show
// it, ends the session all the same once the kit claims without watching
// the carrier: the host reads the claim the moment it is made.
void HangupBeforeAnUnwatchedClaim() {
  ResetCpu();
  ResetSessionSignals();
  AddCarrierLine();
  InstallSessionSignals();
  std::raise(SIGHUP);
  if (EndRequested()) _exit(2);
  ClaimTermination(false);
  _exit(EndRequested() ? 0 : 1);
}

TEST(SessionSignalsTest, HangupBeforeAnUnwatchedClaimEndsTheSession) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HangupBeforeAnUnwatchedClaim(), ::testing::ExitedWithCode(0), "");
}

// Each of the host's signals, once the kit has claimed them, only raises the
// flag its key poll acts on (or, on a watched line, drops the carrier); a
// second one halts at the next safe point. Run in a child: the handlers stay.
struct ClaimedSignalCase {
  const char* name;
  int sig;
  bool line;             // a line that drops carrier on SIGHUP exists
  bool carrier_watched;  // the kit ends the session on carrier loss
  bool terminates;       // EndRequested() after one
};

void PrintTo(const ClaimedSignalCase& c, std::ostream* out) { *out << c.name; }

class ClaimedSignal : public ::testing::TestWithParam<ClaimedSignalCase> {};

// 0 when one signal gave what the case expects and a second halted with
// 128 + signal; another code names what went wrong.
[[noreturn]] void RaiseTwiceAfterTheClaim(const ClaimedSignalCase& c) {
  ResetCpu();
  ResetSessionSignals();
  if (c.line) AddCarrierLine();
  InstallSessionSignals();
  ClaimTermination(c.carrier_watched);
  std::raise(c.sig);
  try {
    for (int i = 0; i < 10; ++i) SafePoint();
  } catch (const dos::ProgramHalt&) {
    _exit(2);  // the first one halted
  }
  if (EndRequested() != c.terminates) _exit(3);
  if (HangupSignalled() != (c.sig == SIGHUP)) _exit(4);
  std::raise(c.sig);
  try {
    SafePoint();
  } catch (const dos::ProgramHalt& halt) {
    _exit(halt.exit_code == 128 + c.sig ? 0 : 5);
  }
  _exit(6);  // the second one did not halt
}

TEST_P(ClaimedSignal, OneEndsTheSessionAtTheKeyPollASecondHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RaiseTwiceAfterTheClaim(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    HostSignals, ClaimedSignal,
    ::testing::Values(ClaimedSignalCase{"Term", SIGTERM, true, true, true},
                      ClaimedSignalCase{"Interrupt", SIGINT, true, true, true},
                      ClaimedSignalCase{"Quit", SIGQUIT, true, true, true},
                      ClaimedSignalCase{"TermLocal", SIGTERM, false, false, true},
                      ClaimedSignalCase{"InterruptLocal", SIGINT, false, false, true},
                      ClaimedSignalCase{"QuitLocal", SIGQUIT, false, false, true},
                      ClaimedSignalCase{"HangupOnWatchedLine", SIGHUP, true, true, false},
                      ClaimedSignalCase{"HangupLocal", SIGHUP, false, false, true},
                      ClaimedSignalCase{"HangupLocalWithAnUnusedLine", SIGHUP, true, false, true}),
    [](const ::testing::TestParamInfo<ClaimedSignalCase>& info) { return std::string(info.param.name); });

// The two pipes of a stdio door: the caller writes `to_door[1]` and reads
// `from_door[0]`.
struct StdioPipes {
  int to_door[2] = {-1, -1}, from_door[2] = {-1, -1};

  StdioPipes() {
    EXPECT_EQ(0, ::pipe2(to_door, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(from_door, O_CLOEXEC));
  }
  ~StdioPipes() {
    for (int fd : {to_door[1], from_door[0]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Runs `open` with stdin and stdout on the door's ends, as a host starts
  // a stdio door, then lets go of those ends.
  template <typename Open>
  decltype(auto) AsStdio(Open open) {
    struct Restore {
      StdioPipes& pipes;
      int saved_in = ::dup(0), saved_out = ::dup(1);
      ~Restore() {
        ::dup2(saved_in, 0);
        ::dup2(saved_out, 1);
        for (int fd : {saved_in, saved_out, pipes.to_door[0], pipes.from_door[1]}) ::close(fd);
      }
    } restore{*this};
    ::dup2(to_door[0], 0);
    ::dup2(from_door[1], 1);
    return open();
  }
};

// stdin/stdout as the line; a caller who closes the pipe is a carrier loss,
// not a SIGPIPE.
TEST_F(LineFixture, StdioLineOverPipes) {
  StdioPipes pipes;
  Attach(pipes.AsStdio([] { return OpenStdioLine({}); }));

  WriteAll(pipes.to_door[1], "key");
  EXPECT_EQ("key", Receive(3));
  ASSERT_TRUE(Send("screen"));
  EXPECT_EQ("screen", ReadFor(pipes.from_door[0], 6));

  ::close(pipes.from_door[0]);  // the reader goes away
  pipes.from_door[0] = -1;
  ASSERT_TRUE(Send("more"));
  EXPECT_TRUE(WaitForMsr(MsrDcd, 0)) << "carrier stayed up";
}

// ---- batched output ------------------------------------------------

constexpr Nanos OutOfReach = 3600 * NanosPerSecond;

// A socket endpoint that counts the line's writes to it.
class CountingEndpoint final : public LineEndpoint {
 public:
  CountingEndpoint(int fd, std::atomic<int>& writes) : inner_(fd, fd), writes_(writes) {}
  int ReadFd() const override { return inner_.ReadFd(); }
  int WriteFd() const override { return inner_.WriteFd(); }
  ModemInputs Check() override { return inner_.Check(); }
  long Read(std::uint8_t* bytes, std::size_t count) override { return inner_.Read(bytes, count); }
  long Write(const std::uint8_t* bytes, std::size_t count) override {
    ++writes_;
    return inner_.Write(bytes, count);
  }
  void Lost(int error) override { inner_.Lost(error); }
  void HangUp() override { inner_.HangUp(); }
  void Close() override { inner_.Close(); }

 private:
  StreamEndpoint inner_;
  std::atomic<int>& writes_;
};

std::string Block(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(i % 78 == 77 ? '\n' : 'a' + i % 26);
  return text;
}

// The door waiting for a key: safe points in a row with nothing to send.
void PollForAKey() {
  for (int i = 0; i < 1000; ++i) SafePoint();
}

// The door's output in batches: the first byte of a burst leaves at once, a
// block goes in a few writes, the tail leaves when the door pauses, at exit,
// or after the hold when the door stops making calls altogether. Where only
// one of these may deliver, the hold is set out of reach.
class BatchLineTest : public SocketLineTest {
 protected:
  FdLine& Open(const LineOptions& options) {
    FdLine& line = Attach(std::make_unique<FdLine>(std::make_unique<CountingEndpoint>(door_end_, writes_), options));
    door_end_ = -1;  // the endpoint's now
    return line;
  }

  std::atomic<int> writes_{0};
};

TEST_F(BatchLineTest, FirstByteOfABurstLeavesAtOnce) {
  Open({.send_hold = OutOfReach});
  ASSERT_TRUE(Send("x"));
  EXPECT_EQ("x", ReadFor(caller_, 1)) << "the first byte waited for more";
  // The rest of the burst waits for the door to pause; then the next burst
  // starts at once again.
  ASSERT_TRUE(Send("yz"));
  PollForAKey();
  EXPECT_EQ("yz", ReadFor(caller_, 2));
  ASSERT_TRUE(Send("!"));
  EXPECT_EQ("!", ReadFor(caller_, 1));
}

TEST_F(BatchLineTest, TailLeavesWhenTheDoorMakesNoMoreCalls) {
  Open({});
  const std::string text = Block(300);
  ASSERT_TRUE(Send(text));
  EXPECT_EQ(text, ReadFor(caller_, text.size())) << "held bytes sat in the queue";
}

TEST_F(BatchLineTest, BlockGoesInAFewWrites) {
  Open({.send_hold = OutOfReach});
  const std::string text = Block(4096);
  ASSERT_TRUE(Send(text));
  PollForAKey();
  EXPECT_EQ(text, ReadFor(caller_, text.size()));
  EXPECT_LE(writes_.load(), 8) << "a write per byte or two";
}

TEST_F(BatchLineTest, FlushAtExitDeliversWhatIsHeld) {
  FdLine& line = Open({.send_hold = OutOfReach});
  const std::string text = Block(1500);
  ASSERT_TRUE(Send(text));
  line.Flush(5 * NanosPerSecond);
  EXPECT_EQ(0u, line.SendQueued());
  line.Close();
  EXPECT_EQ(text, ReadFor(caller_, text.size() + 1)) << "the flush left bytes behind";
  EXPECT_TRUE(SeesHangUp(caller_));
}

// On a paced line the door's characters come a character time apart, with
// the door polling in between: they go in groups, not a write each, and
// still the first at once.
TEST_F(BatchLineTest, PacedLineGroupsItsCharactersAndStartsEachBurstAtOnce) {
  Open({.paced = true, .send_hold = OutOfReach});
  Out(UartLcr, 0x83);  // 38400 bit/s, 8N1
  Out(UartRbrThr, 3);
  Out(UartIer, 0);
  Out(UartLcr, 0x03);
  const Nanos character = NanosPerSecond / 3840;
  auto print = [&](std::string_view text) {
    for (char c : text) {
      Out(UartRbrThr, static_cast<unsigned char>(c));
      for (int poll = 0; poll < 20; ++poll) {
        AdvanceClock(character / 20 + 1);
        SafePoint();
      }
    }
  };
  const std::string text = "a paced line";
  print(text.substr(0, 1));
  EXPECT_EQ(text.substr(0, 1), ReadFor(caller_, 1)) << "the first character waited for more";
  print(text.substr(1));
  AdvanceClock(NanosPerSecond / 50);  // the door pauses, 20 ms
  SafePoint();
  EXPECT_EQ(text.substr(1), ReadFor(caller_, text.size() - 1));
  EXPECT_EQ(2, writes_.load()) << "a write per character";
  print("!");
  EXPECT_EQ("!", ReadFor(caller_, 1)) << "a burst after a pause did not start at once";
}

// ---- order toward the caller ------------------------------------------

// The UART at 115200 bit/s, 8N1.
void ProgramFullSpeed() {
  Out(UartLcr, 0x83);
  Out(UartRbrThr, 1);
  Out(UartIer, 0);
  Out(UartLcr, 0x03);
}

// Each byte into THR as THR empties, the manual clock moving it along.
void PrintPaced(std::string_view text) {
  for (char c : text) {
    while (!(In(UartLsr) & LsrThrEmpty)) AdvanceClock(10'000);
    Out(UartRbrThr, static_cast<unsigned char>(c));
  }
}

// A DTR drop hangs up behind what the UART sent before it, however much of
// that the line still holds: the caller gets every byte, then the end.
// Paced, the driver waits for TEMT first, as a port closed with
// drop-on-close after its drain; the goodbye is in the line's queue then.
TEST_F(SocketLineTest, DtrDropHangsUpBehindWhatTheUartSent) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    TearDown();
    SetUp();
    Open({.paced = paced, .send_hold = OutOfReach});
    ProgramFullSpeed();
    Out(UartMcr, 0x0B);
    const std::string goodbye = Block(300);
    if (paced) {
      PrintPaced(goodbye);
      while (!(In(UartLsr) & LsrTransmitterEmpty)) AdvanceClock(10'000);
    } else {
      ASSERT_TRUE(Send(goodbye));
    }
    Out(UartMcr, 0x00);
    const std::string got = ReadFor(caller_, goodbye.size() + 1);
    EXPECT_EQ(goodbye.size(), got.size());
    EXPECT_TRUE(got == goodbye) << "got \"" << Shown(got) << "\"";
    EXPECT_TRUE(SeesHangUp(caller_)) << "the caller was not hung up";
  }
}

// A caller who never reads holds a hang-up back no longer than the bound:
// its socket is full from the start, so the goodbye never gets out.
TEST_F(SocketLineTest, DtrDropWaitsForACallerWhoNeverReadsOnlySoLong) {
  const std::string chunk(512, '.');
  while (::send(door_end_, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
  Open({.hangup_drain = 200'000'000});
  Out(UartMcr, 0x0B);
  ASSERT_TRUE(Send("bye"));
  const auto start = Clock::now();
  Out(UartMcr, 0x00);
  ASSERT_TRUE(WaitForMsr(MsrDcd, 0)) << "the hang-up waited for ever";
  EXPECT_GE(Clock::now() - start, 150ms) << "the hang-up did not wait for the goodbye";
}

// A telnet break, and the answer to the caller's request, come where they
// happened in the door's output: behind what the door had sent, however
// much of it the line was holding back.
TEST_F(SocketLineTest, TelnetBreaksAndRepliesKeepTheirPlaceInTheOutput) {
  Open({.telnet = true, .send_hold = OutOfReach});
  ASSERT_TRUE(Send("ABCDEFGH"));
  Out(UartLcr, 0x43);  // break
  Out(UartLcr, 0x03);
  ASSERT_TRUE(Send("ijkl"));
  PollForAKey();
  const std::string with_break = "ABCDEFGH" + Bytes({255, 243}) + "ijkl";
  EXPECT_EQ(Shown(with_break), Shown(ReadFor(caller_, with_break.size())));

  ASSERT_TRUE(Send("yz"));  // a new burst: its first byte goes, the rest waits
  WriteAll(caller_, Bytes({255, 253, 1}));  // DO ECHO
  const std::string with_reply = "yz" + Bytes({255, 251, 1});
  EXPECT_EQ(Shown(with_reply), Shown(ReadFor(caller_, with_reply.size(), 2s)));
}

// While the pump sleeps a burst goes out from the foreground itself, codecs
// applied: the caller has it without the pump having been woken for it. A
// try may meet the pump awake (from the line's opening, say); of a few,
// one does not.
TEST_F(SocketLineTest, ABurstWhileThePumpSleepsGoesOutWithoutWakingIt) {
  struct Case {
    const char* name;
    LineOptions options;
    std::string sent, wire;
  };
  const Case cases[] = {
      {"plain", {}, "A", "A"},
      {"telnet", {.telnet = true}, "\xFF", Bytes({255, 255})},
      {"utf8", {.utf8 = true}, "\x80", "\xC3\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FdLine& line = Open(c.options);
    bool unwoken = false;
    for (int attempt = 0; attempt < 20 && !unwoken; ++attempt) {
      for (int i = 0; i < 16; ++i) SafePoint();  // the last burst is over
      const std::uint64_t polls = line.PumpPolls();
      ASSERT_TRUE(Send(c.sent));
      ASSERT_EQ(Shown(c.wire), Shown(ReadFor(caller_, c.wire.size())));
      unwoken = line.PumpPolls() == polls;
    }
    EXPECT_TRUE(unwoken) << "every burst woke the pump";
  }
}

// A key and the door's answer to it: the foreground, waiting on the line's
// descriptor too, reads the key itself when it wakes first, and sends the
// answer itself. The pump wakes for the key at most (it waits on the same
// descriptor), never to send.
TEST_F(SocketLineTest, AKeyAndItsAnswerNeedNoWakeOfThePumpToSend) {
  FdLine& line = Open();
  ProgramFullSpeed();
  Out(UartMcr, 0x0B);
  bool one_wake = false;
  for (int attempt = 0; attempt < 20 && !one_wake; ++attempt) {
    for (int i = 0; i < 16; ++i) SafePoint();
    const std::uint64_t polls = line.PumpPolls();
    WriteAll(caller_, "k");
    ASSERT_EQ("k", Receive(1));
    ASSERT_TRUE(Send("K"));
    ASSERT_EQ("K", ReadFor(caller_, 1));
    one_wake = line.PumpPolls() - polls <= 1;
  }
  EXPECT_TRUE(one_wake) << "every answer woke the pump";
}

// ---- through the machine's settings -----------------------------------

class ComLineSettingsTest : public LineFixture {
 protected:
  void TearDown() override {
    ResetComLines();
    LineFixture::TearDown();
  }
  static ComSetting Setting(const std::string& value) { return ParseComSetting(1, value); }
};

// What the door sent is out before the line closes, and the caller sees
// the end only after it: a paced line whose UART still holds a FIFO's worth
// when the door ends.
TEST_F(ComLineSettingsTest, FlushAtExitDeliversEverything) {
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  InstallComLines({Setting("fd:" + std::to_string(fds[1]) + ",paced")});
  ::close(fds[1]);
  std::string got;
  bool ended = false;
  std::thread caller([&] {  // reads as it comes, until the line closes
    got = ReadFor(fds[0], SIZE_MAX, 10s);
    ended = true;
  });

  std::string banner;
  for (int i = 0; i < 30; ++i) banner += "Line " + std::to_string(i) + " of the banner\r\n";
  Out(UartIirFcr, 0x07);  // FIFOs on
  for (char c : banner) {
    while (!(In(UartLsr) & LsrThrEmpty)) AdvanceClock(100'000);  // a character at 115200 bit/s
    Out(UartRbrThr, static_cast<unsigned char>(c));
  }
  ASSERT_EQ(0, In(UartLsr) & LsrTransmitterEmpty) << "the UART should still hold the end";

  const auto start = Clock::now();
  FlushComLines(2 * NanosPerSecond);
  EXPECT_LT(Clock::now() - start, 1s);
  caller.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(got == banner) << "expected " << banner.size() << " bytes ending \""
                             << Shown(banner.substr(banner.size() - 24)) << "\", got " << got.size()
                             << " ending \"" << Shown(got.substr(got.size() > 24 ? got.size() - 24 : 0)) << "\"";
  ::close(fds[0]);
}

// A listening socket on a free loopback port.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 1);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

TEST_F(ComLineSettingsTest, TcpLineConnectsAtStartUp) {
  int port = 0;
  const int listener = ListenOnLoopback(port);
  InstallComLines({Setting("tcp:127.0.0.1:" + std::to_string(port))});
  const int far_end = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(far_end, 0);
  EXPECT_EQ(MsrDcd, In(UartMsr) & MsrDcd);
  ASSERT_TRUE(Send("dialled out"));
  EXPECT_EQ("dialled out", ReadFor(far_end, 11));
  ::close(far_end);
  EXPECT_TRUE(WaitForMsr(MsrDcd, 0));
  ::close(listener);
}

TEST_F(ComLineSettingsTest, ListeningTelnetLineOffersCharacterMode) {
  TcpListener listener("127.0.0.1", 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
  Attach(listener.Accept({.telnet = true}));
  EXPECT_EQ(Shown(Bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0})), Shown(ReadFor(client, 12)));
  WriteAll(client, Bytes({255, 253, 1, 255, 253, 3, 255, 251, 0, 'o', 'k'}));  // the client agrees
  EXPECT_EQ("ok", Receive(2));
  ASSERT_TRUE(Send("x"));
  EXPECT_EQ("x", ReadFor(client, 1));  // no answers to the acknowledgements
  ::close(client);
}

// However the caller's connection reached the door, a telnet line is the
// server it called, and offers character mode: on an inherited socket and
// on stdio as on a listening line. One that dials out is the client and
// leaves the offer to the far end.
TEST_F(ComLineSettingsTest, TelnetLinesOfferCharacterModeUnlessTheyDialOut) {
  const std::string offer = Bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0});
  auto expect_first = [&](int caller, const std::string& expected) {
    EXPECT_TRUE(Send("x"));
    EXPECT_EQ(Shown(expected + "x"), Shown(ReadFor(caller, expected.size() + 1)));
    ResetComLines();
  };

  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  InstallComLines({Setting("fd:" + std::to_string(pair[1]) + ",telnet")});
  {
    SCOPED_TRACE("fd");
    expect_first(pair[0], offer);
  }
  ::close(pair[0]);
  ::close(pair[1]);

  {
    SCOPED_TRACE("stdio");
    StdioPipes pipes;
    pipes.AsStdio([] { InstallComLines({Setting("stdio,telnet")}); });
    expect_first(pipes.from_door[0], offer);
  }

  int port = 0;
  const int listener = ListenOnLoopback(port);
  InstallComLines({Setting("tcp:127.0.0.1:" + std::to_string(port) + ",telnet")});
  const int far_end = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(far_end, 0);
  {
    SCOPED_TRACE("tcp");
    expect_first(far_end, "");
  }
  ::close(far_end);
  ::close(listener);
}

// A TCP socket from the host gets TCP_NODELAY like the line's own
// connections; a unix socket is used as it is.
TEST_F(LineFixture, InheritedTcpSocketSendsWithoutDelay) {
  int port = 0;
  const int listener = ListenOnLoopback(port);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const int inherited = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(inherited, 0);
  Attach(OpenFdLine(inherited, {}));
  int nodelay = 0;
  socklen_t length = sizeof nodelay;
  ASSERT_EQ(0, ::getsockopt(inherited, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length));
  EXPECT_NE(0, nodelay) << "Nagle's algorithm still holds the door's output back";
  ASSERT_TRUE(Send("at once"));
  EXPECT_EQ("at once", ReadFor(client, 7));
  uart_.reset();
  line_.reset();
  ::close(inherited);
  ::close(client);
  ::close(listener);

  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  Attach(OpenFdLine(fds[1], {}));
  ASSERT_TRUE(Send("unix"));
  EXPECT_EQ("unix", ReadFor(fds[0], 4));
  uart_.reset();
  line_.reset();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ComLineSettingsTest, LinesThatCannotBeOpenedNameTheSetting) {
  // A port nobody listens on: bound, never listening.
  const int unused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t length = sizeof address;
  ::getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string closed_port = std::to_string(ntohs(address.sin_port));
  TcpListener busy("127.0.0.1", 0);
  const std::string busy_port = std::to_string(busy.port());

  struct Case {
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"tcp:127.0.0.1:" + closed_port, "WQ_COM1: cannot connect to 127.0.0.1:" + closed_port + ": Connection refused"},
      {"listen:127.0.0.1:" + busy_port, "WQ_COM1: cannot listen on 127.0.0.1:" + busy_port + ": Address already in use"},
      {"fd:987", "WQ_COM1: descriptor 987 is not open"},
      {"tty:/dev/wq-no-such-device", "WQ_COM1: cannot open /dev/wq-no-such-device: No such file or directory"},
      {"tty:/dev/null", "WQ_COM1: /dev/null is not a serial device"},
      {"pty:/nonexistent-dir/link", "WQ_COM1: cannot link '/nonexistent-dir/link' to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      InstallComLines({Setting(c.value)});
      ADD_FAILURE() << "accepted";
    } catch (const SettingError& e) {
      EXPECT_EQ(c.message, e.message.substr(0, c.message.size()));
    }
    EXPECT_EQ(nullptr, ComUartAt(0x3F8));
  }
  ::close(unused);
}

}  // namespace
}  // namespace platform
