#include "doorkit/session.h"

#include <algorithm>
#include <array>

#include "doorkit/ansi_emulator.h"
#include "doorkit/chat.h"
#include "doorkit/failure_lines.h"
#include "doorkit/host_records.h"
#include "doorkit/key_input.h"
#include "doorkit/output.h"
#include "doorkit/session_clock.h"
#include "doorkit/status_bar.h"
#include "doorkit/text_helpers.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/end_request.h"
#include "serial/port_services.h"
#include "serial/port_table.h"
#include "serial/uart_isr.h"

namespace doorkit {

namespace console = platform::console;
namespace dos = platform::dos;

std::uint8_t NodeNumber = 0;
PString SystemPath;
dos::TextFile CaptureFile;
serial::SerialPort* DoorPort = nullptr;
std::uint8_t PortIndex = 0;
std::uint16_t PortResult = 0;
PString ActiveEmulation;
std::uint8_t ScreenRows = 0;
std::uint8_t CursorX = 0;
std::uint8_t CursorY = 0;
std::uint32_t SessionStartTick = 0;
std::uint32_t StatusTick = 0;
std::uint32_t LastKeyTick = 0;
bool TwoMinuteWarned = false;

namespace {

constexpr std::size_t SystemPathCapacity = 80;
constexpr std::size_t ArgumentCapacity = 80;
constexpr std::uint16_t StartupInSize = 2148;
constexpr std::uint16_t StartupOutSize = 4096;
constexpr std::uint16_t SessionBufferSize = 1000;
constexpr std::uint32_t ShutdownDrainTicks = 100;
constexpr std::uint32_t ShutdownDrainLimitTicks = 546;  // 30 s: the whole of the shutdown's drain

const char* const KitTitle = "Wyvern/Q DoorKit (Uart) v1.0 BETA by KORVANE/VeLDRaKON 1994.";

// The DOS error for a file another program has in use.
constexpr int ErrSharingViolation = 32;

// Held from start-up to the end of the program: one door per node.
dos::FileLock DoorInfoLock;

PString NodeText() { return IntToStr(NodeNumber); }

PString ConfigFileName() { return SystemPath + "\\CONFIG." + NodeText(); }

PString Cut(std::string_view text, std::size_t capacity) { return PString(text.substr(0, capacity)); }

[[noreturn]] void PortFailure() {
  console::WriteLine((PString("\376 Failed to open port: ") + IntToStr(PortResult)).view());
  // More than a copy of the screen's line: what to do about it, wherever
  // stderr goes.
  dos::WriteRecordErrorLine(PortFailureLine(PortResult, NodeConfig.ComPort(), NodeConfig.IrqLine(),
                                            (PString("CONFIG.") + NodeText()).view()));
  dos::Halt(0);
}

// A slow line may need longer than one drain for what is queued: drain
// again for as long as bytes keep leaving, so that only a line on which
// nothing moved for a whole drain is given up on (a caller who stopped
// reading). A caller who reads a byte now and then would hold the node for
// a drain per byte, so the whole is bounded too, and the door still ends.
void DrainWhileMoving(serial::SerialPort* port) {
  if (port == nullptr) return;
  const std::uint32_t start = platform::BiosTickCount();
  for (std::uint32_t spent = 0; spent < ShutdownDrainLimitTicks; spent = TicksSince(start)) {
    const std::uint16_t free_before = serial::OutputFree(port);
    DrainOutput(port, static_cast<std::uint16_t>(std::min(ShutdownDrainTicks, ShutdownDrainLimitTicks - spent)));
    if (port->OutCount == 0 || serial::OutputFree(port) <= free_before) return;
  }
}

void OpenSessionPort() {
  DoorPort = nullptr;
  const std::uint8_t com_port = NodeConfig.ComPort();
  // The library's per-port tables hold ports 1-8 only.
  if (com_port < 1 || com_port > 8) {
    FatalError(PString("\376 Invalid ComPort ") + IntToStr(com_port) + " in " + UpperCase(ConfigFileName()) +
               " (must be 1-8)");
  }
  PortIndex = static_cast<std::uint8_t>(com_port - 1);
  serial::PortOps.SetPortDefaults(PortIndex, static_cast<std::uint16_t>(StrToInt(NodeConfig.PortAddress())),
                                  NodeConfig.IrqLine(),
                                  static_cast<std::uint8_t>(StrToInt(NodeConfig.IrqVector())));
  serial::PortOps.OpenPort(DoorPort, PortIndex, StartupInSize, StartupOutSize);
  PortResult = serial::SerialResult;
  if (PortResult != 0) PortFailure();
  serial::ClearOptions(DoorPort, serial::OptCloseChangesLines);
  serial::SetDtr(DoorPort, true);
  serial::SetRts(DoorPort, true);
  ReopenPort();
}

void PlaceStartCursor() {
  if (DoorInfo.StatusBarOn()) {
    console::GotoXY(CursorX, CursorY - 2);
    // A cursor that was on the bar's rows stays at the window's top left
    // corner: the kit cursor follows it, so no echo lands on the bar.
    if (CursorY < 3) {
      CursorX = static_cast<std::uint8_t>(console::WhereX());
      CursorY = static_cast<std::uint8_t>(console::WhereY() + 2);
    }
  } else {
    console::GotoXY(CursorX, CursorY - 1);
    console::WriteLine();
  }
}

// The node number from the command line and the BBS path from SYSTEM.
void ReadNodeAndSystemPath() {
  if (dos::ParamCount() < 1) FatalError("Usage  : DOORNAME <Node Number>");

  std::int32_t node = 0;
  if (!TryStrToInt(Cut(dos::ParamStr(1), ArgumentCapacity), node) || node < 1 || node > 255) {
    FatalError("\376 Invalid Node Number!");
  }
  NodeNumber = static_cast<std::uint8_t>(node);

  SystemPath = Cut(dos::GetEnv("SYSTEM"), SystemPathCapacity);
  if (!SystemPath.empty() && SystemPath.back() != '\\') SystemPath = Cut((SystemPath + "\\").view(), SystemPathCapacity);
  if (SystemPath.empty()) {
    FatalError(
        "\376 You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
        "\376 Example: SET SYSTEM=C:\\BBS\\");
  }
}

// The node's configuration, then its door record, held locked to the end.
void ReadNodeRecords() {
  if (!FileExists(ConfigFileName())) {
    FatalError(PString("\376 File Not Found: ") + UpperCase(SystemPath) + "\\CONFIG." + NodeText());
  }
  NodeConfig.bytes.fill(0);
  {
    dos::BlockFile file;
    file.Open(ConfigFileName().view(), dos::ModeReadWriteDenyNone, dos::FileKind::Regular);
    file.ReadBlock(NodeConfig.bytes.data(), NodeConfig.bytes.size());
    file.Close();
  }

  if (!FileExists(DoorInfoFileName())) {
    FatalError(PString("\376 File Not Found: ") + UpperCase(NodeConfig.DoorInfoPath()) + "\\WQDOOR." + NodeText());
  }
  // A second door on a busy node leaves the record to the one running; the
  // holder's own write-back is then never lost.
  if (!DoorInfoLock.Lock(DoorInfoFileName().view())) {
    dos::RunError(ErrSharingViolation,
                  "another door is running on node " + NodeText().str() + " (" + DoorInfoFileName().str() + " is locked)");
  }
  dos::RemoveStaleReplacement(DoorInfoFileName().view());
  {
    dos::BlockFile file;
    file.Open(DoorInfoLock);
    file.ReadBlock(DoorInfo.bytes.data(), DoorInfo.bytes.size());
    file.Close();
  }
}

}  // namespace

PString CaptureFileName() { return NodeConfig.CapturePath() + "\\WQCAP" + NodeText() + ".CAP"; }

PString DoorInfoFileName() { return NodeConfig.DoorInfoPath() + "\\WQDOOR." + NodeText(); }

void OpenCaptureFile() {
  const PString name = CaptureFileName();
  if (FileExists(name)) {
    CaptureFile.Append(name.view());
  } else {
    CaptureFile.Rewrite(name.view());
  }
}

void DoorInit() {
  SessionStartTick = platform::BiosTickCount();
  DoorStartup();
}

void DoorStartup() {
  ReadNodeAndSystemPath();
  ReadNodeRecords();

  if (DoorInfo.CaptureOn()) OpenCaptureFile();

  if (!DoorInfo.LocalMode()) OpenSessionPort();
  // From here the host's signals are the kit's to act on, at its next key
  // poll; with a port, a SIGHUP comes as its carrier loss.
  platform::ClaimTermination(!DoorInfo.LocalMode());

  ActiveEmulation = DoorInfo.EmulationIsAnsi() ? "ANS" : "ASC";

  CursorX = static_cast<std::uint8_t>(console::WhereX());
  CursorY = static_cast<std::uint8_t>(console::WhereY());
  ScreenRows = static_cast<std::uint8_t>(console::WindowBottom());

  console::SetWindow(1, DoorInfo.StatusBarOn() ? 3 : 1, 80, ScreenRows);

  StatusTick = platform::BiosTickCount();
  LastKeyTick = platform::BiosTickCount();
  TwoMinuteWarned = false;

  if (DoorInfo.StatusBarOn()) {
    DrawStatusBar(StatusBarPart::Background);
    DrawStatusBar(StatusBarPart::All);
  }
  PlaceStartCursor();
}

void ReopenPort() {
  if (DoorInfo.LocalMode()) return;
  // What the caller typed ahead into the port being closed is the new one's
  // first input.
  std::array<std::uint8_t, SessionBufferSize> typed_ahead;
  std::uint16_t typed = 0;
  if (DoorPort != nullptr) {
    // No service between the last look and the close: a key it took then
    // would go with the old buffer.
    const bool interrupts = platform::DisableInterrupts();
    while (typed < typed_ahead.size() && serial::CharReady(DoorPort)) serial::GetChar(DoorPort, typed_ahead[typed++]);
    DoorClosePort(DoorPort);
    platform::RestoreInterrupts(interrupts);
  }
  PortIndex = static_cast<std::uint8_t>(NodeConfig.ComPort() - 1);
  serial::PortOps.OpenPort(DoorPort, PortIndex, SessionBufferSize, SessionBufferSize);
  PortResult = serial::SerialResult;
  if (PortResult != 0) PortFailure();
  serial::PutBackInput(DoorPort, typed_ahead.data(), typed);
  serial::PortOps.SetLine(DoorPort, DoorInfo.BaudRate(), serial::ParityNone, 8, 1);
  serial::ClearOptions(DoorPort, serial::OptCloseChangesLines);
  serial::SetDtr(DoorPort, true);
  serial::SetRts(DoorPort, true);
}

void FatalError(const PString& message) {
  console::ClearWindow();
  console::WriteLine(KitTitle);
  console::WriteLine(std::string(75, '-'));
  console::WriteLine(message.view());
  dos::WriteScreenCopyLine(ErrorScreenLine(message.view()));
  dos::Halt(0);
}

void DoorShutdown() {
  if (DoorInfo.CaptureOn()) CaptureFile.Close();
  DoorInfo.SetSecondsLeft(TimeLeft());
  {
    // Replaced whole: a crash never leaves the host a truncated record.
    dos::BlockFile file;
    file.CreateReplacing(DoorInfoFileName().view());
    file.WriteBlock(DoorInfo.bytes.data(), DoorInfo.bytes.size());
    file.Close(DoorInfoLock, dos::NameSync::Later);
  }
  if (!DoorInfo.LocalMode()) {
    DrainWhileMoving(DoorPort);
    DoorClosePort(DoorPort);
  }
  // The caller's last bytes do not wait for the new name's sync; the exit does.
  dos::SyncReplacedNames();
}

void EndSession() {
  DoorShutdown();
  dos::Halt(0);
}

void DoorClosePort(serial::SerialPort*& port) {
  if (port != nullptr) serial::PortOps.ClosePort(port);
}

void DrainOutput(serial::SerialPort* port, std::uint16_t ticks) {
  if (port != nullptr) serial::DrainPort(port, ticks);
}

void ResetSessionState() {
  DoorInfoLock.Release();
  NodeNumber = 0;
  SystemPath.Clear();
  if (CaptureFile.IsOpen()) CaptureFile.Close();
  DoorPort = nullptr;
  PortIndex = 0;
  PortResult = 0;
  ActiveEmulation.Clear();
  ScreenRows = 0;
  CursorX = CursorY = 0;
  SessionStartTick = StatusTick = LastKeyTick = 0;
  TwoMinuteWarned = false;
}

void ResetKitState() {
  ResetSessionState();
  ResetHostRecordsState();
  ResetOutputState();
  ResetSessionClockState();
  ResetAnsiEmulatorState();
  ResetKeyInputState();
  ResetChatState();
}

}  // namespace doorkit
