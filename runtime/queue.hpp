// An unbounded first-in, first-out queue from producers (typically a dedicated thread such as a
// receive or browse thread) to one consuming task. push() never waits and never fails while the
// consumer is there, so a time-critical thread can hand work to a task without blocking. A
// consumer that keeps finding values waiting yields its worker every few dozen of them, so a flood
// neither starves the worker's other tasks nor keeps the runtime from stopping.
//
// When every sender is gone, the consumer takes what is left and then gets none. When the
// receiver is gone, push() answers false and drops the value.
//
// Thread safety: senders may be copied and used from any threads, also outside any runtime; the
// receiver is used by one task at a time. pop() is cancel-safe: a cancelled pop() took nothing.
#pragma once

#include "runtime/park.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace runtime {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;

namespace detail {
template <class T>
class QueueState : public Parking {
 public:
  // Guarded by `mutex`.
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue();

template <class T>
class QueueSender : detail::End<QueueSender<T>, detail::QueueState<T>> {
  using Base = detail::End<QueueSender<T>, detail::QueueState<T>>;
  using Base::state_;

 public:
  QueueSender(const QueueSender& other) : Base(other) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  QueueSender& operator=(const QueueSender& other) {
    QueueSender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender&&) noexcept = default;
  ~QueueSender() { drop(); }

  // Values waiting for the receiver now (for a producer that bounds what it queues).
  std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Appends `value`; false (value dropped) when the receiver is gone.
  bool push(T value) {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    if (state_->items.size() == 1) wake = state_->take_parked();
    return true;
  }

 private:
  friend Base;
  friend std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue<T>();
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : Base(std::move(state)) {}

  void drop() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) wake = state_->take_parked();
  }
};

template <class T>
class QueueReceiver : detail::End<QueueReceiver<T>, detail::QueueState<T>> {
  using Base = detail::End<QueueReceiver<T>, detail::QueueState<T>>;
  using Base::state_;

 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { drop(); }

  // The oldest value; waits while the queue is empty; none once every sender is gone and the
  // queue is empty.
  boost::asio::awaitable<std::optional<T>> pop() {
    if (streak_.yield_due()) co_await detail::yield_to_scheduler();
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->items.empty()) co_return take_front();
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
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    return take_front();
  }

  // Every sender is gone (values may still be queued).
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  friend Base;
  friend std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue<T>();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : Base(std::move(state)) {}

  // With the mutex held and the queue not empty.
  T take_front() {
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  void drop() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->items);
  }

  detail::ReadyStreak streak_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  state->senders = 1;
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace runtime
