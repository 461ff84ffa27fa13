// A fresh emulated PC per test for the serial library: CPU, I/O bus, 8259
// pair, manual clock and heap reset, the library started, and UART models
// with test lines wherever a test puts them. Every access to a UART's
// registers is logged on the way through, so tests can assert what was
// written where and in which order.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/heap.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_model.h"
#include "serial/flow_control.h"
#include "serial/port_services.h"
#include "serial/port_table.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "serial/uart_isr.h"
#include "serial/uart_ops.h"
#include "tests/support/pc_reset.h"
#include "tests/support/test_line.h"

namespace serial_test {

struct Access {
  bool write;
  std::uint16_t offset;
  std::uint8_t value;
  friend bool operator==(const Access&, const Access&) = default;
};
inline Access W(std::uint16_t offset, std::uint8_t value) { return {true, offset, value}; }

inline std::ostream& operator<<(std::ostream& out, const Access& a) {
  static const char* const hex = "0123456789ABCDEF";
  return out << (a.write ? "W" : "R") << a.offset << "=" << hex[a.value >> 4] << hex[a.value & 15];
}

// Sits on the bus in the model's place and forwards every access to it.
class RegisterLog final : public platform::IoDevice {
 public:
  explicit RegisterLog(platform::UartModel& uart) : uart_(uart) {
    platform::UnmapIo(&uart_);
    platform::MapIo(uart_.base(), 8, this);
  }
  ~RegisterLog() override { platform::UnmapIo(this); }

  std::uint8_t ReadPort(std::uint16_t offset) override {
    std::uint8_t value = uart_.ReadPort(offset);
    if (offset == platform::UartLsr) {
      if (lsr_read_step_ != 0) platform::AdvanceClock(lsr_read_step_);
      if (lsr_watchdog_ != 0 && ++lsr_reads_ > lsr_watchdog_) {
        // A wait that would never end: let it out, and say so.
        value |= 0x60;
        watchdog_fired_ = true;
      }
    }
    log_.push_back({false, offset, value});
    return value;
  }

  // After `reads` LSR reads, LSR shows THR and the transmitter empty
  // whatever the UART says, so a test of a wait that never ends fails
  // instead of hanging.
  void SetLsrWatchdog(long reads) {
    lsr_watchdog_ = reads;
    lsr_reads_ = 0;
  }
  bool WatchdogFired() const { return watchdog_fired_; }
  // Each LSR read lets this much emulated time pass, as a real bus read
  // takes time.
  void SetLsrReadTime(platform::Nanos step) { lsr_read_step_ = step; }
  void WritePort(std::uint16_t offset, std::uint8_t value) override {
    log_.push_back({true, offset, value});
    uart_.WritePort(offset, value);
  }

  void Clear() { log_.clear(); }
  const std::vector<Access>& All() const { return log_; }
  std::vector<Access> Writes() const {
    std::vector<Access> writes;
    for (const Access& a : log_) {
      if (a.write) writes.push_back(a);
    }
    return writes;
  }
  std::vector<std::uint8_t> WritesTo(std::uint16_t offset) const {
    std::vector<std::uint8_t> values;
    for (const Access& a : log_) {
      if (a.write && a.offset == offset) values.push_back(a.value);
    }
    return values;
  }

 private:
  platform::UartModel& uart_;
  std::vector<Access> log_;
  long lsr_watchdog_ = 0;
  long lsr_reads_ = 0;
  bool watchdog_fired_ = false;
  platform::Nanos lsr_read_step_ = 0;
};

// One UART at its address with the line behind it.
struct UartRig {
  UartRig(std::uint16_t base, int irq, platform::UartKind kind, bool paced)
      : line(paced), uart(base, irq, kind, line), log(uart) {}
  platform::TestLine line;
  platform::UartModel uart;
  RegisterLog log;

  // Sets the divisor latch and LCR from outside, as another program would
  // have left them.
  void Program(std::uint8_t lcr, std::uint16_t divisor) {
    const std::uint16_t base = uart.base();
    platform::OutPort(base + 3, 0x80);
    platform::OutPort(base + 0, std::uint8_t(divisor & 0xFF));
    platform::OutPort(base + 1, std::uint8_t(divisor >> 8));
    platform::OutPort(base + 3, lcr);
  }
  const platform::UartRegisters& regs() const { return uart.Registers(); }
  platform::Nanos CharacterTime() const { return uart.Format().CharacterTime(); }
};

inline constexpr platform::Nanos Noon = 12 * 3600 * platform::NanosPerSecond;

class SerialMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetEmulatedPc({.time_of_day = Noon});
    serial::PortTableInit();
    serial::UartInit();
    serial::TimerInit();
  }

  void TearDown() override {
    // The exit chain closes whatever a test left open, as at program end.
    platform::dos::RunExitProcs();
    rigs_.clear();
    EXPECT_EQ(platform::FreeHeapBytes(), platform::HeapBudget) << "the library leaked heap";
  }

  UartRig& AddUart(std::uint16_t base = 0x3F8, int irq = 4,
                   platform::UartKind kind = platform::UartKind::U16550A, bool paced = false) {
    rigs_.push_back(std::make_unique<UartRig>(base, irq, kind, paced));
    return *rigs_.back();
  }

  // Opens a port that must open.
  serial::SerialPort* Open(std::uint8_t number = 0, std::uint16_t in_size = 100,
                           std::uint16_t out_size = 100) {
    serial::SerialPort* port = nullptr;
    serial::OpenPort(port, number, in_size, out_size);
    EXPECT_EQ(serial::SerialResult, 0);
    EXPECT_NE(port, nullptr);
    return port;
  }

  // Lets pending interrupts in, as the next platform calls would: safe
  // points until no UART takes more of what its caller has sent. A UART
  // takes in what RBR or its FIFO has room for between safe points only.
  void Deliver() {
    platform::SafePoint();
    for (int still = 0; still < 2 && Waiting() != 0;) {
      const std::size_t waiting = Waiting();
      platform::SafePoint();
      still = Waiting() == waiting ? still + 1 : 0;
    }
  }
  std::size_t Waiting() const {
    std::size_t waiting = 0;
    for (const auto& rig : rigs_) waiting += rig->line.FromCallerWaiting();
    return waiting;
  }

  std::vector<std::unique_ptr<UartRig>> rigs_;
};

// Received bytes as a string, taken through GetChar until the ring is empty.
inline std::string TakeInput(serial::SerialPort* port) {
  std::string taken;
  while (serial::CharReady(port)) {
    std::uint8_t c = 0;
    serial::GetChar(port, c);
    taken.push_back(char(c));
  }
  return taken;
}

inline void PutText(serial::SerialPort* port, std::string_view text) {
  for (char c : text) serial::PutChar(port, std::uint8_t(c));
}

}  // namespace serial_test
