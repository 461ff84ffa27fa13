// The door's last screen, written onto the sysop's terminal once ncurses has
// left its alternate screen: as a PC's screen stays when a program ends, the
// sysop sees how the session ended.
#pragma once
#include <array>
#include <string>

#include "platform/host/terminal_screen.h"

namespace platform {

// The displayed text memory's rows down to the last that shows anything
// (what follows, the shell's prompt, comes right below it), each as its
// glyphs in UTF-8 with SGR attributes and ending in CR LF with the
// attributes reset. `glyphs` holds the terminal's glyph for each byte, all
// printable and one column wide; blanks on black at a row's end are left
// out. Only glyphs and SGR sequences are written; `colours` is never None.
std::string LastScreenText(const std::array<wchar_t, 256>& glyphs, TerminalColours colours);

}  // namespace platform
