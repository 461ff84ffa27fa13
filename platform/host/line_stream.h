// Every line to real descriptors: the endpoints that open them are
// elsewhere (line_inherited.h for stdin/stdout and inherited ones,
// line_tcp.h, line_pty.h, line_tty.h).
//
// Each line is two halves that share only a LineChannel (line_channel.h):
// this foreground line, the UART's side, and its I/O pump (line_pump.h), a
// thread that moves bytes between the descriptor and the channel's two
// bounded single-producer/single-consumer queues, translates them
// (`telnet`, `utf8`) and publishes what the far end shows (connected or
// not, a device's modem lines). The foreground picks that up at safe points
// (the line is a TimedDevice) and tells its UART; nothing the pump does
// touches emulated state. The pump signals the machine's wakeup when it
// queues input or the connection changes.
//
// Output goes in batches, as a modem's buffer fills while the line is busy:
// the first byte of a burst leaves at once, the rest queue until there is a
// batch of them or the door pauses (its safe points go on without a byte to
// send: it waits for a key, drains its output or is about to be blocked by
// idle release), and at exit. So a screenful is a wake-up and a write or
// two, not one per byte. Should the foreground stop making platform calls
// altogether, the pump sends what is held after `send_hold`.
//
// Those writes are the foreground's own while the pump sleeps and no line
// event waits for its bytes (the channel's `owner`, which the foreground
// only try-locks): the pump's step runs on the foreground, codecs and all,
// and what the descriptor does not take stays with the pump. Likewise a
// foreground blocked by idle release waits on the line's descriptor too
// (a WakeWatch) and reads the caller's key itself: a key after idle costs
// the door one wake-up, not the pump's and then the foreground's, and the
// reaction needs no third to be sent.
//
// Flow, as a modem with a buffer would do it: the UART's characters wait in
// the send queue; over its high-water mark CTS drops, at its limit Transmit
// refuses (the shifter stalls until there is room). Without carrier what the
// UART sends is dropped. Received bytes wait in the receive queue until the
// UART takes them, and while the driver holds RTS low the UART is handed
// none (a modem with RTS/CTS). The pump reads in blocks of what the queue
// has room for, tells the foreground once a block, and stops reading while
// the queue is more than half full, so the descriptor's own buffer holds a
// flooding caller back instead of a byte-by-byte exchange of wake-ups.
// Everything queued toward the caller is bounded too (telnet replies, the
// encoded output, a break, the offer): while that is full the pump stops
// reading from the caller, whose requests would only add to it. And as a
// modem delivers no more than its line's speed, the pump reads no faster
// than the speed the UART is programmed for (a second's worth may come at
// once): a flooding caller, or a storm of telnet commands that never reach
// the queue, costs the door a small share of a core, whatever the
// descriptor could carry.
//
// Carrier: connected = DCD, DSR and CTS up. EOF, an error or a hang-up on
// the descriptor drops DCD and DSR; so does the driver dropping DTR, which
// hangs the connection up (a modem set to hang up on DTR), and SIGHUP
// (platform/host/signals.h). As a modem drops DCD the moment the carrier
// goes, whatever its buffer holds, the caller's hang-up (a close, or a
// half-close of its sending side) is seen at once however much it sent
// before: what the line has not yet handed the UART is dropped with the call.
//
// Order toward the far end is the order things happened: a DTR change, a
// hang-up or a break goes behind the bytes the UART sent before it (written
// first, for at most `hangup_drain`, as at exit), and a telnet reply behind
// the bytes queued when it was made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/host/line_channel.h"
#include "platform/host/line_pump.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/line.h"
#include "platform/pc/wakeup.h"

namespace platform {

class FdLine : public Line, public TimedDevice, public WakeWatch {
 public:
  FdLine(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  // Line
  bool Transmit(std::uint8_t byte) override;
  void SetModemControl(bool dtr, bool rts) override;
  void SetBreak(bool on) override;
  void FormatChanged(const LineFormat& format) override;
  bool HasReceived() const override;
  ReceivedChar Receive() override;
  ModemInputs Modem() const override { return modem_; }
  bool Paced() const override { return options_.paced; }
  bool HoldsForDriver() const override { return options_.hold_for_driver; }
  void Flush(Nanos budget) override;
  void Close() override;

  // TimedDevice: takes up what the pump published.
  // Only a paced line's open burst asks the clock.
  void Advance(LazyClock& clock) override;
  // A door that waits on a disk has paused: its burst ends.
  void HostWaitAhead() override {
    if (burst_open_) EndBurst();
  }

  // WakeWatch: the descriptor while the pump would read it.
  int WatchFd() override;
  void Watched(short revents) override;

  // What the driver did with the pins, for lines that have no wires for
  // them (a socket, a pty) and for tests.
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool break_on() const { return break_; }
  const LineFormat& format() const { return format_; }
  std::size_t SendQueued() const { return channel_.send.Size(); }
  std::size_t ReceiveQueued() const { return channel_.receive.Size(); }
  std::uint64_t PumpPolls() const { return channel_.polls.load(); }
  // Connected as the pump last saw it (not yet told to the UART).
  bool FarEndConnected() const;

 protected:
  // The steady clock, for flush budgets.
  static Nanos RealNow();

 private:
  void PublishControl();
  void ApplyRequests();
  void WakeForOutput(bool urgent);
  void SendNow();
  bool SendDirect();
  void LetPumpStart();
  void EndBurst();
  bool BurstOver(LazyClock& clock);
  bool ChannelChanged();
  ModemInputs ForegroundView() const;
  void UpdateModem();

  const LineOptions options_;
  LineChannel channel_;
  LinePump pump_;

  ModemInputs modem_;
  const bool wire_without_carrier_;
  bool signal_hangup_ = false;         // SIGHUP seen: carrier stays down
  mutable bool receive_waited_ = false;  // the UART found nothing to receive
  bool transmit_refused_ = false;        // the UART was told the line is full
  bool burst_open_ = false;              // the door is printing: its first byte went at once
  int points_since_transmit_ = 0;        // safe points without a byte since the last
  Nanos last_transmit_at_ = 0;           // on a paced line: when the last byte came
  bool dtr_ = false, rts_ = false, break_ = false;
  LineFormat format_;
  bool closed_ = false;
  bool pump_started_ = false;  // seen waiting once (LetPumpStart)
  // The channel's generation when the line last looked at it, and whether
  // the line's own side changed what that look found (RTS, SIGHUP).
  std::uint64_t generation_seen_ = 0;
  bool recheck_ = true;
};

}  // namespace platform
