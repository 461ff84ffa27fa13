// The host asking the program to end, as an operator would ask it: its
// sysop, or its system shutting down. A program that ends itself when asked
// looks at EndRequested() at its next chance and ends the orderly way.
#pragma once

namespace platform {

// Async-signal-safe and callable from any thread.
void RequestEnd();
bool EndRequested();

// Tests: nothing requested.
void ResetEndRequest();

}  // namespace platform
