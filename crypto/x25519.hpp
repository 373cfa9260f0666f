// X25519 key agreement (RFC 7748) for per-connection ephemeral keys. A private key is 32 random
// bytes; its public key and a shared secret follow from it. The private key wipes itself when
// destroyed. Pure functions apart from the random source; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace crypto {

using X25519Key = std::array<std::uint8_t, 32>;

class X25519PrivateKey {
 public:
  // Exactly these 32 bytes as the private scalar (tests, vectors); clamping is X25519's own.
  explicit X25519PrivateKey(const X25519Key& bytes) : bytes_(bytes) {}
  X25519PrivateKey(const X25519PrivateKey&) = default;
  X25519PrivateKey& operator=(const X25519PrivateKey&) = default;
  ~X25519PrivateKey();

  // 32 bytes from the secure random source; fails only when the generator fails.
  static std::expected<X25519PrivateKey, std::string> generate();

  const X25519Key& bytes() const { return bytes_; }

 private:
  X25519Key bytes_{};
};

// The public key of `key`.
X25519Key x25519_public_key(const X25519PrivateKey& key);

// The 32-byte shared secret of `key` and the peer's public key. Fails with a text when the peer's
// key gives the all-zero secret (a low-order point: the secret would be known to anyone), or
// when OpenSSL refuses the key.
std::expected<X25519Key, std::string> x25519_derive(const X25519PrivateKey& key,
                                                    std::span<const std::uint8_t, 32> peer_public);

}  // namespace crypto
