// The named scan codes are the PC keyboard's own numbers, and the US layout
// gives every printable character a key; the other tests name the codes, so
// a wrong number here would pass them all.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/scan_codes.h"

namespace platform {
namespace {

TEST(ScanCodesTest, AreThePcKeyboardsNumbers) {
  const struct {
    const char* name;
    int code, expected;
  } cases[] = {
      {"Esc", scan::Esc, 1},          {"Digit1", scan::Digit1, 2},     {"Digit0", scan::Digit0, 11},
      {"Backspace", scan::Backspace, 14}, {"Tab", scan::Tab, 15},      {"Q", scan::Q, 16},
      {"P", scan::P, 25},             {"Enter", scan::Enter, 28},      {"A", scan::A, 30},
      {"L", scan::L, 38},             {"Backquote", scan::Backquote, 41}, {"Backslash", scan::Backslash, 43},
      {"Z", scan::Z, 44},             {"M", scan::M, 50},              {"Slash", scan::Slash, 53},
      {"Space", scan::Space, 57},     {"F1", scan::F1, 59},            {"F10", scan::F10, 68},
      {"Home", scan::Home, 71},       {"Up", scan::Up, 72},            {"PgUp", scan::PgUp, 73},
      {"Left", scan::Left, 75},       {"Centre", scan::Centre, 76},    {"Right", scan::Right, 77},
      {"End", scan::End, 79},         {"Down", scan::Down, 80},        {"PgDn", scan::PgDn, 81},
      {"Insert", scan::Insert, 82},   {"Delete", scan::Delete, 83},    {"ShiftF1", scan::ShiftF1, 84},
      {"ShiftF10", scan::ShiftF10, 93}, {"CtrlF1", scan::CtrlF1, 94},  {"CtrlF10", scan::CtrlF10, 103},
      {"AltF1", scan::AltF1, 104},    {"AltF10", scan::AltF10, 113},   {"Alt1", scan::Alt1, 120},
      {"Alt0", scan::Alt0, 129},      {"F11", scan::F11, 133},         {"ShiftF11", scan::ShiftF11, 135},
      {"CtrlF11", scan::CtrlF11, 137}, {"AltF11", scan::AltF11, 139},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.code) << c.name;
}

TEST(ScanCodesTest, UsLayoutTypesEveryPrintableCharacter) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string scans = {scan::A, scan::B, scan::C, scan::D, scan::E, scan::F, scan::G, scan::H, scan::I,
                             scan::J, scan::K, scan::L, scan::M, scan::N, scan::O, scan::P, scan::Q, scan::R,
                             scan::S, scan::T, scan::U, scan::V, scan::W, scan::X, scan::Y, scan::Z};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(scans[i], scan::OfCharacter(letters[i])) << letters[i];
    EXPECT_EQ(scans[i], scan::OfCharacter(static_cast<char>(letters[i] - 'a' + 'A'))) << letters[i];
  }
  for (char c = 0x20; c < 0x7F; ++c) EXPECT_NE(0, scan::OfCharacter(c)) << c;
  const struct {
    char plain, shifted;
    std::uint8_t key;
  } pairs[] = {{'1', '!', scan::Digit1}, {'2', '@', scan::Digit2}, {'6', '^', scan::Digit6},
               {'0', ')', scan::Digit0}, {'-', '_', scan::Minus},  {'=', '+', scan::Equals},
               {'[', '{', scan::LeftBracket}, {']', '}', scan::RightBracket}, {';', ':', scan::Semicolon},
               {'\'', '"', scan::Quote}, {'`', '~', scan::Backquote}, {'\\', '|', scan::Backslash},
               {',', '<', scan::Comma},  {'.', '>', scan::Period}, {'/', '?', scan::Slash}};
  for (const auto& p : pairs) {
    EXPECT_EQ(p.key, scan::OfCharacter(p.plain)) << p.plain;
    EXPECT_EQ(p.key, scan::OfCharacter(p.shifted)) << p.shifted;
  }
  for (char c : {'\0', '\t', '\x7F', '\x80', '\xE9'}) EXPECT_EQ(0, scan::OfCharacter(c)) << int(c);
}

}  // namespace
}  // namespace platform
