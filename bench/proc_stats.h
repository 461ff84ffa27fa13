// What /proc tells of a running door: its threads' voluntary context
// switches (each a wake-up after a block) and its private memory.
#pragma once
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

namespace bench {

// A number from the lines of a /proc file that start with one of `keys`,
// summed.
inline long SumProcFields(const std::string& path, std::initializer_list<std::string_view> keys) {
  long total = 0;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    for (const std::string_view key : keys) {
      if (line.rfind(key, 0) == 0) total += std::atol(line.c_str() + key.size());
    }
  }
  return total;
}

// Summed over all the process's threads, from /proc/PID/task/*/status.
inline long VoluntarySwitches(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += SumProcFields((task.path() / "status").string(), {"voluntary_ctxt_switches:"});
  }
  return total;
}

// Private_Clean + Private_Dirty of smaps_rollup, in KiB.
inline long PrivateKib(pid_t pid) {
  return SumProcFields("/proc/" + std::to_string(pid) + "/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
}

}  // namespace bench
