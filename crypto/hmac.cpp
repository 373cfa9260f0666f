#include "crypto/hmac.hpp"

#include <cstring>

namespace crypto {

// HMAC is computed here over our own SHA-256 rather than through OpenSSL's MAC objects: it needs
// no allocation per call beyond the two digest contexts and keeps the slices streaming.
Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key, Slices parts) {
  constexpr std::size_t kBlock = 64;
  std::array<std::uint8_t, kBlock> k{};
  if (key.size() > kBlock) {
    const Sha256Digest hashed = sha256(key);
    std::memcpy(k.data(), hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(k.data(), key.data(), key.size());
  }

  std::array<std::uint8_t, kBlock> ipad{};
  std::array<std::uint8_t, kBlock> opad{};
  for (std::size_t i = 0; i < kBlock; ++i) {
    ipad[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
    opad[i] = static_cast<std::uint8_t>(k[i] ^ 0x5c);
  }

  Sha256 inner;
  inner.update(ipad);
  for (const auto& part : parts) inner.update(part);
  const Sha256Digest inner_digest = inner.finish();

  Sha256 outer;
  outer.update(opad);
  outer.update(inner_digest);
  return outer.finish();
}

Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key,
                                 std::initializer_list<std::span<const std::uint8_t>> parts) {
  return hmac_sha256_any_key(key, Slices(parts.begin(), parts.size()));
}

Sha256Digest hmac_sha256(const Key32& key, Slices parts) { return hmac_sha256_any_key(key, parts); }

Sha256Digest hmac_sha256(const Key32& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  return hmac_sha256_any_key(key, Slices(parts.begin(), parts.size()));
}

}  // namespace crypto
