// Parts shared by the engine's frame-listing tools (the native side of the native-vs-WebAssembly
// comparisons): a deterministic generator and base64 for handing blobs to the node scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hash.hpp"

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

inline std::string base64(const std::vector<std::uint8_t>& b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint32_t>(b[i]) << 16) |
                            (i + 1 < b.size() ? static_cast<std::uint32_t>(b[i + 1]) << 8 : 0) |
                            (i + 2 < b.size() ? b[i + 2] : 0);
    s += kAlphabet[(v >> 18) & 63];
    s += kAlphabet[(v >> 12) & 63];
    s += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
    s += i + 2 < b.size() ? kAlphabet[v & 63] : '=';
  }
  return s;
}

}  // namespace engine::testing
