// The UART driver: the library's one device driver, for 8250, 16450, 16550
// and 16550A UARTs driven through their registers and one IRQ per port.
// UartInit (uart_ops.h) installs its 29 entries in PortOps (these, the data
// path's in uart_isr.h and flow_control.h, and the two in uart_registers.h);
// calling them directly does the same as calling through the table.
#pragma once
#include <array>
#include <cstdint>

#include "serial/port.h"
#include "serial/uart_registers.h"

namespace serial {

// ---- What differs by UART type --------------------------------------------
struct UartTypeInfo {
  bool has_scratch;
  bool working_fifo;  // the FIFO state is saved and restored with the UART
};
inline constexpr std::array<UartTypeInfo, 5> UartTypes = {{
    {.has_scratch = false, .working_fifo = false},  // NoUart
    {.has_scratch = false, .working_fifo = false},  // Uart8250B
    {.has_scratch = true, .working_fifo = false},   // Uart16450
    {.has_scratch = true, .working_fifo = false},   // Uart16550: its FIFO does not work
    {.has_scratch = true, .working_fifo = true},    // Uart16550A
}};
// The UART type by the IIR FIFO bits after the probe. 01 is undefined on
// every part; it is taken as a UART without a FIFO.
inline constexpr std::array<UartType, 4> UartTypeByFifoBits = {Uart16450, Uart16450, Uart16550,
                                                               Uart16550A};

// ---- The control side's entries, in table order ------------------------------
void OpenPortFull(SerialPort*& port, std::uint8_t number, std::int32_t baud, Parity parity,
                  std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
                  std::uint16_t out_size, std::uint16_t options);
void OpenPort(SerialPort*& port, std::uint8_t number, std::uint16_t in_size,
              std::uint16_t out_size);
void ClosePort(SerialPort*& port);
void SetLine(SerialPort* port, std::int32_t baud, Parity parity, std::uint8_t data_bits,
             std::uint8_t stop_bits);
void GetLine(SerialPort* port, std::int32_t& baud, Parity& parity, std::uint8_t& data_bits,
             std::uint8_t& stop_bits, bool from_uart);
void GetModemControl(SerialPort* port, bool& dtr, bool& rts);
void SendBreak(SerialPort* port);
void ActivatePort(SerialPort* port, bool install_vector);
void DeactivatePort(SerialPort* port, bool restore_vector);
void SaveUartState(SerialPort* port, UartState& state);
void RestoreUartState(SerialPort* port, const UartState& state);
std::uint8_t ReadLineStatus(SerialPort* port);
std::uint8_t ModemStatus(SerialPort* port);
void SetPortDefaults(std::uint8_t number, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector);

// ---- Internal routines ----------------------------------------------------
bool UartPresent(std::uint16_t base);
bool IerWritable(std::uint16_t base);
// Skip when the UART is known to be there: the probe's register accesses
// are then left out.
enum class PresenceCheck { Skip, Probe };
UartType DetectUart(std::uint16_t base, PresenceCheck presence);
// The FIFOs on, with the largest receive trigger (1, 4, 8 or 14 bytes) not
// above `level`; or off.
void EnableFifo(std::uint16_t base, std::uint8_t level);
void DisableFifo(std::uint16_t base);
void ReadUartState(std::uint16_t base, UartState& state);
void WriteUartState(std::uint16_t base, const UartState& state);

}  // namespace serial
