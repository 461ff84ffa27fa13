// An 8250-family UART as the National Semiconductor datasheets describe it
// (8250B, 16450, 16550, 16550A), on the emulated I/O bus at its base
// (8 ports) and driving its IRQ line through the 8259 model.
//
// Usage: construct with base, IRQ, kind and the line behind it; the model
// maps its ports and attaches itself to the CPU's timed devices, and undoes
// both when destroyed. Drivers reach it through InPort/OutPort only; tests
// may also look at Registers().
//
// Behaviour worth knowing:
// - Every register access first brings the chip up to Now(): a character
//   finished shifting out, one arrived, the FIFO time-out ran out. The
//   clock is read only while something runs on it, or when a step records
//   the time of an event (a character starts shifting, arrives in the FIFO),
//   and at most once a step: a safe point's step asks the safe point's
//   LazyClock, shared with the other devices.
// - Transmit: THR -> shifter at once when the shifter is idle; the shifter
//   hands its character to the line after one character time (divisor and
//   LCR) when the line is paced, otherwise at once — but a character
//   written with interrupts off (a driver's own sequence, or its interrupt
//   service) waits in the shifter until they are on again, the next
//   character needs the shifter or a driver waiting for TEMT has seen its
//   character time pass. LSR
//   THRE/TEMT and the THRE interrupt follow the same state machine either
//   way. While LCR's break bit holds the line spacing, a character in the
//   shifter is lost: the pad NUL a driver writes before setting a break is
//   never sent, paced or not.
// - Receive: paced, one character per character time while the line has
//   any, with overrun when the driver is too slow; unpaced, RBR (or the
//   FIFO) is filled from the line as far as it has room at the foreground's
//   safe points (Advance, LineReady), never during a register access: an
//   RBR read only makes room, so an interrupt service that reads until IIR
//   shows no cause ends however fast the caller sends.
// - When the interrupt output stays up (OUT2 on) with the CPU's flag set
//   and no one takes the IRQ for 3 s, one line on stderr says which IRQ and
//   vector the chip uses and which the program has unmasked and hooked;
//   once per chip.
// - The interrupt output reaches the IRQ line only while MCR OUT2 is set and
//   loopback is off (in loopback the OUT pins are forced inactive).
// - What differs by kind is in UartFacts: 8250B: no scratch register
//   (reads FFh). 8250B/16450: no FCR. 16550: FCR bit 0 shows as IIR bits
//   7-6 = 10, but the FIFO is not used. 16550A: 16-byte FIFOs, trigger
//   1/4/8/14, character time-out.
// - Start-up state as the host left it: 8N1, DTR and RTS up, OUT2 and all
//   interrupts off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/line.h"
#include "platform/pc/uart_fifo.h"

namespace platform {

enum class UartKind { U8250B, U16450, U16550, U16550A };

// What one kind of UART has, as its datasheet gives it.
struct UartFacts {
  bool has_scratch;            // else SCR reads FFh: the bus floats
  bool has_fcr;                // else FCR writes go nowhere
  std::size_t fifo_size;       // each way; 1 is the holding register alone
  bool fifo_works;             // the 16550's FIFO shows as enabled but is never used
  std::uint8_t iir_fifo_bits;  // IIR bits 7-6 while FCR bit 0 is set
};
const UartFacts& FactsOf(UartKind kind);

// Register offsets from the base.
inline constexpr std::uint16_t UartRbrThr = 0;  // DLL with LCR bit 7
inline constexpr std::uint16_t UartIer = 1;     // DLM with LCR bit 7
inline constexpr std::uint16_t UartIirFcr = 2;
inline constexpr std::uint16_t UartLcr = 3;
inline constexpr std::uint16_t UartMcr = 4;
inline constexpr std::uint16_t UartLsr = 5;
inline constexpr std::uint16_t UartMsr = 6;
inline constexpr std::uint16_t UartScr = 7;

// The registers under their datasheet names. FIFO contents live beside them.
struct UartRegisters {
  std::uint8_t rbr = 0;     // last character moved to the holding register / FIFO top
  std::uint8_t thr = 0;     // last character written
  std::uint8_t tsr = 0;     // the shifter's character
  std::uint8_t ier = 0;
  std::uint8_t iir = 0x01;  // as last computed
  std::uint8_t lcr = 0x03;
  std::uint8_t mcr = 0x03;
  std::uint8_t lsr = 0x60;
  std::uint8_t msr = 0;
  std::uint8_t scr = 0;
  std::uint8_t fcr = 0;     // as last written (write-only on the chip)
  std::uint16_t divisor = 1;
};

class UartModel final : public IoDevice, public TimedDevice, public LineClient {
 public:
  // `name` heads the model's own messages ("WQ_COM1").
  UartModel(std::uint16_t base, int irq, UartKind kind, Line& line, std::string name = {});
  ~UartModel() override;
  UartModel(const UartModel&) = delete;
  UartModel& operator=(const UartModel&) = delete;

  std::uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  UartKind kind() const { return kind_; }
  Line& line() { return line_; }
  const UartRegisters& Registers() const { return regs_; }
  LineFormat Format() const;

  // At exit: hand what the transmitter still holds to the line at once.
  // False when the line is full and some is left.
  bool FlushTransmitter();

  // IoDevice
  std::uint8_t ReadPort(std::uint16_t offset) override;
  void WritePort(std::uint16_t offset, std::uint8_t value) override;
  // TimedDevice
  void Advance(LazyClock& clock) override;
  std::int64_t NextDeadline() const override;
  std::int64_t NextUrgentDeadline() const override;
  void InterruptsReturned() override;
  // LineClient
  void LineReady() override;
  void ModemChanged() override;

 private:
  // A working FIFO's character time-out, in character times.
  static constexpr int TimeoutCharacters = 4;

  bool FifoMode() const { return fifo_mode_; }  // working FIFOs enabled (16550A)
  std::size_t RxCapacity() const { return fifo_mode_ ? facts_.fifo_size : 1; }
  std::size_t TxCapacity() const { return fifo_mode_ ? facts_.fifo_size : 1; }
  std::size_t TriggerLevel() const;
  std::uint8_t DataMask() const;
  bool Loopback() const { return (regs_.mcr & 0x10) != 0; }  // MCR loop
  Nanos CharacterTime() const { return character_time_; }
  void FrameChanged();  // after a write to LCR or the divisor latch
  // `paced` is the line's Paced(): the step's copy, or asked afresh.
  Nanos TransmitDeadline(bool paced) const;
  Nanos TimeoutDeadline() const {
    if (!fifo_mode_ || rx_fifo_.empty() || timeout_pending_) return INT64_MAX;
    return rx_activity_ + TimeoutCharacters * CharacterTime();
  }
  Nanos DueAt(bool paced) const;  // the earliest event the clock brings

  // These record the step's time (Time()) where something starts that
  // runs on the clock.
  void StartShifter();
  bool Emit();
  void ShifterDone();
  void LookAtHeld();
  void HeldSeenByLsr();
  void ReleaseHeld();
  // Whether StartReceiver would take a character now. Asked at every step
  // and access, so the line is asked last.
  bool ReceiverWouldTake() const {
    if (paced_) return !rx_busy_ && !Loopback() && DriverReadyToReceive() && line_.HasReceived();
    return !in_access_ && rx_fifo_.size() < RxCapacity() && !Loopback() && DriverReadyToReceive() &&
           line_.HasReceived();
  }
  // For a line that holds its characters for the driver: the port is open
  // for receiving, its received-data interrupt enabled and let out by OUT2,
  // and a character does not arrive into an empty receiver while interrupts
  // are off (an open's line setting reads RBR to clear it), not even one
  // already on its way: it waits in the shifter until interrupts are on.
  // Behind one waiting unread, further ones overrun as on a real chip.
  bool DriverReadyToReceive() const {
    const bool receive_enabled = (regs_.ier & 0x01) != 0;  // IER received data
    return !line_holds_ ||
           (receive_enabled && irq_gate_ && (InterruptsEnabled() || !rx_fifo_.empty()));
  }
  Nanos ReceiveDeadline() const;
  void StartReceiver();
  void PushReceived(ReceivedChar c);
  void TopArrived();

  void SetModemInputs(ModemInputs in);
  ModemInputs LoopbackInputs() const;
  void TellLinePins();

  std::uint8_t ReadRbr();
  std::uint8_t ReadIir();
  std::uint8_t ReadLsr();
  std::uint8_t ReadMsr();
  void WriteThr(std::uint8_t value);
  void WriteIer(std::uint8_t value);
  void WriteFcr(std::uint8_t value);
  void WriteLcr(std::uint8_t value);
  void WriteMcr(std::uint8_t value);

  // The end of every access: take up what the line offered meanwhile, then
  // the interrupt. `interrupt_current`: the access left the interrupt
  // output computed on the state as it stands.
  void Settle(bool interrupt_current = false) {
    if (tx_stalled_ || ReceiverWouldTake()) {
      TakeOffers();
    } else if (!interrupt_current) {
      UpdateInterrupt();  // the common case: the line offers nothing new
    }
  }
  void TakeOffers();
  void StepForAccess(LazyClock& clock);
  // Whether the step must read the clock: the times the chip holds that
  // the clock's reading brings forward (a paced character shifting either
  // way, the FIFO time-out). Everything else that takes a time records it
  // when it happens (a held character's only at a driver's wait for TEMT);
  // the unserviced-interrupt watch, which only ever writes a line for the
  // sysop, runs on the coarse clock.
  bool NeedsTime() const {
    return (paced_ && tsr_busy_ && !tx_stalled_) || rx_busy_ || TimeoutDeadline() != INT64_MAX;
  }
  void AskPacing();
  void Step();              // Advance on a clock of its own (a line's call-back)
  Nanos Time();             // the step's time, asked of its clock at the first use
  void ClockSetBack(Nanos now);
  void CatchUp(Nanos now);  // Advance when something falls due or the line offers
  void UpdateInterrupt();  // the one place the interrupt output is computed
  std::uint8_t InterruptCause(std::uint8_t lsr) const;
  void DriveIrq(bool level);
  void WatchInterrupt();
  std::string UnservicedMessage() const;

  const std::uint16_t base_;
  const int irq_;
  const UartKind kind_;
  const UartFacts& facts_;
  Line& line_;
  const bool line_holds_;  // line_.HoldsForDriver()
  const std::string name_;
  UartRegisters regs_;

  UartRing<std::uint8_t> tx_fifo_;  // THR (one entry) or the transmit FIFO
  ReceiveFifo rx_fifo_;             // RBR (one entry) or the receive FIFO
  bool fifo_mode_ = false;          // FifoMode(), kept as FCR is written
  std::size_t rx_trigger_ = 1;      // received-data interrupt level: TriggerLevel(), or 1 without FIFOs
  std::uint8_t iir_fifo_bits_ = 0;  // IIR bits 7-6 for FCR as written
  bool irq_gate_ = false;           // MCR lets the interrupt out: OUT2 on, loopback off
  Nanos character_time_ = 0;        // Format().CharacterTime(), kept as LCR and the divisor are written
  bool thre_pending_ = false;  // THRE interrupt: set when THR empties, cleared by an IIR read naming it or a THR write
  bool timeout_pending_ = false;  // FIFO character time-out: cleared by reading RBR
  bool tsr_busy_ = false;      // the shifter holds a character (it may be stalled at the line's limit)
  bool tx_stalled_ = false;    // the line refused the finished character; retried on LineReady
  // Unpaced, a character written with interrupts off waits in the shifter
  // until they are on again (see StartShifter).
  bool tx_held_ = false;
  int held_lsr_reads_ = 0;     // LSR reads since it was held
  Nanos held_until_ = 0;       // or a driver waiting for TEMT has seen its character time pass
  Nanos tx_done_ = 0;          // when the shifter's character is out (paced)
  bool rx_busy_ = false;       // paced receiver shifting in rx_char_
  ReceivedChar rx_char_;
  Nanos rx_done_ = 0;
  Nanos rx_activity_ = 0;      // last character in or out of a working FIFO that still holds some, for the time-out
  Nanos now_ = 0;              // the time the state describes, as last read
  bool clock_read_ = true;     // now_ is this step's time (else Time() asks clock_)
  LazyClock* clock_ = nullptr; // the step's or the access's clock; none between them
  bool paced_ = false;         // line_.Paced(), asked once a step rather than at every use
  bool pacing_from_access_ = false;  // paced_ is an access's answer, not yet kept by a safe point
  ModemInputs inputs_;         // the modem inputs as last seen from the line (or loopback)
  bool irq_level_ = false;     // what the IRQ line was last driven to
  bool told_dtr_ = false, told_rts_ = false, told_break_ = false;  // the pins as the line last heard
  LineFormat told_format_;
  bool busy_ = false;              // mid-step: a line's call-back must not re-enter
  bool line_ready_again_ = false;  // the line offered something during a step
  bool in_access_ = false;         // a register access: the receiver takes nothing new
  Nanos asserted_since_ = 0;       // IRQ line high, flag set and not acknowledged since
  std::uint32_t acks_seen_ = 0;    // the PIC's acknowledgements of irq_ as last seen
  bool watch_from_next_look_ = false;  // asserted_since_ is set at the next look that counts
  bool unserviced_told_ = false;   // the unserviced-interrupt line has been written
};

}  // namespace platform
