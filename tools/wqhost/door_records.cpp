#include "tools/wqhost/door_records.h"

#include <algorithm>
#include <filesystem>

#include "tools/wqhost/drop_lines.h"
#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace {

namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

// The sysop status bar's colours as a host ships them.
constexpr std::uint8_t SysopStatusForeground = 15;  // white
constexpr std::uint8_t SysopStatusBackground = 1;   // on blue
constexpr std::uint8_t SysopPageForeground = 14;    // a paging caller in yellow

void FillConfig(doorkit::NodeConfigImage& config, const DropFile& file, const HostSide& host) {
  config.SetString(nc::DoorInfoPath, nc::DoorInfoPathCapacity, DosPathOf(host.system_dir));
  config.SetString(nc::CapturePath, nc::CapturePathCapacity, DosPathOf(host.capture_dir));
  config.SetByte(nc::ComPort, static_cast<std::uint8_t>(file.com_port));
  config.SetByte(nc::StatusForeground, SysopStatusForeground);
  config.SetByte(nc::StatusBackground, SysopStatusBackground);
  config.SetByte(nc::PageForeground, SysopPageForeground);
  for (std::size_t k = 0; k < host.macros.size() && k < static_cast<std::size_t>(nc::MacroCount); ++k) {
    config.SetString(nc::Macros + nc::MacroStride * k, nc::MacroCapacity, host.macros[k]);
  }
}

void FillDoorInfo(doorkit::DoorInfoImage& door, const DropCaller& caller, const HostSide& host) {
  const bool by_handle = host.use_handle && !caller.handle.empty();
  door.SetString(di::UserName, di::UserNameCapacity, by_handle ? caller.handle : caller.real_name);
  door.SetString(di::Location, di::LocationCapacity, caller.location);
  door.SetString(di::ConfAccess, di::ConfAccessCapacity, caller.conferences);
  door.SetByte(di::SecurityLevel, static_cast<std::uint8_t>(std::min(caller.security, 255)));
  door.SetInt32(di::TotalCalls, caller.calls);
  door.SetInt32(di::UploadCount, caller.uploads);
  door.SetInt32(di::DownloadCount, caller.downloads);
  door.SetReal(di::UploadAmount, caller.upload_kb);
  door.SetReal(di::DownloadAmount, caller.download_kb);
  door.SetInt32(di::SecondsLeft, caller.seconds_left);
  door.SetFlag(di::StatusBarOn, true);
  door.SetString(di::Emulation, di::EmulationCapacity, caller.ansi ? "ANS" : "ASC");
  door.SetFlag(di::LocalMode, host.local);
  door.SetInt32(di::BaudRate, caller.baud);
}

std::string_view Bytes(const auto& image) {
  return {reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()};
}

}  // namespace

NodeRecords DoorRecords(const DropFile& file, const HostSide& host) {
  NodeRecords records;
  FillConfig(records.config, file, host);
  FillDoorInfo(records.door, file.caller, host);
  return records;
}

Done WriteDoorRecords(const std::string& dir, int node, const NodeRecords& records) {
  namespace fs = std::filesystem;
  if (Done written = WriteWholeFile((fs::path(dir) / ConfigFileName(node)).string(), Bytes(records.config));
      !written) {
    return written;
  }
  return WriteWholeFile((fs::path(dir) / DoorInfoFileName(node)).string(), Bytes(records.door));
}

Done WriteDoorRecords(const std::string& dir, int node, const NodeRecords& records, NodeLock& lock) {
  namespace fs = std::filesystem;
  const std::string config_path = (fs::path(dir) / ConfigFileName(node)).string();
  if (Result<std::string> old = ReadWholeFile(config_path); !old || *old != Bytes(records.config)) {
    if (Done written = WriteWholeFile(config_path, Bytes(records.config)); !written) return written;
  }
  return lock.Rewrite(Bytes(records.door));
}

Result<std::vector<std::string>> ReadMacros(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  if (!content) return Problem{path + ":1: expected a file of macros, one a line, but it cannot be read"};
  std::vector<std::string> macros;
  for (const DropLine& line : SplitDropLines(*content)) macros.push_back(line.text);
  if (macros.size() > static_cast<std::size_t>(nc::MacroCount)) {
    return Problem{path + ":" + std::to_string(nc::MacroCount + 1) + ": expected at most " +
                   std::to_string(nc::MacroCount) + " macros, one a line"};
  }
  for (std::size_t k = 0; k < macros.size(); ++k) {
    if (macros[k].size() > nc::MacroCapacity) {
      return Problem{path + ":" + std::to_string(k + 1) + ": expected a macro of at most " +
                     std::to_string(nc::MacroCapacity) + " characters, got " + std::to_string(macros[k].size())};
    }
  }
  return macros;
}

}  // namespace wqhost
