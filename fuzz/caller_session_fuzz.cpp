// A whole caller session on the emulated PC: the kit's start-up from the
// host's records, a door that echoes what the caller types, says it back on
// Enter and pauses after each screenful, the caller's bytes arriving on a
// live COM1 through the UART model, the sysop at the keyboard (hot keys,
// chat), time passing and the modem lines moving, all as the input says.
// At the end of the input the caller hangs up.
//
// - The session ends, the way the kit ends a session (exit code 0, the
//   record written back), within a bounded number of polls of the hang-up;
//   a hang-up is marked in the record.
// - The hardware cursor and the kit's cursor stay on the screen throughout.
// - Everything runs on the manual clock: each poll is a millisecond of
//   emulated time, so the run is deterministic and never sleeps.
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
#include "kit_machine.h"

namespace {

namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

constexpr platform::Nanos PollTime = platform::NanosPerSecond / 1000;
// An event waits for the previous one to be read, but no longer than this.
constexpr long Patience = 2000;
// Polls allowed for the input as a whole (then the caller hangs up early)
// and for the session to end once the caller has hung up.
constexpr long PollsPerByte = 400;
constexpr long EndWithin = 20000;
constexpr int WatchdogExit = 99;

// The events the input spells, one opcode byte each (its low three bits
// the kind, the rest an argument) with its bytes after it.
class Events final : public platform::TimedDevice {
 public:
  Events(std::string_view input, kit_fuzz::Machine& machine) : input_(input), machine_(machine) {
    budget_ = static_cast<long>(input.size()) * PollsPerByte + 10000;
    platform::AttachDevice(this);
  }
  ~Events() override { platform::DetachDevice(this); }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  bool hung_up() const { return hung_up_; }
  bool checking = false;  // once the start-up has placed the kit's cursor

  void Advance(platform::LazyClock&) override {
    ++polls_;
    CheckCursor();
    machine_.line.TakeToCaller();
    if (hung_up_) {
      if (polls_ - hung_up_at_ == EndWithin) platform::RequestHalt(WatchdogExit);
      platform::AdvanceClock(PollTime);
      return;
    }
    if (input_.empty() || polls_ >= budget_) {
      machine_.line.HangUp();
      hung_up_ = true;
      hung_up_at_ = polls_;
      return;
    }
    const bool consumed = machine_.line.FromCallerWaiting() == 0 && platform::KeysBuffered() == 0;
    if (consumed || polls_ - last_event_ >= Patience) {
      last_event_ = polls_;
      Next();
    }
    platform::AdvanceClock(PollTime);
  }

 private:
  void CheckCursor() const {
    const platform::CursorState& cursor = platform::VideoCursor();
    if (cursor.row < 0 || cursor.row >= 25 || cursor.col < 0 || cursor.col >= 80) std::abort();
    if (!checking) return;
    if (doorkit::CursorX < 1 || doorkit::CursorX > 80 || doorkit::CursorY < 1 || doorkit::CursorY > 25) std::abort();
  }

  std::uint8_t Take() {
    if (input_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(input_[0]);
    input_.remove_prefix(1);
    return byte;
  }

  void Next() {
    const std::uint8_t op = Take();
    const std::uint8_t arg = op >> 3;
    switch (op & 7) {
      case 0:
      case 1:
      case 2: {  // the caller types 1..32 bytes
        const std::string_view typed = input_.substr(0, arg + 1u);
        input_.remove_prefix(typed.size());
        machine_.line.PushFromCaller(typed);
        break;
      }
      case 3:  // the sysop types a character
        platform::PushKey(0, Take());
        break;
      case 4:  // the sysop presses an extended key
        platform::PushKey(Take(), 0);
        break;
      case 5:  // a character with a receive error (overrun, parity, framing, break)
        machine_.line.PushFromCaller(Take(), static_cast<std::uint8_t>((arg & 0x0F) << 1));
        break;
      case 6:  // time passes: up to 31 ticks, or a minute
        if (arg == 31) {
          platform::AdvanceClock(60 * platform::NanosPerSecond);
        } else {
          platform::AdvanceTicks(arg);
        }
        break;
      case 7:  // CTS, DSR or RI changes
        if ((arg & 1) != 0) machine_.line.SetCts((arg & 8) != 0);
        if ((arg & 2) != 0) machine_.line.SetDsr((arg & 8) != 0);
        if ((arg & 4) != 0) machine_.line.SetRi((arg & 8) != 0);
        break;
    }
  }

  std::string_view input_;
  kit_fuzz::Machine& machine_;
  long polls_ = 0;
  long last_event_ = 0;
  long budget_ = 0;
  bool hung_up_ = false;
  long hung_up_at_ = 0;
};

// The first byte of the input: the caller's terminal, the status bar, the
// UART, the time of day.
struct Choices {
  bool ansi, bar, no_local_colour, near_midnight;
  platform::UartKind uart;
  explicit Choices(std::uint8_t b)
      : ansi((b & 1) != 0), bar((b & 2) != 0), no_local_colour((b & 4) != 0), near_midnight((b & 8) != 0),
        uart(static_cast<platform::UartKind>((b >> 4) & 3)) {}
};

void WriteRecords(const Choices& choices) {
  doorkit::NodeConfigImage c;
  c.SetString(nc::DoorInfoPath, nc::DoorInfoPathCapacity, kit_fuzz::TempDir());
  c.SetString(nc::CapturePath, nc::CapturePathCapacity, kit_fuzz::TempDir());
  c.SetByte(nc::ComPort, 1);
  c.SetByte(nc::StatusForeground, 15);
  c.SetByte(nc::StatusBackground, 1);
  c.SetFlag(nc::NoLocalColour, choices.no_local_colour);
  c.SetString(nc::Macros, nc::MacroCapacity, "@X0FHello@X07 from the sysop.\r\n");
  c.SetString(nc::Macros + nc::MacroStride, nc::MacroCapacity, "\033[2J@CLS@\033[10;70H");
  doorkit::DoorInfoImage d;
  d.SetString(di::UserName, di::UserNameCapacity, "Ada Caller");
  d.SetString(di::Location, di::LocationCapacity, "Here");
  d.SetInt32(di::SecondsLeft, 900);
  d.SetString(di::Emulation, di::EmulationCapacity, choices.ansi ? "ANS" : "ASC");
  d.SetInt32(di::BaudRate, 38400);
  d.SetFlag(di::StatusBarOn, choices.bar);
  kit_fuzz::WriteFile("CONFIG.1", std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
  kit_fuzz::WriteFile("WQDOOR.1", std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size()));
}

doorkit::PString OneChar(std::uint8_t ch) {
  return doorkit::PString(std::string_view(reinterpret_cast<const char*>(&ch), 1));
}

// The door: echo, say the line back on Enter (mark-up and all, as a
// one-liner door would), a screenful and a pause every third line, the
// caller's cursor keys moving the cursor.
void Door() {
  doorkit::DoorWriteLn("@X0FWelcome@X07, say something.");
  doorkit::PString line;
  int lines = 0;
  while (true) {
    const std::uint8_t key = doorkit::GetKey();
    if (doorkit::CursorUp) doorkit::AnsiWrite("\033[A");
    if (doorkit::CursorDown) doorkit::AnsiWrite("\033[B");
    if (doorkit::CursorLeft) doorkit::AnsiWrite("\033[D");
    if (doorkit::CursorRight) doorkit::AnsiWrite("\033[C");
    if (doorkit::CursorHome) doorkit::AnsiWrite("\033[H");
    if (key == 13) {
      doorkit::DoorWriteLn("");
      doorkit::DoorWriteLn(doorkit::PString("@X0BYou said: @X07") + line);
      line.Clear();
      if (++lines % 3 == 0) {
        for (int i = 0; i < 24; ++i) doorkit::DoorWriteLn("@X02A line of the screenful, @X0Awith colour.");
        doorkit::PausePrompt();
      }
    } else if (key == 8) {
      if (!line.empty()) {
        line.Truncate(line.size() - 1);
        doorkit::EraseChars(1);
      }
    } else if (key >= 32 && line.size() < 70) {
      line += static_cast<char>(key);
      doorkit::AnsiWrite(OneChar(key));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const Choices choices(bytes[0]);
  WriteRecords(choices);
  ::unlink((kit_fuzz::TempDir() + "/WQCAP1.CAP").c_str());

  const platform::Nanos start = choices.near_midnight ? platform::NanosPerDay - 30 * platform::NanosPerSecond
                                                      : 10 * 3600 * platform::NanosPerSecond;
  kit_fuzz::Machine machine(start, choices.uart);
  Events session(std::string_view(reinterpret_cast<const char*>(bytes + 1), size - 1), machine);
  const int code = kit_fuzz::ExitCodeOf([&] {
    doorkit::DoorInit();
    session.checking = true;
    Door();
  });
  if (code != 0) std::abort();
  if (doorkit::DoorPort != nullptr) std::abort();
  const std::string record = kit_fuzz::ReadFile("WQDOOR.1");
  if (record.size() != di::Size) std::abort();
  // Only the caller's hang-up drops the carrier (the sysop's Alt-X, the
  // time limit or a quiet caller may end the session first).
  if (record[di::CarrierLost] != 0 && !session.hung_up()) std::abort();
  return 0;
}
