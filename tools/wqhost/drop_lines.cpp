#include "tools/wqhost/drop_lines.h"

#include <charconv>
#include <system_error>

#include "platform/pc/dos_text.h"

namespace wqhost {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseWhole(std::string_view text, long& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<DropLine> SplitDropLines(std::string_view content) {
  std::vector<DropLine> lines;
  while (!content.empty()) {
    std::size_t newline = content.find('\n');
    DropLine line;
    std::string_view text = content.substr(0, newline);
    if (newline != std::string_view::npos) {
      line.end = "\n";
      if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        line.end = "\r\n";
      }
    }
    line.text = std::string(text);
    lines.push_back(std::move(line));
    content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
  }
  return lines;
}

DropLines::DropLines(const std::vector<DropLine>& lines, int needed, const char* format)
    : lines_(lines), needed_(needed) {
  if (static_cast<int>(lines.size()) < needed) {
    throw DropLineError{static_cast<int>(lines.size()) + 1,
                        std::to_string(needed) + " lines of " + format + ", the file ends after " +
                            std::to_string(lines.size())};
  }
  for (int n = static_cast<int>(lines.size()); n > 0 && filled_ == 0; --n) {
    if (!Trimmed(lines[n - 1].text).empty()) filled_ = n;
  }
}

std::string DropLines::Text(int n) const {
  return Stopped(n) ? std::string() : std::string(Trimmed(lines_[n - 1].text));
}

// The line is the host's bytes (the caller's name among them): shown as
// the doors' reports show a record's, none acting on the terminal.
void DropLines::Fail(int n, std::string_view expected) const {
  const std::string shown = platform::dos::EscapeControls(lines_[n - 1].text, true);
  throw DropLineError{n, std::string(expected) + ", got '" + shown + "'"};
}

long DropLines::Number(int n, long low, long high, std::string_view what) const {
  long value = 0;
  if (Stopped(n)) return 0;
  if (!ParseWhole(Trimmed(lines_[n - 1].text), value) || value < low || value > high) {
    Fail(n, std::string(what) + " from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

long DropLines::LeadingNumber(int n, long low, long high, std::string_view what) const {
  std::string_view text = Trimmed(lines_[n - 1].text);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  long value = 0;
  if (!ParseWhole(text.substr(0, digits), value) || value < low || value > high) {
    Fail(n, std::string(what) + " from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

int DropLines::ComPort(int n) const {
  std::string_view text = Trimmed(lines_[n - 1].text);
  if (!text.empty() && text.back() == ':') text.remove_suffix(1);
  if (text.size() != 4 || !platform::dos::SameIgnoringCase(text.substr(0, 3), "COM") || text[3] < '0' ||
      text[3] > '8') {
    Fail(n, "a port from COM0: (local) to COM8:");
  }
  return text[3] - '0';
}

}  // namespace wqhost
