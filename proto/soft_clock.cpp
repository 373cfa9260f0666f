/*
 * Stores a show position with the instant at which it held and works out the current position from
 * the monotonic clock on demand, so nothing ticks. The operations that start, pause, seek or stop
 * rewrite that pair under the mutex, and the readers extrapolate from it through position_at while
 * running_ is set.
 */
#include "proto/soft_clock.hpp"

namespace proto {

SoftClock::SoftClock(const base::MonotonicClock& clock) : clock_(clock), anchor_(clock.now()) {}

std::int64_t SoftClock::position_at(base::MonoInstant now) const {
  return running_ ? position_us_ + base::elapsed_us(anchor_, now) : position_us_;
}

std::int64_t SoftClock::now_us() const {
  std::lock_guard lock(mutex_);
  if (!running_) return position_us_;
  return position_at(clock_.now());
}

bool SoftClock::is_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void SoftClock::start(std::int64_t position_us, base::MonoInstant at) {
  std::lock_guard lock(mutex_);
  anchor_ = at;
  position_us_ = position_us;
  running_ = true;
}

void SoftClock::pause() {
  std::lock_guard lock(mutex_);
  const base::MonoInstant now = clock_.now();
  // Comes before anchor_ and running_ change, since position_at reads both: started at 0 with the
  // anchor 3 s ago, this stores 3000000.
  position_us_ = position_at(now);
  anchor_ = now;
  running_ = false;
}

void SoftClock::seek(std::int64_t position_us) {
  std::lock_guard lock(mutex_);
  position_us_ = position_us;
  anchor_ = clock_.now();
}

void SoftClock::stop() {
  std::lock_guard lock(mutex_);
  position_us_ = 0;
  anchor_ = clock_.now();
  running_ = false;
}

void SoftClock::player_command(std::optional<PlayerRange>) {}

ClockAnchor SoftClock::anchor() const {
  std::lock_guard lock(mutex_);
  const base::MonoInstant now = clock_.now();
  return ClockAnchor{now, position_at(now)};
}

bool SoftClock::drives_audio() const {
  return false;
}

std::shared_ptr<SoftClock> make_soft_clock(const base::MonotonicClock& clock) {
  return std::make_shared<SoftClock>(clock);
}

}  // namespace proto
