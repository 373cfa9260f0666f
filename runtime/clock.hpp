// The clock that tasks sleep on: a base::MonotonicClock (the program's one monotonic time line,
// see base/clock.hpp) that can also suspend a task until an instant. Injected wherever a task waits
// for a time: the system clock in the program, a manual clock in tests (time moves only when the
// test moves it, so a test of a 5-second window takes no 5 seconds).
//
// Thread safety: both clocks may be read and slept on from any thread and task at once.
// Lifetime: system_timer_clock() is a process-wide singleton; a ManualTimerClock must outlive
// every task sleeping on it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/clock.hpp"

namespace runtime {

class TimerClock : public base::MonotonicClock {
 public:
  using duration = base::MonoTimeline::duration;
  using time_point = base::MonoInstant;

  // Resumes the calling task once now() >= `deadline` (at once when it already is; then without
  // suspending). Cancellable: an aborted task's sleep ends with operation_aborted (thrown).
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) = 0;
};

// base::system_monotonic_clock() (CLOCK_BOOTTIME), with Asio's steady timer for the sleeps: a sleep
// waits on the steady timer for what is left and checks the boot-time clock again, so it never
// ends before its deadline.
TimerClock& system_timer_clock();

// Stands still until advance() or set() moves it; sleepers whose deadline has come then resume.
class ManualTimerClock final : public TimerClock {
 public:
  explicit ManualTimerClock(time_point start = time_point(std::chrono::seconds(1000)));
  ~ManualTimerClock() override;
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;

  time_point now() const override;
  // The instant's nanoseconds / 1000; always readable.
  std::optional<std::int64_t> os_us() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;

  void advance(duration by);
  // Moves the clock to `at`; a time before now() leaves it where it is (the clock is monotonic).
  void set(time_point at);

  // Tasks sleeping on this clock right now, for tests that wait until a task reached its sleep.
  std::size_t sleepers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace runtime
