// Feeds every input to the Improv RPC result reader as a notified value. It must not crash; what
// it reads must hold only well-formed UTF-8, and a result built back from its strings must read
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/utf8.hpp"
#include "provision/improv_packets.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = provision::parse_improv_rpc_result(std::span(data, size));
  if (!result) {
    check(!provision::fmt_improv_rpc_error(result.error()).empty());
    return 0;
  }
  provision::Bytes body;
  for (const auto& text : result->strings) {
    check(base::is_valid_utf8(text));
    if (text.size() > 255) return 0;
    body.push_back(static_cast<std::uint8_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
  }
  // Re-encoding with U+FFFD can grow a string past what one packet holds.
  const auto packet = provision::build_improv_rpc(result->command, body);
  if (!packet) return 0;
  const auto again = provision::parse_improv_rpc_result(*packet);
  check(again.has_value() && *again == *result);
  return 0;
}
