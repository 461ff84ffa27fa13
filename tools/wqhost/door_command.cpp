// `door` runs a door for a caller that a BBS host describes in a drop
// file: the node's records written from it, the door started on the
// caller's line as the host would, and the door's exit code passed on.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/wqhost/commands.h"
#include "tools/wqhost/door_dry_run.h"
#include "tools/wqhost/door_line.h"
#include "tools/wqhost/door_process.h"
#include "tools/wqhost/door_records.h"
#include "tools/wqhost/door_signals.h"
#include "tools/wqhost/drop_file.h"
#include "tools/wqhost/host_directories.h"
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
  bool dry_run = false;
};

bool Usage(const std::string& problem) {
  std::fprintf(stderr, "wqhost door: %s (wqhost door DROPFILE [options] -- DOOR [ARGS ...])\n", problem.c_str());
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
  static const char* const valued[] = {"--system", "--capture", "--macros", "--line", "--node", "--env"};
  DoorRequest request;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (TakeFlag(args[i], request)) continue;
    bool taken = false;
    for (const char* name : valued) {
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
std::optional<std::string> PlanHostSide(const DoorRequest& request, const CallerLine& line, HostSide& host) {
  host.use_handle = request.use_handle;
  host.local = line.local;
  host.capture_dir = request.capture_dir.value_or(fs::absolute(request.drop_file).parent_path().string());
  if (auto problem = CaptureProblem(host.capture_dir)) return problem;
  if (request.system_dir) {
    if (auto problem = SystemDirectoryProblem(*request.system_dir)) return problem;
  }
  if (request.macros) {
    auto macros = ReadMacros(*request.macros);
    if (auto* problem = std::get_if<std::string>(&macros)) return *problem;
    host.macros = std::get<std::vector<std::string>>(macros);
  }
  return std::nullopt;
}

DoorLaunch PrepareLaunch(const DoorRequest& request, const DropFile& file, const CallerLine& line,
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

// waitpid's status; -1 when the door could not be started.
int RunToEnd(const DoorLaunch& launch) {
  DoorSignals signals;
  const RunningDoor door = StartDoor(launch, "door");
  if (door.pid < 0) return -1;
  signals.Forward(door.pid);
  if (door.exit_fd >= 0) ::close(door.exit_fd);
  return WaitForDoor(door);
}

bool NotWrittenBack(const DropFile& file, const std::string& why) {
  std::fprintf(stderr, "wqhost door: %s not written back: %s\n", file.path.c_str(), why.c_str());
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
    std::fprintf(stderr, "wqhost door: note: %s has no place the host reads the time left from; left as it was\n",
                 FormatName(file.format));
    return true;
  }
  auto now = ReadDropFile(file.path);
  if (auto* problem = std::get_if<std::string>(&now)) return NotWrittenBack(file, *problem);
  // The same name, so the same format: it has the place.
  const std::string text = *WithTimeLeft(std::get<DropFile>(now), seconds_left);
  if (auto error = WriteWholeFile(file.path, text)) return NotWrittenBack(file, *error);
  return true;
}

// The door ended well but the host does not get its time back.
constexpr int ExitWriteBackFailed = 1;

int Refuse(const std::string& problem) {
  std::fprintf(stderr, "wqhost door: %s\n", problem.c_str());
  return ExitUsage;
}

}  // namespace

int DoorCommand(const std::vector<std::string>& args) {
  auto request = ParseDoorRequest(args);
  if (!request) return ExitUsage;
  auto read = ReadDropFile(request->drop_file);
  if (auto* problem = std::get_if<std::string>(&read)) return Refuse(*problem);
  DropFile& file = std::get<DropFile>(read);
  if (request->node) file.node = *request->node;
  auto chosen = ChooseCallerLine(file, request->line);
  if (auto* problem = std::get_if<std::string>(&chosen)) return Refuse(*problem);
  const CallerLine& line = std::get<CallerLine>(chosen);
  HostSide host;
  if (auto problem = PlanHostSide(*request, line, host)) return Refuse(*problem);
  if (request->dry_run) {
    host.system_dir = request->system_dir.value_or(PrivateDirectoryPattern("wqhost-door"));
    PrintDryRun(file, line, DoorCommandLine(request->door, file.node), DoorRecords(file, host), host);
    return 0;
  }

  SystemDirectory system(request->system_dir, "wqhost-door");
  if (!system.error().empty()) {
    std::fprintf(stderr, "wqhost door: %s\n", system.error().c_str());
    return 1;
  }
  host.system_dir = system.path();
  if (auto error = WriteDoorRecords(system.path(), file.node, DoorRecords(file, host))) {
    std::fprintf(stderr, "wqhost door: %s\n", error->c_str());
    return 1;
  }
  const int status = RunToEnd(PrepareLaunch(*request, file, line, system));
  if (status == -1) return 127;
  const int door_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  const bool written_back = !request->write_back || WriteBack(file, system.path());
  // The door's own failure says more than the write-back's.
  return door_code == 0 && !written_back ? ExitWriteBackFailed : door_code;
}

}  // namespace wqhost
