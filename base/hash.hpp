// Small non-cryptographic hashes and a deterministic generator: FNV-1a 32 for ids that a peer
// computes the same way, the splitmix64 finaliser for spreading keys, and the splitmix64 sequence
// for reproducible test data. Never for anything an attacker may choose to collide.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace base {

inline constexpr std::uint32_t kFnv1a32Basis = 0x811C9DC5u;

// FNV-1a 32 (offset basis 0x811C9DC5, prime 0x01000193) over the bytes in order.
constexpr std::uint32_t fnv1a32(std::span<const std::uint8_t> bytes) {
  std::uint32_t h = kFnv1a32Basis;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x01000193u;
  }
  return h;
}
constexpr std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t h = kFnv1a32Basis;
  for (const char c : text) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x01000193u;
  }
  return h;
}

// The splitmix64 finaliser: every input bit moves every output bit.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;

// The splitmix64 sequence: the same seed gives the same numbers on every build.
class SplitMix64 {
 public:
  explicit constexpr SplitMix64(std::uint64_t seed) : state_(seed) {}
  constexpr std::uint64_t next() { return mix64(state_ += kGoldenGamma); }

 private:
  std::uint64_t state_;
};

}  // namespace base
