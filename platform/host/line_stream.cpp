#include "platform/host/line_stream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "platform/host/line_telnet.h"
#include "platform/host/line_utf8.h"
#include "platform/host/signals.h"
#include "platform/pc/idle.h"
#include "platform/pc/wakeup.h"

namespace platform {
namespace {

constexpr std::uint8_t ModemDcd = 0x01;
constexpr std::uint8_t ModemDsr = 0x02;
constexpr std::uint8_t ModemCts = 0x04;
constexpr std::uint8_t ModemRi = 0x08;

constexpr std::uint8_t ControlDtr = 0x01;
constexpr std::uint8_t ControlRts = 0x02;
constexpr std::uint8_t ControlBreak = 0x04;
constexpr std::uint8_t ControlSet = 0x80;  // the UART has told us its pins
constexpr std::uint8_t ControlPins = ControlDtr | ControlRts | ControlBreak;
constexpr std::uint8_t ControlUntold = 0xFF;  // control_done_ before the endpoint was told anything
constexpr std::uint64_t NoMark = UINT64_MAX;

// What the sleeping thread must be kicked for (awaiting_output_).
constexpr std::uint8_t AwaitingNothing = 0;  // awake, or waiting for the descriptor
constexpr std::uint8_t AwaitingBatch = 1;    // holding output on a timer: a batch or a request
constexpr std::uint8_t AwaitingAny = 2;      // nothing held: any byte

constexpr std::size_t ReadChunk = 65536;
// Queued output worth waking the thread for, and never more than half the
// high-water mark, so that holding bytes back never drops CTS.
constexpr std::size_t SendBatch = 1024;
// Safe points in a row without a byte to send: the door has stopped
// printing for now. A driver feeding the UART makes a few a character (the
// kit's, four); a door that has turned to something else soon makes more,
// and ending a burst early costs no more than a write. Idle release blocks
// only after many more, so a blocked door has had its output sent.
constexpr int BurstEndPoints = 8;
static_assert(BurstEndPoints < IdleWatch::QuietPointsAfterDeadline);
// On a paced line the door's bytes come a character time apart however
// fast it prints, so its safe points never tell a pause from the next
// character: there a burst ends after this long without a byte, and held
// bytes go in groups this long at most, which a caller reading at the
// line's speed cannot tell from a steady stream.
constexpr Nanos PacedBurstGap = 10'000'000;
// The thread's own output toward the caller (replies, encoded output, a
// break, the offer): at this much unsent it reads no more from the caller.
constexpr std::size_t OutputLimit = 4096;
// The far end may send a second's worth at the programmed speed at once;
// past that the thread reads no faster than the speed, a 32nd of a second's
// worth at a time, so a flood wakes the foreground a few dozen times a
// second instead of keeping it busy.
constexpr Nanos ReceiveBurst = NanosPerSecond;
constexpr Nanos ReceiveSlice = NanosPerSecond / 32;
// How often a hang-up that waits for the far end to read looks again.
constexpr Nanos DeliveryCheck = 1'000'000;

std::uint8_t Bits(const ModemInputs& m) {
  return (m.dcd ? ModemDcd : 0) | (m.dsr ? ModemDsr : 0) | (m.cts ? ModemCts : 0) | (m.ri ? ModemRi : 0);
}

ModemInputs FromBits(std::uint8_t bits) {
  return {.dcd = (bits & ModemDcd) != 0,
          .dsr = (bits & ModemDsr) != 0,
          .cts = (bits & ModemCts) != 0,
          .ri = (bits & ModemRi) != 0};
}

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

Nanos Later(Nanos now, Nanos wait) { return wait >= INT64_MAX - now ? INT64_MAX : now + wait; }

// ppoll()'s time-out for a wait (-1: none).
int Wait(pollfd* fds, nfds_t count, Nanos wait) {
  if (wait < 0) return ::ppoll(fds, count, nullptr, nullptr);
  const timespec limit{.tv_sec = static_cast<time_t>(wait / NanosPerSecond),
                       .tv_nsec = static_cast<long>(wait % NanosPerSecond)};
  return ::ppoll(fds, count, &limit, nullptr);
}

}  // namespace

struct FdLine::Codecs {
  TelnetCodec telnet;
  Utf8ToCp437 utf8;
};

long LineEndpoint::Read(std::uint8_t* bytes, std::size_t count) { return ::read(ReadFd(), bytes, count); }
long LineEndpoint::Write(const std::uint8_t* bytes, std::size_t count) { return ::write(WriteFd(), bytes, count); }

// ------------------------------------------------------------ foreground

FdLine::FdLine(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options)
    : options_(options),
      send_batch_(std::clamp<std::size_t>(options.send_high_water / 2, 1, SendBatch)),
      send_hold_(options.paced ? std::max(options.send_hold, PacedBurstGap) : options.send_hold),
      endpoint_(std::move(endpoint)),
      send_(options.send_limit),
      receive_(options.receive_capacity),
      read_buffer_(std::make_unique<std::uint8_t[]>(ReadChunk)),
      fill_buffer_(std::make_unique<std::uint8_t[]>(send_.Capacity())),
      byte_cost_(options.receive_at_line_rate ? LineFormat{}.CharacterTime() : 0),
      codecs_(std::make_unique<Codecs>()) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) throw LineError{std::string("cannot create an eventfd: ") + std::strerror(errno)};
  wire_without_carrier_ = endpoint_->WireWithoutCarrier();
  remote_ = Bits(endpoint_->Check());
  modem_ = ForegroundView();
  if (options_.telnet && options_.offer_character_mode) out_ = codecs_->telnet.Offer();
  output_busy_ = !out_.empty();
  thread_ = std::thread(&FdLine::Run, this);
  AttachDevice(this);
  AddCarrierLine();
}

FdLine::~FdLine() {
  DetachDevice(this);
  RemoveCarrierLine();
  Close();
  ::close(wake_fd_);
}

Nanos FdLine::RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Between a side's store (a queue counter, an awaiting flag) and its load of
// the other side's: the two read-modify-writes are ordered, and the later
// one sees everything before the earlier, so of a foreground that queues
// and a thread that goes to sleep at least one sees the other.
void FdLine::Handshake() { handshake_.fetch_add(1, std::memory_order_acq_rel); }

void FdLine::Kick() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// Once a sleep: the thread clears the flag itself when it wakes. `urgent`:
// a batch is in or the bytes are asked for.
void FdLine::WakeForOutput(bool urgent) {
  Handshake();
  const std::uint8_t awaiting = awaiting_output_.load();
  if ((awaiting == AwaitingAny || (urgent && awaiting == AwaitingBatch)) &&
      awaiting_output_.exchange(AwaitingNothing) != AwaitingNothing) {
    Kick();
  }
}

void FdLine::SendNow() {
  send_now_.store(true);
  WakeForOutput(true);
}

// The door stopped printing: what it printed goes now, and its next byte
// starts a new burst.
void FdLine::EndBurst() {
  burst_open_ = false;
  if (!send_.Empty()) SendNow();
}

bool FdLine::FarEndConnected() const { return FromBits(remote_.load()).dcd; }

ModemInputs FdLine::ForegroundView() const {
  ModemInputs m = FromBits(remote_.load());
  if (signal_hangup_) m.dcd = m.dsr = false;
  m.cts = m.cts && send_.Size() <= options_.send_high_water;
  return m;
}

void FdLine::UpdateModem() {
  const ModemInputs m = ForegroundView();
  if (m == modem_) return;
  // The call is over: nothing more of it reaches the UART.
  if (modem_.dcd && !m.dcd && !wire_without_carrier_) receive_.Clear();
  modem_ = m;
  NotifyModem();
}

bool FdLine::BurstOver(Nanos now) {
  if (options_.paced) return now - last_transmit_at_ >= PacedBurstGap;
  return ++points_since_transmit_ >= BurstEndPoints;
}

void FdLine::Advance(std::int64_t now) {
  if (burst_open_ && BurstOver(now)) EndBurst();
  if (!signal_hangup_ && HangupSignalled()) signal_hangup_ = true;
  UpdateModem();
  bool ready = false;
  if (receive_waited_ && rts_ && !receive_.Empty()) {
    receive_waited_ = false;
    ready = true;
  }
  if (transmit_refused_ && !send_.Full()) {
    transmit_refused_ = false;
    ready = true;
  }
  if (ready) NotifyReady();
}

bool FdLine::Transmit(std::uint8_t byte) {
  if (closed_ || (!modem_.dcd && !wire_without_carrier_)) return true;  // into the void
  if (send_.Full()) {
    transmit_refused_ = true;
    return false;
  }
  send_.Push(byte);
  points_since_transmit_ = 0;
  if (options_.paced) last_transmit_at_ = Now();
  if (!burst_open_) {
    burst_open_ = true;
    SendNow();
  } else {
    WakeForOutput(send_.Size() >= send_batch_);
  }
  UpdateModem();  // CTS drops at the high-water mark
  return true;
}

// A DTR or break change goes behind the bytes queued before it: its mark
// is stored before the change is published (see ApplyLineEvents).
void FdLine::SetModemControl(bool dtr, bool rts) {
  if (dtr != dtr_) event_mark_ = send_.Pushed();
  if (dtr_ && !dtr) hangups_.fetch_add(1);
  dtr_ = dtr;
  rts_ = rts;
  PublishControl();
}

void FdLine::SetBreak(bool on) {
  if (on != break_) event_mark_ = send_.Pushed();
  if (on && !break_) breaks_.fetch_add(1);
  break_ = on;
  PublishControl();
}

void FdLine::PublishControl() {
  control_ = ControlSet | (dtr_ ? ControlDtr : 0) | (rts_ ? ControlRts : 0) | (break_ ? ControlBreak : 0);
  Kick();
}

void FdLine::FormatChanged(const LineFormat& format) {
  format_ = format;
  {
    const std::lock_guard lock(format_mutex_);
    format_request_ = format;
  }
  format_pending_ = true;
  Kick();
}

bool FdLine::HasReceived() const {
  // RTS low: the modem holds what it has (and the caller, once it is full).
  const bool has = rts_ && !receive_.Empty();
  if (!has) receive_waited_ = true;
  return has;
}

ReceivedChar FdLine::Receive() {
  std::uint8_t byte = 0;
  receive_.Pop(&byte, 1);
  // The thread stops reading for want of room until the queue is down to
  // half: only then is it worth waking, for a block, not a byte.
  if (receive_.Size() <= receive_.Capacity() / 2) {
    Handshake();
    if (awaiting_room_.load() && awaiting_room_.exchange(false)) Kick();
  }
  return {byte, 0};
}

void FdLine::Flush(Nanos budget) {
  if (closed_ || budget <= 0) return;
  const Nanos deadline = RealNow() + budget;
  flush_waiting_ = true;
  burst_open_ = false;
  send_now_ = true;
  Kick();
  // The send queue first, then the thread's own buffer: it marks itself
  // busy before it takes from the queue.
  auto done = [&] {
    const bool drained = send_.Empty() && !output_busy_.load();
    return drained || !(FarEndConnected() || wire_without_carrier_);
  };
  std::unique_lock lock(flush_mutex_);
  while (!done()) {
    const Nanos left = deadline - RealNow();
    if (left <= 0) break;
    flush_done_.wait_for(lock, std::chrono::nanoseconds(left));
  }
  flush_waiting_ = false;
}

void FdLine::Close() {
  if (closed_) return;
  closed_ = true;
  StopThread();
  endpoint_->Close();
}

void FdLine::StopThread() {
  stop_ = true;
  Kick();
  if (thread_.joinable()) thread_.join();
}

// ------------------------------------------------------------ I/O thread

void FdLine::Run() {
  // Signals are the foreground's; a write to a closed pipe must not kill.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  while (!stop_.load()) {
    ApplyRequests();
    Publish(endpoint_->Check());  // also after a time-out: a device's modem lines
    const bool wire = FromBits(remote_.load()).dcd || wire_without_carrier_;
    SettleOutput(wire);
    TellFlushers();
    const PollResult polled = Sleep(wire);
    if (polled.failed) break;  // cannot happen with valid arguments
    // A new speed first: the read limit above was worked out at the old one.
    if (format_pending_.load()) continue;
    if (!ReadFarEnd(polled)) WriteFarEnd(polled);
  }
  TellFlushers();
}

void FdLine::SettleOutput(bool wire) {
  if (!wire) {
    // Nobody to send to: what the UART sent meanwhile is gone.
    send_.Clear();
    out_.clear();
    out_sent_ = 0;
    pending_in_.clear();
    output_busy_ = false;
  } else if (out_sent_ == out_.size() && send_.Empty()) {
    output_busy_ = false;
  }
}

// Waits on the descriptors for what there is room and a reason to move,
// and on the foreground's kick.
FdLine::PollResult FdLine::Sleep(bool wire) {
  // About to sleep: say what the foreground must kick us for, then look
  // once more (see Handshake).
  const bool out_pending = out_sent_ < out_.size();
  const Nanos now = RealNow();
  awaiting_output_ = out_pending ? AwaitingNothing : OutputAwaited(now);
  awaiting_room_ = true;
  Handshake();
  if (wire) MoveReceived();
  const Nanos receive_wait = ReceiveWait(now);
  PollResult polled;
  polled.read_limit = receive_wait > 0 ? 0 : std::min(ReadLimit(), ReceiveAllowance(now));
  if (!RoomShort()) awaiting_room_ = false;  // waiting for something else, if anything
  const bool want_out = out_pending || OutputDue(now);
  if (want_out) awaiting_output_ = AwaitingNothing;  // POLLOUT wakes it

  polled.read_fd = wire ? endpoint_->ReadFd() : -1;
  polled.write_fd = wire ? endpoint_->WriteFd() : -1;
  // The caller's hang-up wakes it whether or not it reads now.
  const short read_events = (polled.read_limit > 0 ? POLLIN : 0) | POLLRDHUP;
  const short write_events = want_out ? POLLOUT : 0;
  pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {polled.read_fd, read_events, 0}, {-1, 0, 0}};
  if (polled.write_fd == polled.read_fd) {
    fds[1].events |= write_events;
  } else {
    fds[2] = {polled.write_fd, write_events, 0};
  }
  Nanos drain_wait = drain_until_ < 0 ? -1 : std::max<Nanos>(0, drain_until_ - now);
  if (awaiting_delivery_) drain_wait = std::min(drain_wait, DeliveryCheck);
  const int ready = Wait(fds, 3, PollTimeout(receive_wait, want_out ? -1 : HoldWait(now), drain_wait));
  polled.failed = ready < 0 && errno != EINTR;
  awaiting_output_ = AwaitingNothing;
  awaiting_room_ = false;

  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
  polled.read_revents = fds[1].revents;
  polled.write_revents = polled.write_fd == polled.read_fd ? polled.read_revents : fds[2].revents;
  return polled;
}

// The endpoint's own check interval, or sooner when the line's speed lets
// more be read then, held output is due (`hold_wait`, -1: none held) or a
// line event may wait no longer for its bytes (`drain_wait`, -1: none).
Nanos FdLine::PollTimeout(Nanos receive_wait, Nanos hold_wait, Nanos drain_wait) const {
  const int check_ms = endpoint_->CheckInterval();
  Nanos timeout = check_ms < 0 ? -1 : check_ms * Nanos{1'000'000};
  auto sooner = [&timeout](Nanos wait) { timeout = timeout < 0 ? wait : std::min(timeout, wait); };
  if (receive_wait > 0 && ReadLimit() > 0) sooner(receive_wait);
  if (hold_wait >= 0) sooner(hold_wait);
  if (drain_wait >= 0) sooner(drain_wait);
  return timeout;
}

// Asleep without output of its own: a timer armed means a batch or a
// request is worth a kick; without one, any byte is. A hold that ran out
// with nothing held is over (before the foreground is told: see Handshake).
std::uint8_t FdLine::OutputAwaited(Nanos now) {
  if (hold_until_ >= 0 && now >= hold_until_ && send_.Empty()) hold_until_ = -1;
  return hold_until_ >= 0 ? AwaitingBatch : AwaitingAny;
}

// Whether to take what the send queue holds: the foreground asked, a batch
// is in, or the hold ran out. Bytes found otherwise are held on a timer.
bool FdLine::OutputDue(Nanos now) {
  if (OutputTakeable() == 0) return false;
  if (send_now_.load() || send_.Size() >= send_batch_) return true;
  if (hold_until_ < 0) hold_until_ = Later(now, send_hold_);
  return now >= hold_until_;
}

// How long until the hold runs out (-1: no timer).
Nanos FdLine::HoldWait(Nanos now) const {
  if (hold_until_ < 0) return -1;
  return std::max<Nanos>(0, hold_until_ - now);
}

// True when the far end turned out to be lost.
bool FdLine::ReadFarEnd(const PollResult& polled) {
  if (polled.read_fd < 0) return false;
  // The caller hung up: closed, shut its sending side (a socket's RDHUP),
  // or went (a pipe's writer, a pty's slave: HUP). As a modem's carrier
  // goes whatever its buffer holds, the call ends now; what the caller sent
  // before and the line has not read yet goes with it.
  if (polled.read_revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
    LostOnThread(EPIPE);
    return true;
  }
  if (!(polled.read_revents & POLLIN)) return false;
  const long n = endpoint_->Read(read_buffer_.get(), polled.read_limit);
  if (n > 0) {
    bytes_paid_ = std::max(bytes_paid_, RealNow()) + n * byte_cost_;
    TakeIn(read_buffer_.get(), static_cast<std::size_t>(n));
    return false;
  }
  if (n == 0 || !Transient(errno)) {
    LostOnThread(n == 0 ? 0 : errno);
    return true;
  }
  return false;
}

void FdLine::WriteFarEnd(const PollResult& polled) {
  if (polled.write_fd < 0) return;
  if (polled.write_revents & POLLOUT) {
    // Taken from the queue only when the descriptor has room, so the
    // queue counts what the kernel does not have yet.
    if (out_sent_ == out_.size()) FillOutput();
    WriteOutput();
  } else if (polled.write_fd != polled.read_fd && (polled.write_revents & (POLLHUP | POLLERR | POLLNVAL))) {
    LostOnThread(EPIPE);
  }
}

// What the foreground asked for, as one look: the mark is loaded last, so
// it is at least as late as the changes seen.
struct FdLine::Requests {
  std::uint8_t control = 0;
  std::uint32_t hangups = 0, breaks = 0;
  std::uint64_t mark = 0;
};

void FdLine::ApplyRequests() {
  Requests requests;
  requests.control = control_.load();
  requests.hangups = hangups_.load();
  requests.breaks = breaks_.load();
  requests.mark = event_mark_.load();
  ApplyRts(requests.control);
  ApplyLineEvents(requests);
  ApplyFormat();
}

// RTS holds back what the caller sends, not what it is sent: it changes at
// once, past any line event still waiting for its bytes.
void FdLine::ApplyRts(std::uint8_t control) {
  if (control_done_ == ControlUntold || !(PinsToTell(control) & ControlRts)) return;
  control_done_ ^= ControlRts;
  endpoint_->SetModemControl((control_done_ & ControlDtr) != 0, (control_done_ & ControlRts) != 0);
}

// DTR changes, hang-ups and breaks (the endpoint's, and telnet's BRK) go
// behind the bytes the UART sent before them: those are taken first, and
// nothing after them until the events are out. The endpoint's events also
// wait until those bytes are written, for at most `hangup_drain`, since
// dropping DTR or closing throws away what the far end has not taken;
// several that come meanwhile are applied together, behind the latest mark.
void FdLine::ApplyLineEvents(const Requests& requests) {
  const bool telnet_break = requests.breaks != breaks_done_;
  const bool endpoint_event =
      requests.hangups != hangups_done_ || (PinsToTell(requests.control) & (ControlDtr | ControlBreak)) != 0;
  if (!telnet_break && !endpoint_event) return;
  take_until_ = requests.mark;
  if (OutputBacklog() < OutputLimit) TakeOutput();
  // Breaks that come while the output is full are one long break.
  if (telnet_break && send_.Popped() >= requests.mark && OutputBacklog() < OutputLimit) {
    breaks_done_ = requests.breaks;
    QueueBreak();
  }
  if (endpoint_event) {
    const Nanos now = RealNow();
    if (drain_until_ < 0) drain_until_ = Later(now, options_.hangup_drain);
    const bool wire = FromBits(remote_.load()).dcd || wire_without_carrier_;
    if (!wire || now >= drain_until_ || EventBytesDelivered(requests)) {
      ApplyEndpointEvents(requests);
      drain_until_ = -1;
      awaiting_delivery_ = false;
    }
  }
  if (breaks_done_ == requests.breaks && drain_until_ < 0) take_until_ = NoMark;
}

// Everything sent before the events written, and for a hang-up also taken
// by the far end.
bool FdLine::EventBytesDelivered(const Requests& requests) {
  if (send_.Popped() < requests.mark || OutputBacklog() > 0) return false;
  awaiting_delivery_ = requests.hangups != hangups_done_ && endpoint_->Undelivered();
  return !awaiting_delivery_;
}

void FdLine::ApplyEndpointEvents(const Requests& requests) {
  if (requests.hangups != hangups_done_) {
    hangups_done_ = requests.hangups;
    endpoint_->HangUp();
  }
  const std::uint8_t control = requests.control;
  const std::uint8_t pins = PinsToTell(control);
  if (pins & (ControlDtr | ControlRts)) {
    endpoint_->SetModemControl((control & ControlDtr) != 0, (control & ControlRts) != 0);
  }
  if (pins & ControlBreak) endpoint_->SetBreak((control & ControlBreak) != 0);
  if (control & ControlSet) control_done_ = control;
}

// The pins whose state the endpoint has yet to be told (all of them at first).
std::uint8_t FdLine::PinsToTell(std::uint8_t control) const {
  if (!(control & ControlSet)) return 0;
  return control_done_ == ControlUntold ? ControlPins : (control ^ control_done_) & ControlPins;
}

void FdLine::QueueBreak() {
  if (!options_.telnet || !FromBits(remote_.load()).dcd) return;
  const char command[] = {static_cast<char>(TelnetIac), static_cast<char>(TelnetBreak)};
  QueueOutput({command, sizeof command});
}

void FdLine::ApplyFormat() {
  if (format_pending_.exchange(false)) {
    LineFormat format;
    {
      const std::lock_guard lock(format_mutex_);
      format = format_request_;
    }
    endpoint_->SetFormat(format);
    if (options_.receive_at_line_rate) byte_cost_ = format.CharacterTime();
  }
}

void FdLine::Publish(ModemInputs remote) {
  const std::uint8_t bits = Bits(remote);
  if (remote_.exchange(bits) != bits) SignalWakeup();
}

void FdLine::LostOnThread(int error) {
  endpoint_->Lost(error);
  Publish(endpoint_->Check());
}

// How long until a slice's worth more may be read at the line's speed.
Nanos FdLine::ReceiveWait(Nanos now) const {
  if (byte_cost_ == 0) return 0;
  const Nanos burst = std::max(ReceiveBurst, byte_cost_);
  const Nanos slice = std::max(ReceiveSlice, byte_cost_);
  return std::max<Nanos>(0, bytes_paid_ - now - (burst - slice));
}

// How many bytes the line's speed allows now (at least one once the wait is over).
std::size_t FdLine::ReceiveAllowance(Nanos now) const {
  if (byte_cost_ == 0) return SIZE_MAX;
  const Nanos burst = std::max(ReceiveBurst, byte_cost_);
  return static_cast<std::size_t>((burst - std::max<Nanos>(0, bytes_paid_ - now)) / byte_cost_);
}

// How much to read now: none while the caller's bytes have nowhere to go
// (the receive queue over half full, or a backlog toward the caller that
// its requests would add to); else as much as the queue has room for, which
// the decoded bytes never exceed.
std::size_t FdLine::ReadLimit() const {
  if (!pending_in_.empty() || OutputBacklog() >= OutputLimit || RoomShort()) return 0;
  return std::min(receive_.Capacity() - receive_.Size(), ReadChunk);
}

// Less than half the receive queue free: the foreground kicks the thread
// once it has taken the queue down to half.
bool FdLine::RoomShort() const { return receive_.Capacity() - receive_.Size() < (receive_.Capacity() + 1) / 2; }

void FdLine::QueueOutput(std::string_view bytes) {
  CompactOutput();
  out_ += bytes;
  output_busy_ = true;
}

// What was written goes: out_ holds only what is still to write.
void FdLine::CompactOutput() {
  if (out_sent_ == 0) return;
  out_.erase(0, out_sent_);
  out_sent_ = 0;
}

// A reply goes behind what the UART sent before it was made.
void FdLine::QueueReplies(std::string_view replies) {
  TakeOutput();
  QueueOutput(replies);
}

void FdLine::TakeIn(const std::uint8_t* raw, std::size_t count) {
  std::string_view in(reinterpret_cast<const char*>(raw), count);
  if (options_.telnet) {
    telnet_data_.clear();
    telnet_replies_.clear();
    codecs_->telnet.Decode(in, telnet_data_, telnet_replies_);
    if (!telnet_replies_.empty()) QueueReplies(telnet_replies_);
    in = telnet_data_;
  }
  // Past telnet, whose option bytes may be 7Fh, and before UTF-8, which
  // turns a typed house glyph into 7Fh: only the key's DEL becomes BS.
  if (options_.del_as_backspace) {
    backspace_data_.assign(in);
    std::replace(backspace_data_.begin(), backspace_data_.end(), '\x7F', '\b');
    in = backspace_data_;
  }
  if (options_.utf8) {
    utf8_data_.clear();
    codecs_->utf8.Decode(in, utf8_data_);
    in = utf8_data_;
  }
  if (in.empty()) return;
  // Straight into the queue: a read is never larger than its room.
  const std::size_t n =
      pending_in_.empty() ? receive_.Push(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()) : 0;
  pending_in_.append(in.substr(n));
  if (n > 0) SignalWakeup();
  MoveReceived();
}

void FdLine::MoveReceived() {
  if (pending_in_.empty()) return;
  const std::size_t n =
      receive_.Push(reinterpret_cast<const std::uint8_t*>(pending_in_.data()), pending_in_.size());
  pending_in_.erase(0, n);
  if (n > 0) SignalWakeup();
}

// Only called with out_ all written.
void FdLine::FillOutput() {
  if (OutputTakeable() == 0) return;
  // The burst likely goes on: its next bytes wait for a batch for a while.
  hold_until_ = Later(RealNow(), send_hold_);
  // Everything queued before the foreground's request goes with this take.
  send_now_.exchange(false);
  TakeOutput();
}

// The queued bytes that may go now: all of them, or while a line event
// waits, those sent before it.
std::size_t FdLine::OutputTakeable() const {
  const std::uint64_t popped = send_.Popped();
  if (take_until_ <= popped) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(send_.Size(), take_until_ - popped));
}

// Takes what may go from the send queue, encoded, behind what out_ holds.
void FdLine::TakeOutput() {
  const std::size_t count = OutputTakeable();
  if (count == 0) return;
  output_busy_ = true;  // before taking: a flusher must never see both empty
  const std::size_t before = send_.Size();
  const std::size_t n = send_.Pop(fill_buffer_.get(), std::min(count, send_.Capacity()));
  std::string_view chunk(reinterpret_cast<const char*>(fill_buffer_.get()), n);
  if (options_.utf8) {
    fill_utf8_.clear();
    AppendCp437AsUtf8(chunk, fill_utf8_);
    chunk = fill_utf8_;
  }
  CompactOutput();
  if (options_.telnet) {
    TelnetCodec::Encode(chunk, out_);
  } else {
    out_ += chunk;
  }
  // CTS comes back, or a stalled shifter may go on: the foreground wants to know.
  if (before > options_.send_high_water || before >= send_.Capacity()) SignalWakeup();
}

void FdLine::WriteOutput() {
  while (out_sent_ < out_.size()) {
    const long n = endpoint_->Write(reinterpret_cast<const std::uint8_t*>(out_.data()) + out_sent_,
                                    out_.size() - out_sent_);
    if (n > 0) {
      out_sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && Transient(errno)) {
      return;
    } else {
      LostOnThread(n < 0 ? errno : EPIPE);
      return;
    }
  }
}

void FdLine::TellFlushers() {
  if (!flush_waiting_.load()) return;
  { const std::lock_guard lock(flush_mutex_); }
  flush_done_.notify_all();
}

}  // namespace platform
