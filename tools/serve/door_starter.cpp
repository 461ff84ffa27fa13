#include "tools/serve/door_starter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "tools/wqhost/door_line.h"
#include "tools/wqhost/door_process.h"
#include "tools/wqhost/node_files.h"

namespace wqhost::serve {
namespace {

// A telnet caller's line as a fast modem would carry it.
constexpr std::int32_t DefaultSpeed = 38400;
// The COM port the records name and the door's line is wired to.
constexpr int ComPort = 1;

// The caller's socket as a drop file's comm handle describes it: the line
// choice then makes it `fd:N,telnet,delbs` for telnet callers and (raw)
// `fd:N,delbs` for rlogin callers.
DropFile SocketCaller(int node, int fd, const Caller& caller, const ServeRequest& request, const std::string& name) {
  DropFile file;
  file.comm = CommKind::Telnet;
  file.caller_at = CallerAt::Descriptor;
  file.handle = fd;
  file.com_port = ComPort;
  file.node = node;
  file.caller.real_name = name;
  file.caller.seconds_left = request.minutes * 60;
  file.caller.ansi = request.ansi;
  file.caller.baud = caller.speed > 0 ? caller.speed : DefaultSpeed;
  return file;
}

}  // namespace

DoorStarter::DoorStarter(const ServeRequest& request, std::string system_dir, std::map<std::string, std::string> env,
                         std::vector<std::string> macros)
    : request_(request), system_dir_(std::move(system_dir)), env_(std::move(env)) {
  host_.system_dir = system_dir_;
  host_.capture_dir = request.capture_dir.value_or(system_dir_);
  host_.macros = std::move(macros);
  env_["SYSTEM"] = DosPathOf(system_dir_);
  // Many doors and no sysop at a console: none of them takes the terminal.
  env_["WQ_CONSOLE"] = "none";
}

NodeRecords DoorStarter::Records(int node, const Caller& caller, int fd, std::string& name) const {
  name = caller.name.empty() ? request_.guest : caller.name;
  NodeRecords records = DoorRecords(SocketCaller(node, fd, caller, request_, name), host_);
  // Checked when the command line was read.
  for (const auto& [field, value] : request_.fields) static_cast<void>(SetValue(records, *field, value));
  name = records.door.String(doorkit::door_info::UserName, doorkit::door_info::UserNameCapacity);
  return records;
}

Result<StartedDoor> DoorStarter::Start(int node, NodeLock& lock, const Caller& caller, int fd) const {
  StartedDoor started;
  const NodeRecords records = Records(node, caller, fd, started.name);
  if (Done written = WriteDoorRecords(system_dir_, node, records, lock); !written) return written.problem();
  LineRequest line_request = request_.line;
  line_request.raw = line_request.raw || caller.protocol != Protocol::Telnet;
  // A browser's terminal speaks UTF-8: the line's own mapping, both ways.
  line_request.utf8 = line_request.utf8 || caller.protocol == Protocol::Web;
  Result<DoorLine> chosen = ChooseDoorLine(SocketCaller(node, fd, caller, request_, started.name), line_request);
  if (!chosen) return chosen.problem();
  const DoorLine& line = *chosen;
  started.line = line.setting;

  DoorLaunch launch;
  launch.argv = DoorCommandLine(request_.door, node);
  launch.env = env_;
  launch.env["WQ_COM" + std::to_string(ComPort)] = line.setting;
  for (const auto& [key, value] : request_.env) launch.env[key] = value;
  launch.line_fd = fd;
  launch.own_process_group = true;
  // The door's line blocks as a line a host hands over does.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  lock.Release();
  const RunningDoor door = StartDoor(launch, "serve");
  if (door.exit_fd >= 0) ::close(door.exit_fd);
  if (door.pid < 0) return Problem{"cannot start " + request_.door.front() + ": " + std::strerror(door.error)};
  started.pid = door.pid;
  return started;
}

}  // namespace wqhost::serve
