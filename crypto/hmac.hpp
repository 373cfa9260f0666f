// HMAC-SHA-256 over a list of byte slices, as if the slices were one message. The show network
// uses 32-byte keys everywhere (datagram tags, HTTP tokens, remote-control proofs);
// hmac_sha256_any_key takes a key of any length for the rare caller that has one.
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

Sha256Digest hmac_sha256(const Key32& key, Slices parts);
Sha256Digest hmac_sha256(const Key32& key, std::initializer_list<std::span<const std::uint8_t>> parts);

Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key, Slices parts);
Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key,
                                 std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace crypto
