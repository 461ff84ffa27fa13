#include "platform/host/machine.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/host/com_lines.h"
#include "platform/host/machine_settings.h"
#include "platform/host/screen_dump.h"
#include "platform/host/signals.h"
#include "platform/host/sysop_terminal.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/idle.h"
#include "platform/pc/pic.h"
#include "platform/pc/video_setup.h"

namespace platform {
namespace {

constexpr Nanos FlushBudget = 2 * NanosPerSecond;

bool machine_running = false;
std::string screen_dump_path;
std::string line_log_path;

Nanos LocalTimeOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  Nanos seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds * NanosPerSecond + now.tv_nsec;
}

// The terminal device `fd` is open on; false when it is not a terminal.
bool TerminalDevice(int fd, dev_t& device) {
  struct stat st;
  if (!::isatty(fd) || ::fstat(fd, &st) != 0) return false;
  device = st.st_rdev;
  return true;
}

bool SameTerminal(int fd, int other_fd) {
  dev_t device, other;
  return TerminalDevice(fd, device) && TerminalDevice(other_fd, other) && device == other;
}

// Is the process's terminal the line of a COM port (stdio, one of its
// descriptors, or the same tty device)?
bool TerminalUsedByLine(const std::vector<ComSetting>& lines) {
  auto is_terminal = [](dev_t device) {
    dev_t own;
    for (int fd = 0; fd <= 2; ++fd) {
      if (TerminalDevice(fd, own) && own == device) return true;
    }
    return false;
  };
  for (const ComSetting& line : lines) {
    dev_t device;
    switch (line.backend) {
      case LineBackend::Stdio:
        return true;
      case LineBackend::Fd:
        if (line.fd <= 2 || (TerminalDevice(line.fd, device) && is_terminal(device))) return true;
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
  void Advance(LazyClock&) override { ServiceSysopTerminal(); }
};
SysopTerminalService terminal_service;

void StopMachineAtExit() { StopMachine(); }

}  // namespace

void StartMachine(int argc, char** argv) {
  // One malloc arena for the program's two threads: the line's thread then
  // takes its buffers from the main heap instead of mapping an arena of its
  // own before the first byte goes out.
  ::mallopt(M_ARENA_MAX, 1);
  IgnoreBrokenPipes();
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
  ResetPic();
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
    dos::SetStderrIsSysopTerminal(SameTerminal(STDERR_FILENO, SysopTerminalOutput()));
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

int RunOnMachine(int argc, char** argv, void (*program)()) {
  StartMachine(argc, argv);
  // The one program of this process: a halt ends it without unwinding.
  const int exit_code = dos::RunProgram(program, dos::HaltLeaves::ByEndingTheProcess);
  StopMachine();
  return exit_code;
}

}  // namespace platform
