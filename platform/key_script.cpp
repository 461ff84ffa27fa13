#include "platform/key_script.h"

namespace platform {

std::vector<ScriptStep> ParseKeyScript(std::string_view) { return {}; }
void StartKeyScript(const std::string&) {}
void StartKeyScript(std::vector<ScriptStep>) {}
void StopKeyScript() {}
bool KeyScriptFinished() { return true; }

}  // namespace platform
