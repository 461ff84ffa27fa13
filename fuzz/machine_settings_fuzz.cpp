// Any values for the machine's WQ_* settings: reading them either gives
// settings within their ranges or one clear error naming the variable, and
// nothing is opened (the lines are parsed, never installed).
//
// The input is lines of a variable's index byte followed by its value; a
// line whose index byte is odd also goes straight to the COMn parser, NUL
// bytes and all, which the environment cannot carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/com_settings.h"
#include "platform/host/machine_settings.h"

namespace {

using platform::ComSetting;
using platform::LineBackend;

// WQ_KEYS names a file to read; its parser has a target of its own.
const char* const Variables[] = {
    "WQ_COM1", "WQ_COM2", "WQ_COM3",    "WQ_COM4",        "WQ_COM5",       "WQ_COM6",     "WQ_COM7",
    "WQ_COM8", "WQ_TIME", "WQ_CONSOLE", "WQ_VIDEO",       "WQ_SCREEN_ROWS", "WQ_IDLE",    "WQ_SCREEN_DUMP",
    "WQ_LINE_LOG", "WQ_DRIVE_C", "WQ_DRIVE_D",
};
constexpr std::size_t VariableCount = sizeof Variables / sizeof Variables[0];

void ClearEnvironment() {
  for (const char* name : Variables) ::unsetenv(name);
  ::unsetenv("WQ_KEYS");
}

// "WQ_NAME: what" for one of the variables, with something said.
void CheckError(const platform::SettingError& error) {
  for (const char* name : Variables) {
    const std::string prefix = std::string(name) + ": ";
    if (error.message.compare(0, prefix.size(), prefix) == 0 && error.message.size() > prefix.size()) return;
  }
  std::abort();
}

void CheckLine(const ComSetting& s, int com) {
  if (s.com_number != com) std::abort();
  if (s.base == 0 || s.base > 0x10000 - 8) std::abort();
  if (s.irq < 0 || s.irq > 15) std::abort();
  switch (s.backend) {
    case LineBackend::Tcp:
    case LineBackend::Listen:
      if (s.host.empty() || s.port < 1 || s.port > 65535) std::abort();
      break;
    case LineBackend::Fd:
      if (s.fd < 0) std::abort();
      break;
    case LineBackend::Pty:
    case LineBackend::Tty:
      if (s.path.empty()) std::abort();
      break;
    case LineBackend::None:
    case LineBackend::Stdio:
      break;
  }
}

void ParseDirectly(int com, std::string_view value) {
  try {
    CheckLine(platform::ParseComSetting(com, value), com);
  } catch (const platform::SettingError& error) {
    if (error.message.compare(0, 8, "WQ_COM" + std::to_string(com) + ":") != 0) std::abort();
    CheckError(error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  ClearEnvironment();
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const auto index = static_cast<std::uint8_t>(line[0]);
    const std::string_view value = line.substr(1);
    const std::size_t variable = (index >> 1) % VariableCount;
    if ((index & 1) != 0) ParseDirectly(static_cast<int>(variable % 8) + 1, value);
    const std::string text(value.substr(0, value.find('\0')));
    ::setenv(Variables[variable], text.c_str(), 1);
  }

  try {
    const platform::MachineSettings s = platform::ReadMachineSettings();
    for (const ComSetting& line : s.com_lines) {
      CheckLine(line, line.com_number);
      const char* value = std::getenv(Variables[line.com_number - 1]);
      if (value == nullptr || *value == '\0') std::abort();
    }
    if (s.screen_rows != 25 && s.screen_rows != 43 && s.screen_rows != 50) std::abort();
    if (s.screen_rows == 50 && s.video != platform::Adapter::Vga) std::abort();
    if (s.time_given && (s.time_of_day < 0 || s.time_of_day >= platform::NanosPerDay)) std::abort();
    if (!s.keys.empty() || !s.keys_path.empty()) std::abort();
  } catch (const platform::SettingError& error) {
    CheckError(error);
  }
  ClearEnvironment();
  return 0;
}
