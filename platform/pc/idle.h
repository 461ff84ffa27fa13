// Idle release. The door's loops poll without yielding, as on the PC (key
// polls, the pause prompt, chat, output drains). A host running many nodes
// cannot give each waiting door a core, so the platform watches the
// foreground's safe points: when it keeps polling in a tight loop and nothing
// changes, it is blocked until something can have changed — a key from the
// sysop's terminal, a caller's byte or connection change (the I/O threads'
// wakeup), a device's next deadline, the next BIOS tick or a pending redraw
// of the sysop's screen, whichever comes first. A loop that knows all its
// deadlines may say it has nothing due before a later tick; then the block
// lasts to that tick instead of the next.
//
// Only with the real clock and WQ_IDLE on; never on the manual clock of the
// unit tests, nor while the CPU's interrupt flag is clear (a driver's own
// bounded wait).
#pragma once
#include <cstdint>
#include <optional>

#include "platform/pc/clock.h"

namespace platform {

// What the idle watch sees of the machine at one safe point.
struct IdleObservation {
  Nanos now = 0;
  bool interrupts_taken = false;       // a handler ran at this safe point
  std::uint64_t video_generation = 0;  // the displayed text or cursor
  std::uint64_t keyboard_generation = 0;  // every key into or out of the BIOS buffer
};

// Decides when a foreground is polling with nothing changing. Kept apart
// from the clock and the devices so that tests can drive it.
class IdleWatch {
 public:
  // Quiet safe points in a row before the foreground is blocked: several
  // passes of any poll loop, so whatever a wakeup brought has been looked
  // at before the next block.
  static constexpr int QuietPoints = 256;
  // After a block that only a device's deadline ended, nothing came from
  // outside: what the device did is delivered as an interrupt at the first
  // safe point and met by the loop's next pass. A few passes are enough
  // then; a paced line that needs the program once a character would
  // otherwise spend the whole count on every character. A key put into the
  // buffer (a script's, after its pause) is news from outside, as a wakeup
  // is: the loop gets the whole count again to read it.
  static constexpr int QuietPointsAfterDeadline = 12;
  // On a held clock a step to the next event costs no system call, and one
  // taken early only means the program meets that event sooner, never
  // before its time: a driver feeding the UART makes four a character.
  static constexpr int QuietPointsWhileHeld = 4;
  // Safe points further apart than this are work between polls, not a
  // poll loop; the count starts over.
  static constexpr Nanos PollGap = 100'000;

  // Records one safe point; true when the foreground may be blocked now.
  // Any change, or work between polls, also drops what the foreground said
  // of its next deadline.
  bool Observe(const IdleObservation& seen);
  // Something the foreground may be waiting for happened, or it did work
  // the observation cannot show: the count starts over.
  void NoteActivity() { activity_ = true; }
  // The polling loop has nothing due before `until`. Holds until the next
  // block that reaches it or the next change, so the loop says it again on
  // every pass.
  void NothingDueUntil(Nanos until) { due_ = until; }
  // When the foreground next has something to look at if nothing changes:
  // what it said, or else the next BIOS tick.
  Nanos ProgramDue(Nanos now) const;
  // After a block. With `something_new` (a wakeup, or the block reached
  // ProgramDue) start over, so the foreground looks at what woke it and
  // says its deadline again. Without (only a device deadline or the
  // redraw ended it) the foreground may be blocked again at its next quiet
  // point: a device that then raised an interrupt shows at that point, and
  // the count to the next block is QuietPointsAfterDeadline.
  void Woke(bool something_new);
  // After a step of the held clock (see IdleRelease): as Woke, with the
  // count to the next step QuietPointsWhileHeld when nothing new came.
  void Stepped(bool something_new) {
    Woke(something_new);
    if (!something_new) quiet_needed_ = QuietPointsWhileHeld;
  }
  // When the displayed text or cursor last changed (for the redraw).
  Nanos LastVideoChange() const { return last_video_change_; }

 private:
  static constexpr Nanos NothingSaid = INT64_MIN;
  bool started_ = false;
  bool activity_ = false;  // noted since the last observation
  int quiet_ = 0;
  int quiet_needed_ = QuietPoints;
  Nanos due_ = NothingSaid;
  IdleObservation last_;
  Nanos last_video_change_ = 0;
};

// How long a quiet foreground may block at `now`: until `program_due` (see
// IdleWatch::ProgramDue), the earliest device deadline or the sysop
// terminal's redraw of a change made at `last_video_change`, whichever comes
// first. Zero or less: not at all.
Nanos IdleBlockLimit(Nanos now, Nanos device_deadline, Nanos last_video_change, Nanos program_due);
// The start of the BIOS tick after the one at `now`.
Nanos NextTickStart(Nanos now);
// A change on the local screen is drawn within the terminal's redraw
// interval (20 ms); a block ends by then so the sysop sees it.
inline constexpr Nanos IdleRedrawSettle = 25'000'000;
// Shorter waits are spun: a system call would cost more than it saves.
inline constexpr Nanos IdleMinimumBlock = 20'000;

// Called by SafePoint after the devices advanced and interrupts were
// delivered. Blocks when the foreground has been quiet long enough; returns
// true when it did, so the safe point brings the devices up to date again.
// `handlers_entered`: when handlers ran at this safe point (to within the
// coarse clock), a change whatever the time; else the watch asks `clock`,
// the safe point's.
bool IdleRelease(std::optional<Nanos> handlers_entered, LazyClock& clock);

// What the host hands the machine at start: whether idle release is on
// (WQ_IDLE), and the descriptor the sysop's keys arrive on, which ends a
// block too (-1: none).
void SetIdleRelease(bool enabled);
void SetIdleTerminalInput(int fd);

// For a poll loop that knows all its deadlines: the program has nothing due
// before BIOS tick `tick` (a count as BiosTickCount reads it; the next time
// the count reaches it, within half a day, else now). Said on every pass of
// the loop; a loop that does not say it is blocked to the next tick.
void NothingDueBefore(std::uint32_t tick);
// When the BIOS count next starts to read `tick` after `now`, within half a
// day; 0 when it reads it now or has just passed it.
Nanos NextStartOfTick(Nanos now, std::uint32_t tick);

// Something a poll loop may be waiting for happened, or the foreground is
// working rather than waiting (a retrace wait on port 3DAh spins by design
// and must not be taken for idling).
void NoteActivity();

// For benchmarks and diagnostics: how often and how long the foreground
// was blocked.
struct IdleStats {
  std::uint64_t blocks = 0;
  std::uint64_t woken = 0;  // of those, ended by a wakeup or a key, not by their limit
  Nanos blocked = 0;        // real time spent blocked
};
IdleStats GetIdleStats();
void ResetIdle();

}  // namespace platform
