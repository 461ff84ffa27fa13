// The sysop terminal's keys as the PC keyboard gives them: what ncurses
// reads, turned into BIOS key codes on the US layout.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// A key as the BIOS keyboard buffer holds it.
struct BiosKey {
  std::uint8_t scan = 0, character = 0;
  bool operator==(const BiosKey&) const = default;
};
// One result of ncurses' wget_wch: a character (OK) or a key code
// (KEY_CODE_YES, one of ncurses' KEY_* values).
struct TerminalKey {
  bool is_key_code = false;
  std::uint32_t value = 0;
};
// Turns the keys ncurses read in one go into BIOS keys. An ESC directly
// followed by a letter or digit in the same batch is that key with Alt, as
// xterm and tmux send it; an ESC at the end of the batch is the Esc key.
// Keys the PC keyboard has no code for are dropped.
std::vector<BiosKey> DecodeTerminalKeys(const std::vector<TerminalKey>& batch);

}  // namespace platform
