// DOS services of the program: command line, environment, exit, the exit
// procedure chain and run-time error reports.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

void SetCommandLine(std::vector<std::string> args);   // args[0] is the program
int ParamCount();
std::string ParamStr(int index);                      // "" when absent
std::string GetEnv(std::string_view name);            // "" when unset

// Thrown by Halt and RunError where a halt unwinds (below); RunProgram
// catches it. Tests may catch it.
struct ProgramHalt {
  int exit_code;
};

using ExitProc = void (*)();
// Chains an exit procedure in front of the others; they run last-in first-out
// on every way out (normal end, Halt, RunError).
void AddExitProc(ExitProc proc);
void RunExitProcs();                                  // runs and empties the chain

[[noreturn]] void Halt(int exit_code);
// Reports "Runtime error N" on the local screen and its copy on stderr, then
// halts with exit code N.
[[noreturn]] void RunError(int error_number, std::string_view detail = {});

// How a halt inside RunProgram's body leaves it. A process that runs many
// programs (the tests) unwinds back to RunProgram. A process that runs one
// ends as DOS ends a program: the exit chain, then the process's exit with
// the code, nothing unwound and no exception thrown (with the run-time
// linked in, a program's first throw sorts the whole unwind table). A halt
// inside an exit procedure unwinds in either case: the chain goes on.
enum class HaltLeaves { ByUnwinding, ByEndingTheProcess };

// Runs body (the module initialisers and the main program), then the exit
// chain; returns the exit code. Halt and RunError inside body end up here,
// or end the process with that code.
int RunProgram(void (*body)(), HaltLeaves halt_leaves = HaltLeaves::ByUnwinding);

// Whether stderr is the sysop's terminal, as the host tells at machine start.
// While it is, ncurses owns that screen: lines for stderr are held back until
// FlushErrorReports, once the terminal is restored, and the copies of what
// the local screen shows are not written at all, as the last screen left on
// the terminal shows them.
void SetStderrIsSysopTerminal(bool is);
// Writes what was held; from then on every line goes to stderr at once.
void FlushErrorReports();
// One line of the machine's own to stderr (a newline is added).
void WriteErrorLine(std::string_view line);
// The same for a line that may carry bytes from the host's records: those a
// terminal would take as controls are written as \xNN.
void WriteRecordErrorLine(std::string_view line);
// The stderr copy of a line the local screen shows (an error screen, a
// run-time error report), for hosts that log a door's stderr; escaped as
// above.
void WriteScreenCopyLine(std::string_view line);

}  // namespace platform::dos
