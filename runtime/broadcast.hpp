// A broadcast channel with bounded capacity: every receiver sees every value sent after it
// subscribed, in order, unless it falls behind by more than the capacity.
//
// Sending never waits: the channel keeps the last `capacity` values, and a send into a full
// channel overwrites the oldest. A receiver whose next value was overwritten is told how many
// values it lost (one Lagged result) and then reads on from the oldest value still kept. A value
// sent while there is no receiver goes nowhere; a receiver made with subscribe() starts with the
// values sent after that call. When every sender is gone, receivers still read what is kept
// and are then told the channel is closed.
//
// A receiver that keeps finding values waiting yields its worker every few dozen of them.
//
// Each receiver gets its own copy of a value (the last reader of a value gets it moved), so T
// must be copyable. A value is kept only until every receiver that was there when it was sent has
// read it (or lost it).
//
// Thread safety: senders and receivers may be used from any thread; a single receiver object is
// used by one task at a time. send() may be called from threads outside any runtime.
// recv() is cancel-safe: a recv() that is cancelled has not taken a value.
#pragma once

#include "runtime/park.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace runtime {

struct BroadcastError {
  enum class Kind {
    Lagged,  // `lost` values were overwritten before this receiver read them; reading goes on
    Closed,  // every sender is gone and everything kept was read
    Empty,   // (try_recv only) nothing to read yet
  };
  Kind kind;
  std::uint64_t lost = 0;

  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;

namespace detail {

template <class T>
class BroadcastState : public Parking {
 public:
  explicit BroadcastState(std::size_t capacity) : slots(capacity), remaining(capacity, 0) {}

  // Guarded by `mutex`. The value with sequence number s sits in slots[s % capacity].
  std::vector<std::optional<T>> slots;
  std::vector<std::size_t> remaining;  // receivers yet to read each slot
  std::uint64_t head = 0;              // sequence number of the next value sent
  std::size_t receivers = 0;
  std::size_t senders = 0;

  std::uint64_t oldest() const { return head > slots.size() ? head - slots.size() : 0; }

  // One receiver at sequence `next` no longer needs the values from `next` on.
  void release_from(std::uint64_t next) {
    for (std::uint64_t s = std::max(next, oldest()); s < head; ++s) {
      std::size_t i = s % slots.size();
      if (remaining[i] > 0 && --remaining[i] == 0) slots[i].reset();
    }
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver : detail::End<BroadcastReceiver<T>, detail::BroadcastState<T>> {
  using Base = detail::End<BroadcastReceiver<T>, detail::BroadcastState<T>>;
  using Base::state_;

 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { drop(); }

  // The next value, or Lagged (then call again to read on), or Closed. Waits while there is none.
  boost::asio::awaitable<std::expected<T, BroadcastError>> recv() {
    if (streak_.yield_due()) co_await detail::yield_to_scheduler();
    for (;;) {
      auto result = try_recv();
      if (result || result.error().kind != BroadcastError::Kind::Empty) co_return result;
      auto* state = state_.get();
      const std::uint64_t next = next_;
      co_await state->park_unless([state, next] { return next != state->head || state->senders == 0; });
      streak_.suspended();
    }
  }

  // As recv(), without waiting: Empty when there is nothing yet.
  std::expected<T, BroadcastError> try_recv() {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const std::uint64_t oldest = s.oldest();
    if (next_ < oldest) {
      const std::uint64_t lost = oldest - next_;
      next_ = oldest;
      return std::unexpected(BroadcastError{BroadcastError::Kind::Lagged, lost});
    }
    if (next_ < s.head) {
      const std::size_t i = next_ % s.slots.size();
      ++next_;
      if (--s.remaining[i] == 0) {
        T value = std::move(*s.slots[i]);
        s.slots[i].reset();
        return value;
      }
      return *s.slots[i];
    }
    if (s.senders == 0) return std::unexpected(BroadcastError{BroadcastError::Kind::Closed});
    return std::unexpected(BroadcastError{BroadcastError::Kind::Empty});
  }

 private:
  friend Base;
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : Base(std::move(state)), next_(next) {}

  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->release_from(next_);
    --state_->receivers;
  }

  std::uint64_t next_;
  detail::ReadyStreak streak_;
};

template <class T>
class BroadcastSender : detail::End<BroadcastSender<T>, detail::BroadcastState<T>> {
  using Base = detail::End<BroadcastSender<T>, detail::BroadcastState<T>>;
  using Base::state_;

 public:
  BroadcastSender(const BroadcastSender& other) : Base(other) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender& other) {
    BroadcastSender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&&) noexcept = default;
  ~BroadcastSender() { drop(); }

  // Sends `value` to every current receiver; answers how many there are (0: the value is gone).
  std::size_t send(T value) {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.receivers == 0) return 0;
    const std::size_t i = s.head % s.slots.size();
    s.slots[i] = std::move(value);
    s.remaining[i] = s.receivers;
    ++s.head;
    wake = s.take_parked();
    return s.receivers;
  }

  // A new receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->head);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  std::size_t capacity() const { return state_->slots.size(); }

 private:
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t capacity);
  friend Base;
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : Base(std::move(state)) {}

  void drop() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) wake = state_->take_parked();
  }
};

// A channel holding at most `capacity` values (at least 1), with one sender and one receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(std::max<std::size_t>(capacity, 1));
  state->senders = 1;
  BroadcastSender<T> sender(std::move(state));
  BroadcastReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace runtime
