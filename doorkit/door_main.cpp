#include "doorkit/door_main.h"

#include "doorkit/door_usage.h"
#include "doorkit/session.h"
#include "platform/host/machine.h"
#include "platform/pc/console.h"
#include "platform/pc/dos_program.h"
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

int RunDoor(int argc, char** argv, void (*door_main)()) {
  if (std::optional<int> answered = AnswerUsageRequest(argc, argv)) return *answered;
  platform::StartMachine(argc, argv);
  DoorMain = door_main;
  const int exit_code = platform::dos::RunProgram(Program);
  platform::StopMachine();
  return exit_code;
}

}  // namespace doorkit
