// Any text through the kit's two print paths, in a local session with the
// status bar shown: mark-up, @-words and ANSI sequences of every shape keep
// the kit's cursor on the screen and never touch the bar's rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "doorkit/host_records.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/pc/console.h"
#include "platform/pc/video.h"
#include "screen/direct_video.h"
#include "tests/support/pc_reset.h"

namespace {

constexpr std::uint8_t BarMark = 0xB1;

void FreshSession() {
  platform::ResetEmulatedPc({.vga_rows = 25});
  screen::VideoInit();
  doorkit::ResetKitState();
  doorkit::DoorInfo.SetFlag(doorkit::door_info::LocalMode, true);
  doorkit::DoorInfo.SetFlag(doorkit::door_info::StatusBarOn, true);
  doorkit::ScreenRows = 25;
  doorkit::ActiveEmulation = "ANS";
  platform::console::SetWindow(1, 3, 80, 25);
  doorkit::CursorX = 1;
  doorkit::CursorY = 3;
  std::uint8_t* cells = platform::TextMemory(platform::ColourSegment);
  for (int i = 0; i < 160; ++i) cells[i * 2] = BarMark;
}

void CheckScreen() {
  if (doorkit::CursorX < 1 || doorkit::CursorX > 80) std::abort();
  if (doorkit::CursorY < 3 || doorkit::CursorY > 25) std::abort();
  const std::uint8_t* cells = platform::TextMemory(platform::ColourSegment);
  for (int i = 0; i < 160; ++i) {
    if (cells[i * 2] != BarMark) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FreshSession();
  std::string text(reinterpret_cast<const char*>(bytes), size);
  // The pause byte waits for a key; that path has its own tests.
  for (char& ch : text) {
    if (ch == 1) ch = ' ';
  }
  for (std::size_t at = 0; at < text.size(); at += 255) {
    const std::string piece = text.substr(at, 255);
    if ((piece[0] & 1) != 0) {
      doorkit::DoorWrite(piece);
    } else {
      doorkit::AnsiWrite(piece);
    }
    CheckScreen();
  }
  return 0;
}
