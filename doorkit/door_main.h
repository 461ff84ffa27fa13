// The program frame of a door: the module initialisers in the PC's order,
// the door's main program, and the exit chain on every way out, run on the
// machine the door's main powers on.
#pragma once

namespace doorkit {

// Starts the machine for argv, runs `program` on it through the exit chain,
// stops it; returns the program's exit code.
using Machine = int (*)(int argc, char** argv, void (*program)());

// Returns the program's exit code (a usage request is answered before the
// machine starts).
int RunDoor(int argc, char** argv, void (*door_main)(), Machine machine);

}  // namespace doorkit
