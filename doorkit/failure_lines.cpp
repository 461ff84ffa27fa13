#include "doorkit/failure_lines.h"

#include "serial/port.h"

namespace doorkit {

std::string ErrorScreenLine(std::string_view message) {
  constexpr std::string_view Marker = "\376 ";
  constexpr std::string_view LineBreak = "\r\n";
  std::string line;
  while (true) {
    const std::size_t end = message.find(LineBreak);
    std::string_view part = message.substr(0, end);
    if (part.substr(0, Marker.size()) == Marker) part.remove_prefix(Marker.size());
    if (!line.empty() && !part.empty()) line += ' ';
    line += part;
    if (end == std::string_view::npos) return line;
    message.remove_prefix(end + LineBreak.size());
  }
}

std::string PortFailureLine(std::uint16_t code, int com_port, int irq_line, std::string_view config_name) {
  std::string line = "Failed to open port: " + std::to_string(code);
  const std::string com = std::to_string(com_port);
  switch (code) {
    case serial::ErrNoUart:
      return line + " (no UART answers at COM" + com + ": set WQ_COM" + com + ")";
    case serial::ErrBadValue:
      // The ring sizes are the kit's own: only the IRQ can be out of range.
      return line + " (IrqLine " + std::to_string(irq_line) + " in " + std::string(config_name) +
             ": the PC has IRQ 0-" + std::to_string(serial::MaxIrq) + ")";
    default:
      return line;
  }
}

}  // namespace doorkit
