#include "runtime/clock.hpp"

#include "runtime/park.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace asio = boost::asio;

namespace runtime {

namespace {

// The default alarm: a task sleeping on the clock. A cancel only stops the ring; the sleep runs
// on, since cancelling it would have to reach the task's executor from the cancelling thread.
class SleepingAlarm final : public Alarm::Impl {
 public:
  explicit SleepingAlarm(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() override { cancelled_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

asio::awaitable<void> ring_after_sleep(TimerClock& clock, TimerClock::time_point deadline,
                                       std::shared_ptr<std::atomic<bool>> cancelled,
                                       std::function<void()> ring) {
  co_await clock.sleep_until(deadline);
  if (!cancelled->load()) ring();
}

// An alarm of the system clock: a steady timer on the alarm's executor, re-armed until the boot-time
// clock has reached the deadline (see sleep_until). The waiting handler shares the state, so the
// timer lives until its last wait has completed; the mutex orders a cancel against a re-arm.
struct SystemAlarmState {
  SystemAlarmState(const asio::any_io_executor& executor, TimerClock::time_point at, std::function<void()> f)
      : timer(executor), deadline(at), ring(std::move(f)) {}
  std::mutex mutex;
  asio::steady_timer timer;  // guarded by `mutex`
  const TimerClock::time_point deadline;
  std::function<void()> ring;  // guarded by `mutex`; emptied by the ring or the cancel
};

class SystemAlarm final : public Alarm::Impl {
 public:
  explicit SystemAlarm(std::shared_ptr<SystemAlarmState> state) : state_(std::move(state)) {}
  void cancel() override {
    std::function<void()> dropped;  // released after the lock
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->ring);
    state_->timer.cancel();
  }

 private:
  std::shared_ptr<SystemAlarmState> state_;
};

class SystemTimerClock final : public TimerClock {
 public:
  time_point now() const override { return base::system_monotonic_clock().now(); }
  std::optional<std::int64_t> os_us() const override { return base::system_monotonic_clock().os_us(); }

  asio::awaitable<void> sleep_until(time_point deadline) override {
    std::optional<asio::steady_timer> timer;
    // The steady timer runs on CLOCK_MONOTONIC, which stands still while the machine sleeps; the
    // deadline is on the boot-time clock, so each wait covers what is left and the loop checks again.
    for (time_point at = now(); at < deadline; at = now()) {
      if (!timer) timer.emplace(co_await asio::this_coro::executor);
      timer->expires_after(deadline - at);
      co_await timer->async_wait(asio::use_awaitable);
    }
  }

  Alarm alarm_at(time_point deadline, const asio::any_io_executor& executor,
                 std::function<void()> ring) override {
    auto state = std::make_shared<SystemAlarmState>(executor, deadline, std::move(ring));
    {
      std::lock_guard lock(state->mutex);
      arm(state);
    }
    return Alarm(std::make_unique<SystemAlarm>(std::move(state)));
  }

 private:
  // With the state's mutex held.
  void arm(const std::shared_ptr<SystemAlarmState>& state) {
    state->timer.expires_after(std::max(state->deadline - now(), duration::zero()));
    state->timer.async_wait([this, state](const boost::system::error_code& ec) {
      std::function<void()> ring;
      {
        std::lock_guard lock(state->mutex);
        if (ec || !state->ring) return;  // cancelled
        if (now() < state->deadline) {
          arm(state);
          return;
        }
        ring.swap(state->ring);
      }
      ring();
    });
  }
};

}  // namespace

Alarm TimerClock::alarm_at(time_point deadline, const asio::any_io_executor& executor,
                           std::function<void()> ring) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(executor, ring_after_sleep(*this, deadline, cancelled, std::move(ring)), asio::detached);
  return Alarm(std::make_unique<SleepingAlarm>(std::move(cancelled)));
}

TimerClock& system_timer_clock() {
  static SystemTimerClock clock;
  return clock;
}

struct ManualTimerClock::State : detail::Parking {
  struct Pending {
    std::uint64_t id;
    time_point deadline;
    std::function<void()> ring;
  };
  // Guarded by `mutex`.
  time_point now;
  std::vector<Pending> alarms;
  std::uint64_t next_alarm = 1;
};

// Removes its entry; a clock moved meanwhile may have taken it already (and rings it).
class ManualTimerClock::ManualAlarm final : public Alarm::Impl {
 public:
  ManualAlarm(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void cancel() override {
    std::function<void()> dropped;  // released after the lock
    std::lock_guard lock(state_->mutex);
    auto it = std::find_if(state_->alarms.begin(), state_->alarms.end(),
                           [this](const State::Pending& p) { return p.id == id_; });
    if (it == state_->alarms.end()) return;
    dropped.swap(it->ring);
    state_->alarms.erase(it);
  }

 private:
  std::shared_ptr<State> state_;
  std::uint64_t id_;
};

ManualTimerClock::ManualTimerClock(time_point start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

ManualTimerClock::~ManualTimerClock() = default;

TimerClock::time_point ManualTimerClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::optional<std::int64_t> ManualTimerClock::os_us() const {
  return now().time_since_epoch().count() / 1000;
}

asio::awaitable<void> ManualTimerClock::sleep_until(time_point deadline) {
  auto state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->now >= deadline) co_return;
    }
    co_await state->park_unless([&state, deadline] { return state->now >= deadline; });
  }
}

Alarm ManualTimerClock::alarm_at(time_point deadline, const asio::any_io_executor&,
                                 std::function<void()> ring) {
  std::unique_lock lock(state_->mutex);
  if (state_->now >= deadline) {
    lock.unlock();
    ring();
    return Alarm();
  }
  const std::uint64_t id = state_->next_alarm++;
  state_->alarms.push_back(State::Pending{id, deadline, std::move(ring)});
  return Alarm(std::make_unique<ManualAlarm>(state_, id));
}

void ManualTimerClock::move(const std::function<time_point(time_point)>& target) {
  std::vector<State::Pending> due;
  {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    const time_point at = target(state_->now);
    if (at <= state_->now) return;
    state_->now = at;
    wake = state_->take_parked();
    auto rest = std::stable_partition(state_->alarms.begin(), state_->alarms.end(),
                                      [at](const State::Pending& p) { return p.deadline > at; });
    std::move(rest, state_->alarms.end(), std::back_inserter(due));
    state_->alarms.erase(rest, state_->alarms.end());
  }
  for (State::Pending& alarm : due) alarm.ring();
}

void ManualTimerClock::advance(duration by) {
  if (by <= duration::zero()) return;
  move([by](time_point now) { return now + by; });
}

void ManualTimerClock::set(time_point at) {
  move([at](time_point) { return at; });
}

std::size_t ManualTimerClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked_count() + state_->alarms.size();
}

}  // namespace runtime
