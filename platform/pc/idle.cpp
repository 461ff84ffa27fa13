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

// Blocks for `limit` from `start`; the block brought the program something
// new when it was woken or reached the program's own deadline.
void Block(Nanos start, Nanos limit, Nanos program_due) {
  const bool woken = WaitForWakeup(limit, terminal_input);
  const Nanos end = Now();
  watch.Woke(woken || end >= program_due);
  ++stats.blocks;
  if (woken) ++stats.woken;
  stats.blocked += end - start;
}

}  // namespace

bool IdleRelease(std::optional<Nanos> handlers_entered, LazyClock& clock) {
  if (ManualClockActive() || !release_enabled) return false;
  // With the flag clear a driver is in a short wait of its own (for THR,
  // say), bounded by a count of polls; a block would stretch each poll to
  // the next tick.
  if (!InterruptsEnabled()) return false;
  const IdleObservation seen{.now = handlers_entered ? *handlers_entered : clock.Now(),
                             .interrupts_taken = handlers_entered.has_value(),
                             .video_generation = VideoGeneration(),
                             .keyboard_generation = KeyboardGeneration()};
  if (!watch.Observe(seen)) return false;
  const Nanos program_due = watch.ProgramDue(seen.now);
  const Nanos limit = IdleBlockLimit(seen.now, NextDeviceDeadline(), watch.LastVideoChange(), program_due);
  if (limit < IdleMinimumBlock) return false;
  Block(seen.now, limit, program_due);
  return true;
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
