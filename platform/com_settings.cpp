#include "platform/com_settings.h"

namespace platform {

std::uint16_t StandardComBase(int) { return 0; }
int StandardComIrq(int) { return 0; }
ComSetting ParseComSetting(int com_number, std::string_view) {
  ComSetting s;
  s.com_number = com_number;
  return s;
}

}  // namespace platform
