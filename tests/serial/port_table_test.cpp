// The library's table module: not-supported entries, result codes and the
// error handler, per-port settings, the COM3/COM4 choice, slots, memory and
// the exit procedure.
#include <cstring>
#include <functional>
#include <string>

#include "platform/pc/bios.h"
#include "serial_machine.h"

namespace serial_test {
namespace {

using namespace serial;

class TableModule : public SerialMachine {};

TEST_F(TableModule, EveryEntryButReportErrorIsNotSupportedBeforeTheDriver) {
  serial::PortTableInit();  // the state before UartInit
  SerialPort dummy;
  SerialPort* ref = &dummy;
  std::int32_t baud = 0;
  Parity parity = ParityNone;
  std::uint8_t bits = 0, c = 0;
  bool a = false, b = false;
  UartState state;
  std::uint16_t n1, n2, n3, n4;

  struct Entry {
    const char* name;
    std::function<int()> call;  // the entry's answer, 0 where it has none
  };
  const Entry entries[] = {
      {"OpenPortFull", [&] { PortOps.OpenPortFull(ref, 0, 9600, ParityNone, 8, 1, 100, 100, 0); return 0; }},
      {"OpenPort", [&] { PortOps.OpenPort(ref, 0, 100, 100); return 0; }},
      {"ClosePort", [&] { PortOps.ClosePort(ref); return 0; }},
      {"SetLine", [&] { PortOps.SetLine(&dummy, 9600, ParityNone, 8, 1); return 0; }},
      {"GetLine", [&] { PortOps.GetLine(&dummy, baud, parity, bits, bits, true); return 0; }},
      {"SetModemControl", [&] { PortOps.SetModemControl(&dummy, true, true); return 0; }},
      {"GetModemControl", [&] { PortOps.GetModemControl(&dummy, a, b); return 0; }},
      {"GetChar", [&] { PortOps.GetChar(&dummy, c); return 0; }},
      {"PeekChar", [&] { PortOps.PeekChar(&dummy, c, 1); return 0; }},
      {"PutChar", [&] { PortOps.PutChar(&dummy, 'x'); return 0; }},
      {"StartTransmit", [&] { PortOps.StartTransmit(&dummy); return 0; }},
      {"CharReady", [&] { return int(PortOps.CharReady(&dummy)); }},
      {"TransmitReady", [&] { return int(PortOps.TransmitReady(&dummy)); }},
      {"SendBreak", [&] { PortOps.SendBreak(&dummy); return 0; }},
      {"ActivatePort", [&] { PortOps.ActivatePort(&dummy, true); return 0; }},
      {"DeactivatePort", [&] { PortOps.DeactivatePort(&dummy, true); return 0; }},
      {"SaveUartState", [&] { PortOps.SaveUartState(&dummy, state); return 0; }},
      {"RestoreUartState", [&] { PortOps.RestoreUartState(&dummy, state); return 0; }},
      {"ReadLineStatus", [&] { return int(PortOps.ReadLineStatus(&dummy)); }},
      {"ModemStatus", [&] { return int(PortOps.ModemStatus(&dummy)); }},
      {"SetHardwareFlow", [&] { PortOps.SetHardwareFlow(&dummy, true, 50, 20, 1); return 0; }},
      {"HardwareFlowState", [&] { return int(PortOps.HardwareFlowState(&dummy)); }},
      {"SetSoftwareFlow", [&] { PortOps.SetSoftwareFlow(&dummy, true, 50, 20, 1); return 0; }},
      {"SoftwareFlowState", [&] { return int(PortOps.SoftwareFlowState(&dummy)); }},
      {"SetFlowChars", [&] { PortOps.SetFlowChars(&dummy, 1, 2, true); return 0; }},
      {"BufferStatus", [&] { PortOps.BufferStatus(&dummy, n1, n2, n3, n4); return 0; }},
      {"FlushBuffers", [&] { PortOps.FlushBuffers(&dummy, true, true); return 0; }},
      {"SetPortDefaults", [&] { PortOps.SetPortDefaults(0, 0x2F8, 3, 0x0B); return 0; }},
      {"SendCharProc", [&] { SendCharProc(&dummy, 'x'); return 0; }},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    SerialResult = 0;
    EXPECT_EQ(entry.call(), 0);
    EXPECT_EQ(SerialResult, ErrNotSupported);
  }
  EXPECT_EQ(ref, &dummy) << "a stub must not touch the caller's reference";
  EXPECT_EQ(PortBase[0], 0x3F8) << "the SetPortDefaults stub must change nothing";
}

TEST_F(TableModule, DriverInstallsEveryEntry) {
  const PortOpsTable expected{
      OpenPortFull,      OpenPort,        ClosePort,       SetLine,          GetLine,
      SetModemControl,   GetModemControl, GetChar,         PeekChar,         PutChar,
      StartTransmit,     CharReady,       TransmitReady,   SendBreak,        ActivatePort,
      DeactivatePort,    SaveUartState,   RestoreUartState, ReportError,     ReadLineStatus,
      ModemStatus,       SetHardwareFlow, HardwareFlowState, SetSoftwareFlow, SoftwareFlowState,
      SetFlowChars,      BufferStatus,    FlushBuffers,    SetPortDefaults,
  };
  EXPECT_EQ(std::memcmp(&PortOps, &expected, sizeof expected), 0);
  EXPECT_EQ(SendCharProc, &PutChar);
}

// ---- ReportError ------------------------------------------------------------

std::uint32_t seen_data = 0;
std::uint16_t seen_code = 0;
void RecordingHandler(std::uint32_t data, std::uint16_t& code) {
  seen_data = data;
  seen_code = code;
  code = 1;  // must not reach SerialResult
}

struct ReportCase {
  bool plain_codes;
  bool handler;
  std::uint16_t result;
  std::uint16_t handler_saw;  // 0: not called
};

class ReportErrorCases : public TableModule, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportErrorCases, ReportsThroughThePortsHandlerAndClass) {
  const ReportCase& param = GetParam();
  AddUart();
  SerialPort* port = Open();
  port->PlainCodes = param.plain_codes;
  if (param.handler) port->ErrorProc = RecordingHandler;
  port->ErrorData = 0xC0FFEE;
  seen_data = seen_code = 0;

  // An empty ring: the handler sees the reported class, the caller is left
  // the plain code either way.
  std::uint8_t c = 0;
  GetChar(port, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(SerialResult, ErrBufferEmpty);
  EXPECT_EQ(seen_code, param.handler_saw);

  seen_code = 0;
  ReportError(port, 12921);
  EXPECT_EQ(SerialResult, param.result);
  EXPECT_EQ(seen_code, param.handler ? 12921 : 0);
  EXPECT_EQ(seen_data, param.handler ? 0xC0FFEEu : 0u);
}

INSTANTIATE_TEST_SUITE_P(All, ReportErrorCases,
                         ::testing::Values(ReportCase{false, false, 12921, 0},
                                           ReportCase{true, false, 2921, 0},
                                           ReportCase{false, true, 12921, 12922},
                                           ReportCase{true, true, 2921, 12922}));

// ---- Per-port settings --------------------------------------------------------

struct DefaultsCase {
  std::uint8_t number;
  std::uint16_t base;
  std::uint8_t irq, vector;
  std::uint16_t result;
  std::uint16_t base1;  // PortBase[1] afterwards
  PortSetting com3;     // entry 2 afterwards
};

class SetPortDefaultsCases : public TableModule,
                             public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(SetPortDefaultsCases, ZeroKeepsAnEntryAndABadPortChangesNothing) {
  const DefaultsCase& param = GetParam();
  PortOps.SetPortDefaults(param.number, param.base, param.irq, param.vector);
  EXPECT_EQ(SerialResult, param.result);
  EXPECT_EQ(PortBase[0], 0x3F8);
  EXPECT_EQ(PortBase[1], param.base1);
  EXPECT_EQ(PortBase[2], param.com3.base);
  EXPECT_EQ(PortIrq[2], param.com3.irq);
  EXPECT_EQ(PortVector[2], param.com3.vector);
}

INSTANTIATE_TEST_SUITE_P(
    All, SetPortDefaultsCases,
    ::testing::Values(DefaultsCase{1, 0, 0, 0, 0, 0x2F8, {0x3E8, 4, 0x0C}},
                      DefaultsCase{1, 0x2E8, 0, 0, 0, 0x2E8, {0x3E8, 4, 0x0C}},
                      DefaultsCase{2, 0x3F0, 5, 0x0D, 0, 0x2F8, {0x3F0, 5, 0x0D}},
                      DefaultsCase{2, 0, 11, 0, 0, 0x2F8, {0x3E8, 11, 0x0C}},
                      DefaultsCase{2, 0x3F0, 16, 0x0D, 0, 0x2F8, {0x3F0, 16, 0x0D}},
                      DefaultsCase{8, 0x3F0, 5, 0x0D, ErrBadValue, 0x2F8, {0x3E8, 4, 0x0C}}));

// ---- COM3 and COM4 --------------------------------------------------------------

struct Com34Case {
  std::uint8_t mode;
  platform::MachineModel machine;
  std::uint8_t number;
  PortSetting expected;
};

class Com34Cases : public TableModule, public ::testing::WithParamInterface<Com34Case> {};

TEST_P(Com34Cases, EveryOpenRewritesTheEntryAsTheModeSays) {
  const Com34Case& param = GetParam();
  platform::SetMachineModel(param.machine);
  Com34Mode = param.mode;
  PortOps.SetPortDefaults(param.number, 0x3F0, 5, 0x0D);

  SerialPort* port = nullptr;
  PortOps.OpenPort(port, param.number, 100, 100);  // no UART anywhere: only the choice is seen
  EXPECT_EQ(SerialResult, ErrNoUart);
  EXPECT_EQ(PortBase[param.number], param.expected.base);
  EXPECT_EQ(PortIrq[param.number], param.expected.irq);
  EXPECT_EQ(PortVector[param.number], param.expected.vector);
}

using platform::MachineModel;
INSTANTIATE_TEST_SUITE_P(
    All, Com34Cases,
    ::testing::Values(Com34Case{2, MachineModel::At, 2, {0x3E8, 4, 0x0C}},
                      Com34Case{2, MachineModel::At, 3, {0x2E8, 3, 0x0B}},
                      Com34Case{2, MachineModel::Ps2, 2, {0x3220, 3, 0x0B}},
                      Com34Case{2, MachineModel::Ps2, 3, {0x3228, 3, 0x0B}},
                      Com34Case{0, MachineModel::At, 3, {0x3228, 3, 0x0B}},
                      Com34Case{1, MachineModel::Ps2, 2, {0x3E8, 4, 0x0C}},
                      Com34Case{3, MachineModel::Ps2, 2, {0x3F0, 5, 0x0D}}));

TEST_F(TableModule, IsPs2MachineFollowsTheBiosConfigurationTable) {
  platform::SetMachineModel(MachineModel::At);
  EXPECT_FALSE(IsPs2Machine());
  platform::SetMachineModel(MachineModel::Ps2);
  EXPECT_TRUE(IsPs2Machine());
}

TEST_F(TableModule, OpensCom3AtTheChosenAddress) {
  platform::SetMachineModel(MachineModel::Ps2);
  UartRig& rig = AddUart(0x3220, 3);
  SerialPort* port = Open(2);
  EXPECT_EQ(port->Base, 0x3220);
  EXPECT_EQ(port->Irq, 3);
  EXPECT_EQ(port->Vector, 0x0B);
  EXPECT_EQ(rig.regs().ier, IerIdle);
}

// ---- Slots, memory, exit ----------------------------------------------------------

TEST_F(TableModule, FourPortsAtMostAndAClosedPortsSlotsAreTakenAgain) {
  const std::uint8_t numbers[] = {0, 1, 4, 5, 6};
  for (std::uint8_t n : numbers) AddUart(PortBase[n], PortIrq[n]);
  SerialPort* ports[4];
  for (int i = 0; i < 4; ++i) {
    ports[i] = Open(numbers[i]);
    ASSERT_NE(ports[i], nullptr);
    EXPECT_EQ(ports[i]->TableIndex, i + 1);
    EXPECT_EQ(ports[i]->IsrSlot, i + 1);
    EXPECT_EQ(serial::PortTable[i + 1], ports[i]);
  }

  const std::uint32_t free_before = platform::FreeHeapBytes();
  SerialPort* fifth = nullptr;
  OpenPort(fifth, numbers[4], 100, 100);
  EXPECT_EQ(SerialResult, ErrNoPortSlot);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(platform::FreeHeapBytes(), free_before);
  EXPECT_EQ(serial::PortTable[5], nullptr);

  ClosePort(ports[1]);
  EXPECT_EQ(ports[1], nullptr);
  EXPECT_EQ(serial::PortTable[2], nullptr);
  OpenPort(fifth, numbers[4], 100, 100);
  ASSERT_EQ(SerialResult, 0);
  EXPECT_EQ(fifth->TableIndex, 2);
  EXPECT_EQ(fifth->IsrSlot, 2);
  EXPECT_EQ(platform::GetVector(fifth->Vector), IsrEntry[2]);
}

struct MemoryCase {
  const char* what;
  std::size_t left;  // heap bytes left before the open
};

TEST_F(TableModule, AnOpenWithoutMemoryFailsWith8AndFreesWhatItGot) {
  AddUart();
  const std::size_t record = (sizeof(SerialPort) + 7) / 8 * 8;
  const MemoryCase cases[] = {
      {"no room for the record", record - 8},
      {"no room for the input ring", record + 504},
      {"no room for the output ring", record + 1000 + 504},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t hog_size = platform::HeapBudget - c.left;
    void* hog = platform::HeapAlloc(hog_size);
    ASSERT_NE(hog, nullptr);
    SerialPort* port = nullptr;
    OpenPort(port, 0, 1000, 1000);
    EXPECT_EQ(SerialResult, ErrOutOfMemory);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(platform::FreeHeapBytes(), c.left);
    EXPECT_EQ(serial::PortTable[1], nullptr);
    platform::HeapFree(hog, hog_size);
  }
}

TEST_F(TableModule, RingsComeOutOfTheHeapBudget) {
  AddUart();
  SerialPort* port = Open(0, 1000, 2000);
  EXPECT_LE(platform::FreeHeapBytes(), platform::HeapBudget - 3000 - sizeof(SerialPort));
  ClosePort(port);
  EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget);
}

void OldComHandler() {}

TEST_F(TableModule, APortLeftOpenIsClosedByTheExitChain) {
  UartRig& rig = AddUart();
  platform::SetVector(0x0C, OldComHandler);
  SerialPort* port = Open();
  ASSERT_EQ(serial::PortTable[1], port);
  ASSERT_NE(platform::PicMask(false) & 0x10, 0x10);

  platform::dos::RunExitProcs();

  EXPECT_EQ(serial::PortTable[1], nullptr);
  EXPECT_FALSE(IsrInUse[1]);
  EXPECT_EQ(platform::GetVector(0x0C), &OldComHandler);
  EXPECT_EQ(platform::PicMask(false) & 0x10, 0x10);
  // Default options: the UART as found, then DTR, RTS and OUT2 dropped.
  EXPECT_EQ(rig.regs().ier, 0);
  EXPECT_EQ(rig.regs().mcr, 0);
  EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget);
}

}  // namespace
}  // namespace serial_test
