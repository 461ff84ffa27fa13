// The lines of a drop file and checked access to its fields by line
// number, as the format readers use them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tools/wqhost/drop_file.h"

namespace wqhost {

// What a line should have held; the reader turns it into the message.
struct DropLineError {
  int line;
  std::string expected;
};

// CR LF and LF both end a line; a last line without an end counts.
std::vector<DropLine> SplitDropLines(std::string_view content);

class DropLines {
 public:
  // Throws DropLineError when the file has fewer than `needed` lines.
  // The lines after those, where the file has stopped (missing, or blank
  // to its end), read as empty, and as 0 where a number belongs.
  DropLines(const std::vector<DropLine>& lines, int needed, const char* format);

  // Line `n` (1-based), blanks around it removed.
  std::string Text(int n) const;
  // A whole number from `low` to `high` (0 for a line past the file's
  // end); `what` names it in the error.
  long Number(int n, long low, long high, std::string_view what) const;
  // The leading whole number of a line such as "38400 BAUD,N,8,1".
  long LeadingNumber(int n, long low, long high, std::string_view what) const;
  // "COM0:".."COM8:" (the colon optional, any case): 0 is local.
  int ComPort(int n) const;
  [[noreturn]] void Fail(int n, std::string_view expected) const;

 private:
  // Past the needed lines and past the last one with text in it.
  bool Stopped(int n) const { return n > needed_ && n > filled_; }

  const std::vector<DropLine>& lines_;
  int needed_;
  int filled_ = 0;  // the last line with text in it
};

}  // namespace wqhost
