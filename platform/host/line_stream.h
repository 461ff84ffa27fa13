// The pump of every line to real descriptors: the endpoints that open them
// are elsewhere (line_inherited.h for stdin/stdout and inherited ones,
// line_tcp.h, line_pty.h, line_tty.h).
//
// Each line has an I/O thread that moves bytes between its descriptor and
// two bounded single-producer/single-consumer queues, translates them
// (`telnet`, `utf8`) and publishes what the far end shows (connected or
// not, a device's modem lines). The foreground — the UART's side — picks
// that up at safe points (the line is a TimedDevice) and tells its UART;
// nothing the thread does touches emulated state. The thread signals the
// machine's wakeup when it queues input or the connection changes.
//
// Output goes in batches, as a modem's buffer fills while the line is busy:
// the first byte of a burst leaves at once, the rest queue until there is a
// batch of them or the door pauses (its safe points go on without a byte to
// send: it waits for a key, drains its output or is about to be blocked by
// idle release), and at exit. So a screenful is a wake-up and a write or
// two, not one per byte. Should the foreground stop making platform calls
// altogether, the thread sends what is held after `send_hold`.
//
// Flow, as a modem with a buffer would do it: the UART's characters wait in
// the send queue; over its high-water mark CTS drops, at its limit Transmit
// refuses (the shifter stalls until there is room). Without carrier what the
// UART sends is dropped. Received bytes wait in the receive queue until the
// UART takes them, and while the driver holds RTS low the UART is handed
// none (a modem with RTS/CTS). The thread reads in blocks of what the queue
// has room for, tells the foreground once a block, and stops reading while
// the queue is more than half full, so the descriptor's own buffer holds a
// flooding caller back instead of a byte-by-byte exchange of wake-ups.
// Everything queued toward the caller is bounded too (telnet replies, the
// encoded output, a break, the offer): while that is full the thread stops
// reading from the caller, whose requests would only add to it. And as a
// modem delivers no more than its line's speed, the thread reads no faster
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
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/host/spsc_queue.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/line.h"

namespace platform {

struct LineOptions {
  bool telnet = false;
  bool paced = false;
  bool utf8 = false;
  bool del_as_backspace = false;      // the caller's DEL (Backspace on most terminals) to the UART as BS
  bool offer_character_mode = false;  // telnet: offer echo, SGA, binary at connect
  std::size_t send_high_water = 2048;  // CTS drops above it
  std::size_t send_limit = 4096;       // Transmit refuses at it
  std::size_t receive_capacity = 16384;
  // Read from the far end no faster than the programmed speed (after a
  // second's worth at once); off only for tests of the line's own speed.
  bool receive_at_line_rate = true;
  // The longest the tail of a burst waits in the send queue for the door
  // to pause (a foreground that makes no more platform calls).
  Nanos send_hold = 250'000;
  // The longest a DTR change, a hang-up or a device's break waits for the
  // bytes sent before it to be written (as long as the flush at exit).
  Nanos hangup_drain = 2 * NanosPerSecond;
};

// A line that cannot be opened: "cannot connect to HOST:PORT: Connection
// refused". MakeLine puts the setting's name in front.
struct LineError {
  std::string message;
};

// The descriptor side of a line: how to reach the far end and what it
// shows. Used by the I/O thread only, once that runs (before it, by the
// constructing thread).
class LineEndpoint {
 public:
  virtual ~LineEndpoint() = default;
  virtual int ReadFd() const = 0;   // -1: nothing to read now
  virtual int WriteFd() const = 0;  // -1: nothing to write to now
  // What the far end shows now: DCD, DSR, CTS, RI.
  virtual ModemInputs Check() = 0;
  // Milliseconds between Check()s when nothing happens on the descriptors;
  // -1: only after activity.
  virtual int CheckInterval() const { return -1; }
  // Does the wire carry bytes without carrier (a serial device does; a
  // connection that is gone does not)?
  virtual bool WireWithoutCarrier() const { return false; }
  virtual long Read(std::uint8_t* bytes, std::size_t count);
  virtual long Write(const std::uint8_t* bytes, std::size_t count);
  // Has the far end yet to take bytes already written, which a hang-up
  // would throw away (a pty's slave input)?
  virtual bool Undelivered() { return false; }
  // EOF, an error or a hang-up seen on the descriptor (errno-like code, 0 for EOF).
  virtual void Lost(int error) = 0;
  // The driver dropped DTR: hang up.
  virtual void HangUp() = 0;
  virtual void SetModemControl(bool /*dtr*/, bool /*rts*/) {}
  virtual void SetBreak(bool /*on*/) {}
  virtual void SetFormat(const LineFormat& /*format*/) {}
  // Let go of the far end (at program exit or destruction).
  virtual void Close() = 0;
};

class FdLine : public Line, public TimedDevice {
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
  void Flush(Nanos budget) override;
  void Close() override;

  // TimedDevice: takes up what the I/O thread published.
  void Advance(std::int64_t now) override;
  // Only a paced line's open burst ends by the clock.
  bool NeedsTime() const override { return options_.paced && burst_open_; }

  // What the driver did with the pins, for lines that have no wires for
  // them (a socket, a pty) and for tests.
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool break_on() const { return break_; }
  const LineFormat& format() const { return format_; }
  std::size_t SendQueued() const { return send_.Size(); }
  std::size_t ReceiveQueued() const { return receive_.Size(); }
  // Connected as the I/O thread last saw it (not yet told to the UART).
  bool FarEndConnected() const;

 protected:
  // The steady clock, for flush budgets.
  static Nanos RealNow();

 private:
  // One wait of the I/O thread: what it polled and what came back.
  struct PollResult {
    int read_fd = -1, write_fd = -1;
    std::size_t read_limit = 0;
    short read_revents = 0, write_revents = 0;
    bool failed = false;  // poll itself failed
  };

  void Handshake();
  void Kick();
  void PublishControl();
  void WakeForOutput(bool urgent);
  void SendNow();
  void EndBurst();
  bool BurstOver(Nanos now);
  void Run();
  void SettleOutput(bool wire);
  PollResult Sleep(bool wire);
  Nanos PollTimeout(Nanos receive_wait, Nanos hold_wait, Nanos drain_wait) const;
  std::uint8_t OutputAwaited(Nanos now);
  bool OutputDue(Nanos now);
  Nanos HoldWait(Nanos now) const;
  bool ReadFarEnd(const PollResult& polled);
  void WriteFarEnd(const PollResult& polled);
  struct Requests;
  void ApplyRequests();
  void ApplyRts(std::uint8_t control);
  void ApplyFormat();
  void ApplyLineEvents(const Requests& requests);
  bool EventBytesDelivered(const Requests& requests);
  void ApplyEndpointEvents(const Requests& requests);
  std::uint8_t PinsToTell(std::uint8_t control) const;
  void QueueBreak();
  void Publish(ModemInputs remote);
  std::size_t ReadLimit() const;
  Nanos ReceiveWait(Nanos now) const;
  std::size_t ReceiveAllowance(Nanos now) const;
  bool RoomShort() const;
  std::size_t OutputBacklog() const { return out_.size() - out_sent_; }
  void QueueOutput(std::string_view bytes);
  void CompactOutput();
  void QueueReplies(std::string_view replies);
  std::size_t OutputTakeable() const;
  void TakeOutput();
  void TakeIn(const std::uint8_t* raw, std::size_t count);
  void MoveReceived();
  void FillOutput();
  void WriteOutput();
  void LostOnThread(int error);
  void TellFlushers();
  ModemInputs ForegroundView() const;
  void UpdateModem();
  void StopThread();

  const LineOptions options_;
  const std::size_t send_batch_;  // queued bytes that are worth a wake-up
  const Nanos send_hold_;         // the longest held bytes wait
  std::unique_ptr<LineEndpoint> endpoint_;

  SpscByteQueue send_;     // foreground -> thread
  SpscByteQueue receive_;  // thread -> foreground
  int wake_fd_ = -1;       // eventfd: the foreground kicks the thread

  // Published by the thread.
  std::atomic<std::uint8_t> remote_{0};   // ModemBits of the far end
  std::atomic<bool> output_busy_{false};  // bytes taken from send_ not yet written
  std::atomic<std::uint8_t> awaiting_output_{0};  // asleep until the foreground sends (Awaiting*)
  std::atomic<bool> awaiting_room_{false};    // asleep until the foreground receives
  std::atomic<std::uint32_t> handshake_{0};
  // Requested by the foreground.
  std::atomic<bool> stop_{false};
  std::atomic<std::uint8_t> control_{0};       // DTR, RTS, break as last set
  std::atomic<std::uint32_t> hangups_{0};      // DTR drops so far
  std::atomic<std::uint32_t> breaks_{0};       // break turned on so far
  std::atomic<std::uint64_t> event_mark_{0};   // send_ position at the latest DTR or break change
  std::atomic<bool> format_pending_{false};
  std::atomic<bool> send_now_{false};          // take what is queued, however little
  std::mutex format_mutex_;
  LineFormat format_request_;

  std::mutex flush_mutex_;
  std::condition_variable flush_done_;
  std::atomic<bool> flush_waiting_{false};

  // Thread-only state.
  std::string pending_in_;   // decoded input not yet in receive_
  std::string telnet_data_, telnet_replies_, backspace_data_, utf8_data_;  // one read decoded
  std::string out_;          // encoded output, written up to out_sent_
  std::size_t out_sent_ = 0;
  std::unique_ptr<std::uint8_t[]> read_buffer_;
  std::unique_ptr<std::uint8_t[]> fill_buffer_;  // the whole send queue at once
  std::string fill_utf8_;
  Nanos hold_until_ = -1;  // held output goes by then at the latest; -1: no timer
  Nanos byte_cost_ = 0;    // real time a byte takes at the programmed speed; 0: unbounded
  Nanos bytes_paid_ = 0;   // when the bytes read so far are paid for
  std::uint32_t hangups_done_ = 0, breaks_done_ = 0;
  std::uint8_t control_done_ = 0xFF;  // the pins as the endpoint was told them; 0xFF: not yet
  // While a line event waits for the bytes before it: output is taken up
  // to its mark only, and the endpoint's part is applied by `drain_until_`
  // at the latest (-1: none waiting).
  std::uint64_t take_until_ = UINT64_MAX;  // UINT64_MAX: no limit
  Nanos drain_until_ = -1;
  bool awaiting_delivery_ = false;  // a hang-up waits for the far end to read: look again soon
  struct Codecs;
  std::unique_ptr<Codecs> codecs_;

  // Foreground-only state.
  ModemInputs modem_;
  bool wire_without_carrier_ = false;
  bool signal_hangup_ = false;         // SIGHUP seen: carrier stays down
  mutable bool receive_waited_ = false;  // the UART found nothing to receive
  bool transmit_refused_ = false;        // the UART was told the line is full
  bool burst_open_ = false;              // the door is printing: its first byte went at once
  int points_since_transmit_ = 0;        // safe points without a byte since the last
  Nanos last_transmit_at_ = 0;           // on a paced line: when the last byte came
  bool dtr_ = false, rts_ = false, break_ = false;
  LineFormat format_;
  bool closed_ = false;

  std::thread thread_;
};

}  // namespace platform
