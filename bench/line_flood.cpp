// A hostile caller at the pause prompt: the wisdom door waits there (its
// caller's name carries the pause byte) while the caller on a socket pair
// sends 100 MB as fast as the socket takes it and never reads. Floods:
// plain bytes, the same through a `telnet` line and a `utf8` line, an
// `IAC DO` storm on a telnet line, and an ESC storm. Beside them a floor: a
// process that does nothing but read the socket in large blocks.
//
// Counters: cpu_percent (user + system of the door, percent of one core
// over the flood; goal: under 10), cpu_s, io_thread_percent (the part of
// cpu_percent spent by the line's I/O thread), seconds (the flood's length,
// at most 20), mb (what the socket took in that time: under 100 when the
// door holds the caller back), peak_mib (VmHWM at the end; goal: flat, as
// the idle door).
//
// AltXExit: the same plain flood, never ending, and a WQ_KEYS script that
// sends Alt-X two seconds into the run; exit_ms is the time from the key
// being due to the door's exit. Its floor is the same script without a
// flood.
//
// Run interleaved with repetitions and quote medians:
//   bench_line_flood --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "bench/door_bench.h"

namespace {

constexpr std::size_t FloodBytes = 100u << 20;
constexpr auto FloodCap = std::chrono::seconds(20);
constexpr int AltXAfterMs = 2000;
// The door reads its caller no faster than its line's speed: the fastest a
// UART is programmed for is the worst case.
const std::vector<std::string> FastestLine = {"BaudRate=115200"};

enum Kind : int { Plain, Telnet, Utf8, TelnetDoStorm, EscStorm };

struct Flood {
  std::string pattern;
  std::string line_options;
};

Flood FloodOf(int kind) {
  switch (kind) {
    case Telnet: return {"x", ",telnet"};
    case Utf8: return {"x\xC3\xA9", ",utf8"};  // x and e-acute
    case TelnetDoStorm: return {"\xFF\xFD\x05", ",telnet"};
    case EscStorm: return {"\x1B", ""};
    default: return {"x", ""};
  }
}

// Processor time of a process's threads other than the main one (the
// lines' I/O threads), in nanoseconds.
std::int64_t OtherThreadsCpuNanos(pid_t pid) {
  std::int64_t total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t run_ns = 0;
    if (schedstat >> run_ns) total += run_ns;
  }
  return total;
}

// Sends `pattern` over and over until `total` bytes, `cap`, an error or
// `stop`; returns how many bytes went.
std::size_t SendFlood(int fd, const std::string& pattern, std::size_t total, bench::Clock::duration cap,
                      const std::atomic<bool>* stop = nullptr) {
  std::string block;
  while (block.size() < 65536) block += pattern;
  block.resize(65536 - 65536 % pattern.size());
  const auto until = bench::Clock::now() + cap;
  std::size_t sent = 0;
  while (sent < total && bench::Clock::now() < until && !(stop && stop->load())) {
    const std::size_t offset = sent % block.size();
    const std::size_t size = std::min(block.size() - offset, total - sent);
    const ssize_t n = send(fd, block.data() + offset, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
    } else {
      break;
    }
  }
  return sent;
}

// The floor: a child that reads the other end of a socket pair in 64 KiB
// blocks and throws them away.
void FloodReaderFloor(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      state.SkipWithError("socketpair failed");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      static char buffer[65536];
      while (read(fds[1], buffer, sizeof buffer) > 0) {
      }
      _exit(0);
    }
    close(fds[1]);
    const auto start = bench::Clock::now();
    const std::size_t sent = SendFlood(fds[0], "x", FloodBytes, FloodCap);
    const auto wall = bench::Clock::now() - start;
    const auto cpu = bench::ProcessCpuNanos(child);
    const auto peak = bench::PeakMemoryKib(child);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(wall).count();
    state.counters["cpu_percent"] = cpu ? 100.0 * static_cast<double>(*cpu) / 1e9 / seconds : -1;
    state.counters["cpu_s"] = cpu ? static_cast<double>(*cpu) / 1e9 : -1;
    state.counters["seconds"] = seconds;
    state.counters["mb"] = static_cast<double>(sent) / (1 << 20);
    state.counters["peak_mib"] = peak ? static_cast<double>(*peak) / 1024 : -1;
  }
}

void FloodAtPause(benchmark::State& state) {
  const Flood flood = FloodOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    bench::PausedDoor door(bench::Environment{}, "", flood.line_options, FastestLine);
    if (!door.error().empty()) {
      state.SkipWithError(door.error().c_str());
      return;
    }
    const auto cpu_before = bench::ProcessCpuNanos(door.pid());
    const std::int64_t io_before = OtherThreadsCpuNanos(door.pid());
    const auto start = bench::Clock::now();
    const std::size_t sent = SendFlood(door.caller(), flood.pattern, FloodBytes, FloodCap);
    const auto wall = bench::Clock::now() - start;
    const auto cpu_after = bench::ProcessCpuNanos(door.pid());
    const std::int64_t io_after = OtherThreadsCpuNanos(door.pid());
    const auto peak = bench::PeakMemoryKib(door.pid());
    if (!cpu_before || !cpu_after || !peak) {
      state.SkipWithError("the door ended during the flood, or /proc cannot be read");
      return;
    }
    const double seconds = std::chrono::duration<double>(wall).count();
    const double cpu = static_cast<double>(*cpu_after - *cpu_before) / 1e9;
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["io_thread_percent"] = 100.0 * static_cast<double>(io_after - io_before) / 1e9 / seconds;
    state.counters["seconds"] = seconds;
    state.counters["mb"] = static_cast<double>(sent) / (1 << 20);
    state.counters["peak_mib"] = static_cast<double>(*peak) / 1024;
  }
}

void AltXExit(benchmark::State& state) {
  const bool flooded = state.range(0) != 0;
  for (auto _ : state) {
    bench::PausedDoor door(bench::Environment{}, "<sleep:" + std::to_string(AltXAfterMs) + "><Alt-X>", "",
                           FastestLine);
    if (!door.error().empty()) {
      state.SkipWithError(door.error().c_str());
      return;
    }
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread caller;
    if (flooded) caller = std::thread([&] { sent = SendFlood(door.caller(), "x", SIZE_MAX, FloodCap, &stop); });
    const auto peak = door.WaitForExit(FloodCap);
    const auto ended = bench::Clock::now();
    stop = true;
    if (caller.joinable()) caller.join();
    if (!peak) {
      state.SkipWithError("the door did not exit after Alt-X");
      return;
    }
    const auto due = door.started() + std::chrono::milliseconds(AltXAfterMs);
    state.counters["exit_ms"] = std::chrono::duration<double, std::milli>(ended - due).count();
    state.counters["mb"] = static_cast<double>(sent) / (1 << 20);
    state.counters["peak_mib"] = static_cast<double>(*peak) / 1024;
  }
}

BENCHMARK(FloodAtPause)
    ->ArgName("kind")  // 0 plain, 1 telnet, 2 utf8, 3 IAC DO storm, 4 ESC storm
    ->DenseRange(Plain, EscStorm)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FloodReaderFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AltXExit)->ArgName("flood")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
