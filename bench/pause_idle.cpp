// Processor time of a door waiting at the pause prompt: the wisdom door, its
// caller's name carrying the pause byte, the caller on a socket pair who
// says nothing for ten seconds. The door's loops poll without yielding; with
// idle release the platform blocks them until something can have changed.
// Counters: cpu_percent, percent of one core over the wait (goal with idle
// release on and the status bar off: 0.05 at most), and wakeups_per_s,
// voluntary context switches of all the door's threads per second (goal
// with the bar off: 2 at most). PauseIdleFloor gives the same counters
// for floor_door at the same prompt.
#include <benchmark/benchmark.h>

#include "bench/door_bench.h"
#include "bench/proc_stats.h"

namespace {

// Sets the counters for `wait` of the door's idle at the prompt, then lets
// it go on; false, with the run skipped, when something failed.
bool MeasureIdle(benchmark::State& state, bench::PausedDoor& door, std::chrono::seconds wait) {
  if (!door.error().empty()) {
    state.SkipWithError(door.error().c_str());
    return false;
  }
  const auto cpu_before = bench::ProcessCpuNanos(door.pid());
  const long switches_before = bench::VoluntarySwitches(door.pid());
  const auto start = bench::Clock::now();
  const std::size_t stray = door.Drain(wait);
  const auto cpu_after = bench::ProcessCpuNanos(door.pid());
  const long switches_after = bench::VoluntarySwitches(door.pid());
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now() - start).count();
  if (!cpu_before || !cpu_after) {
    state.SkipWithError("cannot read the door's processor time from /proc");
    return false;
  }
  state.counters["cpu_percent"] = 100.0 * static_cast<double>(*cpu_after - *cpu_before) / static_cast<double>(wall);
  state.counters["wakeups_per_s"] = static_cast<double>(switches_after - switches_before) * 1e9 / static_cast<double>(wall);
  state.counters["bytes_while_paused"] = static_cast<double>(stray);
  if (!door.Send("\r") || !door.ReadUntil("\\/\r\n", std::chrono::seconds(10))) {
    state.SkipWithError("the door did not go on after Enter");
    return false;
  }
  return true;
}

void PauseIdle(benchmark::State& state) {
  const bool idle = state.range(0) != 0;
  const bool bar = state.range(1) != 0;
  for (auto _ : state) {
    bench::PausedDoor door(bench::Environment{{"WQ_IDLE", idle ? "on" : "off"}}, "", "",
                           {bar ? "StatusBarOn=1" : "StatusBarOn=0"});
    if (!MeasureIdle(state, door, std::chrono::seconds(state.range(2)))) return;
  }
}

// The floor at the same prompt: one blocking read.
void PauseIdleFloor(benchmark::State& state) {
  for (auto _ : state) {
    bench::PausedDoor door(bench::Environment{}, "", "", {}, "floor_door");
    if (!MeasureIdle(state, door, std::chrono::seconds(state.range(0)))) return;
  }
}

BENCHMARK(PauseIdle)
    ->ArgNames({"idle", "bar", "seconds"})
    ->Args({1, 0, 10})
    ->Args({1, 1, 10})
    ->Args({0, 0, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(PauseIdleFloor)->ArgName("seconds")->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
