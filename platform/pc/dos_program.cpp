#include "platform/pc/dos_program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_text.h"

namespace platform::dos {
namespace {

constexpr int ErrHeapOverflow = 203;
constexpr int ErrUnhandledException = 217;

std::vector<std::string> command_line;
std::vector<ExitProc> exit_chain;
int exit_code = 0;
bool halt_ends_process = false;  // within RunProgram's body, as it was told
bool in_exit_chain = false;
bool stderr_is_sysop_terminal = false;
std::string held_reports;

void Report(int error_number, std::string_view detail) {
  std::string line = "Runtime error " + std::to_string(error_number);
  if (!detail.empty()) line += ": " + std::string(detail);
  // The text may carry bytes from the host's records.
  console::WriteLine(EscapeControls(line, false));
  WriteScreenCopyLine(line);
}

// A halt requested from outside (a termination signal) is taken at the
// CPU's next safe point as the program's own Halt.
const bool halt_handler_installed = (SetHaltHandler(&Halt), true);

}  // namespace

void SetCommandLine(std::vector<std::string> args) { command_line = std::move(args); }

int ParamCount() { return command_line.empty() ? 0 : static_cast<int>(command_line.size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= command_line.size()) return {};
  return command_line[static_cast<std::size_t>(index)];
}

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

void AddExitProc(ExitProc proc) { exit_chain.push_back(proc); }

// A procedure that halts sets the exit code and the chain goes on, as the
// DOS run-time library's does.
void RunExitProcs() {
  const bool was_in_chain = std::exchange(in_exit_chain, true);
  while (!exit_chain.empty()) {
    ExitProc proc = exit_chain.back();
    exit_chain.pop_back();
    try {
      proc();
    } catch (const ProgramHalt& halt) {
      exit_code = halt.exit_code;
    }
  }
  in_exit_chain = was_in_chain;
}

void Halt(int code) {
  if (!halt_ends_process || in_exit_chain) throw ProgramHalt{code};
  exit_code = code;
  RunExitProcs();
  std::exit(exit_code);
}

void RunError(int error_number, std::string_view detail) {
  Report(error_number, detail);
  Halt(error_number);
}

int RunProgram(void (*body)(), HaltLeaves halt_leaves) {
  exit_code = 0;
  halt_ends_process = halt_leaves == HaltLeaves::ByEndingTheProcess;
  try {
    body();
  } catch (const ProgramHalt& halt) {
    exit_code = halt.exit_code;
  } catch (const std::bad_alloc&) {
    Report(ErrHeapOverflow, "out of memory");
    exit_code = ErrHeapOverflow;
  } catch (const std::exception& e) {
    Report(ErrUnhandledException, e.what());
    exit_code = ErrUnhandledException;
  }
  halt_ends_process = false;
  RunExitProcs();
  return exit_code;
}

void SetStderrIsSysopTerminal(bool is) { stderr_is_sysop_terminal = is; }

void WriteErrorLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (stderr_is_sysop_terminal) {
    held_reports += text;
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void WriteRecordErrorLine(std::string_view line) { WriteErrorLine(EscapeControls(line, true)); }

void WriteScreenCopyLine(std::string_view line) {
  if (!stderr_is_sysop_terminal) WriteRecordErrorLine(line);
}

void FlushErrorReports() {
  stderr_is_sysop_terminal = false;
  if (held_reports.empty()) return;
  std::fputs(held_reports.c_str(), stderr);
  std::fflush(stderr);
  held_reports.clear();
}

}  // namespace platform::dos
