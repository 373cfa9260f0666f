/*
 * Draws pseudo-random numbers by multiplying and folding a 64-bit state. The other methods all
 * build on next(), and rejected draws consume outputs too, so a repeatable sequence needs the same
 * calls in the same order.
 */
#include "sim/rng.hpp"

namespace sim {

std::uint64_t SimRng::next() {
  state += 0x2d358dccaa6c78a5ull;
  const unsigned __int128 product =
      static_cast<unsigned __int128>(state) * static_cast<unsigned __int128>(state ^ 0x8bb84b93962eacc9ull);
  return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}

double SimRng::unit() {
  for (;;) {
    const double u = static_cast<double>(next() >> 1) * 0x1p-63;
    if (u < 1.0) return u;  // 2^63 - 1 rounds up to 2^63 as a double; draw again then
  }
}

std::uint64_t SimRng::below(std::uint64_t n) {
  if (n == 0) return 0;
  // Unsigned wraparound makes 0 - n equal 2^64 - n, which has the same remainder. For n = 10 the
  // threshold is 6.
  const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

std::uint32_t SimRng::in_range_u32(std::uint32_t lo, std::uint32_t hi) {
  if (lo >= hi) return lo;
  const std::uint32_t range = hi - lo + 1;  // 0 for the whole u32 range
  if (range == 0) return static_cast<std::uint32_t>(next());
  const std::uint32_t threshold = (0u - range) % range;
  for (;;) {
    const std::uint64_t m = std::uint64_t{static_cast<std::uint32_t>(next())} * range;
    // For 1..6, a draw of 0x80000001 gives high half 3 and low half 6, above the threshold 4, so
    // the result is 4.
    if (static_cast<std::uint32_t>(m) >= threshold) return lo + static_cast<std::uint32_t>(m >> 32);
  }
}

}  // namespace sim
