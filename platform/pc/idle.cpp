#include "platform/pc/idle.h"

#include <algorithm>

#include "platform/pc/cpu.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "platform/pc/wakeup.h"

namespace platform {
namespace {

IdleWatch watch;
IdleStats stats;
bool release_enabled = true;
int terminal_input = -1;

// The PIT's 1193180 Hz over the BIOS's 65536 cycles per tick, as the clock
// counts them; the unwrapped count, so the tick after midnight is found too.
std::uint64_t TicksSinceStartMidnight(Nanos t) {
  if (t < 0) return 0;
  return static_cast<std::uint64_t>(static_cast<__int128>(t) * 1193180 / (65536 * NanosPerSecond));
}

}  // namespace

bool IdleWatch::Observe(const IdleObservation& seen) {
  const bool first = !started_;
  const bool key_moved = seen.keyboard_generation != last_.keyboard_generation;
  const bool changed = first || activity_ || seen.interrupts_taken || seen.video_generation != last_.video_generation ||
                       key_moved;
  if (first || seen.video_generation != last_.video_generation) last_video_change_ = seen.now;
  if (key_moved) quiet_needed_ = QuietPoints;
  const bool polling = !first && seen.now - last_.now <= PollGap;
  started_ = true;
  activity_ = false;
  last_ = seen;
  if (changed || !polling) {
    quiet_ = 0;
    due_ = NothingSaid;
    return false;
  }
  if (quiet_ < quiet_needed_) ++quiet_;
  return quiet_ >= quiet_needed_;
}

Nanos IdleWatch::ProgramDue(Nanos now) const { return std::max(due_, NextTickStart(now)); }

void IdleWatch::Woke(bool something_new) {
  quiet_needed_ = something_new ? QuietPoints : QuietPointsAfterDeadline;
  if (!something_new) return;
  quiet_ = 0;
  due_ = NothingSaid;
}

Nanos NextTickStart(Nanos now) { return TickStart(TicksSinceStartMidnight(now) + 1); }

Nanos IdleBlockLimit(Nanos now, Nanos device_deadline, Nanos last_video_change, Nanos program_due) {
  Nanos until = std::min(program_due, device_deadline);
  if (now < last_video_change + IdleRedrawSettle) until = std::min(until, last_video_change + IdleRedrawSettle);
  return until - now;
}

namespace {

// How long a foreground that only waits for a paced transmitter may sleep.
// The characters that fell due meanwhile are then taken one after another
// on the held clock, each at its own time, so the line carries the same
// stream at the same average rate and the program sees the same times; it
// only wakes once a group instead of once a character.
constexpr Nanos PacedGroupSleep = 10'000'000;
// A held clock lags the real one by no more than this: a foreground that
// works rather than waits while held sees time pass.
constexpr Nanos MaxHeldLag = 2 * PacedGroupSleep;

// Blocks for `limit` from `start`; the block brought the program something
// new when it was woken or reached the program's own deadline.
void Block(Nanos start, Nanos limit, Nanos program_due) {
  const bool woken = WaitForWakeup(limit, terminal_input);
  // Not Now(): the program has not seen this time, and a hold may start
  // before it.
  const Nanos end = UnheldNow();
  watch.Woke(woken || end >= program_due);
  ++stats.blocks;
  if (woken) ++stats.woken;
  stats.blocked += end - start;
}

// The foreground at `now` is quiet and not held: block to its limit, or,
// when what it waits for is a paced character, sleep for a group and hold
// the clock at that character's time. False: too short to block.
bool BlockOrSleepForGroup(Nanos now) {
  const Nanos program_due = watch.ProgramDue(now);
  const Nanos device_due = NextDeviceDeadline();
  const Nanos limit = IdleBlockLimit(now, device_due, watch.LastVideoChange(), program_due);
  const Nanos urgent = NextUrgentDeviceDeadline();
  if (device_due < urgent && device_due - now == limit) {
    const Nanos group = std::min(PacedGroupSleep, IdleBlockLimit(now, urgent, watch.LastVideoChange(), program_due));
    if (group >= IdleMinimumBlock) {
      Block(now, group, program_due);
      if (UnheldNow() >= device_due) HoldClock(device_due);
      return true;
    }
  }
  if (limit < IdleMinimumBlock) return false;
  Block(now, limit, program_due);
  return true;
}

// Held and quiet at `now`: step the clock to what the foreground next waits
// for when the real clock has passed it; else let go of the hold.
bool StepHeldClock(Nanos now) {
  const Nanos program_due = watch.ProgramDue(now);
  const Nanos next = now + IdleBlockLimit(now, NextDeviceDeadline(), watch.LastVideoChange(), program_due);
  if (next > UnheldNow()) {
    ReleaseClock();
    return false;
  }
  HoldClock(next);
  watch.Stepped(next >= program_due);
  return true;
}

}  // namespace

bool IdleRelease(std::optional<Nanos> handlers_entered, LazyClock& clock) {
  if (ManualClockActive() || !release_enabled) return false;
  // A driver's own wait with the flag clear is bounded by a count of polls,
  // and work between polls takes time: both run on the real clock.
  if (ClockHeld() && (!InterruptsEnabled() || UnheldNow() - Now() > MaxHeldLag)) ReleaseClock();
  // With the flag clear a driver is in a short wait of its own (for THR,
  // say), bounded by a count of polls; a block would stretch each poll to
  // the next tick.
  if (!InterruptsEnabled()) return false;
  const IdleObservation seen{.now = handlers_entered ? *handlers_entered : clock.Now(),
                             .interrupts_taken = handlers_entered.has_value(),
                             .video_generation = VideoGeneration(),
                             .keyboard_generation = KeyboardGeneration()};
  if (!watch.Observe(seen)) return false;
  if (ClockHeld()) {
    if (StepHeldClock(seen.now)) return true;
    return BlockOrSleepForGroup(Now());
  }
  return BlockOrSleepForGroup(seen.now);
}

Nanos NextStartOfTick(Nanos now, std::uint32_t tick) {
  const std::uint64_t current = TicksSinceStartMidnight(now);
  const std::uint64_t ahead = (tick + TicksPerDay - current % TicksPerDay) % TicksPerDay;
  // A count just passed reads as almost a day ahead: due now.
  if (ahead == 0 || ahead > TicksPerDay / 2) return 0;
  return TickStart(current + ahead);
}

void NothingDueBefore(std::uint32_t tick) {
  if (const Nanos until = NextStartOfTick(Now(), tick)) watch.NothingDueUntil(until);
}

void NoteActivity() { watch.NoteActivity(); }

void SetIdleRelease(bool enabled) { release_enabled = enabled; }
void SetIdleTerminalInput(int fd) { terminal_input = fd; }

IdleStats GetIdleStats() { return stats; }

void ResetIdle() {
  watch = IdleWatch();
  stats = IdleStats();
}

}  // namespace platform
