#include "platform/pc/speaker.h"

namespace platform {
namespace {
std::uint64_t bells = 0;
}  // namespace

void RingBell() { ++bells; }
std::uint64_t BellsRung() { return bells; }

}  // namespace platform
