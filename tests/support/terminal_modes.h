// Terminal modes compared whole, for the tests that check a terminal gets
// exactly its modes back.
#pragma once
#include <termios.h>

#include <string>

namespace testsupport {

// Each part of the modes that differs, " c_lflag 0x8A3B -> 0xA30"; empty
// when they are the same.
std::string TerminalModesDifference(const termios& before, const termios& after);

// What a line's raw terminal must not do that these modes still do
// (" echo", " CR to LF", ...); empty when raw.
std::string CookedParts(const termios& t);

}  // namespace testsupport
