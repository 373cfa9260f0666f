// Feeds every input to the receive paths of tagged datagrams: the decode without a key (the
// controller's receive thread), the decode with a key (the simulated prop) and the tag check. None
// may crash; the keyed decode must agree with the unkeyed decode and the tag check, and whatever
// decodes must tag and decode again to the same packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/auth.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The key the seed corpus is tagged with: the bytes 0, 1, ..., 31.
proto::NetKey fuzz_key() {
  proto::NetKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const proto::NetKey key = fuzz_key();
  const auto unkeyed = proto::decode_tagged_datagram(bytes, std::nullopt);
  const auto keyed = proto::decode_tagged_datagram(bytes, key);
  const proto::TagCheck tag = proto::check_datagram_tag(key, bytes);

  if (!unkeyed) {
    check(!proto::fmt_auth_error(unkeyed.error()).empty());
    // A key only adds a check; it never rescues a datagram.
    check(!keyed.has_value());
    return 0;
  }
  check(unkeyed->tagged ==
        (tag.kind == proto::TagCheck::Kind::Valid || tag.kind == proto::TagCheck::Kind::Mismatch));
  check(!unkeyed->verified);
  if (unkeyed->tagged) {
    check(keyed.has_value() == (tag.kind == proto::TagCheck::Kind::Valid));
    if (keyed) check(keyed->verified && keyed->packet == unkeyed->packet);
  } else {
    check(keyed.has_value() && !keyed->verified && keyed->packet == unkeyed->packet);
  }

  const auto retagged = proto::encode_and_tag_datagram(unkeyed->packet, key);
  if (!retagged) return 0;  // e.g. a payload of 1377 to 1384 bytes has no room for a tag
  check(proto::check_datagram_tag(key, *retagged).kind == proto::TagCheck::Kind::Valid);
  const auto again = proto::decode_tagged_datagram(*retagged, key);
  check(again.has_value() && again->verified);
  proto::Packet expected = unkeyed->packet;
  expected.flags |= proto::kFlagTagged;
  check(again->packet == expected);
  return 0;
}
