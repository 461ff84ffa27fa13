#include "platform/host/line_stream.h"

#include <chrono>
#include <mutex>

#include "platform/host/signals.h"
#include "platform/pc/idle.h"

namespace platform {
namespace {

// Safe points in a row without a byte to send: the door has stopped
// printing for now. A driver feeding the UART makes a few a character (the
// kit's, four); a door that has turned to something else soon makes more,
// and ending a burst early costs no more than a write. Idle release blocks
// only after many more, so a blocked door has had its output sent.
constexpr int BurstEndPoints = 8;
static_assert(BurstEndPoints < IdleWatch::QuietPointsAfterDeadline);

}  // namespace

FdLine::FdLine(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options)
    : options_(options),
      channel_(options),
      pump_(std::move(endpoint), options, channel_),
      wire_without_carrier_(pump_.wire_without_carrier()) {
  modem_ = ForegroundView();
  pump_.Start();
  AttachDevice(this);
  AddWakeWatch(this);
  AddCarrierLine();
}

FdLine::~FdLine() {
  RemoveWakeWatch(this);
  DetachDevice(this);
  RemoveCarrierLine();
  Close();
}

Nanos FdLine::RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Once a sleep: the pump clears the flag itself when it wakes. `urgent`:
// a batch is in or the bytes are asked for.
void FdLine::WakeForOutput(bool urgent) {
  channel_.Handshake();
  const AwaitingOutput awaiting = channel_.awaiting_output.load();
  if ((awaiting == AwaitingOutput::Any || (urgent && awaiting == AwaitingOutput::Batch)) &&
      channel_.awaiting_output.exchange(AwaitingOutput::Nothing) != AwaitingOutput::Nothing) {
    channel_.Kick();
  }
}

void FdLine::SendNow() {
  channel_.send_now.store(true);
  WakeForOutput(true);
}

// Written from here while the pump sleeps; false: it must be woken.
bool FdLine::SendDirect() {
  const std::unique_lock owner(channel_.owner, std::try_to_lock);
  return !closed_ && owner.owns_lock() && pump_.SendDirect();
}

// The door stopped printing: what it printed goes now, and its next byte
// starts a new burst.
void FdLine::EndBurst() {
  burst_open_ = false;
  if (!channel_.send.Empty() && !SendDirect()) SendNow();
}

// A new thread on a busy host waits a whole scheduling period before it
// first runs (milliseconds), and the foreground that writes the first
// burst itself need never block to give it a core: the pump would then
// not be there to send a burst's tail when the door goes quiet without
// safe points (as at exit). Once the first byte is out the foreground
// waits for the pump's first poll; a woken pump runs soon.
void FdLine::LetPumpStart() {
  if (pump_started_) return;
  pump_started_ = true;
  channel_.pump_waiting.wait(false);
}

int FdLine::WatchFd() {
  if (closed_) return -1;
  const std::unique_lock owner(channel_.owner, std::try_to_lock);
  return owner.owns_lock() ? pump_.InputFd() : -1;
}

// Not owning it, the pump is awake and reads it.
void FdLine::Watched(short revents) {
  const std::unique_lock owner(channel_.owner, std::try_to_lock);
  if (!closed_ && owner.owns_lock()) pump_.ReadDirect(revents);
}

bool FdLine::FarEndConnected() const { return channel_.Remote().dcd; }

ModemInputs FdLine::ForegroundView() const {
  ModemInputs m = channel_.Remote();
  if (signal_hangup_) m.dcd = m.dsr = false;
  m.cts = m.cts && channel_.send.Size() <= options_.send_high_water;
  return m;
}

void FdLine::UpdateModem() {
  const ModemInputs m = ForegroundView();
  if (m == modem_) return;
  // The call is over: nothing more of it reaches the UART.
  if (modem_.dcd && !m.dcd && !wire_without_carrier_) channel_.receive.Clear();
  modem_ = m;
  NotifyModem();
}

bool FdLine::BurstOver(LazyClock& clock) {
  if (options_.paced) return clock.Now() - last_transmit_at_ >= PacedBurstGap;
  return ++points_since_transmit_ >= BurstEndPoints;
}

void FdLine::Advance(LazyClock& clock) {
  if (burst_open_ && BurstOver(clock)) EndBurst();
  if (!signal_hangup_ && HangupSignalled()) signal_hangup_ = true;
  UpdateModem();
  bool ready = false;
  if (receive_waited_ && rts_ && !channel_.receive.Empty()) {
    receive_waited_ = false;
    ready = true;
  }
  if (transmit_refused_ && !channel_.send.Full()) {
    transmit_refused_ = false;
    ready = true;
  }
  if (ready) NotifyReady();
}

bool FdLine::Transmit(std::uint8_t byte) {
  if (closed_ || (!modem_.dcd && !wire_without_carrier_)) return true;  // into the void
  if (channel_.send.Full()) {
    transmit_refused_ = true;
    return false;
  }
  channel_.send.Push(byte);
  points_since_transmit_ = 0;
  if (options_.paced) last_transmit_at_ = Now();
  if (!burst_open_) {
    burst_open_ = true;
    if (SendDirect()) {
      LetPumpStart();
    } else {
      SendNow();
    }
  } else if (channel_.send.Size() < channel_.send_batch) {
    WakeForOutput(false);
  } else if (!SendDirect()) {
    WakeForOutput(true);
  }
  UpdateModem();  // CTS drops at the high-water mark
  return true;
}

// A DTR or break change goes behind the bytes queued before it: its mark
// is stored before the change is published (see ApplyLineEvents).
void FdLine::SetModemControl(bool dtr, bool rts) {
  if (dtr != dtr_) channel_.event_mark = channel_.send.Pushed();
  if (dtr_ && !dtr) channel_.hangups.fetch_add(1);
  dtr_ = dtr;
  rts_ = rts;
  PublishControl();
}

void FdLine::SetBreak(bool on) {
  if (on != break_) channel_.event_mark = channel_.send.Pushed();
  if (on && !break_) channel_.breaks.fetch_add(1);
  break_ = on;
  PublishControl();
}

void FdLine::PublishControl() {
  channel_.control = line_control::Set | (dtr_ ? line_control::Dtr : 0) | (rts_ ? line_control::Rts : 0) | (break_ ? line_control::Break : 0);
  ApplyRequests();
}

// The endpoint's to apply: from here while the pump sleeps, else by the
// pump, woken for them.
void FdLine::ApplyRequests() {
  const std::unique_lock owner(channel_.owner, std::try_to_lock);
  if (closed_ || !owner.owns_lock() || !pump_.ApplyDirect()) channel_.Kick();
}

void FdLine::FormatChanged(const LineFormat& format) {
  format_ = format;
  {
    const std::lock_guard lock(channel_.format_mutex);
    channel_.format_request = format;
  }
  channel_.format_pending = true;
  ApplyRequests();
}

bool FdLine::HasReceived() const {
  // RTS low: the modem holds what it has (and the caller, once it is full).
  const bool has = rts_ && !channel_.receive.Empty();
  if (!has) receive_waited_ = true;
  return has;
}

ReceivedChar FdLine::Receive() {
  std::uint8_t byte = 0;
  channel_.receive.Pop(&byte, 1);
  // The pump stops reading for want of room until the queue is down to
  // half: only then is it worth waking, for a block, not a byte.
  if (channel_.receive.Size() <= channel_.receive.Capacity() / 2) {
    channel_.Handshake();
    if (channel_.awaiting_room.load() && channel_.awaiting_room.exchange(false)) channel_.Kick();
  }
  return {byte, 0};
}

void FdLine::Flush(Nanos budget) {
  if (closed_ || budget <= 0) return;
  const Nanos deadline = RealNow() + budget;
  channel_.flush_waiting = true;
  burst_open_ = false;
  SendDirect();
  channel_.send_now = true;
  channel_.Kick();
  // The send queue first, then the pump's own buffer: it marks itself
  // busy before it takes from the queue.
  auto done = [&] {
    const bool drained = channel_.send.Empty() && !channel_.output_busy.load();
    return drained || !(FarEndConnected() || wire_without_carrier_);
  };
  std::unique_lock lock(channel_.flush_mutex);
  while (!done()) {
    const Nanos left = deadline - RealNow();
    if (left <= 0) break;
    channel_.flush_done.wait_for(lock, std::chrono::nanoseconds(left));
  }
  channel_.flush_waiting = false;
}

void FdLine::Close() {
  if (closed_) return;
  closed_ = true;
  pump_.Stop();
}

}  // namespace platform
