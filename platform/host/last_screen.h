// The door's last screen, written onto the sysop's terminal once ncurses has
// left its alternate screen: as a PC's screen stays when a program ends, the
// sysop sees how the session ended.
#pragma once
#include <array>
#include <string>

namespace platform {

// PC colour number -> the terminal's (curses' COLOR_* and SGR 30-37 alike).
inline constexpr std::array<short, 8> TerminalColour = {0, 4, 2, 6, 1, 5, 3, 7};

struct LastScreenStyle {
  bool colour = false;
  bool sixteen_colours = false;  // bright foregrounds as colours 8-15, not bold
};

// The displayed text memory's rows down to the last that shows anything
// (what follows, the shell's prompt, comes right below it), each as its
// glyphs in UTF-8 with SGR attributes and ending in CR LF with the
// attributes reset. `glyphs` holds the terminal's glyph for each byte, all
// printable and one column wide; blanks on black at a row's end are left
// out. Only glyphs and SGR sequences are written.
std::string LastScreenText(const std::array<wchar_t, 256>& glyphs, LastScreenStyle style);

}  // namespace platform
