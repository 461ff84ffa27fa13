// The commands of the host simulator and what they share.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/wqhost/node_files.h"
#include "tools/wqhost/record_fields.h"

namespace wqhost {

// Exit code for a command line or value wqhost cannot use.
inline constexpr int ExitUsage = 2;

// `DIR --node N` with everything else left in order in `rest`; "--" and
// what follows it land in `after_dashes`.
struct NodeArguments {
  std::string dir;
  int node = 0;
  std::vector<std::string> rest;
  std::vector<std::string> after_dashes;
  bool saw_dashes = false;
};
// Prints the problem and returns nullopt when the line is unusable.
std::optional<NodeArguments> ParseNodeArguments(const std::string& command, const std::vector<std::string>& args);

// Where the door will look for WQDOOR.<n>: the node configuration's
// DoorInfoPath + "\WQDOOR.<n>", mapped to Linux.
std::optional<std::string> DoorInfoLocation(const doorkit::NodeConfigImage& config, int node,
                                            const EnvLookup& lookup);
std::string ProcessEnvironment(std::string_view name);

// Loads a record file into an image; a short file fills what it has and
// reports its size through `size`.
bool LoadRecord(const std::string& path, std::uint8_t* bytes, std::size_t record_size, std::size_t& size);

// The usage of `door`, as `wqhost door --help` prints it.
inline constexpr const char* DoorSynopsis = "wqhost door DROPFILE [options] -- DOOR [ARGS ...]";
void PrintDoorUsage(std::FILE* out);
// The usage of `serve`, as `wqhost serve --help` prints it.
inline constexpr const char* ServeSynopsis = "wqhost serve [options] -- DOOR [ARGS ...]";
void PrintServeUsage(std::FILE* out);
// --help or -h before any "--".
bool AsksForHelp(const std::vector<std::string>& args);

int InitCommand(const std::vector<std::string>& args);
int ShowCommand(const std::vector<std::string>& args);
int RunCommand(const std::vector<std::string>& args);
int DoorCommand(const std::vector<std::string>& args);
int ServeCommand(const std::vector<std::string>& args);

}  // namespace wqhost
