// `run` starts a door the way the host does and reports what the door did
// to the caller's record.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/wqhost/commands.h"

extern char** environ;

namespace wqhost {
namespace {
namespace fs = std::filesystem;

// Everything the door is started with. The caller's side of the line (a
// socket pair on the node's COM port) joins here as descriptors to pass
// and a WQ_COMn setting in `env`.
struct DoorLaunch {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
};

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

// Starts the door and waits for it; returns its wait status, or -1 when it
// could not be started.
int RunDoor(const DoorLaunch& launch) {
  std::vector<std::string> env_text;
  for (const auto& [key, value] : launch.env) env_text.push_back(key + "=" + value);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  // As a shell does while a program runs: the terminal's interrupt keys are
  // the door's business, and the door starts with them at their defaults.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  int status = -1;
  if (error != 0) {
    std::fprintf(stderr, "wqhost run: cannot start %s: %s\n", argv[0], std::strerror(error));
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return status;
}

std::string HexBytes(const std::string& bytes, std::size_t from, std::size_t to) {
  std::string text;
  char cell[4];
  for (std::size_t i = from; i < to; ++i) {
    if (i >= bytes.size()) {
      text += " --";
    } else {
      std::snprintf(cell, sizeof cell, " %02X", static_cast<unsigned char>(bytes[i]));
      text += cell;
    }
  }
  return text.substr(1);
}

void ReportChanges(const std::string& name, const std::optional<std::string>& before,
                   const std::optional<std::string>& after) {
  if (!before && !after) {
    std::printf("%s: not there before or after the door ran\n", name.c_str());
    return;
  }
  if (!before) {
    std::printf("%s: written by the door (%zu bytes)\n", name.c_str(), after->size());
    return;
  }
  if (!after) {
    std::printf("%s: removed by the door\n", name.c_str());
    return;
  }
  if (*before == *after) {
    std::printf("%s: unchanged\n", name.c_str());
    return;
  }
  std::printf("%s: changed\n", name.c_str());
  if (before->size() != after->size()) std::printf("  size: %zu -> %zu\n", before->size(), after->size());

  NodeRecords old_records, new_records;
  std::copy_n(before->begin(), std::min(before->size(), old_records.door.bytes.size()), old_records.door.bytes.begin());
  std::copy_n(after->begin(), std::min(after->size(), new_records.door.bytes.size()), new_records.door.bytes.begin());
  const std::size_t length = std::max(before->size(), after->size());
  std::vector<bool> explained(length, false);
  for (const Field& field : Fields()) {
    if (field.record != Record::DoorInfo) continue;
    std::string old_value = FormatValue(old_records, field);
    std::string new_value = FormatValue(new_records, field);
    if (old_value == new_value) continue;
    std::printf("  %s: %s -> %s\n", field.name.c_str(), old_value.c_str(), new_value.c_str());
    for (std::size_t i = field.offset; i < field.offset + field.Size() && i < length; ++i) explained[i] = true;
  }
  // Bytes no named field accounts for: the host's own, or text left behind
  // a string's length.
  auto differs = [&](std::size_t i) {
    return i >= before->size() || i >= after->size() || (*before)[i] != (*after)[i];
  };
  for (std::size_t i = 0; i < length;) {
    if (explained[i] || !differs(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < length && !explained[end] && differs(end)) ++end;
    const std::size_t shown_end = std::min(end, i + 16);
    std::printf("  bytes %zu-%zu: %s -> %s%s\n", i, end - 1, HexBytes(*before, i, shown_end).c_str(),
                HexBytes(*after, i, shown_end).c_str(), shown_end < end ? " ..." : "");
    i = end;
  }
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  auto parsed = ParseNodeArguments("run", args);
  if (!parsed) return ExitUsage;
  if (parsed->after_dashes.empty()) {
    std::fprintf(stderr, "wqhost run: name the door after '--'\n");
    return ExitUsage;
  }
  DoorLaunch launch;
  launch.env = CurrentEnvironment();
  const std::string dir = fs::absolute(parsed->dir).lexically_normal().string();
  launch.env["SYSTEM"] = DosPathOf(dir);
  for (std::size_t i = 0; i < parsed->rest.size(); ++i) {
    std::string setting;
    if (parsed->rest[i] == "--env" && i + 1 < parsed->rest.size()) {
      setting = parsed->rest[++i];
    } else if (parsed->rest[i].rfind("--env=", 0) == 0) {
      setting = parsed->rest[i].substr(6);
    } else {
      std::fprintf(stderr, "wqhost run: unexpected '%s'\n", parsed->rest[i].c_str());
      return ExitUsage;
    }
    auto eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "wqhost run: --env wants K=V, got '%s'\n", setting.c_str());
      return ExitUsage;
    }
    launch.env[setting.substr(0, eq)] = setting.substr(eq + 1);
  }
  launch.argv.push_back(parsed->after_dashes.front());
  launch.argv.push_back(std::to_string(parsed->node));
  launch.argv.insert(launch.argv.end(), parsed->after_dashes.begin() + 1, parsed->after_dashes.end());

  // Find the record as the door will: through the node configuration.
  auto door_env = [&launch](std::string_view name) {
    auto found = launch.env.find(std::string(name));
    return found == launch.env.end() ? std::string() : found->second;
  };
  std::optional<std::string> door_path;
  NodeRecords records;
  std::size_t config_size = 0;
  auto config_path = LinuxPathOf(launch.env["SYSTEM"] + "\\" + ConfigFileName(parsed->node), door_env);
  if (config_path && LoadRecord(*config_path, records.config.bytes.data(), records.config.bytes.size(), config_size)) {
    door_path = DoorInfoLocation(records.config, parsed->node, door_env);
  }
  std::optional<std::string> before = door_path ? ReadWholeFile(*door_path) : std::nullopt;

  std::fflush(stdout);
  const int status = RunDoor(launch);
  if (status == -1) return 127;

  const std::string name = DoorInfoFileName(parsed->node);
  if (door_path) {
    ReportChanges(name, before, ReadWholeFile(*door_path));
  } else {
    std::printf("%s: not found through %s (no node configuration to say where)\n", name.c_str(),
                ConfigFileName(parsed->node).c_str());
  }
  if (WIFSIGNALED(status)) {
    std::printf("door killed by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  const int code = WEXITSTATUS(status);
  std::printf("door exit code: %d\n", code);
  return code;
}

}  // namespace wqhost
