// The host asking the program to end, as an operator would ask it: its
// sysop, or its system shutting down. A program that ends itself when asked
// claims the request (as it would hook Ctrl-Break), looks at EndRequested()
// at its next chance and ends the orderly way.
#pragma once

namespace platform {

// Async-signal-safe and callable from any thread.
void RequestEnd();
bool EndRequested();

// The program acts on EndRequested() from now on. `carrier_watched`: it
// ends the session on carrier loss, so a hangup can be left to the lines.
void ClaimTermination(bool carrier_watched);
// Readable from a signal handler.
bool TerminationClaimed();
bool ClaimWatchesCarrier();
// Who raises the requests hears of the claim at once (what it has already
// seen may read differently now). One listener; nullptr for none.
void SetClaimListener(void (*listener)());

// Tests: nothing requested, nothing claimed.
void ResetEndRequest();

}  // namespace platform
