// The CGA status register at 3DAh. Its retrace bits follow a beam that runs
// on the emulated clock, so a driver's retrace wait ends after the same short
// spin as on the hardware.
#include "platform/pc/cga_status.h"

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

constexpr std::int64_t FramePeriod = NanosPerSecond / 60;
constexpr std::int64_t VerticalRetraceStart = FramePeriod * 11 / 12;
constexpr std::int64_t LinePeriod = NanosPerSecond / 15'700;
constexpr std::int64_t HorizontalRetraceStart = LinePeriod * 4 / 5;
// An IN instruction costs about a microsecond of bus time on the PC. Moving the
// beam by that much per read keeps a retrace wait finite when the clock stands
// still (the manual clock of the tests).
constexpr std::int64_t ReadCost = 1'000;

constexpr std::uint8_t StatusDisplayOff = 0x01;
constexpr std::uint8_t StatusVerticalRetrace = 0x08;

class CgaStatus final : public IoDevice {
 public:
  std::uint8_t ReadPort(std::uint16_t) override {
    // A retrace wait spins here by design: it is drawing, not idling.
    NoteActivity();
    reads_ += ReadCost;
    return CgaStatusAt(Now() + reads_);
  }
  void WritePort(std::uint16_t, std::uint8_t) override {}

 private:
  std::int64_t reads_ = 0;
};

CgaStatus device;

}  // namespace

std::uint8_t CgaStatusAt(std::int64_t beam) {
  std::int64_t in_frame = beam % FramePeriod;
  if (in_frame < 0) in_frame += FramePeriod;
  if (in_frame >= VerticalRetraceStart) return StatusDisplayOff | StatusVerticalRetrace;
  return in_frame % LinePeriod >= HorizontalRetraceStart ? StatusDisplayOff : 0;
}

void MapCgaStatus(bool mapped) {
  UnmapIo(&device);
  if (mapped) MapIo(CgaStatusPort, 1, &device);
}

}  // namespace platform
