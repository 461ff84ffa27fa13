// PC keyboard scan codes as the BIOS keyboard buffer holds them, and the US
// layout: which key types each printable character. With Alt held, a letter
// key gives its own scan code and character 0; function keys, the cursor
// keys and Alt with a digit give codes of their own, again with character 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::scan {

// The main block, row by row.
inline constexpr std::uint8_t Esc = 1;
inline constexpr std::uint8_t Digit1 = 2, Digit2 = 3, Digit3 = 4, Digit4 = 5, Digit5 = 6, Digit6 = 7,
                              Digit7 = 8, Digit8 = 9, Digit9 = 10, Digit0 = 11, Minus = 12, Equals = 13,
                              Backspace = 14;
inline constexpr std::uint8_t Tab = 15, Q = 16, W = 17, E = 18, R = 19, T = 20, Y = 21, U = 22, I = 23,
                              O = 24, P = 25, LeftBracket = 26, RightBracket = 27, Enter = 28;
inline constexpr std::uint8_t A = 30, S = 31, D = 32, F = 33, G = 34, H = 35, J = 36, K = 37, L = 38,
                              Semicolon = 39, Quote = 40, Backquote = 41, Backslash = 43;
inline constexpr std::uint8_t Z = 44, X = 45, C = 46, V = 47, B = 48, N = 49, M = 50, Comma = 51,
                              Period = 52, Slash = 53, Space = 57;

// F1 to F10 with each modifier: ten codes in a row from the block's start.
inline constexpr std::uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66,
                              F9 = 67, F10 = 68;
inline constexpr std::uint8_t ShiftF1 = 84, ShiftF10 = ShiftF1 + 9;
inline constexpr std::uint8_t CtrlF1 = 94, CtrlF10 = CtrlF1 + 9;
inline constexpr std::uint8_t AltF1 = 104, AltF10 = AltF1 + 9;
// F11 and F12 came later and were given codes after all of those: a pair
// for each modifier.
inline constexpr std::uint8_t F11 = 133, ShiftF11 = 135, CtrlF11 = 137, AltF11 = 139;
// Alt-1 to Alt-9, then Alt-0.
inline constexpr std::uint8_t Alt1 = 120, Alt0 = Alt1 + 9;

// The cursor keys, on the keypad or beside it (Centre is the keypad's 5).
inline constexpr std::uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Centre = 76, Right = 77, End = 79,
                              Down = 80, PgDn = 81, Insert = 82, Delete = 83;

// A run of keys side by side on the US layout: the characters they type
// unshifted and shifted, from the scan code of the first.
struct KeyRun {
  std::uint8_t first;
  std::string_view plain, shifted;
};
inline constexpr KeyRun UsLayout[] = {
    {Digit1, "1234567890-=", "!@#$%^&*()_+"},
    {Q, "qwertyuiop[]", "QWERTYUIOP{}"},
    {A, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {Backslash, "\\", "|"},
    {Z, "zxcvbnm,./", "ZXCVBNM<>?"},
    {Space, " ", " "},
};

// The key that types a printable ASCII character on the US layout, shifted
// or not; 0 for any other character (one typed on the keypad with Alt).
constexpr std::uint8_t OfCharacter(char c) {
  for (const KeyRun& run : UsLayout) {
    for (std::size_t i = 0; i < run.plain.size(); ++i) {
      if (run.plain[i] == c || run.shifted[i] == c) return static_cast<std::uint8_t>(run.first + i);
    }
  }
  return 0;
}

}  // namespace platform::scan
