// The local text window. Its cursor is the BIOS cursor, so the direct video
// writer, the video BIOS and the window always agree where it is.
#include "platform/pc/console.h"

#include <cstring>

#include "platform/pc/speaker.h"
#include "platform/pc/video.h"

namespace platform::console {
namespace {

constexpr int ScreenColumns = 80;

// Screen coordinates, 1-based, inclusive.
int left = 1, top = 1, right = ScreenColumns, bottom = 25;
std::uint8_t attr = 0x07;

std::uint8_t* Cell(int col, int row) {
  return DisplayedText() + ((row - 1) * ScreenColumns + (col - 1)) * 2;
}

void Fill(int from_col, int to_col, int row) {
  for (int col = from_col; col <= to_col; ++col) {
    std::uint8_t* cell = Cell(col, row);
    cell[0] = ' ';
    cell[1] = attr;
  }
}

// Screen coordinates of the BIOS cursor, 1-based.
int CursorCol() { return VideoCursor().col + 1; }
int CursorRow() { return VideoCursor().row + 1; }
void PlaceCursor(int col, int row) {
  VideoCursor().col = col - 1;
  VideoCursor().row = row - 1;
  NoteVideoChange();
}

bool OnScreen(int col, int row) {
  return col >= 1 && col <= ScreenColumns && row >= 1 && row <= VideoRows();
}

void LineFeed() {
  int row = CursorRow() + 1;
  if (row > bottom) {
    ScrollUp();
    row = bottom;
  }
  PlaceCursor(CursorCol(), row);
}

}  // namespace

void Init() {
  left = 1;
  top = 1;
  right = ScreenColumns;
  bottom = VideoRows();
  attr = 0x07;
}

void SetWindow(int l, int t, int r, int b) {
  if (l < 1 || l > r || r > ScreenColumns || t < 1 || t > b || b > VideoRows()) return;
  left = l;
  top = t;
  right = r;
  bottom = b;
  PlaceCursor(left, top);
}

int WindowLeft() { return left; }
int WindowTop() { return top; }
int WindowRight() { return right; }
int WindowBottom() { return bottom; }

void GotoXY(int col, int row) {
  int screen_col = left + col - 1;
  int screen_row = top + row - 1;
  if (col < 1 || row < 1 || screen_col > right || screen_row > bottom) return;
  PlaceCursor(screen_col, screen_row);
}

int WhereX() { return CursorCol() - left + 1; }
int WhereY() { return CursorRow() - top + 1; }

void ClearWindow() {
  for (int row = top; row <= bottom; ++row) Fill(left, right, row);
  PlaceCursor(left, top);
}

void ClearToEndOfLine() {
  int row = CursorRow();
  if (row < 1 || row > VideoRows()) return;
  Fill(CursorCol() < 1 ? 1 : CursorCol(), right, row);
  NoteVideoChange();
}

void WriteChar(std::uint8_t ch) {
  switch (ch) {
    case '\r':
      PlaceCursor(left, CursorRow());
      return;
    case '\n':
      LineFeed();
      return;
    case '\b':
      if (CursorCol() > left) PlaceCursor(CursorCol() - 1, CursorRow());
      return;
    case 7:  // the bell: the PC's speaker, which the sysop's terminal sounds
      RingBell();
      return;
    default:
      break;
  }
  int col = CursorCol(), row = CursorRow();
  if (OnScreen(col, row)) {
    std::uint8_t* cell = Cell(col, row);
    cell[0] = ch;
    cell[1] = attr;
  }
  if (col + 1 > right) {
    PlaceCursor(left, row);
    LineFeed();
  } else {
    PlaceCursor(col + 1, row);
  }
}

void Write(std::string_view text) {
  for (char ch : text) WriteChar(static_cast<std::uint8_t>(ch));
}

void WriteLine(std::string_view text) {
  Write(text);
  WriteChar('\r');
  WriteChar('\n');
}

void ScrollUp() {
  // A row of the window at a time: a line of bulk output scrolls the whole
  // window, cell by cell this was most of the local screen's cost.
  const std::size_t row_bytes = static_cast<std::size_t>(right - left + 1) * 2;
  for (int row = top; row < bottom; ++row) std::memcpy(Cell(left, row), Cell(left, row + 1), row_bytes);
  Fill(left, right, bottom);
  NoteVideoChange();
}

std::uint8_t TextAttr() { return attr; }
void SetTextAttr(std::uint8_t a) { attr = a; }

void SetForeground(std::uint8_t colour) {
  attr = static_cast<std::uint8_t>((attr & 0x70) | (colour & 0x0F) | (colour > 15 ? 0x80 : 0));
}

void SetBackground(std::uint8_t colour) {
  attr = static_cast<std::uint8_t>((attr & 0x8F) | ((colour & 0x07) << 4));
}

void LowVideo() { attr &= static_cast<std::uint8_t>(~0x08); }
void HighVideo() { attr |= 0x08; }

}  // namespace platform::console
