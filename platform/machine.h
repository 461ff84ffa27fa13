// The machine's configuration, read from WQ_* environment variables like a
// PC's setup, and its start-up and shut-down.
#pragma once
#include <string>

namespace platform {

// Reads every WQ_* setting, builds the machine (clock, video, console, sysop
// terminal, keyboard script, COM lines). A bad setting prints one line naming
// the variable to stderr and exits with code 2 before the door starts.
void StartMachine(int argc, char** argv);

// Flushes send queues (bounded), final terminal redraw, screen dump, restores
// the terminal. Runs on every way out of the program.
void StopMachine();

// Machine-level error for a setting: "WQ_VIDEO: unknown adapter 'xga'".
struct SettingError {
  std::string message;
};

}  // namespace platform
