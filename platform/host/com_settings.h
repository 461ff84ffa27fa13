// One COM port of the machine as WQ_COMn configures it: which UART sits at
// which address and IRQ, and the line behind it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/uart_model.h"

namespace platform {

enum class LineBackend { None, Stdio, Fd, Tcp, Listen, Pty, Tty };

struct ComSetting {
  int com_number = 1;                 // 1..8
  LineBackend backend = LineBackend::None;
  std::string host;                   // tcp, listen
  int port = 0;                       // tcp, listen
  int fd = -1;                        // fd
  std::string path;                   // pty link, tty device
  bool telnet = false;
  bool paced = false;
  bool utf8 = false;
  bool del_as_backspace = false;      // delbs: the caller's DEL reaches the UART as BS
  UartKind uart = UartKind::U16550A;
  std::uint16_t base = 0;             // standard address of the COM port unless base=
  int irq = 0;                        // standard IRQ unless irq=
};

// Standard address and IRQ of COM1..COM8.
std::uint16_t StandardComBase(int com_number);
int StandardComIrq(int com_number);

// Parses the value of WQ_COMn; throws SettingError
// (platform/host/setting_error.h) naming the variable.
ComSetting ParseComSetting(int com_number, std::string_view value);

}  // namespace platform
