#include "tests/e2e/door_texts.h"

#include <algorithm>

namespace e2e {

// The system's own one-liners, typos and all, written out here rather than
// taken from the door's table: an independent oracle, so a slip in the
// door's copy leaves its row unseen and fails the test. The tests' only copy.
const std::vector<std::string>& KnownWisdomTexts() {
  static const std::vector<std::string> texts = {
      "Always Remeber To Brush Your Teeth Before You Go To Bed!!",
      "Hardcore Will Never Die..... THUNDERDOME!!",
      "The Beauty Is In The Beholders Eyes...",
      "Never Underestimate the power of the dark side...",
      "TUNDERDOME is you. See it, Feel it, Be it!!",
      "Stay In bead Friday The 13th!",
      "You Should Have Stayed In Bead Today!",
      "Watch Out For Black Cats!",
  };
  return texts;
}

std::string WisdomRow(std::string_view padded_text) {
  return "@X01|@X02:. @X07" + std::string(padded_text) + "@X06\\ @X050o @X06/";
}

std::vector<DoorText> WisdomBannerUpToQuote(std::string_view user_name) {
  return {
      {"@X01.-- - ----[@X03 Thistlewhimsey Final! /Q @X01]-------------------------@X02:@X01-----------.", true},
      {"@X01|   @X07Remember ", false},
      {std::string(user_name), false},
      {"..." + std::string(48, ' ') + "@X06__/\\__", true},
      {"@X01|@X02:. @X07", false},
  };
}

std::vector<DoorText> WisdomBanner(std::string_view user_name, std::string_view padded_text) {
  std::vector<DoorText> texts = WisdomBannerUpToQuote(user_name);
  texts.back() = {WisdomRow(padded_text), true};
  texts.push_back({"@X01`---------------------------------------------------[ @X03Quarrick/GRaVOX @X01]-@X06/_@X03-,@X06_\\",
                   true});
  texts.push_back({std::string(69, ' ') + "@X06" + std::string(5, ' ') + "\\/", true});
  return texts;
}

bool IsKnownWisdomText(std::string_view padded_text) {
  for (const std::string& text : KnownWisdomTexts()) {
    if (padded_text == text + std::string(WisdomTextWidth - text.size(), ' ')) return true;
  }
  return false;
}

bool CanBeWisdomText(std::string_view padded_text) {
  if (padded_text.size() != WisdomTextWidth) return false;
  if (IsKnownWisdomText(padded_text)) return true;
  auto printable = [](char c) { return c >= 0x20 && c < 0x7F && c != '@'; };
  return std::all_of(padded_text.begin(), padded_text.end(), printable) && padded_text.front() != ' ';
}

std::vector<DoorText> PulsoBanner(std::string_view location20, std::string_view calls5, std::string_view minutes10) {
  return {
      {" @X01.------[@X06\260 \262\333@X61Pulso 1.0 /VESK 3@X06\333\262 \260@X01]-----", false},
      {"@X01---------------------------- - - \372 \372 \372 ", true},
      {" @X01| @X05\333\262\261\260  @X07Location@X05: @X03", false},
      {std::string(location20), false},
      {" @X07Calls@X05: @X03", false},
      {std::string(calls5), false},
      {" @X07TimeLeft@X05: @X03", false},
      {std::string(minutes10), true},
      {" @X01`-------------------------------", false},
      {"@X01---[@X06\260 \262\333@X61QUARRiCK/GRaVOX '97@X06\333\262 \260@X01]-- - - \372 \372", true},
  };
}

void KitModel::Print(const std::vector<DoorText>& texts) {
  for (const DoorText& text : texts) Print(text);
}

void KitModel::Print(const DoorText& text) {
  std::string_view t = text.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '@' && i + 3 < t.size() && (t[i + 1] == 'X' || t[i + 1] == 'x')) {
      ColourCode(t[i + 2], t[i + 3]);
      i += 3;
    } else {
      Put(static_cast<std::uint8_t>(t[i]));
    }
  }
  if (text.line_end) {
    Put('\r');
    Put('\n');
  }
}

void KitModel::ColourCode(char background, char foreground) {
  if (!ansi_) return;
  static const char* const background_sequences[8] = {
      "\033[0m",        "\033[0;34;44m", "\033[0;34;42m", "\033[0;34;46m",
      "\033[0;34;41m", "\033[0;34;45m", "\033[0;34;43m", "\033[0;34;47m",
  };
  static const char* const foreground_sequences[16] = {
      "\033[30m",   "\033[34m",   "\033[32m",   "\033[36m",   "\033[31m",   "\033[35m",   "\033[33m", "\033[37m",
      "\033[1;30m", "\033[1;34m", "\033[1;32m", "\033[1;36m", "\033[1;31m", "\033[1;35m", "\033[1;33m", "\033[0;1m",
  };
  if (background >= '0' && background <= '7' && background != last_background_) {
    last_background_ = background;
    sent_ += background_sequences[background - '0'];
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | (background - '0') << 4);
  }
  int value = foreground >= '0' && foreground <= '9'   ? foreground - '0'
              : foreground >= 'A' && foreground <= 'F' ? foreground - 'A' + 10
                                                       : -1;
  if (value >= 0) {
    sent_ += foreground_sequences[value];
    attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | value);
    if (value >= 8) last_background_ = ' ';
  }
}

void KitModel::Put(std::uint8_t ch) {
  sent_ += static_cast<char>(ch);
  if (ch == '\n') return;
  if (ch == '\r') {
    ++row_;
    col_ = 1;
    return;
  }
  std::vector<Cell>& cells = rows_[row_];
  if (cells.empty()) cells.resize(80);
  cells[static_cast<std::size_t>(col_ - 1)] = {ch, attr_};
  if (++col_ > 80) {
    col_ = 1;
    ++row_;
  }
}

std::vector<Cell> KitModel::Row(int row) const {
  auto found = rows_.find(row);
  return found == rows_.end() ? std::vector<Cell>(80) : found->second;
}

int KitModel::FirstRow() const { return rows_.empty() ? 0 : rows_.begin()->first; }
int KitModel::LastRow() const { return rows_.empty() ? 0 : rows_.rbegin()->first; }

namespace {

std::string Fit(std::string_view text, std::size_t width) {
  std::string result(text.substr(0, width));
  result.resize(width, ' ');
  return result;
}

std::vector<Cell> Cells(std::string_view text, std::uint8_t attr) {
  std::vector<Cell> cells;
  for (char c : text) cells.push_back({static_cast<std::uint8_t>(c), attr});
  return cells;
}

}  // namespace

::testing::AssertionResult StatusBarMatches(const ScreenDump& dump, const StatusBarView& bar) {
  std::vector<Cell> row1 = Cells(Fit(bar.name, 28), bar.name_attr);
  std::vector<Cell> rest = Cells(" SecLvl:[" + Fit(bar.security, 3) + "] Left: " + Fit(bar.minutes, 11) + " Flags:[" +
                                     bar.flags + "-] ",
                                 bar.attr);
  row1.insert(row1.end(), rest.begin(), rest.end());
  const std::vector<Cell> row2 = Cells(Fit(bar.location, 28) + " CnfAxs:[" + Fit(bar.conference, 3) + "] UL:" +
                                           Fit(bar.upload, 16) + "DL:" + Fit(bar.download, 16),
                                       bar.attr);
  if (auto result = CellsMatch(dump, 1, 1, row1); !result) return result << "\n(status bar row 1)";
  if (auto result = CellsMatch(dump, 2, 1, row2); !result) return result << "\n(status bar row 2)";
  if (dump.Rows() < 1) return ::testing::AssertionFailure() << "empty screen";
  // Free memory: a number of kilobytes and "kb", right-aligned in 5.
  std::string memory;
  for (int col = 76; col <= 80; ++col) {
    char32_t c = dump.text[0][static_cast<std::size_t>(col - 1)];
    memory += c < 0x80 ? static_cast<char>(c) : '?';
    if (dump.attr[0][static_cast<std::size_t>(col - 1)] != bar.attr) {
      return ::testing::AssertionFailure() << "memory field column " << col << " has attribute "
                                           << int(dump.attr[0][static_cast<std::size_t>(col - 1)]) << ", expected "
                                           << int(bar.attr);
    }
  }
  std::size_t digits_from = memory.find_first_not_of(' ');
  bool form_ok = digits_from != std::string::npos && digits_from < 3 && memory.substr(3) == "kb" &&
                 memory.substr(digits_from, 3 - digits_from).find_first_not_of("0123456789") == std::string::npos;
  if (!form_ok || std::stoi(memory.substr(digits_from, 3 - digits_from)) > 640) {
    return ::testing::AssertionFailure() << "memory field is \"" << memory
                                         << "\", expected up to 640 kilobytes as \"NNNkb\" right-aligned";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
