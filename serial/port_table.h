// The library's module state (the operation table, the table of open
// ports, the per-port hardware settings), its start-up and exit, the slot
// search of an open, and the small routines every driver shares.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pc/cpu.h"
#include "serial/port.h"

namespace serial {

// ---- Module state -------------------------------------------------------
extern PortOpsTable PortOps;
extern SendCharProcType SendCharProc;
extern std::uint16_t SerialResult;

// Slot 0 is never used: slots count from 1, as TableIndex and IsrSlot do.
extern std::array<SerialPort*, TableSlots + 1> PortTable;
extern std::array<bool, IsrSlots + 1> IsrInUse;
extern std::array<platform::InterruptHandler, IsrSlots + 1> IsrEntry;

extern std::array<std::uint16_t, PortCount> PortBase;
extern std::array<std::uint8_t, PortCount> PortIrq;
extern std::array<std::uint8_t, PortCount> PortVector;

// 0 always the PS/2 addresses for COM3/COM4, 1 always the AT ones, 2 by
// IsPs2Machine; any other value leaves the per-port tables alone.
extern std::uint8_t Com34Mode;

struct PortSetting {
  std::uint16_t base;
  std::uint8_t irq;
  std::uint8_t vector;
};
inline constexpr std::array<PortSetting, 2> Ps2Com34 = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
inline constexpr std::array<PortSetting, 2> AtCom34 = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};

// ---- Module start-up and exit ---------------------------------------------
// Stubs in every entry but ReportError, an empty PortTable, the standard
// per-port settings, and ClosePortsAtExit on the exit chain.
void PortTableInit();
void ClosePortsAtExit();

// Rewrites PortBase/PortIrq/PortVector of COM3 or COM4 (number 2 or 3) as
// Com34Mode says. Every open of those two ports runs it.
void ChooseCom34(std::uint8_t number);
bool IsPs2Machine();

// Slot search of an open: the lowest free table slot and, for it, the lowest
// free interrupt slot. False when either is missing (nothing is taken then).
bool TakePortSlot(SerialPort* port);
// Gives both slots of an open port back.
void ReleasePortSlot(SerialPort* port);

// ---- Small routines -----------------------------------------------------
// Allocates from the platform heap so the free-heap figure counts the rings.
bool TryAlloc(void*& pointer, std::size_t size);
void FreeAndClear(void*& pointer, std::size_t size);

template <typename T>
bool TryAlloc(T*& pointer, std::size_t size) {
  void* raw = nullptr;
  bool ok = TryAlloc(raw, size);
  pointer = static_cast<T*>(raw);
  return ok;
}
template <typename T>
void FreeAndClear(T*& pointer, std::size_t size) {
  void* raw = pointer;
  FreeAndClear(raw, size);
  pointer = nullptr;
}

// Default ErrorProc and AbortFunc of a port.
void IgnoreError(std::uint32_t error_data, std::uint16_t& code);
bool NeverAbort();

}  // namespace serial
