// The sysop terminal's pure parts: key decoding, the screen dump and the
// code page 437 glyphs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/screen_dump.h"
#include "platform/host/sysop_terminal.h"
#include "platform/host/terminal_keys.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/scan_codes.h"
#include "platform/pc/video.h"
#include "platform/pc/video_setup.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>  // KEY_* as ncurses delivers them; last, for its macros

namespace platform {
namespace {

TerminalKey Ch(char32_t c) { return {false, static_cast<std::uint32_t>(c)}; }
TerminalKey Code(int code) { return {true, static_cast<std::uint32_t>(code)}; }

std::string Show(const std::vector<BiosKey>& keys) {
  std::ostringstream out;
  for (const BiosKey& k : keys) out << "(" << int(k.scan) << "," << int(k.character) << ")";
  return out.str();
}

struct KeyCase {
  const char* name;
  std::vector<TerminalKey> batch;
  std::vector<BiosKey> expect;
};

const KeyCase KeyCases[] = {
    {"LowerLetter", {Ch('q')}, {{scan::Q, 'q'}}},
    {"UpperLetter", {Ch('M')}, {{scan::M, 'M'}}},
    {"Digits", {Ch('1'), Ch('0')}, {{scan::Digit1, '1'}, {scan::Digit0, '0'}}},
    {"ShiftedPunctuation", {Ch('?'), Ch(' ')}, {{scan::Slash, '?'}, {scan::Space, ' '}}},
    {"EnterAsCarriageReturn", {Ch(13)}, {{scan::Enter, 13}}},
    {"KeypadEnter", {Code(KEY_ENTER)}, {{scan::Enter, 13}}},
    {"BackspaceAsDelete", {Ch(127)}, {{scan::Backspace, 8}}},
    {"BackspaceAsCtrlH", {Ch(8)}, {{scan::Backspace, 8}}},
    {"BackspaceKeyCode", {Code(KEY_BACKSPACE)}, {{scan::Backspace, 8}}},
    {"Tab", {Ch(9)}, {{scan::Tab, 9}}},
    {"LoneEsc", {Ch(27)}, {{scan::Esc, 27}}},
    {"CtrlC", {Ch(3)}, {{scan::C, 3}}},
    {"F1", {Code(KEY_F(1))}, {{scan::F1, 0}}},
    {"F10", {Code(KEY_F(10))}, {{scan::F10, 0}}},
    {"ShiftF1", {Code(KEY_F(13))}, {{scan::ShiftF1, 0}}},
    {"ShiftF10", {Code(KEY_F(22))}, {{scan::ShiftF10, 0}}},
    {"CtrlF1", {Code(KEY_F(25))}, {{scan::CtrlF1, 0}}},
    {"CtrlF10", {Code(KEY_F(34))}, {{scan::CtrlF10, 0}}},
    {"AltQ", {Ch(27), Ch('q')}, {{scan::Q, 0}}},
    {"AltWithShift", {Ch(27), Ch('X')}, {{scan::X, 0}}},
    {"AltLettersOfTheHotKeys",
     {Ch(27), Ch('a'), Ch(27), Ch('s'), Ch(27), Ch('c'), Ch(27), Ch('f'), Ch(27), Ch('h')},
     {{scan::A, 0}, {scan::S, 0}, {scan::C, 0}, {scan::F, 0}, {scan::H, 0}}},
    {"EscThenNonLetter", {Ch(27), Ch('.')}, {{scan::Esc, 27}, {scan::Period, '.'}}},
    {"EscThenEsc", {Ch(27), Ch(27)}, {{scan::Esc, 27}, {scan::Esc, 27}}},
    {"EscThenKeyCode", {Ch(27), Code(KEY_UP)}, {{scan::Esc, 27}, {scan::Up, 0}}},
    {"Arrows", {Code(KEY_UP), Code(KEY_DOWN), Code(KEY_LEFT), Code(KEY_RIGHT)},
     {{scan::Up, 0}, {scan::Down, 0}, {scan::Left, 0}, {scan::Right, 0}}},
    {"HomeEndPages", {Code(KEY_HOME), Code(KEY_END), Code(KEY_PPAGE), Code(KEY_NPAGE)},
     {{scan::Home, 0}, {scan::End, 0}, {scan::PgUp, 0}, {scan::PgDn, 0}}},
    {"Cp437Character", {Ch(U'é'), Ch(U'░')}, {{0, 0x82}, {0, 0xB0}}},
    {"UnknownDropped", {Ch(U'€'), Code(KEY_MOUSE), Ch('z')}, {{scan::Z, 'z'}}},
};

class KeyDecodeTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecodeTest, BiosCodes) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(Show(c.expect), Show(DecodeTerminalKeys(c.batch)));
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeyDecodeTest, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cp437Test, Glyphs) {
  const struct {
    unsigned char ch;
    char32_t glyph;
    const char* utf8;
  } cases[] = {
      {0x00, U' ', " "},          {0x01, U'☺', "\u263A"}, {0x03, U'♥', "\u2665"},
      {0x1A, U'→', "\u2192"},     {0x41, U'A', "A"},      {0x7F, U'⌂', "\u2302"},
      {0x82, U'é', "\u00E9"},     {0xB3, U'│', "\u2502"}, {0xC9, U'╔', "\u2554"},
      {0xDB, U'█', "\u2588"},     {0xE1, U'ß', "\u00DF"}, {0xFE, U'■', "\u25A0"},
      {0xFF, U'\u00A0', "\u00A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.ch));
    EXPECT_EQ(c.glyph, Cp437ToUnicode(c.ch));
    EXPECT_EQ(c.utf8, Cp437ToUtf8(c.ch));
  }
}

TEST(Cp437Test, TypedCharactersMapBack) {
  for (int ch = 0x80; ch <= 0xFF; ++ch) {
    auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(back.has_value()) << ch;
    EXPECT_EQ(ch, *back);
  }
  EXPECT_FALSE(UnicodeToCp437(U'\u263A').has_value()) << "control glyphs are not typed";
}

TEST(ScreenDumpTest, Format) {
  ConfigureVideo(Adapter::Vga, 25);
  console::Init();
  console::GotoXY(79, 1);
  console::SetTextAttr(0x1E);
  console::Write("\xC9\xCD\x01");  // wraps: two cells on row 1, one on row 2
  std::string path = ::testing::TempDir() + "screen_dump_test.txt";
  ASSERT_TRUE(WriteScreenDump(path));

  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());

  ASSERT_EQ(25u + 1 + 25, lines.size());
  EXPECT_EQ(std::string(78, ' ') + "╔═", lines[0]);
  EXPECT_EQ("☺" + std::string(79, ' '), lines[1]) << "trailing blanks are kept";
  EXPECT_EQ(std::string(80, ' '), lines[24]);
  EXPECT_EQ("--", lines[25]);
  std::string plain(160, '0');
  for (std::size_t i = 1; i < plain.size(); i += 2) plain[i] = '7';
  EXPECT_EQ(plain.substr(0, 156) + "1E1E", lines[26]);
  EXPECT_EQ("1E" + plain.substr(2), lines[27]);
  EXPECT_EQ(plain, lines[50]);
}

TEST(ScreenDumpTest, FollowsTheRowsAndTheDisplayedBuffer) {
  ConfigureVideo(Adapter::Mda, 43);
  TextMemory(MonoSegment)[0] = 'M';
  TextMemory(ColourSegment)[0] = 'C';
  std::string path = ::testing::TempDir() + "screen_dump_mono.txt";
  ASSERT_TRUE(WriteScreenDump(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());
  ASSERT_EQ(43u * 2 + 1, lines.size());
  EXPECT_EQ('M', lines[0][0]);
}

TEST(ScreenDumpTest, UnwritablePathFails) {
  EXPECT_FALSE(WriteScreenDump("/nonexistent-dir/dump.txt"));
}

TEST(SysopTerminalTest, HeadlessIsANoOp) {
  EXPECT_FALSE(StartSysopTerminal(ConsoleMode::None, false));
  EXPECT_FALSE(StartSysopTerminal(ConsoleMode::Auto, true)) << "the terminal carries the caller's line";
  EXPECT_EQ(-1, SysopTerminalInput());
  ServiceSysopTerminal(true);
  StopSysopTerminal();
  StopSysopTerminal();
}

}  // namespace
}  // namespace platform
