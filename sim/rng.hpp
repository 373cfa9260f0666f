// SimRng: the deterministic generator of one simulated prop (wyrand: a 64-bit state advanced by a
// fixed odd step, output folded from a 128-bit product). Every simulated randomness of a prop
// (network jitter and loss, reboot clock offsets, receive delays) draws from its one generator, so
// two props with one seed behave alike. Not a secure source. Not locked: the prop keeps it under
// its `rng` lock.
#pragma once

#include <cstdint>

namespace sim {

struct SimRng {
  std::uint64_t state = 0;

  // The next 64-bit output.
  std::uint64_t next();
  // A value in [0, 1): (output >> 1) x 2^-63.
  double unit();
  // A value in 0..n-1 without bias (the high half of output x n, redrawn while the low half falls
  // below 2^64 mod n). 0 for n = 0.
  std::uint64_t below(std::uint64_t n);
  // A value in lo..hi inclusive from the low 32 bits of outputs (the same method on 32 bits); lo
  // when lo >= hi; the whole 32-bit range uses the low half directly.
  std::uint32_t in_range_u32(std::uint32_t lo, std::uint32_t hi);
};

}  // namespace sim
