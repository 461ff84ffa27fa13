#include "platform/pc/uart_model.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/pc/dos_program.h"
#include "platform/pc/pic.h"

namespace platform {
namespace {

constexpr std::uint8_t IerReceivedData = 0x01;
constexpr std::uint8_t IerThrEmpty = 0x02;
constexpr std::uint8_t IerLineStatus = 0x04;
constexpr std::uint8_t IerModemStatus = 0x08;

constexpr std::uint8_t IirNone = 0x01;
constexpr std::uint8_t IirLineStatus = 0x06;
constexpr std::uint8_t IirReceivedData = 0x04;
constexpr std::uint8_t IirTimeout = 0x0C;
constexpr std::uint8_t IirThrEmpty = 0x02;
constexpr std::uint8_t IirModemStatus = 0x00;

constexpr std::uint8_t FcrEnable = 0x01;
constexpr std::uint8_t FcrClearReceive = 0x02;
constexpr std::uint8_t FcrClearTransmit = 0x04;
constexpr std::uint8_t FcrKept = 0xC9;  // enable, DMA mode, trigger; the clears self-reset

constexpr std::uint8_t LcrStopBits = 0x04;
constexpr std::uint8_t LcrBreak = 0x40;
constexpr std::uint8_t LcrDlab = 0x80;

constexpr std::uint8_t McrDtr = 0x01;
constexpr std::uint8_t McrRts = 0x02;
constexpr std::uint8_t McrOut1 = 0x04;
constexpr std::uint8_t McrOut2 = 0x08;
constexpr std::uint8_t McrLoop = 0x10;
constexpr std::uint8_t McrWritable = 0x1F;  // bits 5-7 read 0

constexpr std::uint8_t LsrDataReady = 0x01;
constexpr std::uint8_t LsrOverrun = 0x02;
constexpr std::uint8_t LsrCharErrors = 0x1C;  // parity, framing, break: per character
constexpr std::uint8_t LsrErrors = 0x1E;      // cleared by reading LSR
constexpr std::uint8_t LsrThrEmpty = 0x20;
constexpr std::uint8_t LsrTransmitterEmpty = 0x40;
constexpr std::uint8_t LsrFifoError = 0x80;

constexpr std::uint8_t MsrDeltaCts = 0x01;
constexpr std::uint8_t MsrDeltaDsr = 0x02;
constexpr std::uint8_t MsrTrailingRi = 0x04;
constexpr std::uint8_t MsrDeltaDcd = 0x08;
constexpr std::uint8_t MsrDeltas = 0x0F;
constexpr std::uint8_t MsrCts = 0x10;
constexpr std::uint8_t MsrDsr = 0x20;
constexpr std::uint8_t MsrRi = 0x40;
constexpr std::uint8_t MsrDcd = 0x80;

constexpr std::size_t TriggerLevels[4] = {1, 4, 8, 14};

// How long the interrupt output may stay up, with the CPU's flag set, and
// no one take it before the model says so.
constexpr Nanos UnservicedDelay = 3 * NanosPerSecond;

// The longest run of paced characters handed to the line at once.
constexpr Nanos GroupSpan = 20'000'000;

// A held character's time has not started yet (see HeldSeenByLsr).
constexpr Nanos NotLookedAt = INT64_MIN;
// An interrupt service reads LSR twice for each character it sends; a
// driver that reads it more often while one is held waits for TEMT, and
// only then is the clock read.
constexpr int LsrReadsOfAService = 2;

// Marks the chip as mid-step for the length of a scope (nests).
struct Busy {
  explicit Busy(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~Busy() { flag_ = was_; }
  bool& flag_;
  bool was_;
};

// The clock a step asks, for the length of a scope (nests): a register
// access's own, or the safe point's.
struct UseClock {
  UseClock(LazyClock*& slot, LazyClock& clock) : slot_(slot), was_(slot) { slot_ = &clock; }
  ~UseClock() { slot_ = was_; }
  LazyClock*& slot_;
  LazyClock* was_;
};

// By UartKind, in its order.
constexpr UartFacts KindFacts[] = {
    // 8250B
    {.has_scratch = false, .has_fcr = false, .fifo_size = 1, .fifo_works = false, .iir_fifo_bits = 0x00},
    // 16450
    {.has_scratch = true, .has_fcr = false, .fifo_size = 1, .fifo_works = false, .iir_fifo_bits = 0x00},
    // 16550: enabled but unusable
    {.has_scratch = true, .has_fcr = true, .fifo_size = 16, .fifo_works = false, .iir_fifo_bits = 0x80},
    // 16550A
    {.has_scratch = true, .has_fcr = true, .fifo_size = 16, .fifo_works = true, .iir_fifo_bits = 0xC0},
};
static_assert(std::size(KindFacts) == static_cast<std::size_t>(UartKind::U16550A) + 1);

}  // namespace

const UartFacts& FactsOf(UartKind kind) { return KindFacts[static_cast<std::size_t>(kind)]; }

UartModel::UartModel(std::uint16_t base, int irq, UartKind kind, Line& line, std::string name)
    : base_(base), irq_(irq), kind_(kind), facts_(FactsOf(kind)), line_(line),
      line_holds_(line.HoldsForDriver()), name_(std::move(name)) {
  now_ = Now();
  paced_ = line_.Paced();
  rx_activity_ = now_;
  FrameChanged();
  inputs_ = line_.Modem();
  regs_.msr = (inputs_.cts ? MsrCts : 0) | (inputs_.dsr ? MsrDsr : 0) |
              (inputs_.ri ? MsrRi : 0) | (inputs_.dcd ? MsrDcd : 0);
  // The line learns the starting state once, then only changes.
  told_dtr_ = told_rts_ = true;
  line_.SetModemControl(told_dtr_, told_rts_);
  told_format_ = Format();
  line_.FormatChanged(told_format_);
  line_.SetClient(this);
  MapIo(base_, 8, this);
  AttachDevice(this);
  UpdateInterrupt();
}

UartModel::~UartModel() {
  DetachDevice(this);
  UnmapIo(this);
  line_.SetClient(nullptr);
  if (irq_level_) SetIrqLine(irq_, false);
}

LineFormat UartModel::Format() const {
  LineFormat f;
  f.divisor = regs_.divisor == 0 ? 65536u : regs_.divisor;
  f.data_bits = (regs_.lcr & 0x03) + 5;
  switch ((regs_.lcr >> 3) & 0x07) {
    case 1: f.parity = Parity::Odd; break;
    case 3: f.parity = Parity::Even; break;
    case 5: f.parity = Parity::Mark; break;
    case 7: f.parity = Parity::Space; break;
    default: f.parity = Parity::None; break;  // parity enable bit clear
  }
  if ((regs_.lcr & LcrStopBits) == 0) {
    f.stop_half_bits = 2;
  } else {
    f.stop_half_bits = f.data_bits == 5 ? 3 : 4;
  }
  return f;
}

void UartModel::FrameChanged() { character_time_ = Format().CharacterTime(); }
std::size_t UartModel::TriggerLevel() const { return TriggerLevels[regs_.fcr >> 6]; }

std::uint8_t UartModel::DataMask() const {
  return static_cast<std::uint8_t>((1u << ((regs_.lcr & 0x03) + 5)) - 1);
}

// ---------------------------------------------------------------- time

void UartModel::Advance(LazyClock& clock) {
  const bool needs_time = NeedsTime();  // as the step starts
  const Busy busy(busy_);
  const UseClock use(clock_, clock);
  AskPacing();
  if (tx_held_) LookAtHeld();
  if (!needs_time && !clock.Read()) {
    // Nothing runs on the clock: the step asks it only if it records when
    // something happened.
    clock_read_ = false;
    if (tx_stalled_ || ReceiverWouldTake()) TakeOffers();
  } else if (const Nanos now = clock.Now();
             now >= now_ && DueAt(paced_) > now && !tx_stalled_ && !ReceiverWouldTake()) {
    // Nothing falls due and a settle would find nothing to do: every change
    // of the chip's own state already ended in UpdateInterrupt.
    now_ = now;
    clock_read_ = true;
  } else {
    CatchUp(now);
  }
  if (!in_access_ && irq_level_) WatchInterrupt();
}

Nanos UartModel::Time() {
  if (!clock_read_) {
    const Nanos now = clock_ ? clock_->Now() : Now();
    if (now < now_) ClockSetBack(now);
    now_ = now;
    clock_read_ = true;
  }
  return now_;
}

// The common access, unpaced with nothing on the clock, held or stalled,
// has nothing to step: the receiver takes nothing during an access and the
// watch does not look.
void UartModel::StepForAccess(LazyClock& clock) {
  if (!NeedsTime() && !tx_held_ && !tx_stalled_ && !clock.Read()) {
    paced_ = line_.Paced();
    pacing_from_access_ = true;
    if (!paced_) {
      clock_read_ = false;
      return;
    }
  }
  Advance(clock);
}

// Every step starts here, and a line may change its pacing between steps:
// each access asks it; the safe point that ends the access keeps its answer.
void UartModel::AskPacing() {
  if (in_access_ || !pacing_from_access_) paced_ = line_.Paced();
  pacing_from_access_ = in_access_;
}

// The clock was set back (a test moving the time of day): what was due
// stays due as far ahead as it was when last looked at, rather than the
// chip freezing until the clock catches up.
void UartModel::ClockSetBack(Nanos now) {
  const Nanos shift = now - now_;
  tx_done_ += shift;
  if (held_until_ != NotLookedAt) held_until_ += shift;
  rx_done_ += shift;
  rx_activity_ += shift;
  asserted_since_ += shift;
  now_ = now;
}

void UartModel::CatchUp(Nanos now) {
  if (now < now_) ClockSetBack(now);
  clock_read_ = true;
  // Events in the order they happened, so a late call replays them exactly
  // as the chip would have run through them.
  for (;;) {
    const Nanos tx_at = TransmitDeadline(paced_);
    const Nanos rx_at = ReceiveDeadline();
    const Nanos timeout_at = TimeoutDeadline();
    const Nanos next = std::min({tx_at, rx_at, timeout_at});
    if (next > now) break;
    now_ = next;
    if (tx_at == next) {
      ShifterDone();
      StartShifter();
    } else if (rx_at == next) {
      rx_busy_ = false;
      PushReceived(rx_char_);
      StartReceiver();
    } else {
      timeout_pending_ = true;
    }
  }
  now_ = now;
  Settle();
}

// What the line offered meanwhile (room for a stalled character, something
// to receive), then the interrupt.
void UartModel::TakeOffers() {
  // Bounded: a line that offers again on every look must not hang us.
  for (int round = 0; round < 4; ++round) {
    line_ready_again_ = false;
    if (tx_stalled_) {
      ShifterDone();
      StartShifter();
    }
    StartReceiver();
    if (!line_ready_again_) break;
  }
  UpdateInterrupt();
}

Nanos UartModel::TransmitDeadline(bool paced) const {
  return tsr_busy_ && !tx_stalled_ && paced ? tx_done_ : INT64_MAX;
}

// A paced character that has come in while the driver was not ready for it
// waits in the receiver until it is, as one the line has not yet sent.
Nanos UartModel::ReceiveDeadline() const {
  if (!rx_busy_) return INT64_MAX;
  if (!line_holds_) return rx_done_;
  return DriverReadyToReceive() ? std::max(rx_done_, now_) : INT64_MAX;
}

Nanos UartModel::DueAt(bool paced) const {
  return std::min({TransmitDeadline(paced), ReceiveDeadline(),
                   TimeoutDeadline()});
}

// What the idle release blocks to. A paced transmitter's characters leave
// for the line in small groups as the clock is caught up: the wait runs to
// the moment THR empties (THRE, or the program's next character is needed
// to keep the line busy), but no further than GroupSpan past the shifter's
// next character, so the caller sees no jerk. Any look at the chip brings
// it to the clock's state as before; only the wake-ups are fewer.
std::int64_t UartModel::NextDeadline() const {
  if (tx_held_) return now_;  // it leaves at the first step with interrupts on
  // Asked between steps, so the line's pacing as it is now.
  const Nanos tx_at = TransmitDeadline(line_.Paced());
  const Nanos others = std::min(ReceiveDeadline(), TimeoutDeadline());
  if (tx_at >= others || tx_fifo_.empty()) return std::min(tx_at, others);
  const Nanos ct = CharacterTime();
  const Nanos group = std::min(static_cast<Nanos>(tx_fifo_.size() - 1), GroupSpan / ct);
  return std::min(tx_at + group * ct, others);
}

void UartModel::Step() {
  LazyClock clock;
  Advance(clock);
}

// A paced transmitter's characters may be taken late and in order; the
// receiver's and the time-out may not, nor a held character's release.
std::int64_t UartModel::NextUrgentDeadline() const {
  if (tx_held_) return now_;
  return std::min(ReceiveDeadline(), TimeoutDeadline());
}

// A line may call these from inside a call the chip made to it (CTS drops
// as Transmit fills its queue). Then the chip is mid-step: note the change
// and let the step under way finish with it.
void UartModel::LineReady() {
  if (busy_) {
    line_ready_again_ = true;
    return;
  }
  Step();
}

void UartModel::ModemChanged() {
  if (!busy_) Step();
  if (!Loopback()) SetModemInputs(line_.Modem());
  if (!busy_) UpdateInterrupt();
}

// ---------------------------------------------------------------- transmitter

// Unpaced, the line has no character time of its own, but a driver's
// sequence with interrupts off still needs the shifter to hold its
// character: a break set straight after it (the pad NUL of a break) must
// lose it, as on the hardware. Such a character waits in the shifter until
// interrupts are on again; the line still gets it before the program could
// have seen it leave.
void UartModel::StartShifter() {
  while (!tx_fifo_.empty()) {
    if (tx_held_) ReleaseHeld();  // the next character needs the shifter
    if (tsr_busy_) return;        // shifting (paced), or stalled at the line's limit
    regs_.tsr = tx_fifo_.pop_front();
    tsr_busy_ = true;
    if (tx_fifo_.empty()) thre_pending_ = true;
    if (paced_) {
      tx_done_ = Time() + CharacterTime();
      return;
    }
    if (!InterruptsEnabled() && !Loopback() && (regs_.lcr & LcrBreak) == 0) {
      tx_held_ = true;
      held_until_ = NotLookedAt;
      held_lsr_reads_ = 0;
      continue;
    }
    ShifterDone();
  }
}

// At every step: the held character leaves once interrupts are on, and at
// once where a break, loopback or pacing makes the hold pointless.
void UartModel::LookAtHeld() {
  if (!InterruptsEnabled() && !paced_ && !Loopback() && (regs_.lcr & LcrBreak) == 0) return;
  ReleaseHeld();
  UpdateInterrupt();  // TEMT
}

// A driver waiting for TEMT with interrupts still off sees the character
// leave after its character time, from the first of its reads that looks
// at the clock.
void UartModel::HeldSeenByLsr() {
  if (++held_lsr_reads_ <= LsrReadsOfAService) return;
  const Nanos now = Time();
  if (held_until_ == NotLookedAt) {
    held_until_ = now + CharacterTime();
  } else if (now >= held_until_) {
    ReleaseHeld();
    UpdateInterrupt();
  }
}

// A character the interrupt service wrote goes on once it has returned;
// nothing else moves before the next step.
void UartModel::InterruptsReturned() {
  if (!tx_held_ || busy_) return;
  const Busy busy(busy_);
  ReleaseHeld();
  UpdateInterrupt();
}

void UartModel::ReleaseHeld() {
  tx_held_ = false;
  ShifterDone();
}

// Where the shifter's character goes: the chip's own receiver in loopback,
// nowhere while a break holds the line spacing, else the line. False when
// the line is full and did not take it.
bool UartModel::Emit() {
  if (Loopback()) {
    PushReceived({regs_.tsr, 0});
    return true;
  }
  if (regs_.lcr & LcrBreak) return true;
  return line_.Transmit(regs_.tsr);
}

void UartModel::ShifterDone() {
  if (!Emit()) {
    tx_stalled_ = true;  // the line is full: hold the character, like a stopped clock
    return;
  }
  tsr_busy_ = false;
  tx_stalled_ = false;
}

bool UartModel::FlushTransmitter() {
  LazyClock clock(Now());
  Advance(clock);
  const Busy busy(busy_);
  const bool held = tsr_busy_ || !tx_fifo_.empty();
  tx_held_ = false;
  while (tsr_busy_ || !tx_fifo_.empty()) {
    if (!tsr_busy_) {
      regs_.tsr = tx_fifo_.pop_front();
      tsr_busy_ = true;
    }
    if (!Emit()) {
      tx_stalled_ = true;
      break;
    }
    tsr_busy_ = false;
    tx_stalled_ = false;
  }
  if (held && tx_fifo_.empty()) thre_pending_ = true;
  Settle();
  return !tsr_busy_;
}

// ---------------------------------------------------------------- receiver

void UartModel::StartReceiver() {
  if (Loopback()) return;  // the receiver listens to the chip's own shifter
  if (!DriverReadyToReceive()) return;
  if (!paced_) {
    // Without a clock of its own the line hands over characters between
    // the foreground's safe points only, never during a register access:
    // a service that reads until IIR shows no cause ends however fast the
    // caller sends, as it does on a real line of any speed.
    if (in_access_) return;
    while (rx_fifo_.size() < RxCapacity() && line_.HasReceived()) {
      PushReceived(line_.Receive());
    }
    return;
  }
  if (rx_busy_ || !line_.HasReceived()) return;
  rx_char_ = line_.Receive();
  rx_busy_ = true;
  rx_done_ = Time() + CharacterTime();
}

void UartModel::PushReceived(ReceivedChar c) {
  c.value &= DataMask();
  // Only a working FIFO times out; turning it on empties it.
  if (FifoMode()) rx_activity_ = Time();
  if (rx_fifo_.size() < RxCapacity()) {
    rx_fifo_.push_back(c);
    if (rx_fifo_.size() == 1) TopArrived();
    return;
  }
  regs_.lsr |= LsrOverrun;
  if (!FifoMode()) {
    // The holding register is overwritten; with a FIFO the new one is lost.
    rx_fifo_.ReplaceFront(c);
    TopArrived();
  }
}

// The character at the top of the FIFO (or in RBR) shows its errors in LSR.
void UartModel::TopArrived() {
  regs_.rbr = rx_fifo_.front().value;
  regs_.lsr |= rx_fifo_.TakeFrontErrors() & LsrCharErrors;
}

// ---------------------------------------------------------------- modem lines

void UartModel::SetModemInputs(ModemInputs in) {
  std::uint8_t deltas = 0;
  if (in.cts != inputs_.cts) deltas |= MsrDeltaCts;
  if (in.dsr != inputs_.dsr) deltas |= MsrDeltaDsr;
  if (inputs_.ri && !in.ri) deltas |= MsrTrailingRi;
  if (in.dcd != inputs_.dcd) deltas |= MsrDeltaDcd;
  inputs_ = in;
  regs_.msr = (regs_.msr & MsrDeltas) | deltas | (in.cts ? MsrCts : 0) |
              (in.dsr ? MsrDsr : 0) | (in.ri ? MsrRi : 0) | (in.dcd ? MsrDcd : 0);
}

// In loopback the outputs feed the inputs: RTS->CTS, DTR->DSR, OUT1->RI,
// OUT2->DCD.
ModemInputs UartModel::LoopbackInputs() const {
  return {.dcd = (regs_.mcr & McrOut2) != 0,
          .dsr = (regs_.mcr & McrDtr) != 0,
          .cts = (regs_.mcr & McrRts) != 0,
          .ri = (regs_.mcr & McrOut1) != 0};
}

// What the pins show the line: in loopback the outputs are forced inactive
// and the transmit pin marks, so no break either.
void UartModel::TellLinePins() {
  const bool dtr = !Loopback() && (regs_.mcr & McrDtr) != 0;
  const bool rts = !Loopback() && (regs_.mcr & McrRts) != 0;
  if (dtr != told_dtr_ || rts != told_rts_) {
    told_dtr_ = dtr;
    told_rts_ = rts;
    line_.SetModemControl(dtr, rts);
  }
  const bool brk = !Loopback() && (regs_.lcr & LcrBreak) != 0;
  if (brk != told_break_) {
    told_break_ = brk;
    line_.SetBreak(brk);
  }
}

// ---------------------------------------------------------------- registers

std::uint8_t UartModel::ReadPort(std::uint16_t offset) {
  const Busy access(in_access_);
  LazyClock clock;  // the access's: its step and what the read records
  const UseClock use(clock_, clock);
  StepForAccess(clock);
  const Busy busy(busy_);
  std::uint8_t value = 0xFF;
  switch (offset & 7) {
    case UartRbrThr:
      value = (regs_.lcr & LcrDlab) ? static_cast<std::uint8_t>(regs_.divisor) : ReadRbr();
      break;
    case UartIer:
      value = (regs_.lcr & LcrDlab) ? static_cast<std::uint8_t>(regs_.divisor >> 8) : regs_.ier;
      break;
    case UartIirFcr:
      value = ReadIir();
      break;
    case UartLcr:
      value = regs_.lcr;
      break;
    case UartMcr:
      value = regs_.mcr;
      break;
    case UartLsr:
      value = ReadLsr();
      break;
    case UartMsr:
      value = ReadMsr();
      break;
    case UartScr:
      value = facts_.has_scratch ? regs_.scr : 0xFF;
      break;
  }
  // A read either changes nothing or ends in UpdateInterrupt itself.
  Settle(/*interrupt_current=*/true);
  return value;
}

void UartModel::WritePort(std::uint16_t offset, std::uint8_t value) {
  const Busy access(in_access_);
  LazyClock clock;
  const UseClock use(clock_, clock);
  StepForAccess(clock);
  const Busy busy(busy_);
  switch (offset & 7) {
    case UartRbrThr:
      if (regs_.lcr & LcrDlab) {
        regs_.divisor = static_cast<std::uint16_t>((regs_.divisor & 0xFF00) | value);
        FrameChanged();
      } else {
        WriteThr(value);
      }
      break;
    case UartIer:
      if (regs_.lcr & LcrDlab) {
        regs_.divisor = static_cast<std::uint16_t>((regs_.divisor & 0x00FF) | (value << 8));
        FrameChanged();
      } else {
        WriteIer(value);
      }
      break;
    case UartIirFcr:
      WriteFcr(value);
      break;
    case UartLcr:
      WriteLcr(value);
      break;
    case UartMcr:
      WriteMcr(value);
      break;
    case UartLsr:
    case UartMsr:
      break;  // factory test access only
    case UartScr:
      regs_.scr = value;
      break;
  }
  Settle();
}

std::uint8_t UartModel::ReadRbr() {
  if (rx_fifo_.empty()) return regs_.rbr;
  const std::uint8_t value = rx_fifo_.pop_front().value;
  timeout_pending_ = false;
  if (!rx_fifo_.empty()) {
    // The time-out runs again from here (an empty FIFO starts it afresh).
    if (FifoMode()) rx_activity_ = Time();
    TopArrived();
  }
  UpdateInterrupt();  // the room is filled at the next safe point, not here
  return value;
}

std::uint8_t UartModel::ReadIir() {
  // The step left IIR, LSR and the IRQ line computed on the state as it
  // stands, so a read that clears nothing leaves them as they are.
  const std::uint8_t value = regs_.iir;
  if ((value & 0x0F) != IirThrEmpty) return value;
  thre_pending_ = false;
  UpdateInterrupt();
  return value;
}

std::uint8_t UartModel::ReadLsr() {
  if (tx_held_) HeldSeenByLsr();
  const std::uint8_t value = regs_.lsr;
  if ((value & LsrErrors) == 0) return value;  // as ReadIir: nothing to clear
  regs_.lsr &= static_cast<std::uint8_t>(~LsrErrors);
  UpdateInterrupt();
  return value;
}

std::uint8_t UartModel::ReadMsr() {
  const std::uint8_t value = regs_.msr;
  if ((value & MsrDeltas) == 0) return value;  // as ReadIir: nothing to clear
  regs_.msr &= static_cast<std::uint8_t>(~MsrDeltas);
  UpdateInterrupt();
  return value;
}

void UartModel::WriteThr(std::uint8_t value) {
  regs_.thr = value;
  thre_pending_ = false;
  if (tx_fifo_.size() < TxCapacity()) {
    tx_fifo_.push_back(value & DataMask());
  } else if (!FifoMode()) {
    tx_fifo_.back() = value & DataMask();  // THR overwritten before it moved on
  }
  UpdateInterrupt();  // a write clears THRE for a moment even if it moves on at once
  StartShifter();
}

void UartModel::WriteIer(std::uint8_t value) {
  value &= 0x0F;
  // Enabling the THRE interrupt while THR is empty raises it at once.
  if ((value & IerThrEmpty) && !(regs_.ier & IerThrEmpty) && tx_fifo_.empty()) {
    thre_pending_ = true;
  }
  regs_.ier = value;
}

void UartModel::WriteFcr(std::uint8_t value) {
  if (!facts_.has_fcr) return;
  const bool was_enabled = (regs_.fcr & FcrEnable) != 0;
  const bool enable = (value & FcrEnable) != 0;
  // Other bits only take when FCR0 is written as 1.
  regs_.fcr = enable ? value & FcrKept : 0;
  iir_fifo_bits_ = enable ? facts_.iir_fifo_bits : 0;
  if (!facts_.fifo_works) return;
  fifo_mode_ = enable;
  rx_trigger_ = enable ? TriggerLevel() : 1;
  const bool mode_changed = enable != was_enabled;
  if (mode_changed || (value & FcrClearReceive)) {
    rx_fifo_.clear();  // the time-out starts again with the next character
    timeout_pending_ = false;
  }
  if ((mode_changed || (value & FcrClearTransmit)) && !tx_fifo_.empty()) {
    tx_fifo_.clear();
    thre_pending_ = true;
  }
  StartReceiver();  // more room now, perhaps (taken at the next safe point)
}

void UartModel::WriteLcr(std::uint8_t value) {
  regs_.lcr = value;
  FrameChanged();
  TellLinePins();
  // The line hears of a new format once DLAB is off again, not at each
  // step of a divisor change.
  if ((value & LcrDlab) == 0) {
    const LineFormat f = Format();
    if (f != told_format_) {
      told_format_ = f;
      line_.FormatChanged(f);
    }
  }
}

void UartModel::WriteMcr(std::uint8_t value) {
  const bool was_loop = Loopback();
  regs_.mcr = value & McrWritable;
  irq_gate_ = (regs_.mcr & McrOut2) != 0 && !Loopback();
  TellLinePins();
  SetModemInputs(Loopback() ? LoopbackInputs() : line_.Modem());
  if (was_loop && !Loopback()) StartReceiver();
}

// ---------------------------------------------------------------- interrupt

void UartModel::UpdateInterrupt() {
  // LSR's status bits follow the FIFOs; its error bits are sticky until read.
  std::uint8_t lsr = regs_.lsr & LsrErrors;
  if (!rx_fifo_.empty()) lsr |= LsrDataReady;
  if (tx_fifo_.empty()) lsr |= tsr_busy_ ? LsrThrEmpty : LsrThrEmpty | LsrTransmitterEmpty;
  if (FifoMode() && ((lsr & LsrCharErrors) != 0 || rx_fifo_.AnyErrors())) lsr |= LsrFifoError;
  regs_.lsr = lsr;

  const std::uint8_t cause = InterruptCause(lsr);
  regs_.iir = iir_fifo_bits_ | cause;
  // OUT2 gates the output onto the bus; loopback forces the OUT pins off.
  const bool level = cause != IirNone && irq_gate_;
  if (level != irq_level_) DriveIrq(level);
}

// The highest-priority cause pending and enabled, as IIR shows it.
inline std::uint8_t UartModel::InterruptCause(std::uint8_t lsr) const {
  const std::uint8_t ier = regs_.ier;
  if (ier == 0) return IirNone;
  if ((ier & IerLineStatus) && (lsr & LsrErrors)) return IirLineStatus;
  if (ier & IerReceivedData) {
    // Without working FIFOs the trigger is one character.
    if (rx_fifo_.size() >= rx_trigger_) return IirReceivedData;
    if (timeout_pending_) return IirTimeout;
  }
  if ((ier & IerThrEmpty) && thre_pending_) return IirThrEmpty;
  if ((ier & IerModemStatus) && (regs_.msr & MsrDeltas)) return IirModemStatus;
  return IirNone;
}

void UartModel::DriveIrq(bool level) {
  irq_level_ = level;
  if (level) watch_from_next_look_ = true;
  SetIrqLine(irq_, level);
}

// A driver whose IRQ or vector does not match the chip's waits for ever;
// say once what the chip interrupts on and what the program has set up.
// Only time with the CPU's flag set counts, so a driver polling with
// interrupts off is not taken for one that never listens. The wait starts
// at the first look with the flag set since the line rose, since the flag
// was seen clear or since the IRQ was taken: a time with the flag clear,
// however long, never counts, and the clock is read once per wait rather
// than at every look inside a handler. Once told, the watch never looks
// again.
void UartModel::WatchInterrupt() {
  if (!irq_level_ || unserviced_told_) return;
  if (!InterruptsEnabled()) {
    watch_from_next_look_ = true;
    return;
  }
  if (PicVector(irq_) < 0) return;
  const std::uint32_t acks = PicAcknowledged(irq_);
  if (watch_from_next_look_ || acks != acks_seen_) {
    watch_from_next_look_ = false;
    acks_seen_ = acks;
    asserted_since_ = CoarseNow();
    return;
  }
  if (CoarseNow() - asserted_since_ < UnservicedDelay) return;
  unserviced_told_ = true;
  dos::WriteErrorLine(UnservicedMessage());
}

// "WQ_COM1: the UART at 3F8h interrupts on IRQ 4 (vector 0Ch), but none has
// been taken for 3 s; unmasked at the 8259: IRQ 0, 1, 2, 3; hooked: vector
// 0Bh (IRQ 3)".
std::string UartModel::UnservicedMessage() const {
  char text[128];
  std::snprintf(text, sizeof text, "the UART at %03Xh interrupts on IRQ %d (vector %02Xh)", base_, irq_,
                PicVector(irq_));
  std::string message = name_.empty() ? text : name_ + ": " + text;
  message += ", but none has been taken for " + std::to_string(UnservicedDelay / NanosPerSecond) + " s";
  std::string unmasked, hooked;
  for (int irq = 0; irq < 16; ++irq) {
    if ((PicMask(irq >= 8) & (1u << (irq & 7))) == 0) {
      unmasked += (unmasked.empty() ? "IRQ " : ", ") + std::to_string(irq);
    }
    const int vector = PicVector(irq);
    if (VectorHooked(static_cast<std::uint8_t>(vector))) {
      std::snprintf(text, sizeof text, "%s%02Xh (IRQ %d)", hooked.empty() ? "vector " : ", ", vector, irq);
      hooked += text;
    }
  }
  message += "; unmasked at the 8259: " + (unmasked.empty() ? "none" : unmasked);
  message += "; hooked: " + (hooked.empty() ? "no IRQ vector" : hooked);
  return message;
}

}  // namespace platform
