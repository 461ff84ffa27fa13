// A caller's session on top of the kit fixture, for the tests of key input,
// chat and the local ANSI emulator: a named caller with an hour left, the
// host's record and the capture file in the test's directory, keys pushed
// into the BIOS keyboard, and the program's end caught as its exit code.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "kit_fixture.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/uart_model.h"
#include "serial/port_table.h"
#include "serial/uart_driver.h"
#include "serial/uart_ops.h"
#include "tests/support/test_line.h"

namespace doorkit::testing {

class KitSession : public KitFixture {
 protected:
  static constexpr std::int32_t StartSeconds = 3600;

  void SetUp() override {
    KitFixture::SetUp();
    NodeNumber = 1;
    NodeConfig.SetString(node_config::DoorInfoPath, node_config::DoorInfoPathCapacity, dir_.string());
    NodeConfig.SetString(node_config::CapturePath, node_config::CapturePathCapacity, dir_.string());
    NodeConfig.SetByte(node_config::StatusForeground, 15);
    NodeConfig.SetByte(node_config::StatusBackground, 1);
    DoorInfo.SetString(door_info::UserName, door_info::UserNameCapacity, "Ada Caller");
    DoorInfo.SetSecondsLeft(StartSeconds);
    SessionStartTick = LastKeyTick = StatusTick = platform::BiosTickCount();
  }

  // Shows the status bar as the start-up does: the window from row 3.
  static void ShowStatusBar() {
    DoorInfo.SetFlag(door_info::StatusBarOn, true);
    platform::console::SetWindow(1, 3, 80, ScreenRows);
    CursorX = 1;
    CursorY = 3;
  }

  static void PushChars(std::string_view text) {
    for (char ch : text) ASSERT_TRUE(platform::PushKey(0, static_cast<std::uint8_t>(ch)));
  }
  static void PushExtended(std::uint8_t scan_code) { ASSERT_TRUE(platform::PushKey(scan_code, 0)); }

  // The exit code of the halt that ended the program inside body, or -1
  // when body returned.
  static int ExitCodeOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const platform::dos::ProgramHalt& halt) {
      return halt.exit_code;
    }
    return -1;
  }

  // A stretch of a screen row with its trailing blanks dropped.
  static std::string Shown(int row, int from = 1, int to = 80) {
    const std::string text = RowText(row, from, to);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // The first screen row that shows exactly `text`, or 0.
  static int RowShowing(std::string_view text) {
    for (int row = 1; row <= ScreenRows; ++row) {
      if (Shown(row) == text) return row;
    }
    return 0;
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool FileThere(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
};

// Runs a test's hook at every safe point of the foreground, for what must
// happen while the kit polls: the clock ticking, the caller typing or hanging
// up. A test that polls without end is halted with WatchdogExit instead of
// hanging.
class PollHook final : public platform::TimedDevice {
 public:
  static constexpr int WatchdogExit = 99;
  static constexpr long WatchdogPolls = 2'000'000;

  PollHook() { platform::AttachDevice(this); }
  ~PollHook() override { platform::DetachDevice(this); }
  PollHook(const PollHook&) = delete;
  PollHook& operator=(const PollHook&) = delete;

  std::function<void()> each_poll;

  void Advance(platform::LazyClock&) override {
    if (++polls_ == WatchdogPolls) platform::RequestHalt(WatchdogExit);
    if (each_poll) each_poll();
  }

 private:
  long polls_ = 0;
};

// A session with a caller on COM1: a 16550A on a test line, opened by the
// serial library as the start-up opens it.
class CallerSession : public KitSession {
 protected:
  void SetUp() override {
    KitSession::SetUp();
    uart_ = std::make_unique<platform::UartModel>(0x3F8, 4, platform::UartKind::U16550A, line_);
    serial::PortTableInit();
    serial::UartInit();
    serial::PortOps.OpenPort(DoorPort, 0, 1000, 1000);
    ASSERT_EQ(serial::SerialResult, 0);
    serial::PortOps.SetLine(DoorPort, 38400, serial::ParityNone, 8, 1);
    DoorInfo.SetFlag(door_info::LocalMode, false);
  }
  void TearDown() override {
    if (DoorPort != nullptr) serial::PortOps.ClosePort(DoorPort);
    uart_.reset();
    KitSession::TearDown();
  }

  // What the caller has received since the last call, once the output ring
  // has gone out.
  std::string Received() {
    for (int i = 0; i < 1000 && DoorPort != nullptr && DoorPort->OutCount > 0; ++i) platform::SafePoint();
    return line_.TakeToCaller();
  }
  // Lets the caller's bytes travel through the UART into the input ring.
  static void Deliver() {
    for (int i = 0; i < 100; ++i) platform::SafePoint();
  }

  platform::TestLine line_;
  std::unique_ptr<platform::UartModel> uart_;
};

}  // namespace doorkit::testing
