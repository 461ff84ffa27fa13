// Processor time of a door waiting at the pause prompt: the wisdom door, its
// caller's name carrying the pause byte, the caller on a socket pair who
// says nothing for ten seconds. The door's loops poll without yielding; with
// idle release the platform blocks them until something can have changed.
// Counter cpu_percent: percent of one core over the wait (goal: under 1 with
// idle release on).
#include <benchmark/benchmark.h>

#include "bench/door_bench.h"

namespace {

void PauseIdle(benchmark::State& state) {
  const bool idle = state.range(0) != 0;
  const auto wait = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    bench::PausedDoor door(bench::Environment{{"WQ_IDLE", idle ? "on" : "off"}});
    if (!door.error().empty()) {
      state.SkipWithError(door.error().c_str());
      return;
    }
    const auto cpu_before = bench::ProcessCpuNanos(door.pid());
    const auto start = bench::Clock::now();
    const std::size_t stray = door.Drain(wait);
    const auto cpu_after = bench::ProcessCpuNanos(door.pid());
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now() - start).count();
    if (!cpu_before || !cpu_after) {
      state.SkipWithError("cannot read the door's processor time from /proc");
      return;
    }
    state.counters["cpu_percent"] = 100.0 * static_cast<double>(*cpu_after - *cpu_before) / static_cast<double>(wall);
    state.counters["bytes_while_paused"] = static_cast<double>(stray);
    if (!door.Send("\r") || !door.ReadUntil("\\/\r\n", std::chrono::seconds(10))) {
      state.SkipWithError("the door did not go on after Enter");
      return;
    }
  }
}

BENCHMARK(PauseIdle)
    ->ArgNames({"idle", "seconds"})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
