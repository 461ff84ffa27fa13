// Any bytes through the local ANSI emulator, one at a time as AnsiWrite
// feeds it, on screens of 25, 43 and 50 rows with and without the status
// bar: the hardware cursor stays inside the text window, the bar's rows
// and the rows below the window are never written, and the parser's state
// stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "doorkit/ansi_emulator.h"
#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "platform/pc/console.h"
#include "platform/pc/video.h"
#include "screen/direct_video.h"
#include "tests/support/pc_reset.h"

namespace {

constexpr std::uint8_t Mark = 0xB1;
constexpr int Columns = 80;

struct Layout {
  int rows;     // of the screen
  int top;      // first row of the window
  int bottom;   // last row of the window
};

// The first byte picks the screen and the window; the rest is the text.
Layout Configure(std::uint8_t choice) {
  static constexpr int Rows[] = {25, 43, 50, 25};
  Layout layout;
  layout.rows = Rows[choice & 3];
  const bool bar = (choice & 4) != 0;
  // Some windows end above the screen's last row, as a door's own window may.
  layout.bottom = (choice & 8) != 0 ? layout.rows - 5 : layout.rows;
  layout.top = bar ? 3 : 1;

  platform::ResetEmulatedPc({.vga_rows = layout.rows});
  screen::VideoInit();
  doorkit::ResetKitState();
  doorkit::DoorInfo.SetFlag(doorkit::door_info::LocalMode, true);
  doorkit::DoorInfo.SetFlag(doorkit::door_info::StatusBarOn, bar);
  doorkit::NodeConfig.SetFlag(doorkit::node_config::NoLocalColour, (choice & 16) != 0);
  doorkit::ScreenRows = static_cast<std::uint8_t>(layout.rows);
  platform::console::SetWindow(1, layout.top, Columns, layout.bottom);
  std::uint8_t* cells = platform::TextMemory(platform::ColourSegment);
  for (int row = 1; row <= layout.rows; ++row) {
    if (row >= layout.top && row <= layout.bottom) continue;
    for (int col = 0; col < Columns; ++col) cells[((row - 1) * Columns + col) * 2] = Mark;
  }
  return layout;
}

void Check(const Layout& layout) {
  const platform::CursorState& cursor = platform::VideoCursor();
  if (cursor.col < 0 || cursor.col >= Columns) std::abort();
  if (cursor.row < layout.top - 1 || cursor.row > layout.bottom - 1) std::abort();
  const int x = platform::console::WhereX();
  const int y = platform::console::WhereY();
  if (x < 1 || x > Columns || y < 1 || y > layout.bottom - layout.top + 1) std::abort();
  if (doorkit::AnsiState > 2 || doorkit::AnsiParams.size() > 10) std::abort();
}

void CheckOutsideUntouched(const Layout& layout) {
  const std::uint8_t* cells = platform::TextMemory(platform::ColourSegment);
  for (int row = 1; row <= layout.rows; ++row) {
    if (row >= layout.top && row <= layout.bottom) continue;
    for (int col = 0; col < Columns; ++col) {
      if (cells[((row - 1) * Columns + col) * 2] != Mark) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const Layout layout = Configure(bytes[0]);
  for (std::size_t i = 1; i < size; ++i) {
    doorkit::AnsiFeed(bytes[i]);
    Check(layout);
  }
  CheckOutsideUntouched(layout);
  return 0;
}
