#include "platform/sysop_terminal.h"

namespace platform {

bool StartSysopTerminal(ConsoleMode, bool) { return false; }
void ServiceSysopTerminal(bool) {}
void StopSysopTerminal() {}
bool WriteScreenDump(const std::string&) { return false; }
std::vector<BiosKey> DecodeTerminalKeys(const std::vector<TerminalKey>&) { return {}; }

}  // namespace platform
