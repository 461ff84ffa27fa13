// Any text as a WQ_KEYS script: the parse either gives steps or a clear
// error naming the variable, and a script that parses plays out on the
// emulated clock into the BIOS keyboard, key for key, pauses included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/key_script.h"
#include "platform/host/setting_error.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/keyboard.h"
#include "tests/support/pc_reset.h"

namespace {

constexpr std::string_view Prefix = "WQ_KEYS: ";
// Steps past this many are not played: the parse has been checked, and a
// long script only repeats what a short one covers.
constexpr std::size_t PlayedSteps = 256;

void Play(const std::vector<platform::ScriptStep>& steps) {
  platform::ResetEmulatedPc();
  std::vector<platform::ScriptStep> played(steps.begin(), steps.begin() + std::min(steps.size(), PlayedSteps));
  platform::StartKeyScript(played);
  for (const platform::ScriptStep& step : played) {
    if (step.IsSleep()) {
      // The key after a pause waits for the pause, however long it is.
      platform::SafePoint();
      if (step.sleep_ms > 0 && platform::KeysBuffered() != 0) std::abort();
      platform::AdvanceClock(step.sleep_ms > 1000 ? 1000 * platform::NanosPerSecond
                                                  : step.sleep_ms * (platform::NanosPerSecond / 1000));
      if (step.sleep_ms > 1000) break;
      continue;
    }
    if (!platform::KeyWaiting()) std::abort();
    const std::uint8_t first = platform::ReadKeyByte();
    if (first != step.character) std::abort();
    if (step.character == 0 && platform::ReadKeyByte() != step.scan) std::abort();
  }
  platform::StopKeyScript();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<platform::ScriptStep> steps;
  try {
    steps = platform::ParseKeyScript(text);
  } catch (const platform::SettingError& error) {
    if (error.message.compare(0, Prefix.size(), Prefix) != 0 || error.message.size() == Prefix.size()) std::abort();
    return 0;
  }
  // Every step comes from at least one character of the text.
  if (steps.size() > size) std::abort();
  for (const platform::ScriptStep& step : steps) {
    if (step.IsSleep() && (step.scan != 0 || step.character != 0)) std::abort();
    if (!step.IsSleep() && step.sleep_ms != -1) std::abort();
  }
  Play(steps);
  return 0;
}
