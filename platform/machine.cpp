#include "platform/machine.h"

namespace platform {

void StartMachine(int, char**) {}
void StopMachine() {}

}  // namespace platform
