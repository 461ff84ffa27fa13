// What a line's two threads share: the foreground line (line_stream.h) and
// its I/O pump (line_pump.h) touch nothing of each other but this. Each
// member says which side writes it; the other only reads it, except where
// a flag set by one side is cleared by the other, as said.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/host/spsc_queue.h"
#include "platform/pc/clock.h"
#include "platform/pc/line.h"

namespace platform {

struct LineOptions {
  bool telnet = false;
  bool paced = false;
  bool utf8 = false;
  bool del_as_backspace = false;      // the caller's DEL (Backspace on most terminals) to the UART as BS
  bool offer_character_mode = false;  // telnet: offer echo, SGA, binary at connect
  // The caller's bytes wait here until the UART's driver is ready for them
  // (Line::HoldsForDriver); off for tests that poll a bare UART.
  bool hold_for_driver = false;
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

// What the sleeping pump must be kicked for (`awaiting_output`).
enum class AwaitingOutput : std::uint8_t {
  Nothing,  // awake, or waiting for the descriptor
  Batch,    // holding output on a timer: a batch or a request
  Any,      // nothing held: any byte
};

// The pins as the line publishes them in `control`.
namespace line_control {
constexpr std::uint8_t Dtr = 0x01;
constexpr std::uint8_t Rts = 0x02;
constexpr std::uint8_t Break = 0x04;
constexpr std::uint8_t Set = 0x80;  // the UART has told us its pins
constexpr std::uint8_t Pins = Dtr | Rts | Break;
}  // namespace line_control

// On a paced line the door's bytes come a character time apart however
// fast it prints, so its safe points never tell a pause from the next
// character: there a burst ends after this long without a byte, and held
// bytes go in groups this long at most, which a caller reading at the
// line's speed cannot tell from a steady stream.
constexpr Nanos PacedBurstGap = 10'000'000;

struct LineChannel {
  explicit LineChannel(const LineOptions& options);
  ~LineChannel();
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  // Between a side's store (a queue counter, an awaiting flag) and its load
  // of the other side's: the two read-modify-writes are ordered, and the
  // later one sees everything before the earlier, so of a line that queues
  // and a pump that goes to sleep at least one sees the other.
  void Handshake() { handshake_.fetch_add(1, std::memory_order_acq_rel); }
  // Wakes the pump from its poll (the line's; the pump drains it).
  void Kick();
  // The far end as the pump last published it.
  ModemInputs Remote() const;
  // The pump's: true when that changed what the line sees.
  bool PublishRemote(ModemInputs far_end);

  const std::size_t send_batch;  // queued bytes that are worth a wake-up

  SpscByteQueue send;     // the line pushes, the pump pops (and drops it without a wire)
  SpscByteQueue receive;  // the pump pushes, the line pops (and drops it with the call)
  const int wake_fd;      // eventfd behind Kick()

  // Written by the pump.
  std::atomic<std::uint8_t> remote{0};   // ModemBits of the far end (PublishRemote)
  std::atomic<bool> output_busy{false};  // bytes taken from `send` not yet written
  // Asleep until the line sends, or receives: set by the pump before it
  // sleeps, cleared by whichever side wakes it.
  std::atomic<AwaitingOutput> awaiting_output{AwaitingOutput::Nothing};
  std::atomic<bool> awaiting_room{false};
  std::atomic<std::uint64_t> polls{0};   // the pump's waits so far (for tests and benchmarks)
  std::atomic<bool> pump_waiting{false}; // it has begun its first wait (notified)
  // Bumped (release) after each change the foreground must see: bytes
  // received, the far end's modem lines, room made or bytes dropped in
  // `send`. A foreground that reads it (acquire) unchanged skips the rest.
  std::atomic<std::uint64_t> generation{0};

  // Written by the line.
  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> control{0};      // line_control bits as last set
  std::atomic<std::uint32_t> hangups{0};     // DTR drops so far
  std::atomic<std::uint32_t> breaks{0};      // break turned on so far
  std::atomic<std::uint64_t> event_mark{0};  // `send` position at the latest DTR or break change
  std::atomic<bool> send_now{false};         // take what is queued, however little (the pump clears it)
  std::atomic<bool> format_pending{false};   // `format_request` is new (the pump clears it)
  std::mutex format_mutex;
  LineFormat format_request;                 // under format_mutex
  std::atomic<bool> flush_waiting{false};    // a Flush waits on `flush_done`
  // While one waits, the pump notifies under `flush_mutex` each round.
  std::mutex flush_mutex;
  std::condition_variable flush_done;

  // The one owner of the descriptor's send order (and of the endpoint and
  // the pump's own state) is whoever holds this. The pump holds it while it
  // is awake and lets go only while it polls; the foreground only ever
  // try-locks it, so it never waits for the pump: holding it, it moves
  // bytes on the pump's behalf (LinePump::SendDirect, ReadDirect), a
  // wake-up and a thread hop less before the caller sees them.
  std::mutex owner;

 private:
  std::atomic<std::uint32_t> handshake_{0};  // both sides'
};

}  // namespace platform
