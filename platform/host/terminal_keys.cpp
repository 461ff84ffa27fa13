// Key decoding for the sysop terminal: ncurses' characters and key codes to
// the scan codes and characters of a US PC keyboard.
#define NCURSES_WIDECHAR 1
#include "platform/host/terminal_keys.h"

#include <curses.h>

#include <optional>

#include "platform/pc/cp437.h"
#include "platform/pc/scan_codes.h"

namespace platform {
namespace {

// Control characters, typed with Ctrl or on a key of their own.
std::optional<BiosKey> ControlKey(char32_t c) {
  switch (c) {
    case 13: return BiosKey{scan::Enter, 13};
    case 10: return BiosKey{scan::Enter, 10};  // Ctrl-Enter
    case 8:
    case 127: return BiosKey{scan::Backspace, 8};
    case 9: return BiosKey{scan::Tab, 9};
    case 27: return BiosKey{scan::Esc, 27};
    case 0: return BiosKey{scan::Digit2, 0};  // Ctrl-@
    case 28: return BiosKey{scan::Backslash, 28};     // Ctrl-backslash
    case 29: return BiosKey{scan::RightBracket, 29};  // Ctrl-]
    case 30: return BiosKey{scan::Digit6, 30};        // Ctrl-^
    case 31: return BiosKey{scan::Minus, 31};         // Ctrl-_
    default: break;
  }
  if (c >= 1 && c <= 26) {  // Ctrl-A .. Ctrl-Z
    return BiosKey{scan::OfCharacter(static_cast<char>('a' + c - 1)), static_cast<std::uint8_t>(c)};
  }
  return std::nullopt;
}

std::optional<BiosKey> CharacterKey(char32_t c) {
  if (auto control = ControlKey(c)) return control;
  if (c >= 0x20 && c < 0x7F) {
    char ascii = static_cast<char>(c);
    return BiosKey{scan::OfCharacter(ascii), static_cast<std::uint8_t>(ascii)};
  }
  if (auto ch = UnicodeToCp437(c)) return BiosKey{0, *ch};
  return std::nullopt;
}

std::optional<BiosKey> AltKey(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return BiosKey{scan::OfCharacter(static_cast<char>(c)), 0};
  if (c >= '1' && c <= '9') return BiosKey{static_cast<std::uint8_t>(scan::Alt1 + (c - '1')), 0};
  if (c == '0') return BiosKey{scan::Alt0, 0};
  return std::nullopt;
}

// xterm's function keys: F1-F12 plain, F13-F24 with Shift, F25-F36 with
// Ctrl, F49-F60 with Alt. The PC gives F11/F12 and their variants codes of
// their own, after the F1-F10 blocks.
std::optional<BiosKey> FunctionKey(int n) {
  auto extended = [](int code) { return BiosKey{static_cast<std::uint8_t>(code), 0}; };
  struct Block {
    int first_f, first_scan, f11_scan;
  };
  static constexpr Block Blocks[] = {{1, scan::F1, scan::F11},
                                     {13, scan::ShiftF1, scan::ShiftF11},
                                     {25, scan::CtrlF1, scan::CtrlF11},
                                     {49, scan::AltF1, scan::AltF11}};
  for (const Block& b : Blocks) {
    int i = n - b.first_f;
    if (i >= 0 && i < 10) return extended(b.first_scan + i);
    if (i == 10 || i == 11) return extended(b.f11_scan + (i - 10));
  }
  return std::nullopt;
}

std::optional<BiosKey> KeyCode(std::uint32_t code) {
  auto extended = [](std::uint8_t key) { return BiosKey{key, 0}; };
  switch (code) {
    case KEY_UP: return extended(scan::Up);
    case KEY_DOWN: return extended(scan::Down);
    case KEY_LEFT: return extended(scan::Left);
    case KEY_RIGHT: return extended(scan::Right);
    case KEY_HOME:
    case KEY_A1: return extended(scan::Home);
    case KEY_END:
    case KEY_C1: return extended(scan::End);
    case KEY_PPAGE:
    case KEY_A3: return extended(scan::PgUp);
    case KEY_NPAGE:
    case KEY_C3: return extended(scan::PgDn);
    case KEY_B2: return extended(scan::Centre);
    case KEY_IC: return extended(scan::Insert);
    case KEY_DC: return extended(scan::Delete);
    case KEY_BTAB: return extended(scan::Tab);
    case KEY_BACKSPACE: return BiosKey{scan::Backspace, 8};
    case KEY_ENTER: return BiosKey{scan::Enter, 13};
    default: break;
  }
  if (code >= static_cast<std::uint32_t>(KEY_F(1)) && code <= static_cast<std::uint32_t>(KEY_F(63))) {
    return FunctionKey(static_cast<int>(code - KEY_F0));
  }
  return std::nullopt;
}

}  // namespace

std::vector<BiosKey> DecodeTerminalKeys(const std::vector<TerminalKey>& batch) {
  std::vector<BiosKey> keys;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const TerminalKey& k = batch[i];
    if (k.is_key_code) {
      if (auto key = KeyCode(k.value)) keys.push_back(*key);
      continue;
    }
    if (k.value == 27 && i + 1 < batch.size() && !batch[i + 1].is_key_code) {
      if (auto alt = AltKey(batch[i + 1].value)) {
        keys.push_back(*alt);
        ++i;
        continue;
      }
    }
    if (auto key = CharacterKey(k.value)) keys.push_back(*key);
  }
  return keys;
}

}  // namespace platform
