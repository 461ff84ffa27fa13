#include "tools/wqhost/door_dry_run.h"

#include <cstdio>

#include "tools/wqhost/node_files.h"

namespace wqhost {
namespace {

// The format, and what the file says of the host that wrote it.
std::string FormatRead(const DropFile& file) {
  std::string text = FormatName(file.format);
  std::vector<std::string> notes;
  if (file.package) notes.push_back(std::string("written by ") + file.package->name);
  if (file.package && file.package->seconds_on_line9) notes.push_back("line 9 in seconds");
  if (file.host_strips_telnet) notes.push_back("the BBS keeps the connection and speaks telnet itself");
  for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : "; ") + notes[i];
  return notes.empty() ? text : text + ")";
}

// As a shell would take it back: a word with anything but plain
// characters in it single-quoted.
std::string ShellWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                "0123456789-_./:=,+%@") == std::string::npos;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += (text.empty() ? "" : " ") + (plain ? word : quoted + "'");
  }
  return text;
}

}  // namespace

void PrintDryRun(const DropFile& file, const DoorLine& line, const std::vector<std::string>& argv,
                 const NodeRecords& records, const HostSide& host) {
  std::printf("drop file  %s\n", file.path.c_str());
  std::printf("format     %s\n", FormatRead(file).c_str());
  std::printf("node       %d\n", file.node);
  if (line.local) {
    std::printf("line       none: local mode, the sysop at the console\n");
  } else {
    std::printf("line       WQ_COM%d=%s\n", file.com_port, line.setting.c_str());
  }
  std::printf("door       %s\n", ShellWords(argv).c_str());
  std::printf("SYSTEM     %s (%s)\n", DosPathOf(host.system_dir).c_str(), host.system_dir.c_str());
  std::printf("%s\n%s", ConfigFileName(file.node).c_str(), FieldLines(records, Record::NodeConfig).c_str());
  std::printf("%s\n%s", DoorInfoFileName(file.node).c_str(), FieldLines(records, Record::DoorInfo).c_str());
}

}  // namespace wqhost
