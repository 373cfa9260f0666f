// HMAC-SHA-256 over a list of byte slices, as if the slices were one message. The show network
// uses 32-byte keys everywhere (datagram tags, HTTP tokens, remote-control proofs);
// hmac_sha256_any_key takes a key of any length for the rare caller that has one.
//
// HmacSha256Key is the keyed state for a key that tags many messages (the controller tags every
// beacon copy with its target's key): the key's inner and outer pad blocks are hashed once when it
// is made, so a tag costs the message's compressions and one more, with no heap allocation. It
// is a plain value (copy it freely; it holds key material and wipes itself when destroyed); a
// const one may be used from any number of threads at once.
// Pure functions; safe from any thread, including the time-critical receive thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "crypto/sha256.hpp"

namespace crypto {

using Key32 = std::array<std::uint8_t, 32>;
using Slices = std::span<const std::span<const std::uint8_t>>;

class HmacSha256Key {
 public:
  // A key of any length (longer than 64 bytes: its SHA-256 is the key, as HMAC says).
  explicit HmacSha256Key(std::span<const std::uint8_t> key);
  HmacSha256Key(const HmacSha256Key&) = default;
  HmacSha256Key& operator=(const HmacSha256Key&) = default;
  ~HmacSha256Key();

  Sha256Digest mac(Slices parts) const;
  Sha256Digest mac(std::initializer_list<std::span<const std::uint8_t>> parts) const;

 private:
  // SHA-256 chaining values after the block key ^ 0x36.. (inner) and key ^ 0x5c.. (outer).
  std::array<std::uint32_t, 8> inner_{};
  std::array<std::uint32_t, 8> outer_{};
};

Sha256Digest hmac_sha256(const Key32& key, Slices parts);
Sha256Digest hmac_sha256(const Key32& key, std::initializer_list<std::span<const std::uint8_t>> parts);

Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key, Slices parts);
Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key,
                                 std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace crypto
