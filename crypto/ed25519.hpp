// Ed25519 signature verification (firmware images are signed with it).
// Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace crypto {

// True when `signature` is a valid Ed25519 signature of `message` under `public_key`.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

}  // namespace crypto
