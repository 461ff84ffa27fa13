// The door server under load: `wqhost serve` with N telnet callers, each a
// wisdom door paused at its prompt with the status bar off, then a storm of
// connects that close at once.
//
// Callers: connect -> first byte at the caller, p50/p99, one caller after
// the other (each waits for its prompt); then over an idle window the
// servers' own processor time and resident memory, the doors' processor
// time and the machine's (all cores, from /proc/stat, in cores' percent).
// A server holds at most 255 nodes (a node number is one byte): N callers
// go to ceil(N/250) servers of 250 nodes each, and server_rss_kib is the
// largest of them, server_cpu_percent their sum.
// Storm: one server of 8 nodes, 10000 connects that close at once from one
// thread while a real caller from another address connects every 20 ms:
// its first byte p50/p99/max (and how many found every node busy), the
// server's peak memory and processor time.
//
//   bench_serve                        1000 callers, a storm of 10000
//   --callers=N --storm=M --idle_seconds=S
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/door_bench.h"

namespace {

using bench::Clock;
long Callers = 1000;
long StormConnects = 10000;
int IdleSeconds = 3;
constexpr int NodesPerServer = 250;
constexpr std::string_view PromptEnd = "Space to Resume\033[33m:\033[37m ";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

long StatusKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// Busy and all jiffies of the whole machine.
std::pair<long long, long long> MachineJiffies() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  long long value = 0, total = 0, idle = 0;
  stat >> cpu;
  for (int k = 0; k < 8 && stat >> value; ++k) {
    total += value;
    if (k == 3 || k == 4) idle += value;
  }
  return {total - idle, total};
}

std::vector<pid_t> Children(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

// One `wqhost serve` of the thistlewhimsey door on a port the kernel picks.
class Server {
 public:
  Server(int first, int last, const std::string& dir) : log_(dir + "/serve.log") {
    std::filesystem::create_directories(dir + "/system");
    spawn::SpawnRequest request;
    request.argv = {bench::BinPath("wqhost"), "serve", "--listen", "127.0.0.1:0", "--nodes",
                    std::to_string(first) + "-" + std::to_string(last), "--system", dir + "/system", "--log", log_,
                    "--per-address", "0", "--guest", "Pat\\x01", "--field", "StatusBarOn=0", "--",
                    bench::BinPath("thistlewhimsey")};
    request.env = {"PATH=/usr/bin:/bin", "WQ_TIME=12:00:00"};
    request.out = spawn::StdStream::DevNull(true);
    pid_ = spawn::Spawn(request).pid;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (port_ == 0 && Clock::now() < until) {
      std::ifstream log(log_);
      for (std::string line; std::getline(log, line);) {
        if (line.find(" listening ") != std::string::npos) port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

int Connect(int port, const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{}, address{};
  source.sin_family = address.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until `text` has come (or the time is up); false on neither.
bool ReadUntil(int fd, std::string_view text, std::string& got, Clock::time_point until) {
  while (got.find(text) == std::string::npos) {
    pollfd entry{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Connect -> the first byte, in ms; -1 when none came. What came is left
// in `got`.
double FirstByte(int port, const char* from, int& fd, std::string& got) {
  const auto start = Clock::now();
  fd = Connect(port, from);
  if (fd < 0 || !ReadUntil(fd, std::string_view("\xFF", 1), got, start + std::chrono::seconds(10))) return -1;
  return Ms(Clock::now() - start);
}

std::int64_t CpuOf(const std::vector<pid_t>& pids) {
  std::int64_t total = 0;
  for (pid_t pid : pids) total += bench::ProcessCpuNanos(pid).value_or(0);
  return total;
}

void PausedCallers(benchmark::State& state) {
  const long count = state.range(0);
  for (auto _ : state) {
    const std::string root = (std::filesystem::temp_directory_path() / ("wqserve." + std::to_string(getpid()))).string();
    std::vector<std::unique_ptr<Server>> servers;
    for (long k = 0; k * NodesPerServer < count; ++k) {
      servers.push_back(std::make_unique<Server>(1, NodesPerServer, root + "/s" + std::to_string(k)));
      if (servers.back()->port() == 0) return state.SkipWithError("a server did not start (is wqhost built?)");
    }
    std::vector<int> callers;
    std::vector<double> first_bytes;
    for (long k = 0; k < count; ++k) {
      int fd = -1;
      std::string got;
      const double ms = FirstByte(servers[static_cast<std::size_t>(k / NodesPerServer)]->port(), "127.0.0.1", fd, got);
      if (ms < 0 || !ReadUntil(fd, PromptEnd, got, Clock::now() + std::chrono::seconds(10))) {
        return state.SkipWithError(("caller " + std::to_string(k + 1) + " did not reach the prompt").c_str());
      }
      first_bytes.push_back(ms);
      callers.push_back(fd);
    }
    std::vector<pid_t> server_pids, door_pids;
    long rss_max = 0;
    for (const auto& server : servers) {
      server_pids.push_back(server->pid());
      for (pid_t door : Children(server->pid())) door_pids.push_back(door);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::int64_t servers_before = CpuOf(server_pids), doors_before = CpuOf(door_pids);
    const auto machine_before = MachineJiffies();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto machine_after = MachineJiffies();
    for (pid_t pid : server_pids) rss_max = std::max(rss_max, StatusKib(pid, "VmRSS:"));
    state.counters["servers"] = static_cast<double>(servers.size());
    state.counters["first_byte_p50_ms"] = Percentile(first_bytes, 0.50);
    state.counters["first_byte_p99_ms"] = Percentile(first_bytes, 0.99);
    state.counters["server_cpu_percent"] = 100.0 * static_cast<double>(CpuOf(server_pids) - servers_before) / 1e9 / seconds;
    state.counters["server_rss_kib"] = static_cast<double>(rss_max);
    state.counters["doors_cpu_percent"] = 100.0 * static_cast<double>(CpuOf(door_pids) - doors_before) / 1e9 / seconds;
    state.counters["machine_cpu_percent"] = 100.0 * sysconf(_SC_NPROCESSORS_ONLN) *
                                            static_cast<double>(machine_after.first - machine_before.first) /
                                            static_cast<double>(std::max(1LL, machine_after.second - machine_before.second));
    for (int fd : callers) close(fd);
    servers.clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
}

void ConnectStorm(benchmark::State& state) {
  for (auto _ : state) {
    const std::string root = (std::filesystem::temp_directory_path() / ("wqstorm." + std::to_string(getpid()))).string();
    Server server(1, 8, root);
    if (server.port() == 0) return state.SkipWithError("the server did not start (is wqhost built?)");
    const std::int64_t cpu_before = bench::ProcessCpuNanos(server.pid()).value_or(0);
    const long rss_before = StatusKib(server.pid(), "VmRSS:");
    std::atomic<bool> storming{true};
    const auto start = Clock::now();
    std::thread storm([&] {
      // Closed with a reset: a close that waited out TIME_WAIT would run
      // this end out of ports long before the server notices anything.
      const linger reset{1, 0};
      for (long k = 0; k < StormConnects; ++k) {
        const int fd = Connect(server.port(), "127.0.0.1");
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (fd >= 0) close(fd);
      }
      storming = false;
    });
    std::vector<double> real;
    long refused = 0;
    while (storming) {
      int fd = -1;
      std::string got;
      const double ms = FirstByte(server.port(), "127.0.0.2", fd, got);
      if (fd >= 0) close(fd);
      if (ms >= 0) real.push_back(ms);
      // A door's first byte is its telnet offer; the busy line is text.
      if (ms >= 0 && got[0] != '\xFF') ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    storm.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["storm_seconds"] = seconds;
    state.counters["real_first_byte_p50_ms"] = Percentile(real, 0.5);
    state.counters["real_first_byte_max_ms"] = real.empty() ? -1 : *std::max_element(real.begin(), real.end());
    state.counters["real_callers"] = static_cast<double>(real.size());
    state.counters["real_callers_busy"] = static_cast<double>(refused);
    state.counters["real_first_byte_p99_ms"] = Percentile(real, 0.99);
    state.counters["server_cpu_ms"] = static_cast<double>(bench::ProcessCpuNanos(server.pid()).value_or(0) - cpu_before) / 1e6;
    state.counters["server_rss_kib_before"] = static_cast<double>(rss_before);
    state.counters["server_rss_kib_after"] = static_cast<double>(StatusKib(server.pid(), "VmRSS:"));
    state.counters["server_peak_kib"] = static_cast<double>(StatusKib(server.pid(), "VmHWM:"));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
}

void TakeFlags(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--callers=", 0) == 0) {
      Callers = std::atol(argv[i] + 10);
    } else if (arg.rfind("--storm=", 0) == 0) {
      StormConnects = std::atol(argv[i] + 8);
    } else if (arg.rfind("--idle_seconds=", 0) == 0) {
      IdleSeconds = std::atoi(argv[i] + 15);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  TakeFlags(argc, argv);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("PausedCallers", PausedCallers)->ArgName("callers")->Arg(Callers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("ConnectStorm", ConnectStorm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
