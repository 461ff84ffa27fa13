// The machine's start-up from its WQ_* settings
// (platform/host/machine_settings.h) and its shut-down.
#pragma once

namespace platform {

// Reads every WQ_* setting, builds the machine (clock, video, console, sysop
// terminal, keyboard script, COM lines). A bad setting prints one line naming
// the variable to stderr and exits with code 2 before the door starts.
void StartMachine(int argc, char** argv);

// Flushes send queues (bounded), final terminal redraw, screen dump, restores
// the terminal. Runs on every way out of the program.
void StopMachine();

// The machine powered on for one DOS program: started from argv and the
// settings, `program` run through the exit chain, stopped. Returns the
// program's exit code; a halt ends the process with it, after the exit
// chain, without unwinding the program.
int RunOnMachine(int argc, char** argv, void (*program)());

}  // namespace platform
