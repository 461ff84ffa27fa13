// A line's I/O pump: the thread that moves bytes between the line's
// descriptor (its LineEndpoint) and the channel's queues, translates them
// (`telnet`, `utf8`), bounds what it reads by the queue's room and the
// line's speed, and publishes what the far end shows. It touches no
// emulated state: what it shares with the foreground line is the
// LineChannel, and it signals the machine's wakeup when it queues input or
// the connection changes. line_stream.h tells how the line behaves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/host/line_channel.h"
#include "platform/pc/clock.h"
#include "platform/pc/line.h"

namespace platform {

// The descriptor side of a line: how to reach the far end and what it
// shows. Used by the pump's thread only, once that runs (before it, by the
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
  // Do Read and Write return at once when the descriptor is not ready? Only
  // then may the foreground move bytes too (LinePump::SendDirect): one that
  // blocks is used only after poll said it was ready.
  virtual bool NeverBlocks() const;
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

// Has the descriptor O_NONBLOCK set (false for -1)?
bool NonBlockingFd(int fd);

class LinePump {
 public:
  // Publishes the far end's first look (and queues the telnet offer); the
  // thread runs from Start().
  LinePump(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options, LineChannel& channel);
  ~LinePump();
  LinePump(const LinePump&) = delete;
  LinePump& operator=(const LinePump&) = delete;

  void Start();
  // Ends the thread, then lets go of the far end.
  void Stop();
  // Set at construction: the endpoint's WireWithoutCarrier().
  bool wire_without_carrier() const { return wire_without_carrier_; }

  // The foreground's, while it holds the channel's `owner` (the thread is
  // polling then, or not started): one step of the thread's own, on the
  // foreground, so the bytes need no wake-up of the thread.
  // SendDirect: the foreground's requests applied, then what the thread
  // holds and the send queue written, as the thread does on POLLOUT. False
  // when a line event still waits for its bytes: the thread must be woken
  // for the rest. What the descriptor does not take stays with the thread,
  // which is kicked for it.
  bool SendDirect();
  // The foreground's requests (pins, break, format) applied: false when a
  // line event waits for its bytes, for which the thread is kicked.
  bool ApplyDirect();
  // The descriptor a blocked foreground may wait on for the caller's bytes,
  // -1 while the thread would not read them now.
  int InputFd();
  // What that wait saw (poll's revents): read as the thread would have.
  void ReadDirect(short revents);

 private:
  // One wait of the thread: what it polled and what came back.
  struct PollResult {
    int read_fd = -1, write_fd = -1;
    std::size_t read_limit = 0;
    short read_revents = 0, write_revents = 0;
    bool failed = false;  // poll itself failed
    bool stale = false;   // the foreground moved bytes meanwhile: look again
  };
  struct Requests;
  struct Codecs;

  void Run();
  bool Wire() const;
  void SettleOutput(bool wire);
  PollResult Sleep(bool wire, std::unique_lock<std::mutex>& owner);
  Nanos PollTimeout(Nanos receive_wait, Nanos hold_wait, Nanos drain_wait) const;
  AwaitingOutput OutputAwaited(Nanos now);
  bool OutputDue(Nanos now);
  Nanos HoldWait(Nanos now) const;
  bool ReadFarEnd(const PollResult& polled);
  void WriteFarEnd(const PollResult& polled);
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
  std::size_t ReadableNow(Nanos now) const;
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
  void BeginDirect();
  void FinishDirect();
  void Changed() const;
  void WakeForeground() const;
  bool Writable() const;
  void Lost(int error);
  void TellFlushers();

  const LineOptions options_;
  const Nanos send_hold_;  // the longest held bytes wait
  LineChannel& channel_;
  std::unique_ptr<LineEndpoint> endpoint_;
  const bool wire_without_carrier_;
  const bool direct_;  // the foreground may move bytes too (NeverBlocks)
  std::uint64_t direct_turns_ = 0;  // its steps so far
  bool foreground_step_ = false;    // in one of them now
  ModemInputs remote_before_step_;  // the far end as that step began

  std::string pending_in_;   // decoded input not yet in the receive queue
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
  std::unique_ptr<Codecs> codecs_;

  std::thread thread_;
};

}  // namespace platform
