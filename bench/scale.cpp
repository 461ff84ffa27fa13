// Many doors on one machine: N wisdom doors, each on a node of its own,
// all idle at the pause prompt (their callers' names carry the pause byte)
// with the status bar off (on with --bar); beside them, as ScaleFloor, as
// many floor_door programs at the same prompt.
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
//   --bar                            the doors' status bar on
//
// The soft limits on open files and processes are raised to the hard ones;
// a count they or the kernel's thread and pid limits cannot hold is refused
// with the limit named.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "bench/door_bench.h"
#include "bench/proc_stats.h"

namespace {

constexpr auto Patience = std::chrono::seconds(10);
// Long enough for every door to have settled into its idle wait.
constexpr auto Settle = std::chrono::milliseconds(500);
int IdleSeconds = 3;
bool StatusBar = false;

using bench::PrivateKib;
using bench::SumProcFields;
using bench::VoluntarySwitches;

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

void RaiseToHardLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(resource, &limit);
}

// Threads of this user's processes now, which RLIMIT_NPROC counts.
long UserThreads() {
  long total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    struct stat owner {};
    if (stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != getuid()) continue;
    total += SumProcFields((entry.path() / "status").string(), {"Threads:"});
  }
  return total;
}

long KernelLimit(const char* path) {
  long value = 0;
  std::ifstream(path) >> value;
  return value;
}

// What stops `doors` doors from starting, or "" when there is room. Each
// holds two descriptors here (its caller's end and its pid descriptor, a
// third while it starts) and two threads (the door and its I/O thread).
std::string LimitShortfall(long doors) {
  const auto need = [doors](long per_door, long base) { return std::to_string(doors) + " doors need " + std::to_string(per_door * doors + base); };
  rlimit files{}, tasks{};
  getrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NPROC, &tasks);
  const long fds = 3 * doors + 64, threads = 2 * doors + UserThreads();
  if (files.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(fds) > files.rlim_cur) {
    return need(3, 64) + " open files here; RLIMIT_NOFILE allows " + std::to_string(files.rlim_cur) + " (ulimit -Hn)";
  }
  // Not enforced for the superuser.
  if (geteuid() != 0 && tasks.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(threads) > tasks.rlim_cur) {
    return need(2, threads - 2 * doors) + " threads of this user; RLIMIT_NPROC allows " + std::to_string(tasks.rlim_cur) + " (ulimit -Hu)";
  }
  if (const long max = KernelLimit("/proc/sys/kernel/threads-max"); max > 0 && 2 * doors > max) {
    return need(2, 0) + " threads; kernel.threads-max allows " + std::to_string(max);
  }
  if (const long max = KernelLimit("/proc/sys/kernel/pid_max"); max > 0 && 2 * doors > max) {
    return need(2, 0) + " pids; kernel.pid_max allows " + std::to_string(max);
  }
  return "";
}

void Scale(benchmark::State& state, std::string_view program) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Doors doors;
    for (std::size_t i = 0; i < count; ++i) {
      doors.push_back(std::make_unique<bench::PausedDoor>(
          bench::Environment{}, "", "", std::vector<std::string>{StatusBar ? "StatusBarOn=1" : "StatusBarOn=0"}, program));
      if (!doors.back()->error().empty()) {
        const std::string limit = LimitShortfall(static_cast<long>(count - i));
        state.SkipWithError(("door " + std::to_string(i + 1) + ": " + doors.back()->error() +
                             (limit.empty() ? "" : "; " + limit))
                                .c_str());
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

// Takes --doors=A,B,..., --idle_seconds=S and --bar out of the command line.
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
    } else if (arg == "--bar") {
      StatusBar = true;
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
  RaiseToHardLimit(RLIMIT_NOFILE);
  RaiseToHardLimit(RLIMIT_NPROC);
  for (const long n : counts) {
    if (const std::string shortfall = LimitShortfall(n); !shortfall.empty()) {
      std::fprintf(stderr, "bench_scale: %s\n", shortfall.c_str());
      return 1;
    }
    for (const auto& [name, program] : {std::pair{"Scale", "thistlewhimsey"}, std::pair{"ScaleFloor", "floor_door"}}) {
      benchmark::RegisterBenchmark(name, Scale, std::string_view(program))
          ->ArgName("doors")
          ->Arg(n)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
