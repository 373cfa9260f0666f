// A watch: one current value that one sender replaces and any number of receivers look at. Used
// for stop signals and other "latest state" values.
//
// Each receiver remembers which version of the value it has seen; changed() waits until there is
// a newer one (and marks it seen), or until the sender is gone. A receiver made by the channel or
// by subscribe() has seen the value current at that moment; a copied receiver has seen what the
// original had. Intermediate values may be skipped: a receiver sees the latest, not every one.
// Against a sender that changes the value faster than the receiver looks, changed() yields its
// worker every few dozen calls.
//
// Thread safety: the sender and the receivers may be used from any thread, also outside any
// runtime; a single receiver object is used by one task at a time. changed() is cancel-safe: a
// cancelled changed() has not marked anything seen.
#pragma once

#include "runtime/park.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace runtime {

template <class T>
class WatchSender;

namespace detail {
template <class T>
class WatchState : public Parking {
 public:
  explicit WatchState(T initial) : value(std::move(initial)) {}
  // Guarded by `mutex`.
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver&) = default;
  WatchReceiver& operator=(const WatchReceiver&) = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // A copy of the current value. Does not mark it seen.
  T value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // True when there is a value this receiver has not seen.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits for a value newer than the last one seen and marks it seen: true. False when the
  // sender is gone and nothing new is left to see (a wait in progress ends then too).
  boost::asio::awaitable<bool> changed() {
    if (streak_.yield_due()) co_await detail::yield_to_scheduler();
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return true;
        }
        if (!state_->sender_alive) co_return false;
      }
      auto* state = state_.get();
      const std::uint64_t seen = seen_;
      co_await state->park_unless([state, seen] { return state->version != seen || !state->sender_alive; });
      streak_.suspended();
    }
  }

  // The current value, marked seen.
  T value_and_mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  bool sender_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_alive;
  }

 private:
  friend class WatchSender<T>;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
  detail::ReadyStreak streak_;
};

template <class T>
class WatchSender : detail::End<WatchSender<T>, detail::WatchState<T>> {
  using Base = detail::End<WatchSender<T>, detail::WatchState<T>>;
  using Base::state_;

 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) noexcept = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { drop(); }

  // Replaces the value and wakes every waiting receiver (also when there are none: later
  // receivers read it). `how`: where they resume (runtime/park.hpp, Hand-over).
  void send(T value, Handoff how = Handoff::any_worker) {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    wake = state_->take_parked(how);
  }

  T value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U initial);
  friend Base;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : Base(std::move(state)) {}

  void drop() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    wake = state_->take_parked();
  }
};

// A watch holding `initial`, which the first receiver counts as seen.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  WatchSender<T> sender(std::make_shared<detail::WatchState<T>>(std::move(initial)));
  WatchReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace runtime
