#include "doorkit/door_usage.h"

#include <cstdio>
#include <string_view>

namespace doorkit {

namespace {

std::string_view ProgramName(int argc, char** argv) {
  std::string_view name = argc > 0 && argv[0] ? argv[0] : "door";
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name;
}

void PrintHelp(std::string_view name) {
  const int n = static_cast<int>(name.size());
  std::printf(
      "usage: %.*s NODE\n"
      "       %.*s --help | --version\n"
      "\n"
      "Runs the door for the caller on node NODE (1-255), as a Wyvern/Q host\n"
      "starts it: SYSTEM names the host's directory holding CONFIG.NODE, whose\n"
      "door information path holds the caller's record WQDOOR.NODE; the record\n"
      "is written back with the time used. The caller's line and the rest of\n"
      "the machine are set in the environment (WQ_COM1=fd:3,telnet, WQ_CONSOLE,\n"
      "...): see %.*s(1) and wyvernq-settings(7).\n",
      n, name.data(), n, name.data(), n, name.data());
}

}  // namespace

std::optional<int> AnswerUsageRequest(int argc, char** argv) {
  if (argc != 2 || !argv[1]) return std::nullopt;
  const std::string_view option = argv[1];
  if (option == "--help") {
    PrintHelp(ProgramName(argc, argv));
    return 0;
  }
  if (option == "--version") {
    const std::string_view name = ProgramName(argc, argv);
    std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), WQ_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace doorkit
