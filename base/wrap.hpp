// Wrap-around arithmetic: sequence numbers and epochs compared in serial-number order, and a
// position folded into a loop region. Pure functions.
#pragma once

#include <cstdint>

namespace base {

// a - b as a signed 32-bit difference with wrap-around: positive when `a` is newer than `b`,
// for distances under 2^31.
constexpr std::int32_t serial_diff(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b);
}

// True when `a` is the same as or newer than `b` in wrap-around order.
constexpr bool serial_at_least(std::uint32_t a, std::uint32_t b) {
  return serial_diff(a, b) >= 0;
}

// `position_us` folded into the loop [start_ms, end_ms): a position at or past the end comes back
// into the region (start + (position - start) mod length); an earlier one, or any position when
// the region is empty (start >= end), is returned as it is.
constexpr std::int64_t fold_into_loop(std::int64_t position_us, std::uint32_t start_ms,
                                      std::uint32_t end_ms) {
  if (start_ms >= end_ms) return position_us;
  const std::int64_t start = std::int64_t{start_ms} * 1000;
  const std::int64_t end = std::int64_t{end_ms} * 1000;
  if (position_us < end) return position_us;
  // position >= end > start >= 0, so position - start neither overflows nor is negative.
  return start + (position_us - start) % (end - start);
}

}  // namespace base
