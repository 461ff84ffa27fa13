// Printing in bulk through the kit: bulk_door (bench/bulk_door) writes about
// 1 MiB of 78-column lines through DoorWriteLn to a caller on a socket
// pair; beside it the floor (floor_door.c) sends the same bytes in 80-byte
// writes. The caller reads to the line's end and checks every byte.
// Counters, per run:
//   mb_per_s       MiB received over first byte -> line's end
//   cpu_ms_per_kb  user + system time (wait4's rusage, start-up included)
//                  per KiB sent
//   cpu_ms         the same in all
//   session_ms     spawn -> exit
// Repetitions interleave at random; the closing table gives the medians and
// the door's ratio to the floor.
//
//   bench_bulk_output [--benchmark_repetitions=N]   (default 5)
#include "bench/bulk_text.h"
#include "bench/door_bench.h"
#include "bench/ratio_report.h"

namespace {

constexpr auto Patience = std::chrono::seconds(60);

const std::string& BulkText() {
  static const std::string text = [] {
    std::string all;
    char line[BULK_COLUMNS];
    for (unsigned i = 0; i < BULK_LINES; ++i) {
      BulkLine(i, line);
      all.append(line, sizeof line).append("\r\n");
    }
    return all;
  }();
  return text;
}

double Seconds(bench::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BulkOutput(benchmark::State& state, std::string_view program) {
  for (auto _ : state) {
    bench::DoorRun door(program, "Bulk Caller", {{"FLOOR_TEXT", "bulk"}}, "", "", {});
    if (!door.error().empty()) {
      state.SkipWithError(door.error().c_str());
      return;
    }
    if (!door.ReadToEnd(Patience)) {
      state.SkipWithError("the line stayed open");
      return;
    }
    const auto ended = bench::Clock::now();
    const auto exit = door.Reap(Patience);
    if (!exit || door.transcript() != BulkText()) {
      state.SkipWithError(exit ? "the caller did not get the text as it stands" : "the program did not exit");
      return;
    }
    const double kib = static_cast<double>(door.transcript().size()) / 1024;
    const double cpu_ms = bench::CpuMillis(exit->usage);
    state.counters["mb_per_s"] = kib / 1024 / Seconds(ended - door.first_byte());
    state.counters["cpu_ms_per_kb"] = cpu_ms / kib;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["session_ms"] = Seconds(exit->at - door.started()) * 1e3;
  }
}

BENCHMARK_CAPTURE(BulkOutput, door, "bulk_door")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BulkOutput, floor, "floor_door")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithRatios(argc, argv, 5); }
