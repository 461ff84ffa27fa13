// What the two doors print, as the host mark-up their main programs hand to
// the kit, and a model of what the kit makes of it: the bytes the caller
// (and the capture file) receive and the cells of the local screen. The
// model covers what the doors' own texts use: plain characters, CR LF and
// "@X" colour codes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// One DoorWrite (line_end false) or DoorWriteLn (true) of a door.
struct DoorText {
  std::string text;
  bool line_end = false;
};

// The wisdom door's one-liners whose texts are fixed (rows 0-6 and 9);
// rows 7 and 8 are the door's own.
inline constexpr int WisdomRowCount = 10;
inline constexpr std::size_t WisdomTextWidth = 68;
const std::vector<std::string>& KnownWisdomTexts();
// The mark-up of a one-liner row around its 68-character padded text.
std::string WisdomRow(std::string_view padded_text);
// Header, greeting, the row with `padded_text`, footer.
std::vector<DoorText> WisdomBanner(std::string_view user_name, std::string_view padded_text);
// What precedes the 68 characters of the one-liner in the caller's stream,
// so a run's pick can be read off its capture.
std::vector<DoorText> WisdomBannerUpToQuote(std::string_view user_name);
// Whether a 68-character text can be one of the ten rows: a known one, or a
// one-liner of the door's own (printable, no mark-up, blank-padded).
bool IsKnownWisdomText(std::string_view padded_text);
bool CanBeWisdomText(std::string_view padded_text);

// The stats door's three lines for fields already formatted as the door
// shows them (location padded to 20, calls to 5, minutes to 10).
std::vector<DoorText> PulsoBanner(std::string_view location20, std::string_view calls5, std::string_view minutes10);

// The sysop status bar as it should show, field by field, before each is
// fitted to its width (the checker pads and cuts).
struct StatusBarView {
  std::string name;
  std::string location;
  std::string security;     // "10"
  std::string conference;   // as shown: upper case
  std::string minutes;      // time left in whole minutes
  std::string flags;        // the five letters, "AscQf"
  std::string upload;       // "1536(2)"
  std::string download;
  std::uint8_t attr = 0x1F;       // every field but a paging caller's name
  std::uint8_t name_attr = 0x1F;
};
// Rows 1 and 2 against the layout; the free memory field (columns 76-80)
// only for its form, since its figure is the machine's.
::testing::AssertionResult StatusBarMatches(const ScreenDump& dump, const StatusBarView& bar);

// The kit's output for a sequence of texts, started on a fresh screen.
class KitModel {
 public:
  KitModel(bool ansi, int first_row) : ansi_(ansi), row_(first_row) {}
  void Print(const std::vector<DoorText>& texts);
  void Print(const DoorText& text);

  const std::string& Sent() const { return sent_; }
  // Screen row `row` (1-based) as it should look: written cells over blanks
  // in attribute 07h.
  std::vector<Cell> Row(int row) const;
  int FirstRow() const;
  int LastRow() const;  // last row a cell was written on

 private:
  void ColourCode(char background, char foreground);
  void Put(std::uint8_t ch);

  bool ansi_;
  int row_;
  int col_ = 1;
  std::uint8_t attr_ = 0x07;
  char last_background_ = 0;  // none remembered
  std::string sent_;
  std::map<int, std::vector<Cell>> rows_;  // rows written to
};

}  // namespace e2e
