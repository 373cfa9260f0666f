/*
 * Fills a buffer from OpenSSL's RAND_bytes and reports a failure as text; an empty buffer succeeds
 * at once.
 */
#include "crypto/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace crypto {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes its length as an int, so a larger buffer is filled in pieces of at most
    // INT_MAX bytes.
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      return std::unexpected(std::string("secure random source failed: ") + text);
    }
    done += chunk;
  }
  return {};
}

}  // namespace crypto
