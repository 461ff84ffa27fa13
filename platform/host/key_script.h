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

// Plain characters stand for themselves (with a US keyboard's scan code);
// <F1>..<F10>, <Shift-F1>, <Ctrl-F1>, <Alt-F1>, <Alt-A>..<Alt-Z>, <PgUp>,
// <PgDn>, <Home>, <End>, <Up>, <Down>, <Left>, <Right>, <Enter>, <Esc>,
// <Tab>, <Bksp> are keys (names in any case); <sleep:MS> waits (at most a
// day); << is a plain '<'; line ends are ignored.
// Parses a script's text; throws SettingError naming WQ_KEYS.
std::vector<ScriptStep> ParseKeyScript(std::string_view text);

// Reads and parses a script file (throws SettingError naming WQ_KEYS).
std::vector<ScriptStep> ReadKeyScript(const std::string& path);

// Starts offering the steps: a timed device that puts the next key into the
// BIOS buffer when the buffer is empty; a pause starts at that moment too.
void StartKeyScript(std::vector<ScriptStep> steps);
void StopKeyScript();
bool KeyScriptFinished();

}  // namespace platform
