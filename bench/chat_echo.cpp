// Time from a caller's key to its echo in sysop chat: the wisdom door waits
// at its pause prompt, a WQ_KEYS script opens chat with F1, and the caller
// on a socket pair types one character at a time, a few milliseconds apart
// as a person types, so the door has gone idle before each key. Counters in
// microseconds: mean, p50, p99, max (goal: under 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "bench/door_bench.h"

namespace {

constexpr auto BetweenKeys = std::chrono::milliseconds(3);

void ChatEcho(benchmark::State& state) {
  const bool idle = state.range(0) != 0;
  bench::PausedDoor door(bench::Environment{{"WQ_IDLE", idle ? "on" : "off"}}, "<F1>");
  if (!door.error().empty()) {
    state.SkipWithError(door.error().c_str());
    return;
  }
  if (!door.ReadUntil("How can I help you?\r\n\033[32m", std::chrono::seconds(10))) {
    state.SkipWithError("chat did not open");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    // Letters only: with no space on the line, word wrap never sends more
    // than the character itself.
    const auto sent = bench::Clock::now();
    if (!door.Send("x") || !door.ReadUntil("x", std::chrono::seconds(2))) {
      state.SkipWithError("no echo within 2 s");
      return;
    }
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - sent).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
    std::this_thread::sleep_for(BetweenKeys);
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["mean_us"] = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  door.Send("\rexit\r");
}

BENCHMARK(ChatEcho)->ArgName("idle")->Arg(1)->Arg(0)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
