// A bounded first-in, first-out queue from any number of senders to one consuming task. It holds
// at most `capacity` values; a sender that finds it full waits until the receiver has taken one,
// so a stalled consumer slows its producers down instead of letting the queue grow.
//
// When every sender is gone, the receiver takes what is left and then gets none. When the
// receiver is gone, send() answers false at once (also for a sender waiting for room) and the
// value is dropped.
//
// Thread safety: senders may be copied and used from any threads' tasks; the receiver is used by
// one task at a time. send() and pop() are cancel-safe: a cancelled send() queued nothing, a
// cancelled pop() took nothing. A sender waiting for room is woken by every change of the queue
// and looks again, so senders get room in no promised order.
//
// A consumer that waits on more than the queue (a session loop with a socket and a timer beside
// it) gives the receiver a ready hook instead of racing wait_ready() against its other waits: the
// hook is called after each value is queued and when the last sender goes, on the sender's thread
// and outside the queue's lock, so it may wake whatever the consumer waits on.
#pragma once

#include "runtime/park.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace runtime {

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;

namespace detail {
template <class T>
class BoundedState : public Parking {
 public:
  explicit BoundedState(std::size_t cap) : capacity(cap < 1 ? 1 : cap) {}
  const std::size_t capacity;
  // Guarded by `mutex`.
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<const std::function<void()>> ready_hook;

  // With `mutex` held: the hook to call once the lock is released (none when there is none).
  std::shared_ptr<const std::function<void()>> hook() const { return ready_hook; }
};

// Calls the hook it holds when it goes, after the lock declared after it was released.
struct HookCall {
  std::shared_ptr<const std::function<void()>> hook;
  HookCall() = default;
  HookCall(const HookCall&) = delete;
  HookCall& operator=(const HookCall&) = delete;
  ~HookCall() {
    if (hook) (*hook)();
  }
};
}  // namespace detail

// A queue holding at most `capacity` (at least 1) values.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_queue(std::size_t capacity);

template <class T>
class BoundedSender : detail::End<BoundedSender<T>, detail::BoundedState<T>> {
  using Base = detail::End<BoundedSender<T>, detail::BoundedState<T>>;
  using Base::state_;

 public:
  BoundedSender(const BoundedSender& other) : Base(other) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BoundedSender& operator=(const BoundedSender& other) {
    BoundedSender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&&) noexcept = default;
  ~BoundedSender() { drop(); }

  // Appends `value`, waiting while the queue is full; false (value dropped) once the receiver is
  // gone.
  boost::asio::awaitable<bool> send(T value) {
    for (;;) {
      {
        detail::HookCall ready;
        detail::Wakeups wake;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) co_return false;
        if (state_->items.size() < state_->capacity) {
          state_->items.push_back(std::move(value));
          wake = state_->take_parked();
          ready.hook = state_->hook();
          co_return true;
        }
      }
      auto* state = state_.get();
      co_await state->park_unless(
          [state] { return !state->receiver_alive || state->items.size() < state->capacity; });
    }
  }

  // Appends `value` when there is room now; false when the queue is full or the receiver is gone.
  bool try_send(T& value) {
    detail::HookCall ready;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(value));
    wake = state_->take_parked();
    ready.hook = state_->hook();
    return true;
  }

  // The receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend Base;
  friend std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_queue<T>(std::size_t);
  explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state) : Base(std::move(state)) {}

  void drop() {
    if (!state_) return;
    detail::HookCall ready;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      wake = state_->take_parked();
      ready.hook = state_->hook();
    }
  }
};

template <class T>
class BoundedReceiver : detail::End<BoundedReceiver<T>, detail::BoundedState<T>> {
  using Base = detail::End<BoundedReceiver<T>, detail::BoundedState<T>>;
  using Base::state_;

 public:
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&&) noexcept = default;
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  ~BoundedReceiver() { drop(); }

  // The oldest value; waits while the queue is empty; none once every sender is gone and the
  // queue is empty.
  boost::asio::awaitable<std::optional<T>> pop() {
    if (streak_.yield_due()) co_await detail::yield_to_scheduler();
    for (;;) {
      {
        detail::Wakeups wake;  // senders waiting for room look again
        std::lock_guard lock(state_->mutex);
        if (!state_->items.empty()) co_return take_front(wake);
        if (state_->senders == 0) co_return std::nullopt;
      }
      auto* state = state_.get();
      co_await state->park_unless([state] { return !state->items.empty() || state->senders == 0; });
      streak_.suspended();
    }
  }

  // Waits until a value is queued or every sender is gone, taking nothing: a wait that loses a
  // race against another (`||`) loses no value.
  boost::asio::awaitable<void> wait_ready() {
    auto* state = state_.get();
    co_await state->park_unless([state] { return !state->items.empty() || state->senders == 0; });
  }

  // The oldest value, or none when the queue is empty now.
  std::optional<T> try_pop() {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    return take_front(wake);
  }

  // Every sender is gone (values may still be queued).
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Calls `hook` after each value queued from now on and when the last sender goes (see above);
  // an empty function removes it. A call that a sender has already begun may still come after the
  // change, or after the receiver is gone: `hook` must own (share) whatever it reaches.
  void set_ready_hook(std::function<void()> hook) {
    auto held = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->ready_hook.swap(held);
  }

 private:
  friend Base;
  friend std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_queue<T>(std::size_t);
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state) : Base(std::move(state)) {}

  // With the mutex held and the queue not empty.
  T take_front(detail::Wakeups& wake) {
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    wake = state_->take_parked();
    return value;
  }

  void drop() {
    if (!state_) return;
    std::deque<T> dropped;
    std::shared_ptr<const std::function<void()>> hook;  // released after the lock
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->items);
    hook.swap(state_->ready_hook);
    wake = state_->take_parked();
  }

  detail::ReadyStreak streak_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedState<T>>(capacity);
  state->senders = 1;
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace runtime
