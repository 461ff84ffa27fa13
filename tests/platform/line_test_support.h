// For the tests of the real lines: a UART on the manual clock in front of a
// line whose I/O thread works in real time, and the caller's descriptor.
// Waiting is for the I/O thread (on the machine's wakeup), never for time to
// pass in the models.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/line_stream.h"
#include "platform/host/signals.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/wakeup.h"
#include "tests/support/pc_reset.h"

namespace platform::linetest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t Base = 0x3F8;
constexpr int Irq = 4;
constexpr std::uint8_t LsrDataReady = 0x01;
constexpr std::uint8_t LsrThrEmpty = 0x20;
constexpr std::uint8_t LsrTransmitterEmpty = 0x40;
constexpr std::uint8_t MsrDeltaCts = 0x01;
constexpr std::uint8_t MsrDeltaDcd = 0x08;
constexpr std::uint8_t MsrCts = 0x10;
constexpr std::uint8_t MsrDsr = 0x20;
constexpr std::uint8_t MsrDcd = 0x80;

inline int In(std::uint16_t offset) { return InPort(Base + offset); }
inline void Out(std::uint16_t offset, int value) { OutPort(Base + offset, static_cast<std::uint8_t>(value)); }

// Runs the foreground's safe points until `done` or `limit` has passed.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    SafePoint();
    if (done()) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto slice = std::min<Clock::duration>(left, 20ms);
    WaitForWakeup(std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count());
  }
}

// What arrives on `fd` until `count` bytes, end of file or `limit`.
inline std::string ReadFor(int fd, std::size_t count, std::chrono::milliseconds limit = 5s) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Does `fd` reach end of file (or an error, as a pty slave after a hang-up)
// within `limit`, with nothing else on it?
inline bool SeesHangUp(int fd, std::chrono::milliseconds limit = 5s) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  return ::read(fd, &byte, 1) <= 0;
}

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0) << "write to the line's far end failed";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Bytes shown as \xNN where not printable, for failure messages.
inline std::string Shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

class LineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc();
    ResetSessionSignals();
  }
  void TearDown() override {
    uart_.reset();
    line_.reset();
  }

  template <typename L>
  L& Attach(std::unique_ptr<L> line) {
    L& kept = *line;
    line_ = std::move(line);
    uart_ = std::make_unique<UartModel>(Base, Irq, UartKind::U16550A, *line_);
    return kept;
  }

  // The door's side: each byte into THR as soon as THR is empty.
  ::testing::AssertionResult Send(std::string_view bytes) {
    for (char c : bytes) {
      if (!WaitFor([] { return (In(UartLsr) & LsrThrEmpty) != 0; })) {
        return ::testing::AssertionFailure() << "THR never emptied";
      }
      Out(UartRbrThr, static_cast<unsigned char>(c));
    }
    return ::testing::AssertionSuccess();
  }

  // What the UART receives until `count` characters have come or time is up.
  std::string Receive(std::size_t count) {
    std::string got;
    WaitFor([&] {
      while (got.size() < count && (In(UartLsr) & LsrDataReady)) got += static_cast<char>(In(UartRbrThr));
      return got.size() >= count;
    });
    return got;
  }

  // Waits until MSR shows `bits` under `mask`; the deltas gathered on the way.
  bool WaitForMsr(std::uint8_t mask, std::uint8_t bits, std::uint8_t* deltas = nullptr) {
    std::uint8_t seen = 0;
    const bool ok = WaitFor([&] {
      const auto msr = static_cast<std::uint8_t>(In(UartMsr));
      seen |= msr & 0x0F;
      return (msr & mask) == bits;
    });
    if (deltas) *deltas = seen;
    return ok;
  }

  std::unique_ptr<Line> line_;
  std::unique_ptr<UartModel> uart_;
};

}  // namespace platform::linetest
