#include "tests/support/pc_reset.h"

#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/heap.h"
#include "platform/pc/idle.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/video.h"
#include "platform/pc/video_setup.h"

namespace platform {

void ResetEmulatedPc(const PcResetOptions& options) {
  ResetCpu();
  ResetIoBus();  // before the 8259s map their ports on it
  ResetPic();
  if (options.real_clock) {
    StartRealClock(options.time_of_day);
  } else {
    UseManualClock(options.time_of_day);
  }
  ResetHeap();
  SetMachineModel(MachineModel::At);
  ResetKeyboard();
  ResetIdle();
  if (options.vga_rows != 0) {
    ConfigureVideo(Adapter::Vga, options.vga_rows);
    console::Init();
  }
}

}  // namespace platform
