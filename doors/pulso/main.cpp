// pulso: a framed line with the caller's location, number of calls and
// minutes left.
#include <cstdint>

#include "doorkit/door_main.h"
#include "doorkit/host_records.h"
#include "doorkit/output.h"
#include "doorkit/round_half_away.h"
#include "doorkit/session.h"
#include "doorkit/text_helpers.h"
#include "platform/host/machine.h"

namespace {

using doorkit::DoorInfo;
using doorkit::DoorWrite;
using doorkit::DoorWriteLn;
using doorkit::IntToStr;
using doorkit::PadRight;

// Seconds to minutes, halves away from zero.
std::int32_t MinutesLeft(std::int32_t seconds) {
  return static_cast<std::int32_t>(doorkit::RoundHalfAway(seconds / 60.0));
}

void StatsDoor() {
  DoorWrite(" @X01.------[@X06\260 \262\333@X61Pulso 1.0 /VESK 3@X06\333\262 \260@X01]-----");
  DoorWriteLn("@X01---------------------------- - - \372 \372 \372 ");
  DoorWrite(" @X01| @X05\333\262\261\260  @X07Location@X05: @X03");
  DoorWrite(PadRight(DoorInfo.Location(), 20));
  DoorWrite(" @X07Calls@X05: @X03");
  DoorWrite(PadRight(IntToStr(DoorInfo.TotalCalls()), 5));
  DoorWrite(" @X07TimeLeft@X05: @X03");
  DoorWriteLn(PadRight(IntToStr(MinutesLeft(DoorInfo.SecondsLeft())), 10));
  DoorWrite(" @X01`-------------------------------");
  DoorWriteLn("@X01---[@X06\260 \262\333@X61QUARRiCK/GRaVOX '97@X06\333\262 \260@X01]-- - - \372 \372");
  doorkit::DoorShutdown();
}

}  // namespace

// The door powers the machine on; the kit runs on it.
int main(int argc, char** argv) { return doorkit::RunDoor(argc, argv, StatsDoor, platform::RunOnMachine); }
