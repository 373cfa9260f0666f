#include "runtime/async_mutex.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

#include "runtime/park.hpp"

namespace runtime {

namespace detail {

// Guarded by `mutex`. `held` is true from a lock until its release, also while the lock is handed
// from one holder to the waiter `granted`, which owns it from that moment.
class AsyncMutexState : public Parking {
 public:
  bool held = false;
  std::deque<std::uint64_t> queue;  // tickets of the waiters, oldest first
  std::uint64_t next_ticket = 1;
  std::uint64_t granted = 0;  // the ticket the lock was handed to and that has not taken it yet

  // With `mutex` held: hands the lock to the oldest waiter, or frees it.
  [[nodiscard]] Wakeups pass_on() {
    if (queue.empty()) {
      held = false;
      granted = 0;
      return {};
    }
    granted = queue.front();
    queue.pop_front();
    return take_parked();
  }
};

}  // namespace detail

AsyncMutex::Guard::Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  release();
}

void AsyncMutex::Guard::release() {
  if (!state_) return;
  auto state = std::move(state_);
  detail::Wakeups wake;
  std::lock_guard lock(state->mutex);
  wake = state->pass_on();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}
AsyncMutex::~AsyncMutex() = default;

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->held) return std::nullopt;
  state_->held = true;
  return Guard(state_);
}

std::size_t AsyncMutex::waiters() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size() + (state_->granted != 0 ? 1 : 0);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto state = state_;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state->mutex);
    if (!state->held) {
      state->held = true;
      co_return Guard(state);
    }
    ticket = state->next_ticket++;
    state->queue.push_back(ticket);
  }
  // Woken on every hand-over; only the waiter it names goes on, the others park again.
  for (;;) {
    std::exception_ptr cancelled;
    try {
      co_await state->park_unless([&state, ticket] { return state->granted == ticket; });
    } catch (const boost::system::system_error&) {
      cancelled = std::current_exception();
    }
    detail::Wakeups wake;
    std::lock_guard lock(state->mutex);
    if (cancelled) {
      if (state->granted == ticket) {
        wake = state->pass_on();
      } else {
        std::erase(state->queue, ticket);
      }
      std::rethrow_exception(cancelled);
    }
    if (state->granted == ticket) {
      state->granted = 0;
      co_return Guard(state);
    }
  }
}

}  // namespace runtime
