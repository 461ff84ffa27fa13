#include "platform/bios.h"

namespace platform {

void SystemBios(Regs& r) { r.carry = true; }
std::uint8_t PeekByte(std::uint16_t, std::uint16_t) { return 0; }
std::uint16_t PeekWord(std::uint16_t, std::uint16_t) { return 0; }
void PokeByte(std::uint16_t, std::uint16_t, std::uint8_t) {}
void PokeWord(std::uint16_t, std::uint16_t, std::uint16_t) {}
void SetMachineModel(MachineModel) {}

}  // namespace platform
