// The clock that tasks sleep on: a base::MonotonicClock (the program's one monotonic time line,
// see base/clock.hpp) that can also suspend a task until an instant. Injected wherever a task waits
// for a time: the system clock in the program, a manual clock in tests (time moves only when the
// test moves it, so a test of a 5-second window takes no 5 seconds).
//
// Besides sleeping, a clock sets alarms: a call at a deadline for a task that waits on something
// else until then (a reply with a time limit), so that it waits on one thing instead of racing a
// sleep against its wait (each lost race costs a cancelled wait, an exception and a spare wake-up).
//
// Thread safety: both clocks may be read, slept on and given alarms from any thread and task at
// once.
// Lifetime: system_timer_clock() is a process-wide singleton; a ManualTimerClock must outlive
// every task sleeping on it and every alarm set on it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/clock.hpp"

namespace runtime {

// One alarm set on a TimerClock (TimerClock::alarm_at), owned by the task that waits for it. It
// calls its function once when the clock has reached its deadline, unless it was cancelled (or
// destroyed) first. A cancel that races the deadline may come too late, so the function reaches
// only what it shares, never the task's frame. An empty alarm (default-made or moved from) does
// nothing. An alarm must not outlive the runtime of the executor it was set with.
class Alarm {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void cancel() = 0;
  };

  Alarm() = default;
  explicit Alarm(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Alarm(Alarm&&) noexcept = default;
  Alarm& operator=(Alarm&& other) noexcept {
    if (this != &other) {
      cancel();
      impl_ = std::move(other.impl_);
    }
    return *this;
  }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  ~Alarm() { cancel(); }

  // Idempotent. Once it returns the alarm no longer counts among a manual clock's sleepers.
  void cancel() {
    if (impl_) {
      impl_->cancel();
      impl_.reset();
    }
  }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  std::unique_ptr<Impl> impl_;
};

class TimerClock : public base::MonotonicClock {
 public:
  using duration = base::MonoTimeline::duration;
  using time_point = base::MonoInstant;

  // Resumes the calling task once now() >= `deadline` (at once when it already is; then without
  // suspending). Cancellable: an aborted task's sleep ends with operation_aborted (thrown).
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) = 0;

  // Calls `ring` once now() >= `deadline`, unless the alarm is cancelled first: on a worker of
  // `executor`'s runtime, or, for a manual clock, on the thread that moves it (before alarm_at
  // returns when the deadline has already come). This default runs a task on `executor` that
  // sleeps with sleep_until; a cancelled one rings nothing but sleeps on until its deadline.
  virtual Alarm alarm_at(time_point deadline, const boost::asio::any_io_executor& executor,
                         std::function<void()> ring);
};

// base::system_monotonic_clock() (CLOCK_BOOTTIME), with Asio's steady timer for the sleeps: a sleep
// waits on the steady timer for what is left and checks the boot-time clock again, so it never
// ends before its deadline.
TimerClock& system_timer_clock();

// Stands still until advance() or set() moves it; sleepers whose deadline has come then resume,
// and alarms whose deadline has come ring, on the thread that moved it.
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
  Alarm alarm_at(time_point deadline, const boost::asio::any_io_executor& executor,
                 std::function<void()> ring) override;

  void advance(duration by);
  // Moves the clock to `at`; a time before now() leaves it where it is (the clock is monotonic).
  void set(time_point at);

  // Tasks sleeping on this clock right now and alarms set on it that have neither rung nor been
  // cancelled, for tests that wait until a task reached its wait.
  std::size_t sleepers() const;

 private:
  struct State;
  class ManualAlarm;
  // Moves the clock to target(now) under its lock, unless that is not later than now; then resumes
  // the sleepers and rings the alarms whose deadline has come, with no lock held.
  void move(const std::function<time_point(time_point)>& target);
  std::shared_ptr<State> state_;
};

}  // namespace runtime
