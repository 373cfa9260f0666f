// A periodic timer for a task's loop: `co_await interval.tick()` returns at the first tick at once
// and then once per period, on an injected clock.
//
// What happens after a late tick (the task came back to tick() after the next tick was due, or a
// sleep ended late) is chosen per timer:
//   Burst  the missed ticks fire back to back until the schedule is met again; the grid keeps its
//          phase (ticks at start + n * period);
//   Delay  the schedule moves: the next tick comes one full period after the late one, never in a
//          burst;
//   Skip   the missed ticks are dropped: the next tick is the next one on the original grid after
//          now, never in a burst.
// A tick counts as late for Delay only when it is noticed more than kLateAfter after it was due,
// so the usual wake-up jitter of a timer does not make the schedule drift.
//
// A tick already due returns without suspending; a task whose ticks keep being due (a Burst
// catching up, or work that takes longer than the period) still yields its worker every few dozen
// ticks, so it neither starves the worker's other tasks nor keeps the runtime from stopping.
//
// Thread safety: one Interval is used by one task at a time. The clock must outlive it.
#pragma once

#include "runtime/clock.hpp"
#include "runtime/park.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace runtime {

enum class MissedTick { Burst, Delay, Skip };

class Interval {
 public:
  static constexpr TimerClock::duration kLateAfter = std::chrono::milliseconds(5);

  // The first tick is due now. `period` must be positive (a smaller one is taken as 1 ns).
  Interval(TimerClock& clock, TimerClock::duration period, MissedTick missed);

  // Waits for the next tick and answers the instant it was due.
  boost::asio::awaitable<TimerClock::time_point> tick();

  // The instant the next tick is due.
  TimerClock::time_point next_due() const { return next_; }
  TimerClock::duration period() const { return period_; }

 private:
  TimerClock& clock_;
  TimerClock::duration period_;
  MissedTick missed_;
  TimerClock::time_point next_;
  detail::ReadyStreak streak_;
};

}  // namespace runtime
