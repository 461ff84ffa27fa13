// `serve` is the door server: telnet, rlogin and browser callers, each on the lowest
// free node of its range with fresh records, the door on the accepted
// socket, one log line per event, every session ended orderly on SIGTERM.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "tools/serve/door_server.h"
#include "tools/serve/listeners.h"
#include "tools/serve/serve_options.h"
#include "tools/wqhost/commands.h"
#include "tools/wqhost/event_log.h"
#include "tools/wqhost/door_process.h"
#include "tools/wqhost/host_directories.h"
#include "tools/wqhost/system_directory.h"

namespace wqhost {
namespace {
namespace fs = std::filesystem;
using serve::Listener;

int Refuse(const std::string& problem, int code) {
  std::fprintf(stderr, "wqhost serve: %s\n", problem.c_str());
  return code;
}

// Every caller costs a descriptor while its handshake is read and each
// refusal one for a moment: as many as the system lets this process have.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// systemd's sockets, then those asked for; with neither, the local telnet
// port.
Result<std::vector<Listener>> Listeners(const serve::ServeRequest& request) {
  Result<std::vector<Listener>> inherited = serve::InheritedListeners();
  if (!inherited) return inherited;
  std::vector<Listener> listeners = *inherited;
  std::vector<serve::ListenAddress> addresses = request.listen;
  if (addresses.empty() && listeners.empty()) {
    addresses.push_back({serve::Protocol::Telnet, "127.0.0.1", "2323", "127.0.0.1:2323"});
  }
  Result<std::vector<Listener>> opened = serve::OpenListeners(addresses);
  if (!opened) return opened;
  for (const Listener& listener : *opened) listeners.push_back(listener);
  return listeners;
}

// The host's files as `wqhost door` checks them; the macros read.
Done CheckHostFiles(const serve::ServeRequest& request, std::vector<std::string>& macros) {
  if (request.system_dir) {
    if (Done usable = CheckSystemDirectory(*request.system_dir); !usable) return usable;
  }
  if (request.capture_dir) {
    const std::string capture_dir = fs::absolute(*request.capture_dir).lexically_normal().string();
    if (Done usable = CheckCaptureDirectory(capture_dir); !usable) return usable;
  }
  if (request.macros) {
    Result<std::vector<std::string>> read = ReadMacros(*request.macros);
    if (!read) return read.problem();
    macros = *read;
  }
  return {};
}

std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string DoorText(const std::vector<std::string>& door) { return LogText(Words(door)); }

bool WebListening(const std::vector<Listener>& listeners) {
  for (const Listener& listener : listeners) {
    if (listener.protocol == serve::Protocol::Web) return true;
  }
  return false;
}

}  // namespace

int ServeCommand(const std::vector<std::string>& args) {
  if (AsksForHelp(args)) {
    PrintServeUsage(stdout);
    return 0;
  }
  auto request = serve::ParseServeRequest(args);
  if (!request) return ExitUsage;
  if (request->capture_dir) request->capture_dir = fs::absolute(*request->capture_dir).lexically_normal().string();
  std::vector<std::string> macros;
  if (Done usable = CheckHostFiles(*request, macros); !usable) return Refuse(usable.problem().message, ExitUsage);
  EventLog log(request->log_file);
  if (Done opened = log.Open(); !opened) return Refuse(opened.problem().message, ExitUsage);
  RaiseDescriptorLimit();
  Result<std::vector<Listener>> listeners = Listeners(*request);
  if (!listeners) return Refuse(listeners.problem().message, 1);

  SystemDirectory system(request->system_dir, "wqhost-serve");
  if (!system.error().empty()) return Refuse(system.error(), 1);
  serve::NodePool nodes(request->first_node, request->last_node, system.path());
  serve::DoorStarter starter(*request, system.path(), CurrentEnvironment(), macros);
  log.Write("serving nodes=" + std::to_string(request->first_node) + "-" + std::to_string(request->last_node) +
            " system=" + LogText(system.path()) + " door=" + DoorText(request->door));
  const bool web = WebListening(*listeners);
  const serve::WebFiles web_files(web ? request->web_files.value_or(serve::WebFiles::DefaultDir()) : "");
  if (!web_files.missing().empty()) {
    log.Write("web-files-missing dir=" + LogText(web_files.dir()) + " files=" + LogText(Words(web_files.missing())));
  }
  serve::DoorServer server(*request, std::move(*listeners), nodes, starter, log,
                           web_files);
  return server.Run();
}

}  // namespace wqhost
