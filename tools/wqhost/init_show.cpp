// `init` writes a node's two records from readable fields; `show` prints
// them back field by field.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/wqhost/commands.h"

namespace wqhost {
namespace {
namespace fs = std::filesystem;

// A demo caller on a remote node: `run` makes this terminal the caller.
const std::vector<std::pair<const char*, const char*>> DefaultFields = {
    {"IrqLine", "0"},
    {"ComPort", "1"},
    {"StatusForeground", "15"},
    {"StatusBackground", "1"},
    {"PageForeground", "14"},
    {"NoLocalColour", "0"},
    {"UserName", "Demo Caller"},
    {"Location", "Springfield"},
    {"ConfAccess", "A"},
    {"SecurityLevel", "10"},
    {"TotalCalls", "7"},
    {"SecondsLeft", "3600"},
    {"StatusBarOn", "1"},
    {"CaptureOn", "0"},
    {"Emulation", "ANS"},
    {"LocalMode", "0"},
    {"BaudRate", "38400"},
};

bool Apply(NodeRecords& records, std::string_view name, std::string_view value) {
  const Field* field = FindField(name);
  if (!field) {
    std::fprintf(stderr, "wqhost init: unknown field '%.*s'; the fields are %s\n", static_cast<int>(name.size()),
                 name.data(), FieldNameList().c_str());
    return false;
  }
  if (Done set = SetValue(records, *field, value); !set) {
    std::fprintf(stderr, "wqhost init: %s: %s\n", field->name.c_str(), set.problem().message.c_str());
    return false;
  }
  return true;
}

void PrintRecord(const NodeRecords& records, Record which, const std::string& title, const std::string& path,
                 std::size_t size, std::size_t record_size) {
  std::printf("%s (%s, %zu bytes%s)\n", title.c_str(), path.c_str(), size,
              size < record_size ? ", short" : "");
  std::fputs(FieldLines(records, which).c_str(), stdout);
}

// The defaults, then the assignments on the command line. The path fields
// default to DIR unless given: a directory too deep for a path field is fine
// as long as the caller names one that fits.
bool BuildRecords(const std::vector<std::string>& assignments, const std::string& dos_dir, NodeRecords& records) {
  bool ok = true;
  for (const auto& [name, value] : DefaultFields) ok = Apply(records, name, value) && ok;
  const Field* door_info_path = FindField("DoorInfoPath");
  const Field* capture_path = FindField("CapturePath");
  bool door_path_given = false;
  bool capture_path_given = false;
  for (const std::string& assignment : assignments) {
    auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "wqhost init: expected Field=Value, got '%s'\n", assignment.c_str());
      ok = false;
      continue;
    }
    const Field* field = FindField(std::string_view(assignment).substr(0, eq));
    door_path_given |= field == door_info_path;
    capture_path_given |= field == capture_path;
  }
  if (!door_path_given) ok = Apply(records, "DoorInfoPath", dos_dir) && ok;
  if (!capture_path_given) ok = Apply(records, "CapturePath", dos_dir) && ok;
  for (const std::string& assignment : assignments) {
    auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    ok = Apply(records, std::string_view(assignment).substr(0, eq), std::string_view(assignment).substr(eq + 1)) && ok;
  }
  return ok;
}

// The door reads WQDOOR.<n> where DoorInfoPath says; when that is not a
// directory here the record still goes into DIR so it can be moved.
std::string DoorRecordPath(const std::string& dir, int node, const NodeRecords& records) {
  std::string door_path = (fs::path(dir) / DoorInfoFileName(node)).string();
  if (auto mapped = DoorInfoLocation(records.config, node, ProcessEnvironment)) {
    std::error_code ec;
    if (fs::is_directory(fs::path(*mapped).parent_path(), ec)) {
      door_path = *mapped;
    } else {
      std::fprintf(stderr, "wqhost init: note: DoorInfoPath is not a directory here; %s written to %s\n",
                   DoorInfoFileName(node).c_str(), dir.c_str());
    }
  }
  return door_path;
}

int WriteRecords(const std::string& dir, int node, const NodeRecords& records) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "wqhost init: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const std::string config_path = (fs::path(dir) / ConfigFileName(node)).string();
  const std::string door_path = DoorRecordPath(dir, node, records);
  auto as_text = [](const auto& image) {
    return std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());
  };
  if (Done written = WriteWholeFile(config_path, as_text(records.config)); !written) {
    std::fprintf(stderr, "wqhost init: %s\n", written.problem().message.c_str());
    return 1;
  }
  if (Done written = WriteWholeFile(door_path, as_text(records.door)); !written) {
    std::fprintf(stderr, "wqhost init: %s\n", written.problem().message.c_str());
    return 1;
  }
  std::printf("wrote %s and %s\n", config_path.c_str(), door_path.c_str());
  return 0;
}

}  // namespace

int InitCommand(const std::vector<std::string>& args) {
  auto parsed = ParseNodeArguments("init", args);
  if (!parsed || parsed->saw_dashes) return ExitUsage;
  const std::string dir = fs::absolute(parsed->dir).lexically_normal().string();
  NodeRecords records;
  if (!BuildRecords(parsed->rest, DosPathOf(dir), records)) return ExitUsage;
  return WriteRecords(dir, parsed->node, records);
}

int ShowCommand(const std::vector<std::string>& args) {
  auto parsed = ParseNodeArguments("show", args);
  if (!parsed || parsed->saw_dashes) return ExitUsage;
  if (!parsed->rest.empty()) {
    std::fprintf(stderr, "wqhost show: unexpected '%s'\n", parsed->rest.front().c_str());
    return ExitUsage;
  }
  NodeRecords records;
  const std::string dir = fs::absolute(parsed->dir).lexically_normal().string();
  const std::string config_path =
      LinuxPathOf(DosPathOf(dir) + "\\" + ConfigFileName(parsed->node), ProcessEnvironment).value_or("");
  std::size_t config_size = 0;
  if (!LoadRecord(config_path, records.config.bytes.data(), records.config.bytes.size(), config_size)) {
    std::fprintf(stderr, "wqhost show: cannot read %s\n", config_path.c_str());
    return 1;
  }
  PrintRecord(records, Record::NodeConfig, ConfigFileName(parsed->node), config_path, config_size,
              records.config.bytes.size());

  auto door_path = DoorInfoLocation(records.config, parsed->node, ProcessEnvironment);
  std::size_t door_size = 0;
  if (!door_path || !LoadRecord(*door_path, records.door.bytes.data(), records.door.bytes.size(), door_size)) {
    std::fprintf(stderr, "wqhost show: cannot read %s\n",
                 door_path ? door_path->c_str() : "WQDOOR (DoorInfoPath names an unmapped drive)");
    return 1;
  }
  PrintRecord(records, Record::DoorInfo, DoorInfoFileName(parsed->node), *door_path, door_size,
              records.door.bytes.size());
  return 0;
}

}  // namespace wqhost
