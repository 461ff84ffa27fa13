// The translations a line can make: telnet (commands, CR NUL, FFh) and
// UTF-8 <-> code page 437. Each case is also fed one byte at a time, since
// the caller's bytes arrive in any pieces.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/line_telnet.h"
#include "platform/host/line_utf8.h"
#include "line_test_support.h"

namespace platform {
namespace {

using linetest::Shown;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string Repeated(const std::string& bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += bytes;
  return out;
}

constexpr int Iac = 255, Will = 251, Wont = 252, Do = 253, Dont = 254, Sb = 250, Se = 240;
constexpr int Binary = 0, Echo = 1, Sga = 3, Ttype = 24, Naws = 31;

struct TelnetCase {
  const char* name;
  bool offered;        // a listening line's offer went out first
  std::string in;
  std::string data;    // what reaches the UART
  std::string replies; // what goes back to the caller
};

TEST(TelnetCodecTest, DecodesTheCallersBytes) {
  const TelnetCase cases[] = {
      {"plain text", false, "hello", "hello", ""},
      {"CR NUL is CR", false, Bytes({'a', '\r', 0, 'b'}), "a\rb", ""},
      {"CR LF is CR", false, "a\r\nb", "a\rb", ""},
      {"CR CR NUL", false, Bytes({'\r', '\r', 0}), "\r\r", ""},
      {"CR CR LF", false, "\r\r\n", "\r\r", ""},
      {"only the LF right after CR goes", false, "a\nb\r\n\n", "a\nb\r\n", ""},
      {"NUL elsewhere stays", false, Bytes({'a', 0}), Bytes({'a', 0}), ""},
      {"IAC IAC is FFh", false, Bytes({Iac, Iac, 'x'}), Bytes({0xFF, 'x'}), ""},
      {"DO ECHO accepted", false, Bytes({Iac, Do, Echo}), "", Bytes({Iac, Will, Echo})},
      {"DO SGA accepted", false, Bytes({Iac, Do, Sga}), "", Bytes({Iac, Will, Sga})},
      {"DO NAWS refused", false, Bytes({Iac, Do, Naws}), "", Bytes({Iac, Wont, Naws})},
      {"WILL BINARY accepted", false, Bytes({Iac, Will, Binary}), "", Bytes({Iac, Do, Binary})},
      {"WILL TTYPE refused", false, Bytes({Iac, Will, Ttype}), "", Bytes({Iac, Dont, Ttype})},
      {"the caller's echo refused", false, Bytes({Iac, Will, Echo}), "", Bytes({Iac, Dont, Echo})},
      {"DONT for what is off: quiet", false, Bytes({Iac, Dont, Echo, Iac, Wont, Binary}), "", ""},
      {"asked twice, answered once", false, Bytes({Iac, Do, Echo, Iac, Do, Echo}), "", Bytes({Iac, Will, Echo})},
      {"refused once, asking again changes nothing", false,
       Bytes({Iac, Do, Naws, Iac, Will, Ttype, Iac, Do, Naws, Iac, Will, Ttype, Iac, Dont, Naws, Iac, Do, Naws}), "",
       Bytes({Iac, Wont, Naws, Iac, Dont, Ttype})},
      {"a storm of one request: one answer", false, Repeated(Bytes({Iac, Do, 5}), 1000), "", Bytes({Iac, Wont, 5})},
      {"each real change answered", false, Repeated(Bytes({Iac, Do, Echo, Iac, Dont, Echo}), 3), "",
       Repeated(Bytes({Iac, Will, Echo, Iac, Wont, Echo}), 3)},
      {"on then off", false, Bytes({Iac, Do, Echo, Iac, Dont, Echo}), "",
       Bytes({Iac, Will, Echo, Iac, Wont, Echo})},
      {"acks of the offer: quiet", true, Bytes({Iac, Do, Echo, Iac, Do, Sga, Iac, Will, Binary}), "", ""},
      {"offer refused: quiet", true, Bytes({Iac, Dont, Echo, Iac, Wont, Binary}), "", ""},
      {"NOP, AYT, BRK, GA dropped", false, Bytes({'a', Iac, 241, Iac, 246, Iac, 243, Iac, 249, 'b'}), "ab", ""},
      {"subnegotiation dropped", false, Bytes({Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se, 'x'}), "x", ""},
      {"FFh inside a subnegotiation", false, Bytes({Iac, Sb, Ttype, Iac, Iac, 1, Iac, Se, 'y'}), "y", ""},
      {"subnegotiation without SE", false, Bytes({Iac, Sb, Naws, 0, Iac, Do, Sga, 'z'}), "z",
       Bytes({Iac, Will, Sga})},
      {"a client's greeting", false,
       Bytes({Iac, Do, Echo, Iac, Will, Naws, 'h', 'i', '\r', 0, Iac, Iac, 'x', '\r', '\n'}),
       Bytes({'h', 'i', '\r', 0xFF, 'x', '\r'}), Bytes({Iac, Will, Echo, Iac, Dont, Naws})},
  };
  for (const TelnetCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "one byte at a time" : "in one piece");
      TelnetCodec codec;
      if (c.offered) codec.Offer();
      std::string data, replies;
      if (bytewise) {
        for (char ch : c.in) codec.Decode(std::string(1, ch), data, replies);
      } else {
        codec.Decode(c.in, data, replies);
      }
      EXPECT_EQ(Shown(c.data), Shown(data));
      EXPECT_EQ(Shown(c.replies), Shown(replies));
    }
  }
}

TEST(TelnetCodecTest, OffersCharacterModeOnce) {
  TelnetCodec codec;
  EXPECT_EQ(Shown(Bytes({Iac, Will, Echo, Iac, Will, Sga, Iac, Will, Binary, Iac, Do, Binary})),
            Shown(codec.Offer()));
  std::string data, replies;
  codec.Decode(Bytes({Iac, Do, Echo, Iac, Will, Binary}), data, replies);
  EXPECT_TRUE(codec.Enabled(true, Echo));
  EXPECT_TRUE(codec.Enabled(false, Binary));
  EXPECT_FALSE(codec.Enabled(true, Sga));  // not acknowledged yet
  EXPECT_EQ("", Shown(codec.Offer()));     // what is on or pending is not offered again
}

TEST(TelnetCodecTest, DoublesFFhOnTheWayOut) {
  std::string out;
  TelnetCodec::Encode(Bytes({'a', 0xFF, 'b', 0xFF, 0xFF}), out);
  EXPECT_EQ(Shown(Bytes({'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF, 0xFF, 0xFF})), Shown(out));
}

TEST(Utf8LineTest, Cp437GoesOutAsUtf8) {
  struct Case {
    std::string cp437, utf8;
  };
  const Case cases[] = {
      {"\x1b[1;33mHi\r\n", "\x1b[1;33mHi\r\n"},  // controls and ANSI untouched
      {Bytes({0x01, 0x07, 0x08, 0x1A}), Bytes({0x01, 0x07, 0x08, 0x1A})},
      {Bytes({0xC9, 0xCD, 0xBB}), "\u2554\u2550\u2557"},
      {Bytes({0x82, 0xE1, 0xFE}), "\u00E9\u00DF\u25A0"},
      {Bytes({0x7F}), "\u2302"},
      {Bytes({0xFF}), "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.cp437));
    std::string out;
    AppendCp437AsUtf8(c.cp437, out);
    EXPECT_EQ(Shown(c.utf8), Shown(out));
  }
}

TEST(Utf8LineTest, Utf8ComesInAsCp437) {
  struct Case {
    const char* name;
    std::string utf8, cp437;
  };
  const Case cases[] = {
      {"ASCII and controls", "Hi\r\x1b[A\x7F", "Hi\r\x1b[A\x7F"},
      {"two-byte glyph", "caf\u00E9", "caf\x82"},
      {"three-byte glyph", "\u2554\u2550", Bytes({0xC9, 0xCD})},
      {"not in code page 437", "a\u20ACb", "ab"},
      {"four bytes, not in code page 437", "a\U0001F600b", "ab"},
      {"stray continuation", Bytes({'a', 0x80, 'b'}), "ab"},
      {"cut short by ASCII", Bytes({0xE2, 0x95, 'A'}), "A"},
      {"cut short by a new lead", Bytes({0xE2, 0xC3, 0xA9}), Bytes({0x82})},
      {"overlong", Bytes({0xC0, 0xAF, 'x'}), "x"},
      {"surrogate", Bytes({0xED, 0xA0, 0x80, 'x'}), "x"},
      {"FEh and FFh", Bytes({0xFE, 0xFF, 'x'}), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "one byte at a time" : "in one piece");
      Utf8ToCp437 decoder;
      std::string out;
      if (bytewise) {
        for (char ch : c.utf8) decoder.Decode(std::string(1, ch), out);
      } else {
        decoder.Decode(c.utf8, out);
      }
      EXPECT_EQ(Shown(c.cp437), Shown(out));
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A caller's terminal that sends back what it was shown gives the door the
// same bytes: every CP437 byte survives the trip out as UTF-8 and back.
TEST(Utf8LineTest, EveryCp437ByteSurvivesTheRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string cp437(1, static_cast<char>(byte));
    std::string utf8, back;
    AppendCp437AsUtf8(cp437, utf8);
    Utf8ToCp437().Decode(utf8, back);
    EXPECT_EQ(Shown(cp437), Shown(back));
  }
}

}  // namespace
}  // namespace platform
