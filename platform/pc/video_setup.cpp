#include "platform/pc/video_setup.h"

#include "platform/pc/cga_status.h"

namespace platform {

void ConfigureVideo(Adapter adapter, int rows) {
  ResetVideo(adapter, rows);
  MapCgaStatus(adapter == Adapter::Cga);
}

}  // namespace platform
