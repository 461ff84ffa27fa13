#include "platform/host/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/host/com_lines.h"
#include "platform/host/screen_dump.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/idle.h"
#include "platform/pc/pic.h"
#include "platform/host/signals.h"

namespace platform {
namespace {

constexpr Nanos FlushBudget = 2 * NanosPerSecond;

bool machine_running = false;
std::string screen_dump_path;
std::string line_log_path;

[[noreturn]] void Fail(const std::string& variable, const std::string& what) {
  throw SettingError{variable + ": " + what};
}

// An unset and an empty variable both mean "use the default".
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

template <typename T, std::size_t N>
T Choose(const char* variable, const std::string& value, const std::pair<const char*, T> (&choices)[N],
         const char* what) {
  std::string names;
  for (const auto& [name, choice] : choices) {
    if (value == name) return choice;
    names += names.empty() ? name : std::string(", ") + name;
  }
  Fail(variable, "unknown " + std::string(what) + " '" + value + "' (" + names + ")");
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Nanos LocalTimeOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  Nanos seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds * NanosPerSecond + now.tv_nsec;
}

// Is the process's terminal the line of a COM port (stdio, one of its
// descriptors, or the same tty device)?
bool TerminalUsedByLine(const std::vector<ComSetting>& lines) {
  auto terminal_device = [](int fd, dev_t& device) {
    struct stat st;
    if (!::isatty(fd) || ::fstat(fd, &st) != 0) return false;
    device = st.st_rdev;
    return true;
  };
  auto is_terminal = [&](dev_t device) {
    dev_t own;
    for (int fd = 0; fd <= 2; ++fd) {
      if (terminal_device(fd, own) && own == device) return true;
    }
    return false;
  };
  for (const ComSetting& line : lines) {
    dev_t device;
    switch (line.backend) {
      case LineBackend::Stdio:
        return true;
      case LineBackend::Fd:
        if (line.fd <= 2 || (terminal_device(line.fd, device) && is_terminal(device))) return true;
        break;
      case LineBackend::Tty: {
        struct stat st;
        if (::stat(line.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && is_terminal(st.st_rdev)) return true;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

// The sysop terminal is drawn and its keys read at the foreground's safe
// points (it rate-limits its own redraws).
class SysopTerminalService : public TimedDevice {
 public:
  void Advance(std::int64_t) override { ServiceSysopTerminal(); }
};
SysopTerminalService terminal_service;

void StopMachineAtExit() { StopMachine(); }

}  // namespace

Nanos ParseTimeOfDay(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t count, int limit) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value < limit ? value : -1;
  };
  bool shape_ok = (text.size() == 8 || (text.size() == 11 && text[8] == '.')) && text[2] == ':' && text[5] == ':';
  int hours = shape_ok ? digits(0, 2, 24) : -1;
  int minutes = shape_ok ? digits(3, 2, 60) : -1;
  int seconds = shape_ok ? digits(6, 2, 60) : -1;
  int hundredths = shape_ok && text.size() == 11 ? digits(9, 2, 100) : 0;
  if (hours < 0 || minutes < 0 || seconds < 0 || hundredths < 0) {
    Fail("WQ_TIME", "expected HH:MM:SS or HH:MM:SS.cc, got '" + std::string(text) + "'");
  }
  return ((hours * 3600LL + minutes * 60LL + seconds) * 100 + hundredths) * (NanosPerSecond / 100);
}

namespace {

// A file the machine writes at exit must have a directory to go into.
void RequireDirectoryOf(const char* variable, const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  if (!DirectoryExists(dir)) Fail(variable, "directory '" + dir + "' does not exist");
}

}  // namespace

MachineSettings ReadMachineSettings() {
  MachineSettings s;

  for (int com = 1; com <= 8; ++com) {
    std::string value = Setting(("WQ_COM" + std::to_string(com)).c_str());
    if (!value.empty()) s.com_lines.push_back(ParseComSetting(com, value));
  }

  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string variable = std::string("WQ_DRIVE_") + drive;
    std::string dir = Setting(variable.c_str());
    if (!dir.empty() && !DirectoryExists(dir)) Fail(variable, "'" + dir + "' is not a directory");
  }

  if (std::string v = Setting("WQ_CONSOLE"); !v.empty()) {
    static constexpr std::pair<const char*, ConsoleMode> modes[] = {
        {"auto", ConsoleMode::Auto}, {"tty", ConsoleMode::Tty}, {"none", ConsoleMode::None}};
    s.console = Choose("WQ_CONSOLE", v, modes, "console");
  }

  if (std::string v = Setting("WQ_VIDEO"); !v.empty()) {
    static constexpr std::pair<const char*, Adapter> adapters[] = {
        {"vga", Adapter::Vga}, {"ega", Adapter::Ega}, {"cga", Adapter::Cga}, {"mda", Adapter::Mda}};
    s.video = Choose("WQ_VIDEO", v, adapters, "adapter");
  }

  if (std::string v = Setting("WQ_SCREEN_ROWS"); !v.empty()) {
    static constexpr std::pair<const char*, int> rows[] = {{"25", 25}, {"43", 43}, {"50", 50}};
    s.screen_rows = Choose("WQ_SCREEN_ROWS", v, rows, "number of rows");
    // 43 rows are the EGA's 8x8 font, 50 the VGA's; CGA and MDA have 25.
    if (s.screen_rows == 50 && s.video != Adapter::Vga) Fail("WQ_SCREEN_ROWS", "50 rows need WQ_VIDEO=vga");
    if (s.screen_rows == 43 && (s.video == Adapter::Cga || s.video == Adapter::Mda)) {
      Fail("WQ_SCREEN_ROWS", "43 rows need WQ_VIDEO=ega or vga");
    }
  }

  s.screen_dump = Setting("WQ_SCREEN_DUMP");
  if (!s.screen_dump.empty()) RequireDirectoryOf("WQ_SCREEN_DUMP", s.screen_dump);
  s.line_log = Setting("WQ_LINE_LOG");
  if (!s.line_log.empty()) RequireDirectoryOf("WQ_LINE_LOG", s.line_log);

  s.keys_path = Setting("WQ_KEYS");
  if (!s.keys_path.empty()) s.keys = ReadKeyScript(s.keys_path);

  if (std::string v = Setting("WQ_TIME"); !v.empty()) {
    s.time_of_day = ParseTimeOfDay(v);
    s.time_given = true;
  }

  if (std::string v = Setting("WQ_IDLE"); !v.empty()) {
    static constexpr std::pair<const char*, bool> choices[] = {{"on", true}, {"off", false}};
    s.idle = Choose("WQ_IDLE", v, choices, "value");
  }
  return s;
}

void StartMachine(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a caller who hangs up is a carrier loss, not a crash
  std::string program = argc > 0 && argv[0] ? argv[0] : "door";
  if (std::size_t slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);

  MachineSettings settings;
  try {
    settings = ReadMachineSettings();
  } catch (const SettingError& e) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.message.c_str());
    std::exit(2);
  }

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  dos::SetCommandLine(std::move(args));

  StartRealClock(settings.time_given ? settings.time_of_day : LocalTimeOfDay());
  SetIdleRelease(settings.idle);
  PicReset();
  ConfigureVideo(settings.video, settings.screen_rows);
  console::Init();
  try {
    InstallComLines(settings.com_lines);
  } catch (const SettingError& e) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.message.c_str());
    std::exit(2);
  }
  if (!settings.keys_path.empty()) StartKeyScript(std::move(settings.keys));

  machine_running = true;
  screen_dump_path = settings.screen_dump;
  line_log_path = settings.line_log;
  // Last in the chain: it runs after every exit procedure of the door.
  dos::AddExitProc(StopMachineAtExit);
  std::atexit(StopMachineAtExit);
  // From here the host's signals end the session through the kit's shutdown
  // (or halt through the exit chain before the kit has claimed them).
  InstallSessionSignals();

  if (StartSysopTerminal(settings.console, TerminalUsedByLine(settings.com_lines))) {
    AttachDevice(&terminal_service);
    SetIdleTerminalInput(SysopTerminalInput());
    if (::isatty(STDERR_FILENO)) dos::HoldErrorReports(true);
  }
}

void StopMachine() {
  if (!machine_running) return;
  machine_running = false;
  RequestHalt(-1);  // already on the way out
  FlushComLines(FlushBudget);
  if (!line_log_path.empty() && !WriteLineReport(line_log_path)) {
    std::fprintf(stderr, "WQ_LINE_LOG: cannot write '%s'\n", line_log_path.c_str());
  }
  StopKeyScript();
  DetachDevice(&terminal_service);
  SetIdleTerminalInput(-1);
  StopSysopTerminal();
  if (!screen_dump_path.empty() && !WriteScreenDump(screen_dump_path)) {
    std::fprintf(stderr, "WQ_SCREEN_DUMP: cannot write '%s'\n", screen_dump_path.c_str());
  }
  dos::FlushErrorReports();
}

}  // namespace platform
