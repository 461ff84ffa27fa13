#include "doorkit/door_main.h"

#include "doorkit/door_usage.h"
#include "doorkit/session.h"
#include "platform/pc/console.h"
#include "screen/direct_video.h"
#include "serial/port_table.h"
#include "serial/tick_timer.h"
#include "serial/uart_ops.h"

namespace doorkit {

namespace {

void (*DoorMain)() = nullptr;

void Program() {
  platform::console::Init();
  screen::VideoInit();
  serial::PortTableInit();
  serial::UartInit();
  serial::TimerInit();
  DoorInit();
  DoorMain();
}

}  // namespace

int RunDoor(int argc, char** argv, void (*door_main)(), Machine machine) {
  if (std::optional<int> answered = AnswerUsageRequest(argc, argv)) return *answered;
  DoorMain = door_main;
  return machine(argc, argv, Program);
}

}  // namespace doorkit
