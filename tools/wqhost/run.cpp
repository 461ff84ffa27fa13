// `run` starts a door the way the host does and reports what the door did
// to the caller's record.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/dos_text.h"
#include "tools/wqhost/caller_relay.h"
#include "tools/wqhost/commands.h"
#include "tools/wqhost/door_line.h"
#include "tools/wqhost/door_process.h"
#include "tools/wqhost/local_screen.h"
#include "tools/wqhost/raw_terminal.h"

namespace wqhost {
namespace {
namespace fs = std::filesystem;

// As a shell does while a program runs: the terminal's interrupt keys are
// the door's business, and the door starts with them at their defaults.
class ShellSignals {
 public:
  ShellSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
    // A caller's line that closes under a write is an error, not a death.
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~ShellSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  ShellSignals(const ShellSignals&) = delete;
  ShellSignals& operator=(const ShellSignals&) = delete;

 private:
  struct sigaction old_int_ {}, old_quit_ {}, old_pipe_ {};
};

std::string HexBytes(const std::string& bytes, std::size_t from, std::size_t to) {
  std::string text;
  char cell[4];
  for (std::size_t i = from; i < to; ++i) {
    if (i >= bytes.size()) {
      text += " --";
    } else {
      std::snprintf(cell, sizeof cell, " %02X", static_cast<unsigned char>(bytes[i]));
      text += cell;
    }
  }
  return text.substr(1);
}

// A file's content, or none where there is no file to read.
std::optional<std::string> ContentIfAny(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

void ReportChanges(const std::string& name, const std::optional<std::string>& before,
                   const std::optional<std::string>& after) {
  if (!before && !after) {
    std::printf("%s: not there before or after the door ran\n", name.c_str());
    return;
  }
  if (!before) {
    std::printf("%s: written by the door (%zu bytes)\n", name.c_str(), after->size());
    return;
  }
  if (!after) {
    std::printf("%s: removed by the door\n", name.c_str());
    return;
  }
  if (*before == *after) {
    std::printf("%s: unchanged\n", name.c_str());
    return;
  }
  std::printf("%s: changed\n", name.c_str());
  if (before->size() != after->size()) std::printf("  size: %zu -> %zu\n", before->size(), after->size());

  NodeRecords old_records, new_records;
  std::copy_n(before->begin(), std::min(before->size(), old_records.door.bytes.size()), old_records.door.bytes.begin());
  std::copy_n(after->begin(), std::min(after->size(), new_records.door.bytes.size()), new_records.door.bytes.begin());
  const std::size_t length = std::max(before->size(), after->size());
  std::vector<bool> explained(length, false);
  for (const Field& field : Fields()) {
    if (field.record != Record::DoorInfo) continue;
    std::string old_value = FormatValue(old_records, field);
    std::string new_value = FormatValue(new_records, field);
    if (old_value == new_value) continue;
    std::printf("  %s: %s -> %s\n", field.name.c_str(), old_value.c_str(), new_value.c_str());
    for (std::size_t i = field.offset; i < field.offset + field.Size() && i < length; ++i) explained[i] = true;
  }
  // Bytes no named field accounts for: the host's own, or text left behind
  // a string's length.
  auto differs = [&](std::size_t i) {
    return i >= before->size() || i >= after->size() || (*before)[i] != (*after)[i];
  };
  for (std::size_t i = 0; i < length;) {
    if (explained[i] || !differs(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < length && !explained[end] && differs(end)) ++end;
    const std::size_t shown_end = std::min(end, i + 16);
    std::printf("  bytes %zu-%zu: %s -> %s%s\n", i, end - 1, HexBytes(*before, i, shown_end).c_str(),
                HexBytes(*after, i, shown_end).c_str(), shown_end < end ? " ..." : "");
    i = end;
  }
}

// The machine setting for the node's COM port: the door's end of the line,
// the UART where the node configuration says it is, and the options asked
// for on wqhost's command line.
std::string LineSetting(int door_fd, const doorkit::NodeConfigImage& config, const std::string& options) {
  namespace nc = doorkit::node_config;
  std::string setting = "fd:" + std::to_string(door_fd);
  // The port address as the door kit reads it.
  std::int32_t base = 0;
  platform::dos::ParseNumber(config.String(nc::PortAddress, nc::PortAddressCapacity), base);
  if ((base & 0xFFFF) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, ",base=0x%X", static_cast<unsigned>(base & 0xFFFF));
    setting += hex;
  }
  const int irq = config.Byte(nc::IrqLine);
  if (irq >= 1 && irq <= 15) setting += ",irq=" + std::to_string(irq);
  if (!options.empty()) setting += "," + options;
  return setting;
}

LineCoding CodingOf(const std::string& options) {
  return {.utf8 = HasLineOption(options, "utf8"), .telnet = HasLineOption(options, "telnet")};
}

// A temporary file for the door's screen dump, removed when done.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/wqhost-screen.XXXXXX";
    int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
    } else {
      ::close(fd);
    }
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Everything `run` works out before the door starts.
struct RunPlan {
  NodeArguments node;
  std::map<std::string, std::string> given;  // --env settings, which win over wqhost's own
  std::string line_options;
  DoorLaunch launch;
  std::optional<std::string> door_path;  // WQDOOR.<n>, found as the door will
  std::optional<std::string> before;     // its contents before the door runs
  NodeRecords records;
  std::string com_variable;  // WQ_COMn of the node's COM port
  bool terminal_is_caller = false;  // this terminal is the caller on that port
};

// --env K=V and --line-options OPTS, in either spelling; false (reported)
// for anything else.
bool ParseRunOptions(const std::vector<std::string>& rest, RunPlan& plan) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    std::string setting;
    if (arg == "--env" && i + 1 < rest.size()) {
      setting = rest[++i];
    } else if (arg.rfind("--env=", 0) == 0) {
      setting = arg.substr(6);
    } else if (arg == "--line-options" && i + 1 < rest.size()) {
      plan.line_options = rest[++i];
      continue;
    } else if (arg.rfind("--line-options=", 0) == 0) {
      plan.line_options = arg.substr(15);
      continue;
    } else {
      std::fprintf(stderr, "wqhost run: unexpected '%s'\n", arg.c_str());
      return false;
    }
    auto eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "wqhost run: --env wants K=V, got '%s'\n", setting.c_str());
      return false;
    }
    plan.given[setting.substr(0, eq)] = setting.substr(eq + 1);
  }
  return true;
}

// The door's command line and environment as the host gives them.
void PrepareLaunch(RunPlan& plan) {
  DoorLaunch& launch = plan.launch;
  launch.env = CurrentEnvironment();
  launch.env["SYSTEM"] = DosPathOf(fs::absolute(plan.node.dir).lexically_normal().string());
  for (const auto& [key, value] : plan.given) launch.env[key] = value;
  launch.argv = DoorCommandLine(plan.node.after_dashes, plan.node.node);
}

// Finds the record as the door will: through the node configuration, with
// the door's own environment.
void FindDoorRecord(RunPlan& plan) {
  auto door_env = [&plan](std::string_view name) {
    auto found = plan.launch.env.find(std::string(name));
    return found == plan.launch.env.end() ? std::string() : found->second;
  };
  const int node = plan.node.node;
  std::size_t config_size = 0;
  auto config_path = LinuxPathOf(plan.launch.env["SYSTEM"] + "\\" + ConfigFileName(node), door_env);
  if (config_path && LoadRecord(*config_path, plan.records.config.bytes.data(), plan.records.config.bytes.size(),
                                config_size)) {
    plan.door_path = DoorInfoLocation(plan.records.config, node, door_env);
  }
  if (plan.door_path) plan.before = ContentIfAny(*plan.door_path);
}

// A caller on the line unless the record says the sysop is at the PC. A
// node whose records cannot be read gets no line: the door stops at its
// start-up anyway. Makes the line into `line_fds` (wqhost's end, the
// door's); an exit code when it cannot or must not.
std::optional<int> WireCallerRelay(RunPlan& plan, int line_fds[2]) {
  const std::optional<std::string>& before = plan.before;
  const int com_port = plan.records.config.Byte(doorkit::node_config::ComPort);
  const bool local = !before || before->size() <= doorkit::door_info::LocalMode ||
                     (*before)[doorkit::door_info::LocalMode] != 0;
  plan.com_variable = "WQ_COM" + std::to_string(com_port);
  plan.terminal_is_caller = !local && com_port >= 1 && com_port <= 8 && plan.given.count(plan.com_variable) == 0;
  if (!plan.terminal_is_caller) {
    if (plan.line_options.empty()) return std::nullopt;
    std::fprintf(stderr, "wqhost run: --line-options: node %d has no caller's line (%s)\n", plan.node.node,
                 !before  ? "its door information record cannot be read"
                 : local  ? "LocalMode is set"
                          : "its COM port is given with --env or out of range");
    return ExitUsage;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_fds) != 0) {
    std::fprintf(stderr, "wqhost run: cannot make the caller's line: %s\n", std::strerror(errno));
    return 1;
  }
  plan.launch.line_fd = line_fds[1];
  plan.launch.env[plan.com_variable] = LineSetting(line_fds[1], plan.records.config, plan.line_options);
  // The terminal is the caller's screen, so the sysop's is elsewhere.
  if (plan.given.count("WQ_CONSOLE") == 0) plan.launch.env["WQ_CONSOLE"] = "none";
  return std::nullopt;
}

// The door's local screen goes when it ends, so keep a copy: in local mode
// it is all there is to see, and a door that stops at its start-up says why
// only there. The dump's path; "" for none.
std::string KeepScreenDump(RunPlan& plan, const TempFile& screen_copy) {
  auto found = plan.given.find("WQ_SCREEN_DUMP");
  if (found != plan.given.end()) return found->second;
  if (!screen_copy.path().empty()) plan.launch.env["WQ_SCREEN_DUMP"] = screen_copy.path();
  return screen_copy.path();
}

struct DoorOutcome {
  bool started = false;
  int status = -1;  // waitpid's
  RelayResult relay;
};

// Starts the door and, while it runs, relays its caller's line to this
// terminal or just waits. Closes both ends of the line.
DoorOutcome RunDoor(const RunPlan& plan, const int line_fds[2]) {
  DoorOutcome outcome;
  ShellSignals shell_signals;
  const bool keys_from_terminal = plan.terminal_is_caller && isatty(STDIN_FILENO);
  if (keys_from_terminal) {
    std::fprintf(stderr, "wqhost: this terminal is the caller on %s of node %d; Ctrl-] hangs up\n",
                 plan.com_variable.c_str(), plan.node.node);
  }
  RawTerminal raw(keys_from_terminal ? STDIN_FILENO : -1);
  RunningDoor door = StartDoor(plan.launch, "run");
  if (line_fds[1] >= 0) ::close(line_fds[1]);
  if (door.pid < 0) {
    if (line_fds[0] >= 0) ::close(line_fds[0]);
    return outcome;
  }
  outcome.started = true;
  if (plan.terminal_is_caller) {
    outcome.relay = RelayCaller(line_fds[0], STDIN_FILENO, STDOUT_FILENO, door.exit_fd, door.pid, outcome.status,
                                CodingOf(plan.line_options));
    ::close(line_fds[0]);
  } else {
    outcome.status = WaitForDoor(door);
  }
  if (door.exit_fd >= 0) ::close(door.exit_fd);
  return outcome;
}

// What the user sees after the door: the end of the caller's screen, the
// local screen where the caller saw nothing, the record's changes and how
// the door ended. The exit code of `run`.
int ReportRun(const RunPlan& plan, const DoorOutcome& outcome, const std::string& screen_dump) {
  const bool colour = isatty(STDOUT_FILENO);
  if (plan.terminal_is_caller) {
    // The door's last colours and an unfinished line are the caller's, not
    // the report's.
    if (colour) std::fputs("\033[0m", stdout);
    if (!outcome.relay.last_line_ended) std::fputs("\n", stdout);
    if (outcome.relay.hung_up) std::puts("caller hung up (Ctrl-])");
  }
  if ((!plan.terminal_is_caller || outcome.relay.bytes_shown == 0) && !screen_dump.empty()) {
    if (auto dump = ReadWholeFile(screen_dump); dump && !dump->empty()) {
      if (auto text = LocalScreenText(*dump, colour)) {
        const char* heading =
            plan.terminal_is_caller ? "the caller got nothing; local screen at exit:" : "local screen at exit:";
        std::printf("%s\n%s", heading, text->c_str());
      }
    }
  }
  const std::string name = DoorInfoFileName(plan.node.node);
  if (plan.door_path) {
    ReportChanges(name, plan.before, ContentIfAny(*plan.door_path));
  } else {
    std::printf("%s: not found through %s (no node configuration to say where)\n", name.c_str(),
                ConfigFileName(plan.node.node).c_str());
  }
  if (WIFSIGNALED(outcome.status)) {
    std::printf("door killed by signal %d (%s)\n", WTERMSIG(outcome.status), strsignal(WTERMSIG(outcome.status)));
    return 128 + WTERMSIG(outcome.status);
  }
  const int code = WEXITSTATUS(outcome.status);
  std::printf("door exit code: %d\n", code);
  return code;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  auto parsed = ParseNodeArguments("run", args);
  if (!parsed) return ExitUsage;
  if (parsed->after_dashes.empty()) {
    std::fprintf(stderr, "wqhost run: name the door after '--'\n");
    return ExitUsage;
  }
  RunPlan plan;
  plan.node = *parsed;
  if (!ParseRunOptions(plan.node.rest, plan)) return ExitUsage;
  PrepareLaunch(plan);
  FindDoorRecord(plan);
  int line_fds[2] = {-1, -1};
  if (auto refused = WireCallerRelay(plan, line_fds)) return *refused;
  TempFile screen_copy;
  const std::string screen_dump = KeepScreenDump(plan, screen_copy);

  std::fflush(stdout);
  const DoorOutcome outcome = RunDoor(plan, line_fds);
  if (!outcome.started) return 127;
  return ReportRun(plan, outcome, screen_dump);
}

}  // namespace wqhost
