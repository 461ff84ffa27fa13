// The one-line copies of the kit's start-up failures that go to stderr
// besides the local screen: hosts log a door's stderr, and a door that
// stops at once must still say why there.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace doorkit {

// An error screen's message as one line: the "\376 " that marks each of
// its lines dropped, the lines joined by a blank.
std::string ErrorScreenLine(std::string_view message);

// "Failed to open port: 8906 (no UART answers at COM1: set WQ_COM1)": the
// screen's text, then what to do about it where the code tells.
// `config_name` names the node configuration the IRQ came from.
std::string PortFailureLine(std::uint16_t code, int com_port, int irq_line, std::string_view config_name);

}  // namespace doorkit
