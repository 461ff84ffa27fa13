#include "platform/pc/keyboard.h"

#include <stdexcept>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"

namespace platform {
namespace {

constexpr int BufferSize = 16;
constexpr int ManualClockPollLimit = 100000;

struct Key {
  std::uint8_t scan;
  std::uint8_t character;
};

Key buffer[BufferSize];
int head = 0;   // next to read
int count = 0;
// ReadKey's second half of an extended key: the scan code still to return.
int pending_scan = -1;
std::uint64_t generation = 0;

}  // namespace

bool KeyWaiting() {
  SafePoint();
  return pending_scan >= 0 || count > 0;
}

std::uint8_t ReadKeyByte() {
  if (pending_scan >= 0) {
    auto scan = static_cast<std::uint8_t>(pending_scan);
    pending_scan = -1;
    ++generation;
    SafePoint();
    return scan;
  }
  // INT 16h function 00h waits for a key; the safe points let the sysop
  // terminal and a key script fill the buffer meanwhile. On the manual clock
  // nothing can arrive once the devices have had their turn, so a test that
  // reads a key nobody sends fails instead of hanging.
  for (int polls = 0; count == 0; ++polls) {
    if (polls == ManualClockPollLimit && ManualClockActive()) {
      throw std::logic_error("ReadKeyByte: no key will come on the manual clock");
    }
    SafePoint();
  }
  Key key = buffer[head];
  head = (head + 1) % BufferSize;
  --count;
  if (key.character == 0) pending_scan = key.scan;
  ++generation;
  SafePoint();  // the key is gone: a script may offer the next one now
  return key.character;
}

bool PushKey(std::uint8_t scan_code, std::uint8_t character) {
  if (count == BufferSize) return false;
  buffer[(head + count) % BufferSize] = {scan_code, character};
  ++count;
  ++generation;
  return true;
}

int KeysBuffered() { return count + (pending_scan >= 0 ? 1 : 0); }

std::uint64_t KeyboardGeneration() { return generation; }

void ResetKeyboard() {
  head = 0;
  count = 0;
  pending_scan = -1;
}

}  // namespace platform
