// The wisdom door as its caller meets it, beside the floor (floor_door.c,
// the same bytes from a plain C program). Each repetition is one session on
// a socket pair: the caller's name carries the pause byte, the caller sends
// a space as soon as the pause prompt is in, reads to the line's end, and
// the process is reaped. Counters, per session:
//   first_byte_ms  spawn -> the caller's first byte
//   reaction_ms    the caller's key, sent the moment the prompt is in (so
//                  it meets a door not yet blocked for it) -> every byte
//                  after it
//   session_ms     spawn -> exit seen by the wait
//   cpu_ms         user + system time, from wait4's rusage
//   peak_rss_mib   VmHWM at the pause prompt (wait4's ru_maxrss would carry
//                  this program's own peak across the spawn's exec)
//   hangup_exit_ms a second session: the caller closes its end at the pause
//                  prompt -> exit seen by the wait; the record must have been
//                  replaced by then (the floor replaces and syncs it too)
//   idle_first_ms  a third: the caller lets the door sit at the prompt for
//                  IdleWait, then its key -> the reaction's first byte
//   idle_all_ms    the same key -> all the reaction's bytes
//   ahead_all_ms   a fourth: the key sent as the program starts, before it
//                  asks; the prompt's end in -> all the reaction's bytes
//                  (a key the program drops is typed again after a second)
//   ahead_lost     1 when it dropped that key (the mean is the share)
// The two run interleaved at random in one run; the closing table gives
// each counter's median and the door's ratio to the floor. Before the
// sessions both streams are compared: they may differ only in the quote.
//
//   bench_caller_side [--benchmark_repetitions=N]   (default 40)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <variant>

#include "bench/door_bench.h"
#include "bench/ratio_report.h"

namespace {

constexpr auto Patience = std::chrono::seconds(10);
constexpr std::string_view FooterEnd = "     \\/\r\n";
constexpr std::size_t QuoteWidth = 68;
// Long enough for a door to have settled into its blocking wait at the
// prompt.
constexpr auto IdleWait = std::chrono::milliseconds(100);
// Far beyond any reaction seen: a key typed ahead that brings none by then
// was let go by.
constexpr auto LostKeyWait = std::chrono::seconds(1);

double Ms(bench::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Session {
  std::string error;
  std::string transcript;
  double first_byte_ms = 0, reaction_ms = 0, session_ms = 0, cpu_ms = 0, peak_rss_mib = 0;
};

Session Failed(std::string error) {
  Session session;
  session.error = std::move(error);
  return session;
}

Session RunSession(std::string_view program) {
  Session session;
  bench::PausedDoor door(bench::Environment{}, "", "", {}, program);
  if (!door.error().empty()) return Failed(door.error());
  const auto peak = bench::PeakMemoryKib(door.pid());
  const auto key_sent = bench::Clock::now();
  if (!door.Send(" ") || !door.ReadUntil(FooterEnd, Patience)) return Failed("no reaction to the key at the pause");
  const auto reacted = bench::Clock::now();
  if (!door.ReadToEnd(Patience)) return Failed("the line stayed open after the session");
  const auto exit = door.Reap(Patience);
  if (!exit) return Failed("the program did not exit");
  session.transcript = door.transcript();
  session.first_byte_ms = Ms(door.first_byte() - door.started());
  session.reaction_ms = Ms(reacted - key_sent);
  session.session_ms = Ms(exit->at - door.started());
  session.cpu_ms = bench::CpuMillis(exit->usage);
  session.peak_rss_mib = peak ? static_cast<double>(*peak) / 1024 : -1;
  return session;
}

// The record's inode, 0 when it cannot be read: a write-back by
// replacement gives it a new one.
ino_t RecordInode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The milliseconds from the caller's hang-up at the pause to the exit, or
// an error.
std::variant<double, std::string> HangUpSession(std::string_view program) {
  bench::PausedDoor door(bench::Environment{}, "", "", {}, program);
  if (!door.error().empty()) return door.error();
  const ino_t before = RecordInode(door.RecordPath());
  const auto hung_up = bench::Clock::now();
  door.HangUp();
  const auto exit = door.Reap(Patience);
  if (!exit) return std::string("the program did not exit after the hang-up");
  if (RecordInode(door.RecordPath()) == before) {
    return std::string("the record was not written back by the exit");
  }
  return Ms(exit->at - hung_up);
}

struct Reaction {
  double first_ms = 0, all_ms = 0;
};

// The key after the door has sat at the prompt for IdleWait -> the
// reaction's first byte and its last, or an error.
std::variant<Reaction, std::string> IdleKeySession(std::string_view program) {
  bench::PausedDoor door(bench::Environment{}, "", "", {}, program);
  if (!door.error().empty()) return door.error();
  std::this_thread::sleep_for(IdleWait);
  const auto key_sent = bench::Clock::now();
  if (!door.Send(" ") || !door.ReadUntil("\b", Patience)) return std::string("no reaction to the key after idle");
  const auto first = bench::Clock::now();
  if (!door.ReadUntil(FooterEnd, Patience)) return std::string("the reaction after idle stopped short");
  return Reaction{Ms(first - key_sent), Ms(bench::Clock::now() - key_sent)};
}

struct TypedAhead {
  double all_ms = 0;
  bool lost = false;
};

// The key typed before the program asks for it: the prompt's end in -> all
// the reaction's bytes in, or an error. A key the program lets go by is
// typed again after LostKeyWait, as a caller would; the figure then holds
// that wait.
std::variant<TypedAhead, std::string> KeyAheadSession(std::string_view program) {
  bench::DoorRun door(program, bench::PausedDoor::UserName, bench::Environment{}, "", "", {});
  if (!door.error().empty()) return door.error();
  if (!door.Send(" ") || !door.ReadUntil(bench::PausedDoor::PromptEnd, Patience)) {
    return std::string("the prompt never came with a key typed ahead");
  }
  const auto prompted = bench::Clock::now();
  TypedAhead result;
  if (!door.ReadUntil(FooterEnd, LostKeyWait)) {
    result.lost = true;
    if (!door.Send(" ") || !door.ReadUntil(FooterEnd, Patience)) return std::string("no reaction to a key at the prompt");
  }
  result.all_ms = Ms(bench::Clock::now() - prompted);
  return result;
}

// The first error of the sessions, empty when every one ran.
template <typename... Results>
std::string FirstError(const Session& session, const Results&... results) {
  std::string error = session.error;
  const auto take = [&error](const auto& result) {
    if (const std::string* e = std::get_if<std::string>(&result); e != nullptr && error.empty()) error = *e;
  };
  (take(results), ...);
  return error;
}

void CallerSide(benchmark::State& state, std::string_view program) {
  for (auto _ : state) {
    const Session session = RunSession(program);
    const auto hang_up = HangUpSession(program);
    const auto idle_key = IdleKeySession(program);
    const auto ahead = KeyAheadSession(program);
    if (const std::string error = FirstError(session, hang_up, idle_key, ahead); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["hangup_exit_ms"] = std::get<double>(hang_up);
    state.counters["idle_first_ms"] = std::get<Reaction>(idle_key).first_ms;
    state.counters["idle_all_ms"] = std::get<Reaction>(idle_key).all_ms;
    state.counters["ahead_all_ms"] = std::get<TypedAhead>(ahead).all_ms;
    state.counters["ahead_lost"] = std::get<TypedAhead>(ahead).lost ? 1 : 0;
    state.counters["first_byte_ms"] = session.first_byte_ms;
    state.counters["reaction_ms"] = session.reaction_ms;
    state.counters["session_ms"] = session.session_ms;
    state.counters["cpu_ms"] = session.cpu_ms;
    state.counters["peak_rss_mib"] = session.peak_rss_mib;
  }
}

// The floor stands for the door only while it sends what the door sends:
// the same length, differing at most within one quote's width.
bool FloorMatchesDoor() {
  const Session door = RunSession("thistlewhimsey");
  const Session floor = RunSession("floor_door");
  if (!door.error.empty() || !floor.error.empty()) {
    std::fprintf(stderr, "bench_caller_side: %s\n", (door.error.empty() ? floor.error : door.error).c_str());
    return false;
  }
  const std::string& a = door.transcript;
  const std::string& b = floor.transcript;
  const auto first = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  const auto last = std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first - a.rbegin();
  const auto differing = static_cast<std::ptrdiff_t>(a.size()) - first - last;
  if (a.size() == b.size() && differing <= static_cast<std::ptrdiff_t>(QuoteWidth)) return true;
  std::fprintf(stderr, "bench_caller_side: the floor's %zu bytes differ from the door's %zu from byte %td\n", b.size(),
               a.size(), first);
  return false;
}

BENCHMARK_CAPTURE(CallerSide, door, "thistlewhimsey")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CallerSide, floor, "floor_door")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!FloorMatchesDoor()) return 1;
  return bench::RunWithRatios(argc, argv, 40);
}
