// A `paced` line at 2400 bit/s, 8N1, must deliver 240 characters a second
// to the caller: the UART model shifts one character per character time on
// the real clock, the line's I/O thread hands it to the socket, and the
// caller's side timestamps what arrives. A rate off by more than 2 % is an
// error.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/host/line_inherited.h"
#include "platform/pc/clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/uart_model.h"
#include "tests/support/pc_reset.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t Base = 0x3F8;
constexpr std::uint16_t Divisor2400 = 48;
constexpr double ExpectedRate = 240.0;  // 2400 bit/s, ten bits a character
constexpr int CharactersPerRound = 120;

void ProgramUartFor2400() {
  platform::OutPort(Base + platform::UartLcr, 0x83);
  platform::OutPort(Base + platform::UartRbrThr, Divisor2400 & 0xFF);
  platform::OutPort(Base + platform::UartIer, Divisor2400 >> 8);
  platform::OutPort(Base + platform::UartLcr, 0x03);
}

// The caller: when each byte arrived. Written by its own thread only;
// `arrived` publishes how many.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd), arrivals_(CharactersPerRound * 8), thread_([this] { Run(); }) {}
  ~Caller() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }
  std::size_t Arrived() const { return arrived_.load(); }
  std::size_t Room() const { return arrivals_.size(); }
  Clock::time_point ArrivalOf(std::size_t i) const { return arrivals_[i]; }

 private:
  void Run() {
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      const auto now = Clock::now();
      std::size_t count = arrived_.load();
      for (ssize_t i = 0; i < n && count < arrivals_.size(); ++i) arrivals_[count++] = now;
      arrived_.store(count);
    }
  }
  int fd_;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<std::size_t> arrived_{0};
  std::thread thread_;
};

// The door's side: a driver polling LSR and filling THR, then waiting for
// the transmitter to empty.
void SendRound(platform::Line& line) {
  for (int sent = 0; sent < CharactersPerRound;) {
    if (platform::InPort(Base + platform::UartLsr) & 0x20) {
      platform::OutPort(Base + platform::UartRbrThr, 'A' + sent % 26);
      ++sent;
    }
  }
  while (!(platform::InPort(Base + platform::UartLsr) & 0x40)) {
  }
  line.Flush(platform::NanosPerSecond);
}

// The process's CPU time so far, every thread (the line's I/O thread too).
double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The rate at which the round starting at `first` arrived; 0 when some of
// it never did.
double RoundRate(const Caller& caller, std::size_t first) {
  // The caller has the last one shortly after the flush.
  for (int i = 0; i < 1000 && caller.Arrived() < first + CharactersPerRound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (caller.Arrived() < first + CharactersPerRound) return 0;
  const double seconds =
      std::chrono::duration<double>(caller.ArrivalOf(first + CharactersPerRound - 1) - caller.ArrivalOf(first))
          .count();
  return (CharactersPerRound - 1) / seconds;
}

void PacedLineAt2400(benchmark::State& state) {
  platform::ResetEmulatedPc({.real_clock = true});
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  auto line = platform::OpenFdLine(fds[1], {.paced = true});
  ::close(fds[1]);
  auto uart = std::make_unique<platform::UartModel>(Base, 4, platform::UartKind::U16450, *line);
  ProgramUartFor2400();
  double worst_error = 0;
  {
    Caller caller(fds[0]);
    for (auto _ : state) {
      state.PauseTiming();
      const std::size_t first = caller.Arrived();
      if (first + CharactersPerRound > caller.Room()) {
        state.SkipWithError("more rounds than room for their arrival times");
        break;
      }
      state.ResumeTiming();
      const double cpu_before = ProcessCpuSeconds();
      const auto wall_before = Clock::now();
      SendRound(*line);
      const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
      state.counters["cpu_percent"] = 100 * (ProcessCpuSeconds() - cpu_before) / wall;
      state.PauseTiming();
      const double rate = RoundRate(caller, first);
      if (rate == 0) {
        state.SkipWithError("characters went missing");
        break;
      }
      worst_error = std::max(worst_error, std::abs(rate - ExpectedRate) / ExpectedRate);
      state.counters["chars_per_second"] = rate;
      state.ResumeTiming();
    }
  }
  state.counters["worst_error_percent"] = worst_error * 100;
  if (worst_error > 0.02) state.SkipWithError("paced output off by more than 2 %");
  uart.reset();
  line.reset();
  ::close(fds[0]);
}

BENCHMARK(PacedLineAt2400)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
