#include "tests/support/terminal_modes.h"

#include <cstdio>

namespace testsupport {

std::string TerminalModesDifference(const termios& before, const termios& after) {
  std::string differences;
  auto compare = [&](const std::string& name, unsigned long was, unsigned long is) {
    if (was == is) return;
    char text[64];
    std::snprintf(text, sizeof text, " 0x%lX -> 0x%lX", was, is);
    differences += " " + name + text;
  };
  compare("c_iflag", before.c_iflag, after.c_iflag);
  compare("c_oflag", before.c_oflag, after.c_oflag);
  compare("c_cflag", before.c_cflag, after.c_cflag);
  compare("c_lflag", before.c_lflag, after.c_lflag);
  compare("c_line", before.c_line, after.c_line);
  compare("ispeed", ::cfgetispeed(&before), ::cfgetispeed(&after));
  compare("ospeed", ::cfgetospeed(&before), ::cfgetospeed(&after));
  for (int i = 0; i < NCCS; ++i) compare("c_cc[" + std::to_string(i) + "]", before.c_cc[i], after.c_cc[i]);
  return differences;
}

std::string CookedParts(const termios& t) {
  std::string parts;
  auto check = [&](bool cooked, const char* name) {
    if (cooked) parts += std::string(" ") + name;
  };
  check(t.c_lflag & (ECHO | ECHONL), "echo");
  check(t.c_lflag & ICANON, "line editing");
  check(t.c_lflag & (ISIG | IEXTEN), "signals from keys");
  check(t.c_iflag & (ICRNL | INLCR | IGNCR), "CR or LF translated");
  check(t.c_iflag & (IXON | IXOFF), "XON/XOFF");
  check(t.c_iflag & ISTRIP, "the 8th bit stripped");
  check(t.c_oflag & OPOST, "output processed");
  check((t.c_cflag & (CSIZE | PARENB)) != CS8, "not 8 bits without parity");
  check(t.c_cc[VMIN] != 1 || t.c_cc[VTIME] != 0, "bytes held back");
  return parts;
}

}  // namespace testsupport
