// The signals a door gets from its host. Handlers only set flags and wake
// the foreground; the work happens at safe points.
//
// - SIGPIPE is ignored from the start: a caller who hangs up is a carrier
//   loss, not a crash.
// - SIGTERM, SIGINT and SIGQUIT ask the program to end (EndRequested(),
//   platform/pc/end_request.h). Once the door kit has claimed them
//   (ClaimTermination there: the kit's key poll ends the session through
//   its shutdown), that is all; a second one halts at the next safe point.
//   Unclaimed, the first halts at the next safe point. Either way one more
//   ends the program at once.
// - SIGHUP drops the carrier of every line at its next safe point, so a kit
//   that watches the carrier ends the session as on carrier loss. When no
//   line or no carrier watch can show it (local mode), it is a termination
//   like the others. A second SIGHUP halts at the next safe point.
// Until InstallSessionSignals runs, the others keep their default action.
#pragma once

namespace platform {

// First thing at the machine's start-up.
void IgnoreBrokenPipes();
// Called by the machine's start-up once it is ready to end the orderly way.
// From then on a claim is read at once.
void InstallSessionSignals();

// SIGHUP seen (lines drop carrier when they see it).
bool HangupSignalled();
// Lines that drop carrier on SIGHUP register while they exist.
void AddCarrierLine();
void RemoveCarrierLine();

// Tests: flags cleared (the end request too), nothing claimed.
void ResetSessionSignals();

}  // namespace platform
