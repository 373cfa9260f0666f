// Parts shared by the engine's frame-listing tools (the native side of the native-vs-WebAssembly
// comparisons): a deterministic generator; blobs go to the node scripts as crypto::base64_encode text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "crypto/base64.hpp"

namespace engine::testing {

// Small deterministic generator (splitmix64): the same seed gives the same shows on every build.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() { return s_.next(); }
  // Uniform in [lo, hi].
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Uniform in [0, bound); bound must not be 0.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  bool chance(int percent) { return range(0, 99) < percent; }

 private:
  base::SplitMix64 s_;
};

}  // namespace engine::testing
