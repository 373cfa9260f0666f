// An asynchronous lock: a mutex that tasks await instead of blocking their worker, for the few
// locks that are held across an await (the Core's Bluetooth adapter slot, the virtual prop's
// start and stop). A task that finds it held parks until the lock is handed to it; waiters are
// served in the order they began to wait.
//
//   runtime::AsyncMutex mutex;
//   auto guard = co_await mutex.lock();   // held until `guard` goes
//
// Cancellation: a wait whose task is cancelled ends with operation_aborted (thrown) and takes
// nothing: had the lock already been handed to it, it passes on to the next waiter.
//
// Thread safety: lock(), try_lock() and the guards may be used from any task and thread. A guard
// may be released on another thread than the one that took it. The mutex must outlive its guards
// and waiters (they keep its state alive, but a guard says nothing about the data it protects).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace runtime {

namespace detail {
class AsyncMutexState;
}

class AsyncMutex {
 public:
  // Holds the lock until destroyed or release()d; movable, not copyable.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    // Gives the lock up now (to the first waiter, if any); the guard is empty afterwards.
    void release();
    bool holds() const { return state_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::AsyncMutexState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::AsyncMutexState> state_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The lock, at once when it is free and nobody waits; else after every earlier waiter.
  boost::asio::awaitable<Guard> lock();
  // The lock when it is free and nobody waits; none otherwise.
  std::optional<Guard> try_lock();

  // Tasks waiting for the lock now (for tests).
  std::size_t waiters() const;

 private:
  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace runtime
