// Feeds every input, as the text of an HTTP header, to the prop side's readers of request headers
// and key texts: the Authorization parser, the Origin check and the network-key reader. None may
// crash; what parses must print back to a text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "proto/auth.hpp"
#include "proto/http_token.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void bearer_round_trip(std::string_view text) {
  const auto token = proto::parse_bearer_token(text);
  if (!token) return;
  std::string canonical = "Bearer lf1.";
  base::append_hex(token->nonce, canonical);
  canonical += '.';
  base::append_hex(token->tag, canonical);
  check(canonical.size() == proto::kBearerTokenLength);
  const auto again = proto::parse_bearer_token(canonical);
  check(again.has_value() && *again == *token);
}

void origin_check(std::string_view text) {
  static const std::vector<std::string> hosts = {"192.168.4.1", "10.0.0.7", "lf-24a0c4.local"};
  static const std::vector<std::uint16_t> ports = {8080};
  const bool allowed = proto::check_request_origin(text, hosts, ports);
  // Fewer hosts or ports never allow more.
  if (!allowed) check(!proto::check_request_origin(text, hosts, {}));
  if (!base::trim_unicode_whitespace(text).empty()) check(!proto::check_request_origin(text, {}, ports));
}

void key_round_trip(std::string_view text) {
  const auto key = proto::parse_net_key_hex(text);
  if (!key) {
    check(!proto::fmt_key_hex_error(key.error()).empty());
    return;
  }
  const std::string hex = proto::net_key_to_hex(*key);
  check(proto::parse_net_key_hex(hex) == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bearer_round_trip(text);
  origin_check(text);
  key_round_trip(text);
  return 0;
}
