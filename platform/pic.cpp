#include "platform/pic.h"

namespace platform {

void PicReset() {}
void SetIrqLine(int, bool) {}
int PicAcknowledge() { return -1; }
std::uint8_t PicMask(bool) { return 0xFF; }
std::uint8_t PicRequests(bool) { return 0; }
std::uint8_t PicInService(bool) { return 0; }

}  // namespace platform
