#include "platform/dos.h"

#include <cstdlib>

namespace platform::dos {

void SetCommandLine(std::vector<std::string>) {}
int ParamCount() { return 0; }
std::string ParamStr(int) { return {}; }
std::string GetEnv(std::string_view) { return {}; }
void AddExitProc(ExitProc) {}
void RunExitProcs() {}
void Halt(int exit_code) { throw ProgramHalt{exit_code}; }
void RunError(int error_number, std::string_view) { throw ProgramHalt{error_number}; }
int RunProgram(void (*body)()) {
  try {
    body();
  } catch (const ProgramHalt& h) {
    return h.exit_code;
  }
  return 0;
}
MappedPath MapPath(std::string_view) { return {}; }
int GetFileAttributes(std::string_view, std::uint16_t&) { return 2; }

BlockFile::~BlockFile() {}
void BlockFile::Open(std::string_view, std::uint8_t) {}
void BlockFile::Create(std::string_view) {}
void BlockFile::CreateReplacing(std::string_view) {}
void BlockFile::ReadBlock(void*, std::size_t) {}
void BlockFile::WriteBlock(const void*, std::size_t) {}
void BlockFile::Close() {}

TextFile::~TextFile() {}
void TextFile::Append(std::string_view) {}
void TextFile::Rewrite(std::string_view) {}
void TextFile::Write(std::string_view) {}
void TextFile::Close() {}
void TextFile::Flush() {}

}  // namespace platform::dos
