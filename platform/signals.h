// The signals a door gets from its host. Handlers only set flags and wake
// the foreground; the work happens at safe points.
//
// - SIGPIPE is ignored: a caller who hangs up is a carrier loss, not a crash.
// - SIGHUP drops the carrier of every line at its next safe point, so the
//   session ends as on carrier loss and the record is written back. With
//   no such line (local mode), or at a second SIGHUP, the program halts at
//   the next safe point through the exit chain.
// - SIGTERM sets TerminationRequested(). Once the door kit has claimed it
//   (ClaimTermination: the kit's key poll ends the session through its
//   shutdown), that is all; a second SIGTERM halts at the next safe point.
//   Unclaimed, SIGTERM halts at the next safe point. Either way one more
//   ends the program at once.
#pragma once

namespace platform {

// Called by the machine's start-up after its own termination handlers.
void InstallSessionSignals();

bool TerminationRequested();
void ClaimTermination();

// SIGHUP seen (lines drop carrier when they see it).
bool HangupSignalled();
// Lines that drop carrier on SIGHUP register while they exist.
void AddCarrierLine();
void RemoveCarrierLine();

// Tests: flags cleared, nothing claimed.
void ResetSessionSignals();

}  // namespace platform
