// What the kit's fuzz targets share: a fresh emulated PC per input with a
// 16550A on COM1 behind a test line, and one temp directory per process for
// the host's records.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/session.h"
#include "platform/host/signals.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/heap.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/video.h"
#include "screen/direct_video.h"
#include "serial/port_table.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "serial/uart_ops.h"
#include "tests/support/pc_reset.h"
#include "tests/support/test_line.h"

namespace kit_fuzz {

// Made on first use, removed when the process ends.
inline const std::string& TempDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "wq_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string removed;
    removed = pattern;
    std::atexit([] { std::filesystem::remove_all(removed); });
    return pattern;
  }();
  return dir;
}

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(std::filesystem::path(TempDir()) / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(std::filesystem::path(TempDir()) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The PC as a door finds it at start, with the caller's line on COM1.
struct Machine {
  platform::TestLine line;
  std::unique_ptr<platform::UartModel> uart;

  explicit Machine(platform::Nanos time_of_day, platform::UartKind kind = platform::UartKind::U16550A) {
    platform::ResetEmulatedPc({.time_of_day = time_of_day, .vga_rows = 25});
    platform::ResetSessionSignals();
    screen::VideoInit();
    doorkit::ResetKitState();
    serial::PortTableInit();
    serial::UartInit();
    serial::TimerInit();
    uart = std::make_unique<platform::UartModel>(0x3F8, 4, kind, line);
    platform::dos::SetCommandLine({"door", "1"});
    ::setenv("SYSTEM", TempDir().c_str(), 1);
  }
  // The exit chain closes what the program left open, as at its end.
  ~Machine() {
    platform::dos::RunExitProcs();
    doorkit::ResetKitState();
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
};

// The exit code of the halt that ended body, or -1 when it returned.
template <typename Body>
int ExitCodeOf(Body body) {
  try {
    body();
  } catch (const platform::dos::ProgramHalt& halt) {
    return halt.exit_code;
  }
  return -1;
}

}  // namespace kit_fuzz
