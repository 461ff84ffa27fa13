// The line behind a UART: what the chip's pins are wired to (a modem, a
// socket, a test harness). The interface is as narrow as the pins:
//
//   chip -> line   Transmit (the shifter's output), SetModemControl (DTR,
//                  RTS), SetBreak, FormatChanged (divisor or LCR).
//   line -> chip   HasReceived/Receive (pulled by the chip when its receiver
//                  takes the next character), Modem() (DCD, DSR, CTS, RI),
//                  and two notifications through LineClient when either
//                  side changes by itself.
//
// The chip knows nothing of sockets; a line knows nothing of registers. All
// calls happen on the foreground thread: a backend with an I/O thread hands
// its bytes and connection state over at safe points.
#pragma once
#include <cstdint>

#include "platform/pc/clock.h"

namespace platform {

// The modem's outputs as the chip's inputs see them. A connected modem
// raises DCD, DSR and CTS.
struct ModemInputs {
  bool dcd = false;
  bool dsr = false;
  bool cts = false;
  bool ri = false;
  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

// The character frame as programmed: divisor latch and LCR.
struct LineFormat {
  std::uint32_t divisor = 1;   // 0 in the latch counts as 65536
  int data_bits = 8;           // 5..8
  Parity parity = Parity::None;
  int stop_half_bits = 2;      // 2 = 1 stop bit, 3 = 1.5, 4 = 2
  friend bool operator==(const LineFormat&, const LineFormat&) = default;

  // The UART's clock is 1.8432 MHz divided by 16, so 115200 / divisor.
  double BitsPerSecond() const { return 115200.0 / divisor; }
  // Start + data + parity + stop bits, in half bits (1.5 stop bits exist).
  int HalfBitsPerCharacter() const {
    return 2 * (1 + data_bits + (parity == Parity::None ? 0 : 1)) + stop_half_bits;
  }
  // One character time on the emulated clock.
  Nanos CharacterTime() const {
    return static_cast<Nanos>(HalfBitsPerCharacter()) * divisor * NanosPerSecond /
           (2 * 115200);
  }
};

// A character as the receiver sees it: the byte and the line errors that
// came with it, as LSR bits (LsrParityError 0x04, LsrFramingError 0x08,
// LsrBreak 0x10).
struct ReceivedChar {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;
};

// The chip's side of the notifications. Implemented by the UART model.
class LineClient {
 public:
  virtual ~LineClient() = default;
  // Something to receive, or room again after Transmit refused a byte.
  virtual void LineReady() = 0;
  // Modem() changed (called for every change, so an RI pulse is seen).
  virtual void ModemChanged() = 0;
};

class Line {
 public:
  virtual ~Line() = default;

  // --- chip -> line
  // The shifter's character. False: the line is at its hard limit and did
  // not take it; the shifter holds it and tries again after LineReady().
  // Without carrier a line takes the byte and drops it (shifted into the void).
  virtual bool Transmit(std::uint8_t byte) = 0;
  // DTR and RTS as the pins show them (both low in loopback).
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual void SetBreak(bool on) = 0;
  virtual void FormatChanged(const LineFormat& format) = 0;

  // --- line -> chip
  virtual bool HasReceived() const = 0;
  // The next character from the caller; only called when HasReceived().
  virtual ReceivedChar Receive() = 0;
  virtual ModemInputs Modem() const = 0;

  // `paced`: characters move at the programmed speed, one character time
  // each way; otherwise transmit is immediate and receive goes as fast as the
  // chip has room.
  virtual bool Paced() const = 0;

  // A caller may type ahead of the program: the chip takes a character only
  // while a driver has it open for receiving (received-data interrupt
  // enabled, OUT2 on), and not into an empty receiver while interrupts are
  // off, so a driver's open and line setting (a FIFO reset, RBR reads to
  // clear stale state) find nothing the caller sent; it waits in the line.
  // Asked once, when the UART is made.
  virtual bool HoldsForDriver() const { return false; }

  // At program exit: push what is queued to the far end, giving up after
  // `budget` of real time.
  virtual void Flush(Nanos /*budget*/) {}
  // At program exit, after Flush: let go of the far end (close the
  // connection, remove a pty's link). The line carries nothing afterwards.
  virtual void Close() {}

  // Set by the UART that owns the other end; null when none.
  void SetClient(LineClient* client) { client_ = client; }

 protected:
  void NotifyReady() {
    if (client_ != nullptr) client_->LineReady();
  }
  void NotifyModem() {
    if (client_ != nullptr) client_->ModemChanged();
  }

 private:
  LineClient* client_ = nullptr;
};

}  // namespace platform
