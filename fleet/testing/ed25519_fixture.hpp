// Test fixture: an Ed25519 key made by the openssl tool in a temporary folder, and signatures made
// with `openssl pkeyutl -sign -rawin` over the SHA-256 digest of an image, the way a firmware
// signing step makes them. Blocking (runs the tool); one test thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/sha256.hpp"

namespace fleet::testing {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class OpensslSigner {
 public:
  // Makes a new key in `dir`; valid() is false when the tool failed.
  explicit OpensslSigner(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string key = (dir_ / "key.pem").string();
    const std::string pub = (dir_ / "pub.der").string();
    ok_ = run("openssl genpkey -algorithm ed25519 -out " + key) &&
          run("openssl pkey -in " + key + " -pubout -outform DER -out " + pub);
    if (ok_) {
      const auto der = read_bytes(pub);
      ok_ = der.size() == 44;  // the fixed SubjectPublicKeyInfo prefix, then the 32 key bytes
      if (ok_) std::copy(der.end() - 32, der.end(), public_key_.begin());
    }
  }
  bool valid() const { return ok_; }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

  // The signature of the image's digest, or none when the tool failed.
  std::optional<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> image) const {
    const auto digest = crypto::sha256(image);
    write_bytes(dir_ / "digest.bin", digest);
    if (!run("openssl pkeyutl -sign -rawin -inkey " + (dir_ / "key.pem").string() + " -in " +
             (dir_ / "digest.bin").string() + " -out " + (dir_ / "sig.bin").string()))
      return std::nullopt;
    const auto sig = read_bytes(dir_ / "sig.bin");
    if (sig.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 64> out{};
    std::copy(sig.begin(), sig.end(), out.begin());
    return out;
  }

 private:
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::filesystem::path dir_;
  bool ok_ = false;
  std::array<std::uint8_t, 32> public_key_{};
};

}  // namespace fleet::testing
