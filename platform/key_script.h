// WQ_KEYS: a sysop keystroke script for headless runs. Each key is offered to
// the BIOS keyboard buffer once the previous one has been read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One step of a script: a key (scan code, character) or a pause.
struct ScriptStep {
  std::uint8_t scan = 0;
  std::uint8_t character = 0;
  std::int64_t sleep_ms = -1;   // >= 0: a pause of that many milliseconds
  bool IsSleep() const { return sleep_ms >= 0; }
  bool operator==(const ScriptStep&) const = default;
};

// Parses a script's text; throws SettingError naming WQ_KEYS.
std::vector<ScriptStep> ParseKeyScript(std::string_view text);

// Reads the file and starts feeding its keys (throws SettingError when the
// file cannot be read or parsed).
void StartKeyScript(const std::string& path);
// Starts feeding already parsed steps (tests).
void StartKeyScript(std::vector<ScriptStep> steps);
void StopKeyScript();
bool KeyScriptFinished();

}  // namespace platform
