// Pacers for tests, on a fake monotonic clock.
//
// ManualPacer: a sleeper waits until the test moves the clock past its deadline; advance() moves
// the clock and returns once the sleeper is waiting again for a later instant, so that everything
// due up to the new time has run (the emulated output, the device supervision).
//
// SteppingPacer: a sleep moves the clock to its deadline at once and runs a hook (such as one
// buffer of a fake stream), so a latency wait of 600 ms runs in no time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/pacer.hpp"
#include "base/clock.hpp"

namespace audio::testing {

class ManualPacer final : public Pacer {
 public:
  const base::MonotonicClock& clock() const override { return clock_; }
  base::FakeMonotonicClock& fake() { return clock_; }

  void sleep_until(base::MonoInstant deadline) override {
    std::unique_lock lock(mutex_);
    parked_until_ = deadline;
    changed_.notify_all();
    changed_.wait(lock, [&] { return clock_.peek() >= deadline || released_; });
    parked_until_.reset();
    changed_.notify_all();
  }

  // Waits (hang guard 10 s) until a sleeper waits for an instant after now.
  void wait_parked() {
    std::unique_lock lock(mutex_);
    const bool parked = changed_.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return parked_until_ && *parked_until_ > clock_.peek(); });
    EXPECT_TRUE(parked) << "the player thread did not come back to its sleep";
  }

  // Moves the clock on in steps of at most `step_us` and waits for the sleeper after each.
  void advance_us(std::int64_t us, std::int64_t step_us = 1000) {
    while (us > 0) {
      const std::int64_t by = std::min(us, step_us);
      {
        std::lock_guard lock(mutex_);
        clock_.advance_us(by);
      }
      changed_.notify_all();
      wait_parked();
      us -= by;
    }
  }

  // Lets every sleeper go for good (before the test ends the player).
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  base::FakeMonotonicClock clock_{5'000'000'000};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<base::MonoInstant> parked_until_;
  bool released_ = false;
};

class SteppingPacer final : public Pacer {
 public:
  const base::MonotonicClock& clock() const override { return clock_; }
  base::FakeMonotonicClock& fake() { return clock_; }

  void sleep_until(base::MonoInstant deadline) override {
    const auto now = clock_.peek();
    {
      std::lock_guard lock(mutex_);
      lengths_.push_back(deadline - now);
    }
    if (deadline > now) clock_.advance_ns((deadline - now).count());
    ++sleeps_;
    if (hook_) hook_();
    // Keep a player that only supervises from spinning at full speed.
    if (sleeps_ > 1000) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  void set_hook(std::function<void()> hook) { hook_ = std::move(hook); }
  int sleeps() const { return sleeps_; }
  // How many sleeps so far were exactly `length` long.
  int sleeps_of(std::chrono::nanoseconds length) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lengths_.begin(), lengths_.end(), length));
  }

 private:
  base::FakeMonotonicClock clock_{5'000'000'000};
  std::function<void()> hook_;
  std::atomic<int> sleeps_{0};
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> lengths_;
};

}  // namespace audio::testing
