// The UART driver's flow-control settings and states: hardware flow on the
// modem lines and software flow with XON/XOFF. The interrupt service applies
// them (uart_isr.cpp).
#pragma once
#include <cstdint>

#include "serial/port.h"

namespace serial {

// `options` are HwFlow... bits.
void SetHardwareFlow(SerialPort* port, bool enable, std::uint16_t stop_level,
                     std::uint16_t resume_level, std::uint16_t options);
std::uint8_t HardwareFlowState(SerialPort* port);
// `options` are SwHoldRemote and SwObeyRemote.
void SetSoftwareFlow(SerialPort* port, bool enable, std::uint16_t stop_level,
                     std::uint16_t resume_level, std::uint16_t options);
std::uint8_t SoftwareFlowState(SerialPort* port);
void SetFlowChars(SerialPort* port, std::uint8_t xon, std::uint8_t xoff, bool resume);

}  // namespace serial
