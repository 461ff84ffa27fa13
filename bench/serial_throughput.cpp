// Bytes per second through the serial library on an unpaced emulated line:
// PutChar -> output ring -> THR-empty interrupt -> UART -> line, and
// line -> UART -> receive interrupt -> input ring -> GetChar. The line is
// unpaced, so the figures are the cost of the driver and the models, not of
// any baud rate.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/uart_model.h"
#include "serial/port_table.h"
#include "serial/uart_driver.h"
#include "serial/uart_isr.h"
#include "serial/uart_ops.h"
#include "tests/support/pc_reset.h"
#include "tests/support/test_line.h"

namespace {

constexpr std::uint16_t RingSize = 1000;  // what the door kit opens with
constexpr std::size_t Chunk = RingSize;

// A fresh PC with one UART on COM1 and the port open on it.
class Machine {
 public:
  explicit Machine(platform::UartKind kind, bool fifo) {
    platform::ResetEmulatedPc();
    serial::PortTableInit();
    serial::UartInit();
    uart_ = std::make_unique<platform::UartModel>(0x3F8, 4, kind, line_);
    if (fifo) platform::OutPort(0x3FA, 0x01);
    serial::OpenPort(port_, 0, RingSize, RingSize);
  }
  ~Machine() {
    serial::ClosePort(port_);
    uart_.reset();
  }

  bool ok() const { return port_ != nullptr; }
  serial::SerialPort* port() { return port_; }
  platform::TestLine& line() { return line_; }

 private:
  platform::TestLine line_;
  std::unique_ptr<platform::UartModel> uart_;
  serial::SerialPort* port_ = nullptr;
};

void Transmit(benchmark::State& state, platform::UartKind kind, bool fifo) {
  Machine machine(kind, fifo);
  if (!machine.ok()) {
    state.SkipWithError("the port did not open");
    return;
  }
  const std::string text(Chunk, 'x');
  for (auto _ : state) {
    for (char c : text) serial::PutChar(machine.port(), std::uint8_t(c));
    benchmark::DoNotOptimize(machine.line().TakeToCaller());
  }
  if (serial::SerialResult != 0) state.SkipWithError("PutChar failed");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Chunk));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(Chunk));
}

void Receive(benchmark::State& state, platform::UartKind kind, bool fifo) {
  Machine machine(kind, fifo);
  if (!machine.ok()) {
    state.SkipWithError("the port did not open");
    return;
  }
  const std::string text(Chunk, 'y');
  std::size_t received = 0;
  for (auto _ : state) {
    machine.line().PushFromCaller(text);
    // The UART takes what RBR or its FIFO has room for at each safe point,
    // as a door's poll loop gives them.
    std::uint8_t c = 0;
    const std::size_t expected = received + Chunk;
    for (std::size_t round = 0; received < expected && round <= Chunk; ++round) {
      // Past the FIFO's character time-out, so the bytes under the trigger
      // level come in as well.
      platform::AdvanceClock(platform::NanosPerSecond / 1000);
      platform::SafePoint();
      while (serial::CharReady(machine.port())) {
        serial::GetChar(machine.port(), c);
        ++received;
      }
    }
    benchmark::DoNotOptimize(c);
  }
  if (received != state.iterations() * Chunk) state.SkipWithError("bytes were lost");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Chunk));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(Chunk));
}

void BM_PutCharToLine_16450(benchmark::State& s) { Transmit(s, platform::UartKind::U16450, false); }
void BM_PutCharToLine_16550A(benchmark::State& s) { Transmit(s, platform::UartKind::U16550A, true); }
void BM_LineToGetChar_16450(benchmark::State& s) { Receive(s, platform::UartKind::U16450, false); }
void BM_LineToGetChar_16550A(benchmark::State& s) { Receive(s, platform::UartKind::U16550A, true); }

BENCHMARK(BM_PutCharToLine_16450);
BENCHMARK(BM_PutCharToLine_16550A);
BENCHMARK(BM_LineToGetChar_16450);
BENCHMARK(BM_LineToGetChar_16550A);

}  // namespace

BENCHMARK_MAIN();
