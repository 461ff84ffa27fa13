// The program frame of a door: the machine, the module initialisers in the
// PC's order, the door's main program, and the exit chain on every way out.
#pragma once

namespace doorkit {

// Returns the program's exit code.
int RunDoor(int argc, char** argv, void (*door_main)());

}  // namespace doorkit
