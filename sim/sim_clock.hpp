// SimClock: a simulated prop's local clock, an offset plus the host's monotonic time since a start
// instant, scaled by (1 + drift ppm x 1e-6). The prop never reads the wall clock for device time:
// sync requests and answers, beacons, rendering, identify and HELLO all use this clock. Plain data,
// kept under the prop's `state` lock.
#pragma once

#include <cstdint>

#include "base/clock.hpp"

namespace sim {

struct SimClock {
  std::int64_t base_us = 0;  // local time at `start`
  double drift_ppm = 0.0;    // positive runs fast
  base::MonoInstant start{};
};

// The local time at `at`: base_us + round_half_away((1 + drift_ppm x 1e-6) x elapsed µs), the
// elapsed time signed (negative before `start`); NaN counts as 0, out-of-range values saturate.
std::int64_t sim_clock_now_us(const SimClock& clock, base::MonoInstant at);

// A double rounded half away from zero into the i64 range: NaN gives 0, values beyond saturate.
std::int64_t round_saturating(double value);

// a + b and a - b, saturating at the i64 range.
std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);

}  // namespace sim
