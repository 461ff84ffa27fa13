// wqhost: plays the bulletin-board host for a door. It writes a node's
// records, shows them, and runs a door the way the host starts one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/wqhost/commands.h"

namespace wqhost {

std::optional<NodeArguments> ParseNodeArguments(const std::string& command, const std::vector<std::string>& args) {
  NodeArguments parsed;
  bool have_dir = false;
  bool have_node = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.saw_dashes = true;
      parsed.after_dashes.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    std::string node_text;
    bool node_option = false;
    if (arg == "--node") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "wqhost %s: --node needs a node number\n", command.c_str());
        return std::nullopt;
      }
      node_text = args[++i];
      node_option = true;
    } else if (arg.rfind("--node=", 0) == 0) {
      node_text = arg.substr(7);
      node_option = true;
    }
    if (node_option) {
      auto node = ParseNode(node_text);
      if (!node) {
        std::fprintf(stderr, "wqhost %s: bad node '%s': a node is a number from 1 to 255\n", command.c_str(),
                     node_text.c_str());
        return std::nullopt;
      }
      parsed.node = *node;
      have_node = true;
    } else if (!have_dir && arg.rfind("--", 0) != 0) {
      parsed.dir = arg;
      have_dir = true;
    } else {
      parsed.rest.push_back(arg);
    }
  }
  if (!have_dir || !have_node) {
    std::fprintf(stderr, "wqhost %s: needs a host directory and --node N\n", command.c_str());
    return std::nullopt;
  }
  return parsed;
}

std::string ProcessEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::optional<std::string> DoorInfoLocation(const doorkit::NodeConfigImage& config, int node,
                                            const EnvLookup& lookup) {
  std::string dos_path = config.String(doorkit::node_config::DoorInfoPath, doorkit::node_config::DoorInfoPathCapacity);
  return LinuxPathOf(dos_path + "\\" + DoorInfoFileName(node), lookup);
}

bool LoadRecord(const std::string& path, std::uint8_t* bytes, std::size_t record_size, std::size_t& size) {
  auto content = ReadWholeFile(path);
  if (!content) return false;
  size = content->size();
  std::copy_n(content->begin(), std::min(size, record_size), bytes);
  return true;
}

void PrintDoorUsage(std::FILE* out) {
  std::fprintf(out, "usage: %s\n", DoorSynopsis);
  std::fputs(
      "\n"
      "Runs DOOR for the caller a BBS describes in DROPFILE: DOOR32.SYS, DOOR.SYS or\n"
      "DORINFOn.DEF, told apart by the file's name in any case. Writes the node's\n"
      "records (in a private SYSTEM directory removed afterwards, unless --system),\n"
      "wires the door's COM port to the caller's line, starts DOOR with the node\n"
      "number as its first argument, and exits with the door's exit code.\n"
      "\n"
      "options:\n"
      "  --system DIR    write the records into DIR and keep them\n"
      "  --capture DIR   the capture file's directory (default: the drop file's)\n"
      "  --macros FILE   the sysop's macros, one a line, at most 20\n"
      "  --node N        the node, 1-255, instead of the drop file's\n"
      "  --handle        the caller's handle as the user name, not the real name\n"
      "  --line SETTING  the door's line as a WQ_COMn value, such as\n"
      "                  tcp:127.0.0.1:5000 for a BBS that waits for the door to\n"
      "                  connect back\n"
      "  --raw           no telnet on the caller's line\n"
      "  --telnet        telnet on the caller's line\n"
      "  --utf8          the caller's terminal speaks UTF-8\n"
      "  --keep-del      the caller's DEL reaches the door as DEL, not Backspace\n"
      "  --write-back    the time left written back into DOOR.SYS afterwards\n"
      "  --env K=V       a setting in the door's environment (wyvernq-settings(7))\n"
      "  --log FILE      append wqhost's own lines and one line per session (start:\n"
      "                  node, line, name, pid; end: node, exit=N or signal=NAME,\n"
      "                  seconds) to FILE, each after its time in UTC\n"
      "  --hold SECONDS  once the door has ended, wait up to SECONDS (0-3600) for a\n"
      "                  key from the caller before exiting; a hang-up ends it at\n"
      "                  once\n"
      "  --dry-run       print the format read, every field of the records, the line\n"
      "                  and the door's command, and exit 0 with nothing started\n"
      "  --help          this text\n"
      "\n"
      "Telnet only where the caller's telnet reaches the door: a socket straight\n"
      "from the caller gets telnet; a BBS that keeps the connection (handle -1, or\n"
      "DOOR32.SYS line 4 naming a package that strips telnet: Synchronet), a pty or\n"
      "a pipe gets a raw line; --line is used as given; --telnet and --raw override.\n"
      "Every caller's line gets delbs unless --keep-del.\n"
      "\n"
      "exit status: the door's own; 2 for a command line or drop file wqhost cannot\n"
      "use; 127 when the door cannot be started; 128+N when a signal N ended it; 32\n"
      "when the node is busy (another door, or another wqhost door, holds it); 1 when\n"
      "the records cannot be written, or the door exited with 0 but its time could\n"
      "not be written back.\n",
      out);
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

void PrintServeUsage(std::FILE* out) {
  std::fprintf(out, "usage: %s\n", ServeSynopsis);
  std::fputs(
      "\n"
      "Runs DOOR for every caller who connects, each on the lowest free node of the\n"
      "range with fresh records, the door on the caller's socket (telnet callers\n"
      "fd:N,telnet,delbs, rlogin callers fd:N,delbs) in a process group of its own;\n"
      "a browser caller's door on a line the server carries in WebSocket frames\n"
      "(fd:N,utf8,delbs). Under systemd it takes its socket units' listening\n"
      "sockets (LISTEN_FDS; one named rlogin takes rlogin callers, one named web\n"
      "browsers).\n"
      "\n"
      "options:\n"
      "  --listen HOST:PORT   telnet callers, repeatable (default 127.0.0.1:2323);\n"
      "                       [IPV6]:PORT; port 0 is one the system picks\n"
      "  --rlogin HOST:PORT   rlogin callers, the name in the handshake, repeatable\n"
      "  --web HOST:PORT      browsers, repeatable: GET / is an 80x25 terminal page\n"
      "                       whose WebSocket /ws is a caller (plain HTTP; a bare\n"
      "                       PORT is on 127.0.0.1, for a reverse proxy's TLS)\n"
      "  --web-origin ORIGIN  a page whose terminal may call, repeatable (default:\n"
      "                       the page's own origin only)\n"
      "  --web-ping SECONDS   a quiet browser is pinged after SECONDS and lost when\n"
      "                       it does not answer within as many again (default 30)\n"
      "  --web-files DIR      the terminal's xterm.js and xterm.css (default:\n"
      "                       share/wqhost/web beside wqhost's bin directory)\n"
      "  --nodes FIRST-LAST   the node range within 1-255 (default 1-8)\n"
      "  --system DIR         the records in DIR, kept (default: a private\n"
      "                       directory removed at exit)\n"
      "  --guest NAME         telnet and browser callers' name (default Guest; \\xNN)\n"
      "  --minutes N          each caller's time (default 60)\n"
      "  --emulation ANS|ASC  ANSI or plain text (default ANS)\n"
      "  --per-address N      callers at once from one address, handshakes\n"
      "                       included (default 4, 0 for no limit)\n"
      "  --log FILE           the log, appended to, reopened on SIGHUP (default stderr)\n"
      "  --field Field=Value  a record field for every caller, as init takes it\n"
      "  --capture DIR, --macros FILE, --raw, --utf8, --keep-del, --env K=V\n"
      "                       as for wqhost door\n"
      "  --help               this text\n"
      "\n"
      "SIGTERM or SIGINT stops accepting, ends every door the orderly way (records\n"
      "written back), waits for them and exits 0; a second one kills the doors.\n"
      "exit status: 0 once stopped by a signal; 1 when it cannot listen or make its\n"
      "directory; 2 for a command line it cannot use.\n",
      out);
}

}  // namespace wqhost

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
      "usage: wqhost init DIR --node N [Field=Value ...]\n"
      "       wqhost show DIR --node N\n"
      "       wqhost run DIR --node N [--env K=V ...] [--line-options OPTS] -- DOOR [ARGS ...]\n"
      "       %s\n"
      "       %s\n"
      "\n"
      "init  writes DIR/CONFIG.N and DIR/WQDOOR.N for a demo caller; each Field=Value\n"
      "      replaces a default (strings take \\xNN for any byte, \\\\ for a backslash)\n"
      "show  prints both records of the node field by field\n"
      "run   starts DOOR with SYSTEM pointing at DIR and the node number as its\n"
      "      argument, then shows what the door changed in WQDOOR.N; the exit code\n"
      "      is the door's. Unless the record says LocalMode, this terminal is the\n"
      "      caller on the node's COM port: the door's screen shown here (CP437 as\n"
      "      UTF-8), keys sent to it, Ctrl-] hangs up; --line-options adds options\n"
      "      such as utf8 or paced to the line. In local mode the door's own screen\n"
      "      is shown again after it ends.\n"
      "door  runs DOOR for the caller a BBS describes in DOOR32.SYS, DOOR.SYS or\n"
      "      DORINFOn.DEF: writes the node's records (in a private SYSTEM directory\n"
      "      unless --system DIR), wires the caller's line, exits with the door's\n"
      "      code. Its options: wqhost door --help.\n"
      "serve runs DOOR for every caller who connects: telnet (--listen HOST:PORT,\n"
      "      default 127.0.0.1:2323) or rlogin (--rlogin HOST:PORT), each on the\n"
      "      lowest free node of --nodes FIRST-LAST (1-8) with fresh records, the\n"
      "      door on the caller's socket; logs one line per event on stderr or\n"
      "      --log FILE; SIGTERM ends every session orderly. Its options: wqhost\n"
      "      serve --help.\n",
      wqhost::DoorSynopsis, wqhost::ServeSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return wqhost::ExitUsage;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "init") return wqhost::InitCommand(args);
  if (command == "show") return wqhost::ShowCommand(args);
  if (command == "run") return wqhost::RunCommand(args);
  if (command == "door") return wqhost::DoorCommand(args);
  if (command == "serve") return wqhost::ServeCommand(args);
  if (command == "help" || command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("wqhost %s\n", WQ_VERSION);
    return 0;
  }
  std::fprintf(stderr, "wqhost: unknown command '%s'\n", command.c_str());
  PrintUsage(stderr);
  return wqhost::ExitUsage;
}
