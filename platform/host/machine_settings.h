// The machine's configuration, read from WQ_* environment variables like a
// PC's setup.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/com_settings.h"
#include "platform/host/key_script.h"
#include "platform/host/setting_error.h"
#include "platform/host/sysop_terminal.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"

namespace platform {

// Every WQ_* setting, validated. An unset or empty variable takes its
// default; in particular a COM port whose WQ_COMn is unset has no UART at
// all, while WQ_COMn=none is a UART with nothing on its line.
struct MachineSettings {
  std::vector<ComSetting> com_lines;      // the ports whose WQ_COMn is set
  ConsoleMode console = ConsoleMode::Auto;
  Adapter video = Adapter::Vga;
  int screen_rows = 25;
  std::string screen_dump;                // empty: no dump
  std::string line_log;                   // WQ_LINE_LOG; empty: none
  std::string keys_path;                  // empty: no script
  std::vector<ScriptStep> keys;
  bool time_given = false;                // WQ_TIME set; else local time
  Nanos time_of_day = 0;
  bool idle = true;
};

// Reads and checks all settings from the environment; throws SettingError
// for the first bad one.
MachineSettings ReadMachineSettings();

// WQ_TIME's HH:MM:SS[.cc] as nanoseconds since midnight; throws SettingError.
Nanos ParseTimeOfDay(std::string_view text);

}  // namespace platform
