// The keyed state keeps the SHA-256 chaining values after the key's pad blocks. OpenSSL 3's MAC
// objects cannot be copied without a heap allocation (duplicating one allocates its digest
// contexts), and hashing the pads per message costs two extra compressions, so this file uses
// OpenSSL's block-level SHA-256 (the same assembly as its digest objects) on a context of its own
// on the stack. That interface is marked deprecated in OpenSSL 3 but stays part of its API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace crypto {

namespace {

constexpr std::size_t kBlock = 64;

// A context that has absorbed exactly one block and holds chaining values `state`.
SHA256_CTX resume(const std::array<std::uint32_t, 8>& state) {
  SHA256_CTX ctx;
  std::memset(&ctx, 0, sizeof ctx);
  static_assert(sizeof ctx.h == sizeof state);
  std::memcpy(ctx.h, state.data(), sizeof ctx.h);
  ctx.Nl = kBlock * 8;  // bits absorbed so far
  ctx.md_len = SHA256_DIGEST_LENGTH;
  return ctx;
}

std::array<std::uint32_t, 8> after_pad_block(const std::array<std::uint8_t, kBlock>& key_block,
                                             std::uint8_t pad) {
  std::array<std::uint8_t, kBlock> block;
  for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<std::uint8_t>(key_block[i] ^ pad);
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, block.data(), block.size());
  std::array<std::uint32_t, 8> state;
  std::memcpy(state.data(), ctx.h, sizeof ctx.h);
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return state;
}

}  // namespace

HmacSha256Key::HmacSha256Key(std::span<const std::uint8_t> key) {
  std::array<std::uint8_t, kBlock> k{};
  if (key.size() > kBlock) {
    const Sha256Digest hashed = sha256(key);
    std::memcpy(k.data(), hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(k.data(), key.data(), key.size());
  }
  inner_ = after_pad_block(k, 0x36);
  outer_ = after_pad_block(k, 0x5c);
  OPENSSL_cleanse(k.data(), k.size());
}

HmacSha256Key::~HmacSha256Key() {
  OPENSSL_cleanse(inner_.data(), sizeof inner_);
  OPENSSL_cleanse(outer_.data(), sizeof outer_);
}

Sha256Digest HmacSha256Key::mac(Slices parts) const {
  Sha256Digest digest{};
  SHA256_CTX ctx = resume(inner_);
  for (const auto& part : parts) {
    if (!part.empty()) SHA256_Update(&ctx, part.data(), part.size());
  }
  SHA256_Final(digest.data(), &ctx);
  ctx = resume(outer_);
  SHA256_Update(&ctx, digest.data(), digest.size());
  SHA256_Final(digest.data(), &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return digest;
}

Sha256Digest HmacSha256Key::mac(std::initializer_list<std::span<const std::uint8_t>> parts) const {
  return mac(Slices(parts.begin(), parts.size()));
}

Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key, Slices parts) {
  return HmacSha256Key(key).mac(parts);
}

Sha256Digest hmac_sha256_any_key(std::span<const std::uint8_t> key,
                                 std::initializer_list<std::span<const std::uint8_t>> parts) {
  return hmac_sha256_any_key(key, Slices(parts.begin(), parts.size()));
}

Sha256Digest hmac_sha256(const Key32& key, Slices parts) {
  return hmac_sha256_any_key(key, parts);
}

Sha256Digest hmac_sha256(const Key32& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  return hmac_sha256_any_key(key, Slices(parts.begin(), parts.size()));
}

}  // namespace crypto
