// The host's two records (CONFIG.1 and WQDOOR.1) from any bytes, through
// the kit's start-up, a look at every field the kit shows, and the
// shutdown: the program either starts or ends with its own error, and the
// record it writes back is the one it read, but for the time left.
//
// The first byte picks the form of the input: whole files of any length
// (the rest of the input split between them), or valid records patched at
// any offsets. Either way the two paths in the node configuration are made
// to name the temp directory, so nothing is read or written outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doorkit/host_records.h"
#include "doorkit/key_input.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "doorkit/session.h"
#include "doorkit/status_bar.h"
#include "kit_machine.h"
#include "platform/pc/scan_codes.h"

namespace {

namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

constexpr int WatchdogExit = 99;

// A millisecond of emulated time per poll, so the kit's waits (the
// shutdown's drain of the output) run out as they would, and a second per
// poll after the first two thousand, so a wait for a key (a macro's pause
// byte) ends at the kit's inactivity limit. A program that polls on past
// that is halted with WatchdogExit.
class Ticker final : public platform::TimedDevice {
 public:
  Ticker() { platform::AttachDevice(this); }
  ~Ticker() override { platform::DetachDevice(this); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  void Advance(platform::LazyClock&) override {
    if (++polls_ == 20000) platform::RequestHalt(WatchdogExit);
    platform::AdvanceClock(polls_ < 2000 ? platform::NanosPerSecond / 1000 : platform::NanosPerSecond);
  }

 private:
  long polls_ = 0;
};

void PointAtTempDir(std::string& config) {
  if (config.size() < nc::Size) return;  // a short file never gets that far
  doorkit::NodeConfigImage image;
  std::copy(config.begin(), config.begin() + nc::Size, image.bytes.begin());
  image.SetString(nc::DoorInfoPath, nc::DoorInfoPathCapacity, kit_fuzz::TempDir());
  image.SetString(nc::CapturePath, nc::CapturePathCapacity, kit_fuzz::TempDir());
  std::copy(image.bytes.begin(), image.bytes.end(), config.begin());
}

// Records a host would write for a caller on COM1.
void ValidRecords(std::string& config, std::string& door) {
  doorkit::NodeConfigImage c;
  c.SetByte(nc::ComPort, 1);
  c.SetByte(nc::StatusForeground, 15);
  c.SetByte(nc::StatusBackground, 1);
  c.SetString(nc::Macros, nc::MacroCapacity, "@X0FHello@X07");
  doorkit::DoorInfoImage d;
  d.SetString(di::UserName, di::UserNameCapacity, "Ada Caller");
  d.SetString(di::Location, di::LocationCapacity, "Here");
  d.SetInt32(di::SecondsLeft, 3600);
  d.SetString(di::Emulation, di::EmulationCapacity, "ANS");
  d.SetInt32(di::BaudRate, 38400);
  d.SetFlag(di::StatusBarOn, true);
  config.assign(c.bytes.begin(), c.bytes.end());
  door.assign(d.bytes.begin(), d.bytes.end());
}

// Patches of (offset low, offset high, length, bytes); the top bit of the
// offset picks the door information record.
void Patch(std::string_view patches, std::string& config, std::string& door) {
  while (patches.size() >= 3) {
    const std::size_t offset = static_cast<std::uint8_t>(patches[0]) | static_cast<std::uint8_t>(patches[1]) << 8;
    std::size_t length = static_cast<std::uint8_t>(patches[2]) % 64;
    patches.remove_prefix(3);
    if (length > patches.size()) length = patches.size();
    std::string& target = (offset & 0x8000) != 0 ? door : config;
    std::size_t at = (offset & 0x7FFF) % target.size();
    for (std::size_t i = 0; i < length && at < target.size(); ++i, ++at) target[at] = patches[i];
    patches.remove_prefix(length);
  }
}

// Every field the kit reads, the status bar in all its forms, and a few
// key polls (the sysop's Shift-F1 sends the first macro).
void UseRecords() {
  const auto& c = doorkit::NodeConfig;
  const auto& d = doorkit::DoorInfo;
  std::size_t seen = c.DoorInfoPath().size() + c.CapturePath().size() + c.IrqVector().size() +
                     c.PortAddress().size() + d.UserName().size() + d.Location().size() + d.ConfAccess().size() +
                     d.Emulation().size();
  for (int k = 1; k <= nc::MacroCount; ++k) seen += c.Macro(k).size();
  if (seen > 80 + 121 + 3 + 6 + 30 + 170 + 11 + 3 + 20 * 65) std::abort();
  for (int part = 1; part <= 6; ++part) doorkit::DrawStatusBar(static_cast<doorkit::StatusBarPart>(part));
  platform::PushKey(platform::scan::ShiftF1, 0);
  for (int i = 0; i < 4; ++i) doorkit::GetKey();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
  std::string config, door;
  if ((bytes[0] & 1) != 0) {
    const std::size_t split = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]) * rest.size() / 256;
    config = std::string(rest.substr(0, split));
    door = std::string(rest.substr(split));
  } else {
    ValidRecords(config, door);
    Patch(rest, config, door);
  }
  PointAtTempDir(config);
  kit_fuzz::WriteFile("CONFIG.1", config);
  kit_fuzz::WriteFile("WQDOOR.1", door);
  ::unlink((kit_fuzz::TempDir() + "/WQCAP1.CAP").c_str());

  kit_fuzz::Machine machine(10 * 3600 * platform::NanosPerSecond);
  Ticker ticker;
  bool started = false;
  const int code = kit_fuzz::ExitCodeOf([&] {
    doorkit::DoorInit();
    started = true;
    UseRecords();
    doorkit::DoorShutdown();
  });
  // Every failure is the program's own end: a message and exit code 0 for
  // the kit's checks, a run-time error's code for a short file.
  if (code != -1 && code != 0 && code != 100) std::abort();
  // Once started, the program ends through the kit's shutdown (the end of
  // the test, or the kit's own time limits), which writes the record back.
  if (started && (code == -1 || code == 0)) {
    std::string expected = door.substr(0, di::Size);
    const std::string written = kit_fuzz::ReadFile("WQDOOR.1");
    if (written.size() != di::Size || expected.size() != di::Size) std::abort();
    // The shutdown stores the time left; the sysop's keys touch no byte.
    expected.replace(di::SecondsLeft, 4, written.substr(di::SecondsLeft, 4));
    if (written != expected) std::abort();
  }
  return 0;
}
