// The library's module state, its start-up with not-supported entries, the
// exit procedure that closes every port left open, and the COM3/COM4 choice.
#include <type_traits>

#include "platform/pc/bios.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/heap.h"
#include "serial/port_table.h"

namespace serial {

namespace {

constexpr std::array<std::uint16_t, PortCount> StandardBase = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                               0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<std::uint8_t, PortCount> StandardIrq = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr std::array<std::uint8_t, PortCount> StandardVector = {0x0C, 0x0B, 0x0C, 0x0B,
                                                                0x0B, 0x0B, 0x0B, 0x0B};
constexpr std::uint8_t StandardCom34Mode = 2;

// One not-supported stub per entry signature: it takes the entry's
// arguments, says 8905 and answers 0/false.
template <typename Fn>
struct Unsupported;
template <typename R, typename... Args>
struct Unsupported<R (*)(Args...)> {
  static R NotSupported(Args...) {
    SerialResult = ErrNotSupported;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
template <typename Fn>
void Stub(Fn& entry) {
  entry = &Unsupported<Fn>::NotSupported;
}

}  // namespace

PortOpsTable PortOps{};
SendCharProcType SendCharProc = nullptr;
std::uint16_t SerialResult = 0;

std::array<SerialPort*, TableSlots + 1> PortTable{};
std::array<bool, IsrSlots + 1> IsrInUse{};
std::array<platform::InterruptHandler, IsrSlots + 1> IsrEntry{};

std::array<std::uint16_t, PortCount> PortBase = StandardBase;
std::array<std::uint8_t, PortCount> PortIrq = StandardIrq;
std::array<std::uint8_t, PortCount> PortVector = StandardVector;
std::uint8_t Com34Mode = StandardCom34Mode;

void PortTableInit() {
  Stub(PortOps.OpenPortFull);
  Stub(PortOps.OpenPort);
  Stub(PortOps.ClosePort);
  Stub(PortOps.SetLine);
  Stub(PortOps.GetLine);
  Stub(PortOps.SetModemControl);
  Stub(PortOps.GetModemControl);
  Stub(PortOps.GetChar);
  Stub(PortOps.PeekChar);
  Stub(PortOps.PutChar);
  Stub(PortOps.StartTransmit);
  Stub(PortOps.CharReady);
  Stub(PortOps.TransmitReady);
  Stub(PortOps.SendBreak);
  Stub(PortOps.ActivatePort);
  Stub(PortOps.DeactivatePort);
  Stub(PortOps.SaveUartState);
  Stub(PortOps.RestoreUartState);
  // ReportError has no stub: the installed driver always supplies it.
  Stub(PortOps.ReadLineStatus);
  Stub(PortOps.ModemStatus);
  Stub(PortOps.SetHardwareFlow);
  Stub(PortOps.HardwareFlowState);
  Stub(PortOps.SetSoftwareFlow);
  Stub(PortOps.SoftwareFlowState);
  Stub(PortOps.SetFlowChars);
  Stub(PortOps.BufferStatus);
  Stub(PortOps.FlushBuffers);
  Stub(PortOps.SetPortDefaults);
  SendCharProc = PortOps.PutChar;

  PortTable.fill(nullptr);

  // A program starts the library once, when these hold their initial values
  // anyway; putting them back here lets one process start it many times.
  PortBase = StandardBase;
  PortIrq = StandardIrq;
  PortVector = StandardVector;
  Com34Mode = StandardCom34Mode;
  SerialResult = 0;

  // The platform keeps the chain itself and runs each procedure once, last
  // chained first, so there is no previous procedure to put back by hand.
  platform::dos::AddExitProc(&ClosePortsAtExit);
}

void ClosePortsAtExit() {
  for (std::uint8_t slot = 1; slot <= TableSlots; ++slot) {
    if (PortTable[slot] != nullptr) PortTable[slot]->DoneProc(PortTable[slot]);
  }
}

bool TakePortSlot(SerialPort* port) {
  for (std::uint8_t slot = 1; slot <= TableSlots; ++slot) {
    if (PortTable[slot] != nullptr) continue;
    for (std::uint8_t isr = 1; isr <= IsrSlots; ++isr) {
      if (IsrInUse[isr]) continue;
      IsrInUse[isr] = true;
      port->IsrSlot = isr;
      port->TableIndex = slot;
      PortTable[slot] = port;
      return true;
    }
    return false;  // only the first free table slot is tried
  }
  return false;
}

void ReleasePortSlot(SerialPort* port) {
  IsrInUse[port->IsrSlot] = false;
  PortTable[port->TableIndex] = nullptr;
}

bool IsPs2Machine() {
  constexpr std::uint8_t HighestPs2ModelByte = 0xFC;
  if (platform::PeekByte(0xF000, 0xFFFE) > HighestPs2ModelByte) return false;

  platform::Regs r;
  r.set_ah(0xC0);
  r.es = 0;
  r.bx = 0;
  platform::SystemBios(r);
  if (r.carry || (r.es == 0 && r.bx == 0)) return false;

  auto table = [&r](std::uint16_t i) { return platform::PeekByte(r.es, std::uint16_t(r.bx + i)); };
  const std::uint8_t model = table(2);
  const std::uint8_t submodel = table(3);
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

void ChooseCom34(std::uint8_t number) {
  if (number != 2 && number != 3) return;
  const PortSetting* row = nullptr;
  switch (Com34Mode) {
    case 0: row = &Ps2Com34[number - 2]; break;
    case 1: row = &AtCom34[number - 2]; break;
    case 2: row = IsPs2Machine() ? &Ps2Com34[number - 2] : &AtCom34[number - 2]; break;
    default: return;
  }
  PortBase[number] = row->base;
  PortIrq[number] = row->irq;
  PortVector[number] = row->vector;
}

bool TryAlloc(void*& pointer, std::size_t size) {
  pointer = platform::HeapAlloc(size);
  return pointer != nullptr;
}

void FreeAndClear(void*& pointer, std::size_t size) {
  if (pointer == nullptr) return;
  platform::HeapFree(pointer, size);
  pointer = nullptr;
}

void IgnoreError(std::uint32_t, std::uint16_t&) {}
bool NeverAbort() { return false; }

}  // namespace serial
