// Conversion of a floating-point value to an integer type that never overflows: values beyond the
// type's range give its nearest end, NaN gives 0, and everything else is rounded toward zero (as
// the built-in conversion does where it is defined). Every float-to-integer conversion of the
// core goes through here. Pure; any thread.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace core {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
  if (std::isnan(value)) return I{0};
  // The limits as F: the lower one is exact (0 or a power of two); the upper one may round up to
  // the next power of two, so "at least" it saturates.
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (value <= lo) return std::numeric_limits<I>::min();
  if (value >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

}  // namespace core
