// Many doors on one machine: N wisdom doors, each on a node of its own,
// all idle at the pause prompt (their callers' names carry the pause byte).
// Over a few seconds of the idle: cpu_percent (all the doors together, of
// one core), wakeups_per_s (voluntary context switches of all a door's
// threads, from /proc/PID/task/*/status, per door and second) and
// private_kib (Private_Clean + Private_Dirty of smaps_rollup, mean per
// door; private_kib_max the largest). Then each door in turn, the others
// still idle, gets a space: key_echo_p50/p90/p99/max_ms time the key to the
// reaction's first byte at the caller.
//
//   bench_scale                      N = 10 and 100
//   bench_scale --doors=10,100,1000  any counts (1000 starts for ~1 min)
//   --idle_seconds=S                 the idle window (default 3)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "bench/door_bench.h"

namespace {

constexpr auto Patience = std::chrono::seconds(10);
// Long enough for every door to have settled into its idle wait.
constexpr auto Settle = std::chrono::milliseconds(500);
int IdleSeconds = 3;

// A number from the lines of /proc/PID/task/*/status or /proc/PID/
// smaps_rollup that start with one of `keys`, summed.
long SumProcFields(const std::string& path, std::initializer_list<std::string_view> keys) {
  long total = 0;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    for (const std::string_view key : keys) {
      if (line.rfind(key, 0) == 0) total += std::atol(line.c_str() + key.size());
    }
  }
  return total;
}

long VoluntarySwitches(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += SumProcFields((task.path() / "status").string(), {"voluntary_ctxt_switches:"});
  }
  return total;
}

long PrivateKib(pid_t pid) {
  return SumProcFields("/proc/" + std::to_string(pid) + "/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
}

using Doors = std::vector<std::unique_ptr<bench::PausedDoor>>;

struct Totals {
  std::int64_t cpu_ns = 0;
  long switches = 0;
};

Totals Measure(const Doors& doors) {
  Totals totals;
  for (const auto& door : doors) {
    totals.cpu_ns += bench::ProcessCpuNanos(door->pid()).value_or(0);
    totals.switches += VoluntarySwitches(door->pid());
  }
  return totals;
}

// Key -> first reaction byte for each door in a random order, in ms; each
// door is let finish before the next key.
std::vector<double> KeyEchoLatencies(Doors& doors) {
  std::vector<std::size_t> order(doors.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(std::random_device{}()));
  std::vector<double> latencies;
  for (const std::size_t i : order) {
    bench::PausedDoor& door = *doors[i];
    const auto sent = bench::Clock::now();
    if (!door.Send(" ") || !door.ReadUntil("\b", Patience)) break;
    latencies.push_back(std::chrono::duration<double, std::milli>(bench::Clock::now() - sent).count());
    door.ReadToEnd(Patience);
    door.Reap(Patience);
  }
  std::sort(latencies.begin(), latencies.end());
  return latencies;
}

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return -1;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

// Sets the counters for the idle window and the private memory.
void IdleCounters(benchmark::State& state, const Doors& doors) {
  const Totals before = Measure(doors);
  const auto start = bench::Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
  const Totals after = Measure(doors);
  const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
  const auto n = static_cast<double>(doors.size());
  long private_total = 0, private_max = 0;
  for (const auto& door : doors) {
    const long kib = PrivateKib(door->pid());
    private_total += kib;
    private_max = std::max(private_max, kib);
  }
  state.counters["cpu_percent"] = 100.0 * static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e9 / seconds;
  state.counters["wakeups_per_s"] = static_cast<double>(after.switches - before.switches) / seconds / n;
  state.counters["private_kib"] = static_cast<double>(private_total) / n;
  state.counters["private_kib_max"] = static_cast<double>(private_max);
}

void Scale(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Doors doors;
    for (std::size_t i = 0; i < count; ++i) {
      doors.push_back(std::make_unique<bench::PausedDoor>(bench::Environment{}));
      if (!doors.back()->error().empty()) {
        state.SkipWithError(("door " + std::to_string(i + 1) + ": " + doors.back()->error()).c_str());
        return;
      }
    }
    std::this_thread::sleep_for(Settle);
    IdleCounters(state, doors);
    const std::vector<double> latencies = KeyEchoLatencies(doors);
    if (latencies.size() != count) {
      state.SkipWithError("a door did not answer its key");
      return;
    }
    state.counters["key_echo_p50_ms"] = Percentile(latencies, 0.50);
    state.counters["key_echo_p90_ms"] = Percentile(latencies, 0.90);
    state.counters["key_echo_p99_ms"] = Percentile(latencies, 0.99);
    state.counters["key_echo_max_ms"] = latencies.back();
  }
}

// Takes --doors=A,B,... and --idle_seconds=S out of the command line.
std::vector<long> DoorCounts(int& argc, char** argv) {
  std::vector<long> counts = {10, 100};
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--doors=", 0) == 0) {
      counts.clear();
      std::istringstream list(std::string(arg.substr(8)));
      for (std::string count; std::getline(list, count, ',');) counts.push_back(std::atol(count.c_str()));
    } else if (arg.rfind("--idle_seconds=", 0) == 0) {
      IdleSeconds = std::atoi(argv[i] + 15);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<long> counts = DoorCounts(argc, argv);
  for (const long n : counts) {
    if (n <= 0 || IdleSeconds <= 0) {
      std::fprintf(stderr, "bench_scale: --doors takes counts above 0, --idle_seconds seconds above 0\n");
      return 1;
    }
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  for (const long n : counts) {
    benchmark::RegisterBenchmark("Scale", Scale)->ArgName("doors")->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
