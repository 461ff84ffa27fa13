#include "platform/pc/end_request.h"

#include <atomic>

namespace platform {
namespace {

// Lock-free: set from a signal handler, read from the foreground.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void RequestEnd() { requested = true; }
bool EndRequested() { return requested; }
void ResetEndRequest() { requested = false; }

}  // namespace platform
