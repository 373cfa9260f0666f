/*
 * Compares byte spans through OpenSSL's CRYPTO_memcmp, settling unequal lengths and empty spans
 * before the call.
 */
#include "crypto/compare.hpp"

#include <openssl/crypto.h>

namespace crypto {

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
