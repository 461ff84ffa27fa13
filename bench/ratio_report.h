// The closing table of the benchmarks that set a door beside the floor:
// each counter's median over the repetitions for every benchmark, and its
// ratio to the floor's (the benchmark whose name ends in "floor").
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only: a reporter given to the library does not
  // follow --benchmark_color.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      for (const auto& [counter, value] : run.counters) medians_[name][counter] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = FloorName();
    if (medians_.empty() || floor.empty()) return;
    std::printf("\nmedians%26s", floor.c_str());
    for (const auto& [name, counters] : medians_) {
      if (name != floor) std::printf("%24s%12s", name.c_str(), "ratio");
    }
    std::printf("\n");
    for (const auto& [counter, floor_value] : medians_[floor]) {
      std::printf("%-18s%15.4g", counter.c_str(), floor_value);
      for (const auto& [name, counters] : medians_) {
        if (name == floor) continue;
        const auto found = counters.find(counter);
        const double value = found == counters.end() ? 0 : found->second;
        std::printf("%24.4g%12.2f", value, floor_value != 0 ? value / floor_value : 0.0);
      }
      std::printf("\n");
    }
  }

 private:
  std::string FloorName() const {
    for (const auto& [name, counters] : medians_) {
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, "floor") == 0) return name;
    }
    return {};
  }

  std::map<std::string, std::map<std::string, double>> medians_;
};

// BENCHMARK_MAIN with the ratio table, `repetitions` of each benchmark
// interleaved at random and only their aggregates shown unless the command
// line says otherwise (a benchmark's own Repetitions() would outrank
// --benchmark_repetitions).
inline int RunWithRatios(int argc, char** argv, int repetitions) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  args.insert(args.begin() + 1, {interleave, aggregates, repeat.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
