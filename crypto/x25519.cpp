/*
 * Wraps OpenSSL's raw-key interface for X25519. Each operation builds a temporary EVP_PKEY from
 * the stored 32 bytes and frees it through a smart pointer on every return path. Key generation
 * only draws random bytes, as the public key is computed when asked for.
 */
#include "crypto/x25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/random.hpp"

namespace crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Yields null when OpenSSL cannot make the key object, so callers test the pointer before use.
PkeyPtr private_pkey(const X25519PrivateKey& key) {
  return PkeyPtr(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.bytes().data(), key.bytes().size()));
}

}  // namespace

X25519PrivateKey::~X25519PrivateKey() {
  // A plain memset just before destruction may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::expected<X25519PrivateKey, std::string> X25519PrivateKey::generate() {
  X25519Key bytes{};
  if (auto drawn = random_bytes(bytes); !drawn) return std::unexpected(drawn.error());
  X25519PrivateKey key(bytes);
  // The key object holds its own copy, so the local bytes are wiped before they go out of scope.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

X25519Key x25519_public_key(const X25519PrivateKey& key) {
  X25519Key out{};
  const PkeyPtr pkey = private_pkey(key);
  std::size_t length = out.size();
  // A 32-byte raw X25519 private key is always accepted, so these calls cannot fail.
  if (pkey) EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length);
  return out;
}

std::expected<X25519Key, std::string> x25519_derive(const X25519PrivateKey& key,
                                                    std::span<const std::uint8_t, 32> peer_public) {
  const PkeyPtr own = private_pkey(key);
  const PkeyPtr peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!own || !peer) return std::unexpected(std::string("X25519: key refused"));
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  X25519Key out{};
  std::size_t length = out.size();
  // OpenSSL itself refuses a peer key whose result is all zero (its derive fails); the check
  // below keeps that promise whatever the library version does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size()) {
    return std::unexpected(std::string("X25519: the peer key gives no usable shared secret"));
  }
  // The OR over all bytes is zero only for an all-zero secret, and the loop has no early exit that
  // would depend on the secret's bytes.
  std::uint8_t any = 0;
  for (std::uint8_t b : out) any |= b;
  if (any == 0) return std::unexpected(std::string("X25519: the peer key gives no usable shared secret"));
  return out;
}

}  // namespace crypto
