/*
 * Fills a buffer from the secure source, or byte by byte from std::random_device when that reports
 * failure, and hex-encodes it.
 */
#include "gig/random_id.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include "base/hex.hpp"
#include "crypto/random.hpp"

namespace gig {

std::string random_hex_id(std::size_t bytes) {
  std::vector<std::uint8_t> drawn(bytes);
  if (!crypto::random_bytes(drawn)) {
    std::random_device device;
    for (auto& b : drawn) b = static_cast<std::uint8_t>(device());
  }
  return base::to_hex(drawn);
}

}  // namespace gig
