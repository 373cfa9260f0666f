// The clock the show transport runs on: where the show is (a position in microseconds) and the
// operations that start, pause, seek and stop it. Implemented by the software clock (SoftClock) and
// by the audio player's clock, which follows the sound card.
//
// Ownership: clocks are shared through ShowClockHandle; the controller's tasks, the core and the
// audio threads each hold a handle to the one clock they share.
// Thread safety: every implementation must allow any operation from any thread at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.hpp"

namespace proto {

// A monotonic instant and the show position at that same instant.
struct ClockAnchor {
  base::MonoInstant instant;
  std::int64_t position_us = 0;

  friend bool operator==(const ClockAnchor&, const ClockAnchor&) = default;
};

// The optional (start, end) pair of a player command, in microseconds.
struct PlayerRange {
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;

  friend bool operator==(const PlayerRange&, const PlayerRange&) = default;
};

// The operations in the order of the dispatch table; implementations keep this order.
class ShowClock {
 public:
  virtual ~ShowClock() = default;

  // The show position now, in microseconds.
  virtual std::int64_t now_us() const = 0;
  virtual bool is_running() const = 0;
  // The show is at `position_us` at instant `at` and runs from there; `at` may lie in the future
  // (a lead-in), and the position then counts up towards `position_us` until `at`.
  virtual void start(std::int64_t position_us, base::MonoInstant at) = 0;
  virtual void pause() = 0;
  // Moves the position; a running clock keeps running from there.
  virtual void seek(std::int64_t position_us) = 0;
  virtual void stop() = 0;
  // Only an audio player acts on it; other clocks ignore it.
  virtual void player_command(std::optional<PlayerRange> range) = 0;
  virtual ClockAnchor anchor() const = 0;
  // Whether this clock is an audio output.
  virtual bool drives_audio() const = 0;
};

using ShowClockHandle = std::shared_ptr<ShowClock>;

}  // namespace proto
