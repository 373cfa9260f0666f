#include "crypto/sha256.hpp"

#include "base/hex.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace crypto {

namespace {

// OpenSSL's digest calls fail only on allocation failure or a broken library; neither is a
// condition a caller can handle, so they end the process rather than hand out a wrong digest.
void check(int ok) {
  if (ok != 1) std::abort();
}

// The SHA-256 implementation, fetched once: looking it up on every call costs more than hashing
// a datagram. OpenSSL's fetched methods are immutable and safe to share between threads.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) std::abort();
    return fetched;
  }();
  return md;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) std::abort();
  check(EVP_DigestInit_ex2(state_->ctx, sha256_md(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) check(EVP_DigestUpdate(state_->ctx, data.data(), data.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(state_->ctx, out.data(), &len));
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr));
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  return base::to_hex(sha256(data));
}

}  // namespace crypto
