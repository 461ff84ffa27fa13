// A door printing on a `paced` line, as a caller on a real modem speed gets
// it: bulk_door writes its 78-column lines through the kit to a socket line
// set `paced`, the record's BaudRate programs the UART, and the caller reads
// everything. Over a window of the printing the counters give, per run:
//   cpu_percent   the door's user + system time over the window, as a share
//                 of one core (both threads)
//   chars_per_s   what the caller received over the window
//   expected_cps  the line's speed in characters a second (ten bits each)
// The printing itself runs at the line's speed, so the CPU is what the door
// spends waiting for the UART between characters.
//
//   bench_paced_door [--benchmark_repetitions=N]   (default 3)
#include <thread>

#include "bench/door_bench.h"
#include "bench/ratio_report.h"

namespace {

constexpr auto Settle = std::chrono::milliseconds(300);
constexpr auto Window = std::chrono::seconds(2);

void PacedDoor(benchmark::State& state) {
  const auto baud = state.range(0);
  for (auto _ : state) {
    bench::DoorRun door("bulk_door", "Paced Caller", {}, "", ",paced", {"BaudRate=" + std::to_string(baud)});
    if (!door.error().empty()) {
      state.SkipWithError(door.error().c_str());
      return;
    }
    door.Drain(Settle);
    const auto cpu_before = bench::ProcessCpuNanos(door.pid());
    const auto start = bench::Clock::now();
    const std::size_t received = door.Drain(Window);
    const auto cpu_after = bench::ProcessCpuNanos(door.pid());
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
    if (!cpu_before || !cpu_after) {
      state.SkipWithError("cannot read the door's CPU time");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = 100.0 * static_cast<double>(*cpu_after - *cpu_before) / 1e9 / seconds;
    state.counters["chars_per_s"] = static_cast<double>(received) / seconds;
    state.counters["expected_cps"] = static_cast<double>(baud) / 10.0;
  }
}

BENCHMARK(PacedDoor)->Arg(2400)->Arg(38400)->Arg(115200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithRatios(argc, argv, 3); }
