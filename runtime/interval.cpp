/*
 * Holds the instant the next tick is due; each tick waits for it, then moves it on by the chosen
 * missed-tick rule.
 */
#include "runtime/interval.hpp"

#include <algorithm>

namespace runtime {

// The floor of one also keeps Skip's division by `period_` from dividing by zero.
Interval::Interval(TimerClock& clock, TimerClock::duration period, MissedTick missed)
    : clock_(clock),
      period_(std::max(period, TimerClock::duration(1))),
      missed_(missed),
      next_(clock.now()) {}

boost::asio::awaitable<TimerClock::time_point> Interval::tick() {
  const TimerClock::time_point due = next_;
  if (clock_.now() < due) {
    co_await clock_.sleep_until(due);
    streak_.suspended();
  } else if (streak_.yield_due()) {
    co_await detail::yield_to_scheduler();
  }
  const TimerClock::time_point now = clock_.now();
  switch (missed_) {
    case MissedTick::Burst:
      next_ = due + period_;
      break;
    case MissedTick::Delay:
      next_ = (now - due > kLateAfter ? now : due) + period_;
      break;
    // With due 0, period 10 and now 25, 25 / 10 + 1 = 3 periods, so 30; now 20 also gives 30.
    case MissedTick::Skip:
      // The first grid point after now (at least the one after `due`).
      next_ = due + period_ * ((now - due) / period_ + 1);
      break;
  }
  co_return due;
}

}  // namespace runtime
