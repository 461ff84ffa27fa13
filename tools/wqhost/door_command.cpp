// `door` runs a door for a caller that a BBS host describes in a drop
// file: the node's records written from it, the door started on the
// caller's line as the host would, and the door's exit code passed on.
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/wqhost/caller_hold.h"
#include "tools/wqhost/commands.h"
#include "tools/wqhost/door_dry_run.h"
#include "tools/wqhost/door_line.h"
#include "tools/wqhost/door_process.h"
#include "tools/wqhost/door_records.h"
#include "tools/wqhost/door_signals.h"
#include "tools/wqhost/drop_file.h"
#include "tools/wqhost/event_log.h"
#include "tools/wqhost/host_directories.h"
#include "tools/wqhost/node_claim.h"
#include "tools/wqhost/system_directory.h"

namespace wqhost {
namespace {
namespace fs = std::filesystem;

// The command line of `door`.
struct DoorRequest {
  std::string drop_file;
  std::vector<std::string> door;  // after "--"
  std::optional<std::string> system_dir;
  std::optional<std::string> capture_dir;
  std::optional<std::string> macros;
  std::optional<int> node;
  LineRequest line;
  std::map<std::string, std::string> env;
  bool use_handle = false;
  bool write_back = false;
  std::optional<std::string> log_file;
  int hold_seconds = 0;  // --hold: the caller's time to read the door's last screen
  bool dry_run = false;
};

// Options with a value, as `--name VALUE` or `--name=VALUE`.
constexpr const char* ValuedOptions[] = {"--system", "--capture", "--macros", "--line",
                                         "--node",   "--env",     "--log",    "--hold"};

// Longer than a caller reads a screen; a larger value is taken for a slip.
constexpr int MaxHoldSeconds = 3600;

bool Usage(const std::string& problem) {
  ReportLine("wqhost door: " + problem + " (" + DoorSynopsis + ")");
  return false;
}

// `--name VALUE` or `--name=VALUE`; advances `i` past a separate value.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name) {
  const std::string& arg = args[i];
  if (arg == name && i + 1 < args.size()) return args[++i];
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool TakeHold(const std::string& value, DoorRequest& request) {
  int seconds = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 0 || seconds > MaxHoldSeconds) {
    return Usage("--hold " + value + ": expected a whole number of seconds from 0 to " +
                 std::to_string(MaxHoldSeconds));
  }
  request.hold_seconds = seconds;
  return true;
}

bool TakeValue(const std::string& name, const std::string& value, DoorRequest& request) {
  if (name == "--system") request.system_dir = value;
  if (name == "--capture") request.capture_dir = value;
  if (name == "--macros") request.macros = value;
  if (name == "--line") request.line.setting = value;
  if (name == "--node") {
    auto node = ParseNode(value);
    if (!node) return Usage("bad node '" + value + "': a node is a number from 1 to 255");
    request.node = *node;
  }
  if (name == "--env") {
    auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return Usage("--env wants K=V, got '" + value + "'");
    request.env[value.substr(0, eq)] = value.substr(eq + 1);
  }
  if (name == "--log") request.log_file = value;
  if (name == "--hold") return TakeHold(value, request);
  return true;
}

bool TakeFlag(const std::string& arg, DoorRequest& request) {
  const std::map<std::string, bool*> flags = {
      {"--handle", &request.use_handle}, {"--write-back", &request.write_back}, {"--raw", &request.line.raw},
      {"--utf8", &request.line.utf8},    {"--keep-del", &request.line.keep_del}, {"--telnet", &request.line.telnet},
      {"--dry-run", &request.dry_run}};
  auto found = flags.find(arg);
  if (found == flags.end()) return false;
  *found->second = true;
  return true;
}

std::optional<DoorRequest> ParseDoorRequest(const std::vector<std::string>& args) {
  DoorRequest request;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (TakeFlag(args[i], request)) continue;
    bool taken = false;
    for (const char* name : ValuedOptions) {
      if (auto value = OptionValue(args, i, name)) {
        if (!TakeValue(name, *value, request)) return std::nullopt;
        taken = true;
        break;
      }
    }
    if (taken) continue;
    if (!request.drop_file.empty() || args[i].rfind("--", 0) == 0) {
      Usage("unexpected '" + args[i] + "'");
      return std::nullopt;
    }
    request.drop_file = args[i];
  }
  if (request.drop_file.empty()) Usage("name the drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)");
  if (i + 1 >= args.size() && !request.drop_file.empty()) Usage("name the door after '--'");
  if (request.drop_file.empty() || i + 1 >= args.size()) return std::nullopt;
  if (request.line.raw && request.line.telnet) {
    Usage("--raw and --telnet: one or the other");
    return std::nullopt;
  }
  request.door.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  return request;
}


// Where the host's files go; a problem with them is bad input too.
Done PlanHostSide(const DoorRequest& request, const DoorLine& line, HostSide& host) {
  host.use_handle = request.use_handle;
  host.local = line.local;
  host.capture_dir = request.capture_dir.value_or(fs::absolute(request.drop_file).parent_path().string());
  if (Done usable = CheckCaptureDirectory(host.capture_dir); !usable) return usable;
  if (request.system_dir) {
    if (Done usable = CheckSystemDirectory(*request.system_dir); !usable) return usable;
  }
  if (request.macros) {
    Result<std::vector<std::string>> macros = ReadMacros(*request.macros);
    if (!macros) return macros.problem();
    host.macros = *macros;
  }
  return {};
}

DoorLaunch PrepareLaunch(const DoorRequest& request, const DropFile& file, const DoorLine& line,
                         const SystemDirectory& system) {
  DoorLaunch launch;
  launch.argv = DoorCommandLine(request.door, file.node);
  launch.env = CurrentEnvironment();
  launch.env["SYSTEM"] = DosPathOf(system.path());
  if (system.lock_fd() >= 0) launch.held_fds.push_back(system.lock_fd());
  if (!line.local) {
    launch.env["WQ_COM" + std::to_string(file.com_port)] = line.setting;
    launch.line_fd = line.keep_fd;
  }
  for (const auto& [key, value] : request.env) launch.env[key] = value;
  return launch;
}

// 0 with the node claimed for this session; else the exit code, its line
// said.
int ClaimNode(const std::string& dir, int node, NodeClaim& claim) {
  const Result<NodeClaim::Outcome> taken = claim.Take(dir, node);
  if (taken && !taken->busy) return 0;
  ReportLine("wqhost door: " + (taken ? taken->busy_message : taken.problem().message));
  return taken ? ExitNodeBusy : 1;
}

// The session's lines in --log's file: its start (node, line, name, pid)
// and its end (how the door ended, after how long).
class SessionLog {
 public:
  SessionLog(EventLog* log, int node, const DoorLine& line, const NodeRecords& records)
      : log_(log),
        node_(node),
        line_(line.local ? "local" : line.setting),
        name_(records.door.String(doorkit::door_info::UserName, doorkit::door_info::UserNameCapacity)) {}

  void Started(pid_t pid) {
    started_ = std::chrono::steady_clock::now();
    if (!log_) return;
    log_->Write("start node=" + std::to_string(node_) + " line=" + LogWord(line_) + " name=" + LogText(name_) +
                " pid=" + std::to_string(pid));
  }
  void Ended(int status) const {
    if (!log_) return;
    log_->Write("end node=" + std::to_string(node_) + " " + EndFields(status) +
                " seconds=" + LogSeconds(std::chrono::steady_clock::now() - started_));
  }

 private:
  EventLog* log_;
  int node_;
  std::string line_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
};

struct DoorEnd {
  int status = -1;           // waitpid's; -1 when the door could not be started
  bool told_to_end = false;  // wqhost passed its host's SIGTERM or SIGHUP on
};

DoorEnd RunToEnd(const DoorLaunch& launch, SessionLog& session) {
  DoorSignals signals;
  const RunningDoor door = StartDoor(launch, "door");
  if (door.pid < 0) return {};
  session.Started(door.pid);
  signals.Forward(door.pid);
  if (door.exit_fd >= 0) ::close(door.exit_fd);
  const DoorEnd end{WaitForDoor(door), signals.Received()};
  session.Ended(end.status);
  return end;
}

bool NotWrittenBack(const DropFile& file, const std::string& why) {
  ReportLine("wqhost door: " + file.path + " not written back: " + why);
  return false;
}

// The time left as the door wrote it back, into the drop file where the
// host reads it: the file as the host has it now, for the host may have
// changed it during the session, with only the time's lines changed.
// False (and its line said) when that could not be done.
bool WriteBack(const DropFile& file, const std::string& system_dir) {
  NodeRecords after;
  std::size_t size = 0;
  const std::string record = (fs::path(system_dir) / DoorInfoFileName(file.node)).string();
  if (!LoadRecord(record, after.door.bytes.data(), after.door.bytes.size(), size) || size < after.door.bytes.size()) {
    return NotWrittenBack(file, "the door left no whole " + DoorInfoFileName(file.node));
  }
  const int seconds_left = after.door.Int32(doorkit::door_info::SecondsLeft);
  if (!WithTimeLeft(file, seconds_left)) {
    ReportLine(std::string("wqhost door: note: ") + FormatName(file.format) +
               " has no place the host reads the time left from; left as it was");
    return true;
  }
  Result<DropFile> now = ReadDropFile(file.path);
  if (!now) return NotWrittenBack(file, now.problem().message);
  // The same name, so the same format: it has the place.
  const std::string text = *WithTimeLeft(*now, seconds_left);
  if (Done written = WriteWholeFile(file.path, text); !written) return NotWrittenBack(file, written.problem().message);
  return true;
}

// The door ended well but the host does not get its time back.
constexpr int ExitWriteBackFailed = 1;

int Refuse(const Problem& problem) {
  ReportLine("wqhost door: " + problem.message);
  return ExitUsage;
}

// --log's file, found before the rest of the command line is checked, so
// that the log gets even a mistake in it.
std::optional<std::string> LogFileIn(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    for (const char* name : ValuedOptions) {
      auto value = OptionValue(args, i, name);
      if (!value) continue;
      if (std::string_view(name) == "--log") file = value;
      break;
    }
  }
  return file;
}

int RunDoor(const std::vector<std::string>& args, EventLog* log) {
  auto request = ParseDoorRequest(args);
  if (!request) return ExitUsage;
  Result<DropFile> read = ReadDropFile(request->drop_file);
  if (!read) return Refuse(read.problem());
  DropFile& file = *read;
  if (request->node) file.node = *request->node;
  Result<DoorLine> chosen = ChooseDoorLine(file, request->line);
  if (!chosen) return Refuse(chosen.problem());
  const DoorLine& line = *chosen;
  HostSide host;
  if (Done planned = PlanHostSide(*request, line, host); !planned) return Refuse(planned.problem());
  if (request->dry_run) {
    host.system_dir = request->system_dir.value_or(PrivateDirectoryPattern("wqhost-door"));
    PrintDryRun(file, line, DoorCommandLine(request->door, file.node), DoorRecords(file, host), host);
    return 0;
  }

  SystemDirectory system(request->system_dir, "wqhost-door");
  if (!system.error().empty()) {
    ReportLine("wqhost door: " + system.error());
    return 1;
  }
  host.system_dir = system.path();
  NodeClaim claim;
  if (const int refused = ClaimNode(system.path(), file.node, claim)) return refused;
  const NodeRecords records = DoorRecords(file, host);
  if (Done written = WriteDoorRecords(system.path(), file.node, records, claim.record()); !written) {
    ReportLine("wqhost door: " + written.problem().message);
    return 1;
  }
  // The door takes the record's lock itself; the hosts' lock stays, the
  // door's as well as wqhost's.
  claim.record().Release();
  DoorLaunch launch = PrepareLaunch(*request, file, line, system);
  launch.held_fds.push_back(claim.host_fd());
  SessionLog session(log, file.node, line, records);
  const DoorEnd end = RunToEnd(launch, session);
  if (end.status == -1) return 127;
  const int door_code = WIFSIGNALED(end.status) ? 128 + WTERMSIG(end.status) : WEXITSTATUS(end.status);
  const bool written_back = !request->write_back || WriteBack(file, system.path());
  if (request->hold_seconds > 0 && !end.told_to_end) {
    HoldLine(LineDescriptor(line.setting), std::chrono::seconds(request->hold_seconds));
  }
  // The door's own failure says more than the write-back's.
  return door_code == 0 && !written_back ? ExitWriteBackFailed : door_code;
}

}  // namespace

int DoorCommand(const std::vector<std::string>& args) {
  if (AsksForHelp(args)) {
    PrintDoorUsage(stdout);
    return 0;
  }
  const std::optional<std::string> log_file = LogFileIn(args);
  EventLog log(log_file);
  if (Done opened = log.Open(); !opened) return Refuse(opened.problem());
  const ReportCopies copies(log_file ? &log : nullptr);
  return RunDoor(args, log_file ? &log : nullptr);
}

}  // namespace wqhost
