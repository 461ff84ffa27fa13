// thistlewhimsey: a framed banner that greets the caller by name with one
// of ten one-liners picked at random.
#include <cstdint>
#include <random>
#include <string>

#include "doorkit/door_main.h"
#include "doorkit/host_records.h"
#include "doorkit/output.h"
#include "doorkit/pstring.h"
#include "doorkit/session.h"
#include "platform/host/machine.h"
#include "platform/pc/clock.h"

namespace {

using doorkit::DoorWrite;
using doorkit::DoorWriteLn;
using doorkit::PString;

std::uint8_t QuoteIndex = 0;

constexpr int QuoteCount = 10;
constexpr std::size_t QuoteWidth = 68;

const char* const Quotes[QuoteCount] = {
    "Always Remeber To Brush Your Teeth Before You Go To Bed!!",
    "Hardcore Will Never Die..... THUNDERDOME!!",
    "The Beauty Is In The Beholders Eyes...",
    "Never Underestimate the power of the dark side...",
    "TUNDERDOME is you. See it, Feel it, Be it!!",
    "Stay In bead Friday The 13th!",
    "You Should Have Stayed In Bead Today!",
    "Never Hang Up On A Sysop Who Is Still Typing...",
    "Old Modems Never Die, They Just Lose Their Carrier!",
    "Watch Out For Black Cats!",
};

void WisdomHeader() {
  DoorWriteLn("@X01.-- - ----[@X03 Thistlewhimsey Final! /Q @X01]-------------------------@X02:@X01-----------.");
}

void WisdomQuote() {
  const platform::TimeOfDay now = platform::CurrentTimeOfDay();
  std::seed_seq seed{now.hours, now.minutes, now.seconds, now.hundredths};
  std::mt19937 generator(seed);
  QuoteIndex = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, QuoteCount - 1)(generator));
  std::string text = Quotes[QuoteIndex];
  text.resize(QuoteWidth, ' ');
  DoorWriteLn(PString("@X01|@X02:. @X07") + text + "@X06\\ @X050o @X06/");
}

void WisdomFooter() {
  DoorWriteLn("@X01`---------------------------------------------------[ @X03Quarrick/GRaVOX @X01]-@X06/_@X03-,@X06_\\");
  DoorWriteLn("                                                                     @X06     \\/");
}

void WisdomDoor() {
  WisdomHeader();
  DoorWrite("@X01|   @X07Remember ");
  DoorWrite(doorkit::DoorInfo.UserName());
  DoorWriteLn("...                                                @X06__/\\__");
  WisdomQuote();
  WisdomFooter();
  doorkit::DoorShutdown();
}

}  // namespace

// The door powers the machine on; the kit runs on it.
int main(int argc, char** argv) { return doorkit::RunDoor(argc, argv, WisdomDoor, platform::RunOnMachine); }
