// BIOS software interrupts and far memory the door code reads directly.
#pragma once
#include <cstdint>

namespace platform {

// Register file of a software interrupt call (8086 real mode).
struct Regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0, di = 0, si = 0;
  bool carry = false;
  std::uint8_t ah() const { return ax >> 8; }
  std::uint8_t al() const { return ax & 0xFF; }
  std::uint8_t bh() const { return bx >> 8; }
  std::uint8_t bl() const { return bx & 0xFF; }
  std::uint8_t ch() const { return cx >> 8; }
  std::uint8_t cl() const { return cx & 0xFF; }
  std::uint8_t dh() const { return dx >> 8; }
  std::uint8_t dl() const { return dx & 0xFF; }
  void set_ah(std::uint8_t v) { ax = std::uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(std::uint8_t v) { ax = std::uint16_t((ax & 0xFF00) | v); }
  void set_bh(std::uint8_t v) { bx = std::uint16_t((bx & 0x00FF) | (v << 8)); }
  void set_bl(std::uint8_t v) { bx = std::uint16_t((bx & 0xFF00) | v); }
  void set_ch(std::uint8_t v) { cx = std::uint16_t((cx & 0x00FF) | (v << 8)); }
  void set_cl(std::uint8_t v) { cx = std::uint16_t((cx & 0xFF00) | v); }
  void set_dh(std::uint8_t v) { dx = std::uint16_t((dx & 0x00FF) | (v << 8)); }
  void set_dl(std::uint8_t v) { dx = std::uint16_t((dx & 0xFF00) | v); }
};

void SystemBios(Regs& r);    // INT 15h: C0h system configuration

// Far memory reads and writes: text video memory at B800h/B000h, the BIOS
// data area (tick count at 0040:006C), the model byte at F000:FFFE and the
// system configuration table that INT 15h C0h points at.
std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset);
void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

// Machine identity for INT 15h C0h and the model byte: AT by default.
enum class MachineModel { At, Ps2 };
void SetMachineModel(MachineModel model);

}  // namespace platform
