// The machine's COM ports: the UART models and their lines that
// InstallComLines builds from the WQ_COMn settings. They live until the
// process ends or ResetComLines.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/com_settings.h"
#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/uart_model.h"

namespace platform {

// Builds the UART models and their lines for the configured ports; throws
// SettingError (platform/host/setting_error.h) and leaves the machine as it
// was when one of them cannot be built.
void InstallComLines(const std::vector<ComSetting>& lines);

// The line a setting asks for. Backend `none`: no carrier, bytes swallowed.
// `listen` and `pty` return once a caller is there. Throws SettingError
// naming WQ_COMn when the line cannot be opened ("WQ_COM1: cannot connect
// to HOST:PORT: Connection refused").
std::unique_ptr<Line> MakeLine(const ComSetting& setting);

// The UART at an I/O base, or null.
UartModel* ComUartAt(std::uint16_t base);
// The line of COM1..COM8, or null when that port is not configured.
Line* ComLine(int com_number);

// At exit: what the UARTs still hold goes to their lines, then every line
// flushes its send queue, all within `budget` of real time; then every line
// lets go of its far end.
void FlushComLines(Nanos budget);

// WQ_LINE_LOG: what the driver left on each real line's modem control pins,
// from the line's own record (a socket or a pty has no wires to show them):
// one line per COM port, "COM1 DTR=1 RTS=1". False when it cannot be written.
bool WriteLineReport(const std::string& path);

// Tests: removes every COM port from the machine.
void ResetComLines();

}  // namespace platform
