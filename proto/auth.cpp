/*
 * Appends and checks the truncated HMAC tag of datagrams, and converts network keys to and from
 * text. The functions that take a raw key prepare a keyed state and pass it to their twin, so the
 * real work is in the `TagKey` forms. When sending, a packet is encoded, flagged as tagged, and
 * only then authenticated. When receiving, the flag and the exact length are settled before the
 * tag is compared, and the payload is decoded last.
 */
#include "proto/auth.hpp"

#include <algorithm>
#include <cassert>
#include <ostream>

#include "base/endian.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/compare.hpp"
#include "crypto/sha256.hpp"

namespace proto {

namespace {

// Reads a header byte without a bounds check, so callers first make sure that the datagram holds a
// full header.
bool flagged_tagged(std::span<const std::uint8_t> datagram) {
  return (datagram[kFlagsOffset] & kFlagTagged) != 0;
}

// 16 + payload_len, read from the raw header (the datagram holds at least the header).
std::size_t raw_untagged_len(std::span<const std::uint8_t> datagram) {
  // The sum is made in `std::size_t`, so even a payload length of 65535 gives 65551 and does not
  // wrap to a small value.
  return kHeaderSize + base::load_le<std::uint16_t>(datagram, kPayloadLenOffset);
}

// The tag at the end of a datagram of length untagged_len + 8 matches its first untagged_len bytes.
bool tag_matches(const TagKey& key, std::span<const std::uint8_t> datagram, std::size_t untagged_len) {
  // Both slices need `untagged_len + kTagSize` bytes to be present. The callers ensure this by
  // comparing the datagram's length with that sum first.
  const auto expected = datagram_tag(key, datagram.first(untagged_len));
  return crypto::constant_time_equal(expected, datagram.subspan(untagged_len, kTagSize));
}

}  // namespace

std::string fmt_auth_error(const AuthError& error) {
  if (const DecodeError* decode = error.decode_error()) return fmt_decode_error(*decode);
  if (error.get_if<AuthError::TagMismatch>()) return "authentication tag mismatch";
  // Only `BadTagLength` is left at this point; a new error kind would need its own branch above.
  return "tagged datagram has a bad length";
}

std::ostream& operator<<(std::ostream& out, const AuthError& error) {
  return out << fmt_auth_error(error);
}

std::array<std::uint8_t, kTagSize> datagram_tag(const NetKey& key, std::span<const std::uint8_t> untagged) {
  return datagram_tag(tag_key(key), untagged);
}

std::array<std::uint8_t, kTagSize> datagram_tag(const TagKey& key, std::span<const std::uint8_t> untagged) {
  const crypto::Sha256Digest mac = key.mac({untagged});
  std::array<std::uint8_t, kTagSize> tag;
  // Keeps the first 8 of the digest's 32 bytes, which fills the whole uninitialized array.
  std::copy_n(mac.begin(), kTagSize, tag.begin());
  return tag;
}

std::expected<void, EncodeError> tag_datagram(std::vector<std::uint8_t>& datagram, const NetKey& key) {
  return tag_datagram(datagram, tag_key(key));
}

std::expected<void, EncodeError> tag_datagram(std::vector<std::uint8_t>& datagram, const TagKey& key) {
  assert(datagram.size() >= kHeaderSize);
  // Checked before anything is written, so a refused datagram stays as it was. 1392 bytes still
  // fit, growing to 1400; 1393 fail with `TooLarge{1401}`.
  if (datagram.size() > MAX_DATAGRAM - kTagSize) {
    return std::unexpected(EncodeError::TooLarge{datagram.size() + kTagSize});
  }
  // The flag has to be set before the tag is computed: the receiver authenticates the header as it
  // arrives, flag included, and would otherwise see a mismatch.
  datagram[kFlagsOffset] |= kFlagTagged;
  const auto tag = datagram_tag(key, datagram);
  datagram.insert(datagram.end(), tag.begin(), tag.end());
  return {};
}

std::expected<std::vector<std::uint8_t>, EncodeError> encode_and_tag_datagram(
    const Packet& packet, const std::optional<NetKey>& key) {
  // The typed null selects the pointer overload, where null means no key.
  if (!key) return encode_and_tag_datagram(packet, static_cast<const TagKey*>(nullptr));
  const TagKey keyed = tag_key(*key);
  return encode_and_tag_datagram(packet, &keyed);
}

std::expected<std::vector<std::uint8_t>, EncodeError> encode_and_tag_datagram(const Packet& packet,
                                                                              const TagKey* key) {
  auto datagram = encode_datagram(packet);
  if (!datagram) return datagram;
  // An untagged datagram must not claim a tag; the tag step sets the bit again.
  (*datagram)[kFlagsOffset] &= static_cast<std::uint8_t>(~kFlagTagged);
  if (key) {
    // A packet that encodes well can still fail here, because the tag needs 8 more bytes.
    if (auto tagged = tag_datagram(*datagram, *key); !tagged) return std::unexpected(tagged.error());
  }
  return datagram;
}

std::expected<TaggedPacket, AuthError> decode_tagged_datagram(std::span<const std::uint8_t> datagram,
                                                              const std::optional<NetKey>& key) {
  if (!key) return decode_tagged_datagram(datagram, static_cast<const TagKey*>(nullptr));
  const TagKey keyed = tag_key(*key);
  return decode_tagged_datagram(datagram, &keyed);
}

std::expected<TaggedPacket, AuthError> decode_tagged_datagram(std::span<const std::uint8_t> datagram,
                                                              const TagKey* key) {
  // The size test comes first so that the flag is read only from a complete header. Short
  // datagrams go to the plain decoder, which supplies their error.
  if (datagram.size() < kHeaderSize || !flagged_tagged(datagram)) {
    auto packet = decode_datagram(datagram);
    if (!packet) return std::unexpected(packet.error());
    return TaggedPacket{.packet = std::move(*packet), .tagged = false, .verified = false};
  }
  // Needed besides the length check below: a payload length of 2000 with 2024 bytes is consistent
  // in itself, yet over the limit.
  if (datagram.size() > MAX_DATAGRAM) return std::unexpected(DecodeError::PacketTooLarge{datagram.size()});
  const std::size_t untagged_len = raw_untagged_len(datagram);
  // The match is exact, so trailing bytes are refused too: a payload length of 20 requires 16 + 20
  // + 8 = 44 bytes.
  if (datagram.size() != untagged_len + kTagSize) return std::unexpected(AuthError::BadTagLength{});
  // Comes before decoding, so with a key the payload of a datagram with a wrong tag is never
  // parsed.
  if (key && !tag_matches(*key, datagram, untagged_len)) return std::unexpected(AuthError::TagMismatch{});

  auto packet = decode_datagram(datagram.first(untagged_len));
  if (!packet) return std::unexpected(packet.error());
  // A mismatch has already returned, so holding a key here means that the tag matched.
  return TaggedPacket{.packet = std::move(*packet), .tagged = true, .verified = key != nullptr};
}

TagCheck check_datagram_tag(const NetKey& key, std::span<const std::uint8_t> datagram) {
  return check_datagram_tag(tag_key(key), datagram);
}

TagCheck check_datagram_tag(const TagKey& key, std::span<const std::uint8_t> datagram) {
  // The results that name only a kind leave `untagged_len` at its default of 0.
  if (datagram.size() < kHeaderSize) return {TagCheck::Kind::BadLength};
  if (!flagged_tagged(datagram)) return {TagCheck::Kind::Untagged};
  const std::size_t untagged_len = raw_untagged_len(datagram);
  if (datagram.size() != untagged_len + kTagSize) return {TagCheck::Kind::BadLength};
  const bool valid = tag_matches(key, datagram, untagged_len);
  return {valid ? TagCheck::Kind::Valid : TagCheck::Kind::Mismatch, untagged_len};
}

std::string fmt_key_hex_error(const KeyHexError& error) {
  if (const auto* wrong = error.get_if<KeyHexError::WrongLength>()) {
    return "network key must be 64 hex characters (got " + std::to_string(wrong->got) + ")";
  }
  return "network key contains a non-hex character";
}

std::ostream& operator<<(std::ostream& out, const KeyHexError& error) {
  return out << fmt_key_hex_error(error);
}

std::string net_key_to_hex(const NetKey& key) {
  return base::to_hex(key);
}

std::expected<NetKey, KeyHexError> parse_net_key_hex(std::string_view text) {
  const std::string_view hex = base::trim_unicode_whitespace(text);
  NetKey key{};
  // Counts bytes, not characters, after trimming, so a trailing newline does no harm but a space
  // between digits adds to the length.
  if (hex.size() != key.size() * 2) return std::unexpected(KeyHexError::WrongLength{hex.size()});
  // A failed parse returns the error alone; whatever was written to `key` is dropped.
  if (!base::parse_hex_bytes(hex, key)) return std::unexpected(KeyHexError::NonHex{});
  return key;
}

std::string key_fingerprint_text(const NetKey& key) {
  const crypto::Sha256Digest digest = crypto::sha256(key);
  return base::to_hex(std::span(digest).first(4));
}

}  // namespace proto
