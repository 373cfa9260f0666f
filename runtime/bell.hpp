// State that several parties change and one loop watches. Every change is made under the bell's
// lock and rings it, so the loop waits on one thing only: a loop that raced two waits would cancel
// the loser on every pass, which costs an exception each time.
//
// The loop looks at the state (`with`), acts on what it finds, and when there is nothing to do
// waits for the next ring (`changed`). A ring that comes after its look wakes that wait at once,
// so no change is missed. One task at a time waits on a bell.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/watch.hpp"

namespace runtime {

template <class State>
class Bell {
 public:
  Bell() : Bell(watch_channel<std::uint64_t>(0)) {}
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;

  // Changes the state under the lock, then rings with the lock released, so that a waiter woken
  // inside the ring (Handoff::at_once) may look at the state at once. `how`: where the waiter
  // resumes (runtime/park.hpp, Hand-over).
  template <class F>
  void ring(F&& change, Handoff how = Handoff::any_worker) {
    std::uint64_t ring = 0;
    {
      std::lock_guard lock(mutex_);
      std::forward<F>(change)(state_);
      ring = ++rings_;
    }
    sender_.send(ring, how);
  }
  void ring(Handoff how = Handoff::any_worker) {
    ring([](State&) {}, how);
  }

  // Reads or changes the state under the lock, without ringing.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }

  // Waits for a ring the waiter has not seen yet; false once the bell is gone.
  boost::asio::awaitable<bool> changed() { return receiver_.changed(); }

 private:
  explicit Bell(std::pair<WatchSender<std::uint64_t>, WatchReceiver<std::uint64_t>> channel)
      : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

  std::mutex mutex_;
  State state_{};
  std::uint64_t rings_ = 0;  // guarded by mutex_
  WatchSender<std::uint64_t> sender_;
  WatchReceiver<std::uint64_t> receiver_;
};

}  // namespace runtime
