#include "runtime/clock.hpp"

#include "runtime/park.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace runtime {

namespace {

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
};

}  // namespace

TimerClock& system_timer_clock() {
  static SystemTimerClock clock;
  return clock;
}

struct ManualTimerClock::State : detail::Parking {
  time_point now;  // guarded by `mutex`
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

void ManualTimerClock::advance(duration by) {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  if (by <= duration::zero()) return;
  state_->now += by;
  wake = state_->take_parked();
}

void ManualTimerClock::set(time_point at) {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  if (at <= state_->now) return;
  state_->now = at;
  wake = state_->take_parked();
}

std::size_t ManualTimerClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked_count();
}

}  // namespace runtime
