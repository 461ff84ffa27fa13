#include "platform/host/machine_settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

namespace platform {
namespace {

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

// A file the machine writes at exit must have a directory to go into.
void RequireDirectoryOf(const char* variable, const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  if (!DirectoryExists(dir)) Fail(variable, "directory '" + dir + "' does not exist");
}

// WQ_VIDEO and the number of rows that adapter can show.
void ReadScreenSettings(MachineSettings& s) {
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
}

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

  ReadScreenSettings(s);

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

}  // namespace platform
