// A one-shot reply slot: one sender puts at most one value, one receiver takes it. A sender
// dropped without sending closes the slot, which ends the receiver's wait (the reply will never
// come); a sender can see that the receiver is gone and skip the work.
//
// A reply with a time limit is one wait (receive_until): an alarm on the clock wakes it at the
// deadline, so no sleep is raced against it.
//
// Thread safety: the two ends may be used from any two threads, also outside any runtime.
// receive() and receive_until() are cancel-safe: a cancelled wait has not taken the value.
#pragma once

#include "runtime/clock.hpp"
#include "runtime/park.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace runtime {

enum class OneShotError {
  Empty,     // (try_receive only) no value yet, the sender is still there
  Closed,    // the sender is gone without sending, or the value was already taken
  TimedOut,  // (receive_until only) the deadline came first
};

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
class OneShotState : public Parking {
 public:
  // Guarded by `mutex`.
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

template <class T>
class OneShotSender : detail::End<OneShotSender<T>, detail::OneShotState<T>> {
  using Base = detail::End<OneShotSender<T>, detail::OneShotState<T>>;
  using Base::state_;

 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Puts the value; the sender is spent afterwards. False (and the value dropped) when the
  // receiver is gone. `how`: where a waiting receiver resumes (runtime/park.hpp, Hand-over).
  bool send(T value, Handoff how = Handoff::any_worker) {
    if (!state_) return false;
    auto state = std::move(state_);
    detail::Wakeups wake;
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    if (!state->receiver_alive) return false;
    state->value = std::move(value);
    wake = state->take_parked(how);
    return true;
  }

  // The receiver is gone (or the value was sent already).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend Base;
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : Base(std::move(state)) {}

  void drop() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    wake = state_->take_parked();
  }
};

template <class T>
class OneShotReceiver : detail::End<OneShotReceiver<T>, detail::OneShotState<T>> {
  using Base = detail::End<OneShotReceiver<T>, detail::OneShotState<T>>;
  using Base::state_;

 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { drop(); }

  // Waits for the value; Closed when the sender went away without one.
  boost::asio::awaitable<std::expected<T, OneShotError>> receive() {
    for (;;) {
      auto result = try_receive();
      if (result || result.error() == OneShotError::Closed) co_return result;
      auto* state = state_.get();
      co_await state->park_unless([state] { return state->value.has_value() || !state->sender_alive; });
    }
  }

  // Waits for the value until `deadline` on `clock`: TimedOut once the deadline has come with
  // neither a value nor the sender's end. The alarm it sets is gone when it returns or is
  // cancelled, so a manual clock no longer counts it among its sleepers.
  boost::asio::awaitable<std::expected<T, OneShotError>> receive_until(TimerClock& clock,
                                                                       TimerClock::time_point deadline) {
    Alarm alarm;
    for (;;) {
      auto result = try_receive();
      if (result || result.error() == OneShotError::Closed) co_return result;
      if (clock.now() >= deadline) co_return std::unexpected(OneShotError::TimedOut);
      auto* state = state_.get();
      if (!alarm) {
        // The ring only wakes the wait, which looks at the clock itself.
        std::weak_ptr<detail::OneShotState<T>> weak = state_;
        std::function<void()> ring = [weak] {
          const auto shared = weak.lock();
          if (!shared) return;
          detail::Wakeups wake;
          std::lock_guard lock(shared->mutex);
          wake = shared->take_parked();
        };
        const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
        alarm = clock.alarm_at(deadline, executor, std::move(ring));
      }
      // The deadline is in the condition, so a ring between the look above and the park is not
      // lost. The clock's lock is taken inside the slot's; no clock holds its lock while ringing.
      co_await state->park_unless([state, &clock, deadline] {
        return state->value.has_value() || !state->sender_alive || clock.now() >= deadline;
      });
    }
  }

  std::expected<T, OneShotError> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }
    return std::unexpected(state_->sender_alive ? OneShotError::Empty : OneShotError::Closed);
  }

 private:
  friend Base;
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : Base(std::move(state)) {}

  void drop() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->value);
  }
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace runtime
