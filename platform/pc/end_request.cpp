#include "platform/pc/end_request.h"

#include <atomic>

namespace platform {
namespace {

// Lock-free: set from a signal handler or the foreground, read from either.
std::atomic<bool> requested{false};
std::atomic<bool> claimed{false};
std::atomic<bool> carrier_watched{true};
static_assert(std::atomic<bool>::is_always_lock_free);

void (*claim_listener)() = nullptr;

}  // namespace

void RequestEnd() { requested = true; }
bool EndRequested() { return requested; }

void ClaimTermination(bool watched) {
  carrier_watched = watched;
  claimed = true;
  if (claim_listener) claim_listener();
}

bool TerminationClaimed() { return claimed; }
bool ClaimWatchesCarrier() { return carrier_watched; }
void SetClaimListener(void (*listener)()) { claim_listener = listener; }

void ResetEndRequest() {
  requested = false;
  claimed = false;
  carrier_watched = true;
}

}  // namespace platform
