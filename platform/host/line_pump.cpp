#include "platform/host/line_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/host/line_telnet.h"
#include "platform/host/line_utf8.h"
#include "platform/pc/wakeup.h"

namespace platform {
namespace {

constexpr std::uint8_t ControlUntold = 0xFF;  // control_done_ before the endpoint was told anything
constexpr std::uint64_t NoMark = UINT64_MAX;

constexpr std::size_t ReadChunk = 65536;
// The pump's own output toward the caller (replies, encoded output, a
// break, the offer): at this much unsent it reads no more from the caller.
constexpr std::size_t OutputLimit = 4096;
// The far end may send a second's worth at the programmed speed at once;
// past that the pump reads no faster than the speed, a 32nd of a second's
// worth at a time, so a flood wakes the foreground a few dozen times a
// second instead of keeping it busy.
constexpr Nanos ReceiveBurst = NanosPerSecond;
constexpr Nanos ReceiveSlice = NanosPerSecond / 32;
// How often a hang-up that waits for the far end to read looks again.
constexpr Nanos DeliveryCheck = 1'000'000;

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

Nanos Later(Nanos now, Nanos wait) { return wait >= INT64_MAX - now ? INT64_MAX : now + wait; }

// ppoll()'s time-out for a wait (-1: none).
int Wait(pollfd* fds, nfds_t count, Nanos wait) {
  if (wait < 0) return ::ppoll(fds, count, nullptr, nullptr);
  const timespec limit{.tv_sec = static_cast<time_t>(wait / NanosPerSecond),
                       .tv_nsec = static_cast<long>(wait % NanosPerSecond)};
  return ::ppoll(fds, count, &limit, nullptr);
}

Nanos RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct LinePump::Codecs {
  TelnetCodec telnet;
  Utf8ToCp437 utf8;
};

long LineEndpoint::Read(std::uint8_t* bytes, std::size_t count) { return ::read(ReadFd(), bytes, count); }
long LineEndpoint::Write(const std::uint8_t* bytes, std::size_t count) { return ::write(WriteFd(), bytes, count); }
bool LineEndpoint::NeverBlocks() const { return NonBlockingFd(ReadFd()) && NonBlockingFd(WriteFd()); }

bool NonBlockingFd(int fd) {
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// The two buffers are left unwritten: a read or a pop fills what is used,
// and the rest stays unbacked memory.
LinePump::LinePump(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options, LineChannel& channel)
    : options_(options),
      send_hold_(options.paced ? std::max(options.send_hold, PacedBurstGap) : options.send_hold),
      channel_(channel),
      endpoint_(std::move(endpoint)),
      wire_without_carrier_(endpoint_->WireWithoutCarrier()),
      direct_(endpoint_->NeverBlocks()),
      read_buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(ReadChunk)),
      fill_buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(channel.send.Capacity())),
      byte_cost_(options.receive_at_line_rate ? LineFormat{}.CharacterTime() : 0),
      codecs_(std::make_unique<Codecs>()) {
  channel_.PublishRemote(endpoint_->Check());
  if (options_.telnet && options_.offer_character_mode) out_ = codecs_->telnet.Offer();
  channel_.output_busy = !out_.empty();
}

LinePump::~LinePump() {
  if (thread_.joinable()) Stop();
}

void LinePump::Start() { thread_ = std::thread(&LinePump::Run, this); }

void LinePump::Stop() {
  channel_.stop = true;
  channel_.Kick();
  if (thread_.joinable()) thread_.join();
  endpoint_->Close();
}

bool LinePump::Wire() const { return channel_.Remote().dcd || wire_without_carrier_; }


void LinePump::Run() {
  // Signals are the foreground's; a write to a closed pipe must not kill.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  std::unique_lock owner(channel_.owner);
  while (!channel_.stop.load()) {
    ApplyRequests();
    Publish(endpoint_->Check());  // also after a time-out: a device's modem lines
    const bool wire = Wire();
    SettleOutput(wire);
    TellFlushers();
    const PollResult polled = Sleep(wire, owner);
    if (polled.failed) break;  // cannot happen with valid arguments
    // A new speed first: the read limit above was worked out at the old one.
    if (polled.stale || channel_.format_pending.load()) continue;
    if (!ReadFarEnd(polled)) WriteFarEnd(polled);
  }
  TellFlushers();
}

void LinePump::SettleOutput(bool wire) {
  if (!wire) {
    // Nobody to send to: what the UART sent meanwhile is gone.
    const std::uint64_t popped = channel_.send.Popped();
    channel_.send.Clear();
    if (channel_.send.Popped() != popped) Changed();
    out_.clear();
    out_sent_ = 0;
    pending_in_.clear();
    channel_.output_busy = false;
  } else if (out_sent_ == out_.size() && channel_.send.Empty()) {
    channel_.output_busy = false;
  }
}

// Waits on the descriptors for what there is room and a reason to move,
// and on the foreground's kick. The foreground owns the descriptor during
// the poll: what it saw is stale when the foreground moved bytes meanwhile.
LinePump::PollResult LinePump::Sleep(bool wire, std::unique_lock<std::mutex>& owner) {
  // About to sleep: say what the foreground must kick us for, then look
  // once more (see Handshake).
  const bool out_pending = out_sent_ < out_.size();
  const Nanos now = RealNow();
  channel_.awaiting_output = out_pending ? AwaitingOutput::Nothing : OutputAwaited(now);
  channel_.awaiting_room = true;
  channel_.Handshake();
  if (wire) MoveReceived();
  const Nanos receive_wait = ReceiveWait(now);
  PollResult polled;
  polled.read_limit = ReadableNow(now);
  if (!RoomShort()) channel_.awaiting_room = false;  // waiting for something else, if anything
  const bool want_out = out_pending || OutputDue(now);
  if (want_out) channel_.awaiting_output = AwaitingOutput::Nothing;  // POLLOUT wakes it

  polled.read_fd = wire ? endpoint_->ReadFd() : -1;
  polled.write_fd = wire ? endpoint_->WriteFd() : -1;
  // The caller's hang-up wakes it whether or not it reads now.
  const short read_events = (polled.read_limit > 0 ? POLLIN : 0) | POLLRDHUP;
  const short write_events = want_out ? POLLOUT : 0;
  pollfd fds[3] = {{channel_.wake_fd, POLLIN, 0}, {polled.read_fd, read_events, 0}, {-1, 0, 0}};
  if (polled.write_fd == polled.read_fd) {
    fds[1].events |= write_events;
  } else {
    fds[2] = {polled.write_fd, write_events, 0};
  }
  Nanos drain_wait = drain_until_ < 0 ? -1 : std::max<Nanos>(0, drain_until_ - now);
  if (awaiting_delivery_) drain_wait = std::min(drain_wait, DeliveryCheck);
  const Nanos timeout = PollTimeout(receive_wait, want_out ? -1 : HoldWait(now), drain_wait);
  const std::uint64_t turns = direct_turns_;
  if (!channel_.pump_waiting.load(std::memory_order_relaxed)) {
    channel_.pump_waiting.store(true);
    channel_.pump_waiting.notify_all();
  }
  owner.unlock();
  const int ready = Wait(fds, 3, timeout);
  polled.failed = ready < 0 && errno != EINTR;
  owner.lock();
  polled.stale = direct_turns_ != turns;
  channel_.polls.fetch_add(1, std::memory_order_relaxed);
  channel_.awaiting_output = AwaitingOutput::Nothing;
  channel_.awaiting_room = false;

  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(channel_.wake_fd, &count, sizeof count);
  }
  polled.read_revents = fds[1].revents;
  polled.write_revents = polled.write_fd == polled.read_fd ? polled.read_revents : fds[2].revents;
  return polled;
}

// The endpoint's own check interval, or sooner when the line's speed lets
// more be read then, held output is due (`hold_wait`, -1: none held) or a
// line event may wait no longer for its bytes (`drain_wait`, -1: none).
Nanos LinePump::PollTimeout(Nanos receive_wait, Nanos hold_wait, Nanos drain_wait) const {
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
AwaitingOutput LinePump::OutputAwaited(Nanos now) {
  if (hold_until_ >= 0 && now >= hold_until_ && channel_.send.Empty()) hold_until_ = -1;
  return hold_until_ >= 0 ? AwaitingOutput::Batch : AwaitingOutput::Any;
}

// Whether to take what the send queue holds: the foreground asked, a batch
// is in, or the hold ran out. Bytes found otherwise are held on a timer.
bool LinePump::OutputDue(Nanos now) {
  if (OutputTakeable() == 0) return false;
  if (channel_.send_now.load() || channel_.send.Size() >= channel_.send_batch) return true;
  if (hold_until_ < 0) hold_until_ = Later(now, send_hold_);
  return now >= hold_until_;
}

// How long until the hold runs out (-1: no timer).
Nanos LinePump::HoldWait(Nanos now) const {
  if (hold_until_ < 0) return -1;
  return std::max<Nanos>(0, hold_until_ - now);
}

// True when the far end turned out to be lost.
bool LinePump::ReadFarEnd(const PollResult& polled) {
  if (polled.read_fd < 0) return false;
  // The caller hung up: closed, shut its sending side (a socket's RDHUP),
  // or went (a pipe's writer, a pty's slave: HUP). As a modem's carrier
  // goes whatever its buffer holds, the call ends now; what the caller sent
  // before and the line has not read yet goes with it.
  if (polled.read_revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
    Lost(EPIPE);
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
    Lost(n == 0 ? 0 : errno);
    return true;
  }
  return false;
}

void LinePump::WriteFarEnd(const PollResult& polled) {
  if (polled.write_fd < 0) return;
  if (polled.write_revents & POLLOUT) {
    // Taken from the queue only when the descriptor has room, so the
    // queue counts what the kernel does not have yet.
    if (out_sent_ == out_.size()) FillOutput();
    WriteOutput();
  } else if (polled.write_fd != polled.read_fd && (polled.write_revents & (POLLHUP | POLLERR | POLLNVAL))) {
    Lost(EPIPE);
  }
}

// What the foreground asked for, as one look: the mark is loaded last, so
// it is at least as late as the changes seen.
struct LinePump::Requests {
  std::uint8_t control = 0;
  std::uint32_t hangups = 0, breaks = 0;
  std::uint64_t mark = 0;
};

void LinePump::ApplyRequests() {
  Requests requests;
  requests.control = channel_.control.load();
  requests.hangups = channel_.hangups.load();
  requests.breaks = channel_.breaks.load();
  requests.mark = channel_.event_mark.load();
  ApplyRts(requests.control);
  ApplyLineEvents(requests);
  ApplyFormat();
}

// RTS holds back what the caller sends, not what it is sent: it changes at
// once, past any line event still waiting for its bytes.
void LinePump::ApplyRts(std::uint8_t control) {
  if (control_done_ == ControlUntold || !(PinsToTell(control) & line_control::Rts)) return;
  control_done_ ^= line_control::Rts;
  endpoint_->SetModemControl((control_done_ & line_control::Dtr) != 0, (control_done_ & line_control::Rts) != 0);
}

// DTR changes, hang-ups and breaks (the endpoint's, and telnet's BRK) go
// behind the bytes the UART sent before them: those are taken first, and
// nothing after them until the events are out. The endpoint's events also
// wait until those bytes are written, for at most `hangup_drain`, since
// dropping DTR or closing throws away what the far end has not taken;
// several that come meanwhile are applied together, behind the latest mark.
void LinePump::ApplyLineEvents(const Requests& requests) {
  const bool telnet_break = requests.breaks != breaks_done_;
  const bool endpoint_event =
      requests.hangups != hangups_done_ || (PinsToTell(requests.control) & (line_control::Dtr | line_control::Break)) != 0;
  if (!telnet_break && !endpoint_event) {
    // Also when the pins came back before the endpoint was told: none waits.
    take_until_ = NoMark;
    drain_until_ = -1;
    awaiting_delivery_ = false;
    return;
  }
  take_until_ = requests.mark;
  if (OutputBacklog() < OutputLimit) TakeOutput();
  // Breaks that come while the output is full are one long break.
  if (telnet_break && channel_.send.Popped() >= requests.mark && OutputBacklog() < OutputLimit) {
    breaks_done_ = requests.breaks;
    QueueBreak();
  }
  if (endpoint_event) {
    const Nanos now = RealNow();
    if (drain_until_ < 0) drain_until_ = Later(now, options_.hangup_drain);
    const bool wire = Wire();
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
bool LinePump::EventBytesDelivered(const Requests& requests) {
  if (channel_.send.Popped() < requests.mark || OutputBacklog() > 0) return false;
  awaiting_delivery_ = requests.hangups != hangups_done_ && endpoint_->Undelivered();
  return !awaiting_delivery_;
}

void LinePump::ApplyEndpointEvents(const Requests& requests) {
  if (requests.hangups != hangups_done_) {
    hangups_done_ = requests.hangups;
    endpoint_->HangUp();
  }
  const std::uint8_t control = requests.control;
  const std::uint8_t pins = PinsToTell(control);
  if (pins & (line_control::Dtr | line_control::Rts)) {
    endpoint_->SetModemControl((control & line_control::Dtr) != 0, (control & line_control::Rts) != 0);
  }
  if (pins & line_control::Break) endpoint_->SetBreak((control & line_control::Break) != 0);
  if (control & line_control::Set) control_done_ = control;
}

// The pins whose state the endpoint has yet to be told (all of them at first).
std::uint8_t LinePump::PinsToTell(std::uint8_t control) const {
  if (!(control & line_control::Set)) return 0;
  return control_done_ == ControlUntold ? line_control::Pins : (control ^ control_done_) & line_control::Pins;
}

void LinePump::QueueBreak() {
  if (!options_.telnet || !channel_.Remote().dcd) return;
  const char command[] = {static_cast<char>(TelnetIac), static_cast<char>(TelnetBreak)};
  QueueOutput({command, sizeof command});
}

void LinePump::ApplyFormat() {
  if (channel_.format_pending.exchange(false)) {
    LineFormat format;
    {
      const std::lock_guard lock(channel_.format_mutex);
      format = channel_.format_request;
    }
    endpoint_->SetFormat(format);
    if (options_.receive_at_line_rate) byte_cost_ = format.CharacterTime();
  }
}

void LinePump::Publish(ModemInputs remote) {
  if (channel_.PublishRemote(remote)) WakeForeground();
}

void LinePump::Lost(int error) {
  endpoint_->Lost(error);
  Publish(endpoint_->Check());
}

// How long until a slice's worth more may be read at the line's speed.
Nanos LinePump::ReceiveWait(Nanos now) const {
  if (byte_cost_ == 0) return 0;
  const Nanos burst = std::max(ReceiveBurst, byte_cost_);
  const Nanos slice = std::max(ReceiveSlice, byte_cost_);
  return std::max<Nanos>(0, bytes_paid_ - now - (burst - slice));
}

// How many bytes to read now: none while the line's speed makes the caller
// wait, else what the room and the speed allow.
std::size_t LinePump::ReadableNow(Nanos now) const {
  return ReceiveWait(now) > 0 ? 0 : std::min(ReadLimit(), ReceiveAllowance(now));
}

// How many bytes the line's speed allows now (at least one once the wait is over).
std::size_t LinePump::ReceiveAllowance(Nanos now) const {
  if (byte_cost_ == 0) return SIZE_MAX;
  const Nanos burst = std::max(ReceiveBurst, byte_cost_);
  return static_cast<std::size_t>((burst - std::max<Nanos>(0, bytes_paid_ - now)) / byte_cost_);
}

// How much to read now: none while the caller's bytes have nowhere to go
// (the receive queue over half full, or a backlog toward the caller that
// its requests would add to); else as much as the queue has room for, which
// the decoded bytes never exceed.
std::size_t LinePump::ReadLimit() const {
  if (!pending_in_.empty() || OutputBacklog() >= OutputLimit || RoomShort()) return 0;
  return std::min(channel_.receive.Capacity() - channel_.receive.Size(), ReadChunk);
}

// Less than half the receive queue free: the foreground kicks the thread
// once it has taken the queue down to half.
bool LinePump::RoomShort() const { return channel_.receive.Capacity() - channel_.receive.Size() < (channel_.receive.Capacity() + 1) / 2; }

void LinePump::QueueOutput(std::string_view bytes) {
  CompactOutput();
  out_ += bytes;
  channel_.output_busy = true;
}

// What was written goes: out_ holds only what is still to write.
void LinePump::CompactOutput() {
  if (out_sent_ == 0) return;
  out_.erase(0, out_sent_);
  out_sent_ = 0;
}

// A reply goes behind what the UART sent before it was made.
void LinePump::QueueReplies(std::string_view replies) {
  TakeOutput();
  QueueOutput(replies);
}

void LinePump::TakeIn(const std::uint8_t* raw, std::size_t count) {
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
      pending_in_.empty() ? channel_.receive.Push(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()) : 0;
  pending_in_.append(in.substr(n));
  if (n > 0) WakeForeground();
  MoveReceived();
}

void LinePump::MoveReceived() {
  if (pending_in_.empty()) return;
  const std::size_t n =
      channel_.receive.Push(reinterpret_cast<const std::uint8_t*>(pending_in_.data()), pending_in_.size());
  pending_in_.erase(0, n);
  if (n > 0) WakeForeground();
}

// Only called with out_ all written.
void LinePump::FillOutput() {
  if (OutputTakeable() == 0) return;
  // The burst likely goes on: its next bytes wait for a batch for a while.
  hold_until_ = Later(RealNow(), send_hold_);
  // Everything queued before the foreground's request goes with this take.
  channel_.send_now.exchange(false);
  TakeOutput();
}

// The queued bytes that may go now: all of them, or while a line event
// waits, those sent before it.
std::size_t LinePump::OutputTakeable() const {
  const std::uint64_t popped = channel_.send.Popped();
  if (take_until_ <= popped) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(channel_.send.Size(), take_until_ - popped));
}

// Takes what may go from the send queue, encoded, behind what out_ holds.
void LinePump::TakeOutput() {
  const std::size_t count = OutputTakeable();
  if (count == 0) return;
  channel_.output_busy = true;  // before taking: a flusher must never see both empty
  const std::size_t before = channel_.send.Size();
  const std::size_t n = channel_.send.Pop(fill_buffer_.get(), std::min(count, channel_.send.Capacity()));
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
  if (before > options_.send_high_water || before >= channel_.send.Capacity()) {
    WakeForeground();
  } else {
    Changed();
  }
}

void LinePump::WriteOutput() {
  while (out_sent_ < out_.size()) {
    const long n = endpoint_->Write(reinterpret_cast<const std::uint8_t*>(out_.data()) + out_sent_,
                                    out_.size() - out_sent_);
    if (n > 0) {
      out_sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && Transient(errno)) {
      return;
    } else {
      Lost(n < 0 ? errno : EPIPE);
      return;
    }
  }
}

bool LinePump::SendDirect() {
  if (!direct_ || !Wire()) return false;
  if (!ApplyDirect()) return false;
  BeginDirect();
  WriteOutput();
  // As on POLLOUT: the queue keeps what the descriptor has no room for.
  const bool take = OutputBacklog() == 0 && OutputTakeable() > 0 && Writable();
  if (take) FillOutput();
  FinishDirect();
  return take || OutputTakeable() == 0;
}

bool LinePump::ApplyDirect() {
  if (!direct_) return false;
  BeginDirect();
  // Waiting for the speed, the thread's poll ends too late at a faster one.
  const bool speed_waited = ReceiveWait(RealNow()) > 0;
  const std::uint8_t told = control_done_;
  ApplyRequests();
  if (control_done_ != told) Publish(endpoint_->Check());  // a device without modem lines follows DTR
  FinishDirect();
  const bool event_waits = take_until_ != NoMark || drain_until_ >= 0;
  if (event_waits || (speed_waited && ReceiveWait(RealNow()) == 0)) channel_.Kick();  // for the timers
  return !event_waits;
}

bool LinePump::Writable() const {
  pollfd p{endpoint_->WriteFd(), POLLOUT, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

int LinePump::InputFd() {
  if (!direct_ || !Wire() || channel_.format_pending.load() || ReadableNow(RealNow()) == 0) return -1;
  return endpoint_->ReadFd();
}

void LinePump::ReadDirect(short revents) {
  if (!direct_ || !Wire()) return;
  PollResult polled;
  polled.read_fd = endpoint_->ReadFd();
  polled.read_limit = ReadableNow(RealNow());
  polled.read_revents = polled.read_limit > 0 ? revents : static_cast<short>(revents & ~POLLIN);
  BeginDirect();
  ReadFarEnd(polled);
  FinishDirect();
}

// A step of the foreground's is counted, so that the thread knows its poll
// is stale, and needs no wakeup: the foreground looks at what it did.
void LinePump::BeginDirect() {
  ++direct_turns_;
  foreground_step_ = true;
  remote_before_step_ = channel_.Remote();
}

// After it: what it left to write (its own output, a telnet reply) is
// written, and what the descriptor did not take waits for POLLOUT, which
// the thread must be woken to poll for. So must a thread whose poll was set
// up for a far end the step found changed (a hang-up): what it waits on may
// go before it runs (the next caller opening a pty's slave clears the
// hang-up), and then only the kick is left to wake it.
void LinePump::FinishDirect() {
  WriteOutput();
  SettleOutput(Wire());
  if (OutputBacklog() > 0 || channel_.Remote() != remote_before_step_) channel_.Kick();
  foreground_step_ = false;
}

void LinePump::Changed() const { channel_.generation.fetch_add(1, std::memory_order_release); }

// Also from the foreground's own step (SendDirect, ReadDirect): it needs
// no wake-up, but its next safe point must look.
void LinePump::WakeForeground() const {
  Changed();
  if (!foreground_step_) SignalWakeup();
}

void LinePump::TellFlushers() {
  if (!channel_.flush_waiting.load()) return;
  { const std::lock_guard lock(channel_.flush_mutex); }
  channel_.flush_done.notify_all();
}

}  // namespace platform
