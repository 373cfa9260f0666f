// Feeds every input to the datagram decoder and to the old-firmware text reader. Neither may crash,
// and whatever decodes must encode again and decode to the same value (with the same bytes the
// second time round).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "proto/legacy_msg.hpp"
#include "proto/msg.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void datagram_round_trip(std::span<const std::uint8_t> bytes) {
  const auto packet = proto::decode_datagram(bytes);
  if (!packet) {
    check(!proto::fmt_decode_error(packet.error()).empty());
    return;
  }
  const auto encoded = proto::encode_datagram(*packet);
  check(encoded.has_value());
  check(encoded->size() <= bytes.size());
  const auto again = proto::decode_datagram(*encoded);
  check(again.has_value() && *again == *packet);
  const auto encoded_again = proto::encode_datagram(*again);
  check(encoded_again.has_value() && *encoded_again == *encoded);
}

void legacy_round_trip(std::span<const std::uint8_t> bytes) {
  const auto message = proto::parse_legacy_message(bytes);
  if (!message) return;
  const std::string text = proto::fmt_legacy_message(*message);
  const auto again =
      proto::parse_legacy_message(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  check(again.has_value() && *again == *message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  datagram_round_trip(bytes);
  legacy_round_trip(bytes);
  return 0;
}
