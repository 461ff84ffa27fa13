// A bad machine setting, named by its variable: "WQ_VIDEO: unknown adapter
// 'xga'". Start-up prints it and exits before the door starts.
#pragma once
#include <string>

namespace platform {

struct SettingError {
  std::string message;
};

}  // namespace platform
