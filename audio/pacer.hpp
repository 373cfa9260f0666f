// What the player thread waits on: the monotonic clock it reads and a sleep until an instant of
// that clock. The program uses the system's monotonic clock; tests use a manual one, so that a
// test of the emulated output or of the latency wait moves time itself.
//
// Thread safety: any thread may sleep on a pacer and read its clock. A pacer must outlive every
// player thread that uses it.
#pragma once

#include "base/clock.hpp"

namespace audio {

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual const base::MonotonicClock& clock() const = 0;
  // Returns once the clock has reached `deadline` (at once when it already has).
  virtual void sleep_until(base::MonoInstant deadline) = 0;
};

// The system's monotonic clock with clock_nanosleep on it.
Pacer& system_pacer();

}  // namespace audio
