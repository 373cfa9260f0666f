// SoftClock: a free-running ShowClock on the monotonic clock. It is the controller transport's
// clock until an external one is installed, the clock installed when a show closes, the jam
// engine's clock, and the one the audio player hands its calls to when it has no output device.
//
// A new clock is stopped at position 0 with its anchor at the instant of creation. Every operation
// takes the one lock, reads the monotonic clock at most once and releases the lock; any thread may
// call any operation. The monotonic clock must outlive the SoftClock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "proto/show_clock.hpp"

namespace proto {

class SoftClock final : public ShowClock {
 public:
  explicit SoftClock(const base::MonotonicClock& clock = base::system_monotonic_clock());

  SoftClock(const SoftClock&) = delete;
  SoftClock& operator=(const SoftClock&) = delete;

  std::int64_t now_us() const override;
  bool is_running() const override;
  void start(std::int64_t position_us, base::MonoInstant at) override;
  void pause() override;
  void seek(std::int64_t position_us) override;
  void stop() override;
  void player_command(std::optional<PlayerRange> range) override;
  ClockAnchor anchor() const override;
  bool drives_audio() const override;

 private:
  std::int64_t position_at(base::MonoInstant now) const;  // caller holds mutex_

  const base::MonotonicClock& clock_;
  mutable std::mutex mutex_;  // leaf lock: nothing else is taken while it is held
  base::MonoInstant anchor_;
  std::int64_t position_us_ = 0;
  bool running_ = false;
};

// A shared handle to a new SoftClock.
std::shared_ptr<SoftClock> make_soft_clock(
    const base::MonotonicClock& clock = base::system_monotonic_clock());

}  // namespace proto
