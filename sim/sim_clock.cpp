#include "sim/sim_clock.hpp"

#include <cmath>
#include <limits>

namespace sim {

std::int64_t round_saturating(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);  // half away from zero
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t sim_clock_now_us(const SimClock& clock, base::MonoInstant at) {
  const std::int64_t elapsed = base::elapsed_us(clock.start, at);
  const double scaled = (1.0 + clock.drift_ppm * 1e-6) * static_cast<double>(elapsed);
  return sat_add(clock.base_us, round_saturating(scaled));
}

}  // namespace sim
