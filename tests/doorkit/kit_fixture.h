// A fresh emulated PC and zeroed kit state per test, in local mode with the
// capture file in a temp directory, so output can be checked byte for byte.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/video.h"
#include "screen/direct_video.h"
#include "tests/support/pc_reset.h"

namespace doorkit::testing {

class KitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetEmulatedPc({.time_of_day = 10 * 3600 * platform::NanosPerSecond, .vga_rows = 25});
    screen::VideoInit();
    ResetKitState();
    // A parameterised test's name holds a '/': one directory level only.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name) {
      if (ch == '/') ch = '_';
    }
    dir_ = std::filesystem::temp_directory_path() / ("wq_kit_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    DoorInfo.SetFlag(door_info::LocalMode, true);
    ScreenRows = 25;
    CursorX = 1;
    CursorY = 1;
    ActiveEmulation = "ANS";
  }
  void TearDown() override {
    if (CaptureFile.IsOpen()) CaptureFile.Close();
    std::filesystem::remove_all(dir_);
  }

  // Turns capture on into a fresh file; Captured() closes it and reads it.
  void StartCapture() {
    DoorInfo.SetFlag(door_info::CaptureOn, true);
    CaptureFile.Rewrite((dir_ / "CAPTURE.CAP").string());
  }
  std::string Captured() {
    CaptureFile.Close();
    std::ifstream in(dir_ / "CAPTURE.CAP", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Cell of the displayed screen, 1-based.
  static unsigned char CharAt(int row, int col) {
    return platform::TextMemory(platform::ColourSegment)[((row - 1) * 80 + col - 1) * 2];
  }
  static unsigned char AttrAt(int row, int col) {
    return platform::TextMemory(platform::ColourSegment)[((row - 1) * 80 + col - 1) * 2 + 1];
  }
  static std::string RowText(int row, int from = 1, int to = 80) {
    std::string text;
    for (int col = from; col <= to; ++col) text += static_cast<char>(CharAt(row, col));
    return text;
  }

  std::filesystem::path dir_;
};

// Bytes with control characters spelt out, for readable failures.
inline std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    if (ch == 27) {
      out += "\\e";
    } else if (ch < 32 || ch >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

}  // namespace doorkit::testing
