// Secure random bytes from the operating system's generator (through OpenSSL's DRBG).
// Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace crypto {

// Fills `out`; fails with a text only when the generator cannot be seeded.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace crypto
