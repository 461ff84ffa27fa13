#include "platform/keyboard.h"

namespace platform {

bool KeyWaiting() { return false; }
std::uint8_t ReadKeyByte() { return 0; }
bool PushKey(std::uint8_t, std::uint8_t) { return false; }
void ResetKeyboard() {}

}  // namespace platform
