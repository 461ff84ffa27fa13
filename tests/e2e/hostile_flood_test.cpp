// A caller who floods the wisdom door at its pause prompt, as fast as a real
// socket takes the bytes: the door must stay responsive all the while — the
// caller's Enter, the sysop's Alt-X, the host's SIGTERM and the end of the
// session's time each end the wait promptly — and a door set up on an IRQ its UART does not use says so on
// stderr instead of waiting silently.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a shared machine; a door frozen by the flood takes as long
// as the flood lasts.
constexpr auto Prompt = 2s;
// How long the caller floods at most; well past Prompt, so a frozen door
// cannot pass by the flood ending.
constexpr auto FloodLimit = 12s;

// Writes `fill` to the caller's end as fast as the socket takes it, until
// stopped, the door's end goes, or FloodLimit passes. The byte can be
// changed while it runs.
class Flood {
 public:
  // `buffer`: the socket's send buffer, deep enough that the door always
  // finds more to read; a byte sent now waits behind what it holds.
  Flood(int fd, int buffer) : fd_(fd) {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() { Stop(); }
  void SetFill(char fill) {
    fill_starts_at_ = -1;
    fill_ = fill;
  }
  // Bytes sent before the first one of the fill set last; -1 until sent.
  long long FillStartsAt() const { return fill_starts_at_; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t Sent() const { return sent_; }

 private:
  void Run() {
    const auto until = Clock::now() + FloodLimit;
    std::string chunk(64 * 1024, 'x');
    char last_sent = fill_;
    while (!stop_ && Clock::now() < until) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) return;
      const char fill = fill_;
      chunk.assign(chunk.size(), fill);
      const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      if (fill != last_sent) fill_starts_at_ = static_cast<long long>(sent_);
      last_sent = fill;
      sent_ += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  std::atomic<char> fill_{'x'};
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<long long> fill_starts_at_{0};
  std::thread thread_;
};

// Reads (and drops) what the door sends until it ends or `limit` passes;
// whether it ended.
bool DoorEndsWithin(RunningProgram& door, int caller, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < until) {
    if (door.Ended()) return true;
    pollfd p{caller, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      if (::recv(caller, buffer, sizeof buffer, MSG_DONTWAIT) == 0) continue;  // closed: Ended() soon
    }
  }
  return door.Ended();
}

enum class Action { CallerEnter, SysopAltX, HostSigterm, TimeRunsOut };

struct FloodCase {
  const char* name;
  Action action;
};

class FloodAtPrompt : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodAtPrompt, TheWaitStillEndsPromptly) {
  const FloodCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  // The session's time runs out this long after the start.
  constexpr auto TimeLimit = 3s;
  ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", "LocalMode=0",
                         c.action == Action::TimeRunsOut ? "SecondsLeft=3" : "SecondsLeft=3630"}));

  // Alt-X comes from the key script, due this long after the start, by
  // which time the door has been at the prompt under the flood a while.
  constexpr auto AltXDue = 2500ms;
  std::map<std::string, std::optional<std::string>> env;
  TempDir keys_dir;
  if (c.action == Action::SysopAltX) {
    WriteFile(keys_dir.File("keys"), "<sleep:" + std::to_string(AltXDue.count()) + "><Alt-X>");
    env["WQ_KEYS"] = keys_dir.File("keys");
  }
  SocketLine line;
  env["WQ_COM1"] = "fd:" + std::to_string(line.door);
  ProcessOptions options = host.DoorOptions("thistlewhimsey", std::nullopt, env);
  options.timeout = 30s;
  const auto start = Clock::now();
  RunningProgram door(options, {line.door});
  // A look at the door's end shows how far it has read.
  const int door_end = ::fcntl(line.door, F_DUPFD_CLOEXEC, 3);
  line.CloseDoorEnd();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{door_end};
  std::string received;
  ASSERT_TRUE(ReadUntil(line.caller, "Resume", 10s, received)) << "no pause prompt: " << Escaped(received);

  // Megabytes in the socket, so the door always finds more to read; less
  // where the caller's Enter follows, which the door reaches only through
  // what the socket holds.
  Flood flood(line.caller, c.action == Action::CallerEnter ? 16 << 10 : 4 << 20);
  Clock::time_point due;
  switch (c.action) {
    case Action::CallerEnter: {
      // The caller goes on flooding, Enter now. It is due once the door's
      // line has read the first of it from the socket.
      std::this_thread::sleep_for(1s);
      flood.SetFill('\r');
      const auto until = Clock::now() + FloodLimit;
      while (Clock::now() < until && !door.Ended()) {
        int unread = 0;
        const long long starts = flood.FillStartsAt();
        if (starts >= 0 && ::ioctl(door_end, FIONREAD, &unread) == 0 &&
            static_cast<long long>(flood.Sent()) - unread > starts) {
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      due = Clock::now();
      break;
    }
    case Action::SysopAltX:
      due = start + AltXDue;
      ASSERT_LT(Clock::now(), due) << "the prompt came too late for the key script's Alt-X";
      break;
    case Action::HostSigterm:
      std::this_thread::sleep_for(1s);
      due = Clock::now();
      door.Signal(SIGTERM);
      break;
    case Action::TimeRunsOut:
      // The door counts whole BIOS ticks from the one its session started on.
      due = start + TimeLimit + 2 * 55ms;
      break;
  }
  const bool ended = DoorEndsWithin(door, line.caller, (due - Clock::now()) + Prompt);
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due);
  flood.Stop();
  RecordProperty("ms_after_due", static_cast<int>(taken.count()));
  EXPECT_TRUE(ended) << "the door was still running " << taken.count() << " ms after it was due to end ("
                     << flood.Sent() << " bytes flooded)";
  const ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  const std::string record = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(record.size(), 1453u);
  EXPECT_EQ(record[740], 0) << "CarrierLost";
}

INSTANTIATE_TEST_SUITE_P(Actions, FloodAtPrompt,
                         ::testing::Values(FloodCase{"CallerEnter", Action::CallerEnter},
                                           FloodCase{"SysopAltX", Action::SysopAltX},
                                           FloodCase{"HostSigterm", Action::HostSigterm},
                                           FloodCase{"TimeRunsOut", Action::TimeRunsOut}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// ---- A port set up on the wrong IRQ ---------------------------------------------

TEST(WrongIrqLine, TheMachineNamesWhatTheUartUsesAndWhatTheDoorSetUp) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  // COM1's UART interrupts on IRQ 4; the node's configuration says IRQ 3.
  ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", "LocalMode=0", "SecondsLeft=3630", "IrqLine=3"}));
  SocketLine line;
  ProcessOptions options =
      host.DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door)}});
  options.timeout = 30s;
  RunningProgram door(options, {line.door});
  line.CloseDoorEnd();
  // Nothing gets through but what the driver writes straight to THR; the
  // door waits. The line comes after a few seconds of emulated time.
  std::this_thread::sleep_for(4500ms);
  door.Signal(SIGTERM);
  const ProcessResult result = door.Wait();
  const std::string expected =
      "WQ_COM1: the UART at 3F8h interrupts on IRQ 4 (vector 0Ch), but none has been taken for 3 s; "
      "unmasked at the 8259: IRQ 0, 1, 2, 3; hooked: vector 0Ch (IRQ 4)\n";
  const std::size_t at = result.err.find(expected);
  EXPECT_NE(at, std::string::npos) << result.Describe();
  EXPECT_EQ(result.err.find(expected, at + 1), std::string::npos) << "said more than once: " << result.Describe();
}

}  // namespace
}  // namespace e2e
