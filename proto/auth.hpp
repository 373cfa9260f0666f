// Message authentication on the show network, and the text forms of network keys.
//
// A protected datagram carries an 8-byte tag right after its payload:
//   header (16, kFlagTagged set) | payload (payload_len) | tag = first 8 bytes of
//   HMAC-SHA-256(key, header | payload)
// The tag covers the header with kFlagTagged already set; payload_len never counts the tag, so a
// tagged datagram is exactly 16 + payload_len + 8 bytes, at most MAX_DATAGRAM.
//
// Three ways to take a received datagram:
// - decode_tagged_datagram without a key: a tag is stripped unchecked and `tagged` says it was
//   there (the controller's receive thread, which checks the tag itself afterwards);
// - decode_tagged_datagram with a key: a wrong tag fails the decode (the simulated prop);
// - check_datagram_tag: the tag alone, for a datagram already decoded without a key.
//
// Keys are 32 raw bytes. Their text is 64 hexadecimal characters; their fingerprint, 8 lowercase
// hexadecimal characters of SHA-256(key), lets two sides compare keys without showing them. Logs,
// events and status records carry the fingerprint, never the key text.
//
// Everything here is pure: no I/O, no logging, no shared state; safe from any thread at once,
// including the controller's time-critical receive thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/variant_error.hpp"
#include "crypto/hmac.hpp"
#include "proto/msg.hpp"
#include "proto/wire.hpp"

namespace proto {

// A network key or a prop's own key: 32 raw bytes.
using NetKey = crypto::Key32;

// The HMAC-SHA-256 used for tags, tokens and remote-control proofs; the slices are fed in order as
// one message, never copied together.
using crypto::hmac_sha256;

// ---- Errors -----------------------------------------------------------------------------------

// Why a received datagram was refused: any DecodeError, or one of the two tag failures.
struct AuthErrorKinds {
  struct TagMismatch {
    friend bool operator==(const TagMismatch&, const TagMismatch&) = default;
  };
  struct BadTagLength {
    friend bool operator==(const BadTagLength&, const BadTagLength&) = default;
  };
};
// Implicit from a DecodeError, from any of its kinds, and from the two tag failures.
struct AuthError
    : AuthErrorKinds,
      base::VariantError<AuthError, DecodeError, AuthErrorKinds::TagMismatch, AuthErrorKinds::BadTagLength> {
  using VariantError::VariantError;
  // The decode failure inside, or null for the tag failures.
  const DecodeError* decode_error() const { return get_if<DecodeError>(); }
};

// "authentication tag mismatch", "tagged datagram has a bad length", or the DecodeError's text.
std::string fmt_auth_error(const AuthError& error);
std::ostream& operator<<(std::ostream& out, const AuthError& error);  // the display text

// ---- Tagging ----------------------------------------------------------------------------------

// A network key made ready for tagging: the HMAC state keyed once, for a caller that tags many
// datagrams with one key (the controller keeps one beside each target's key). Every tag function
// below has a form that takes it; the forms taking a NetKey give the same results.
using TagKey = crypto::HmacSha256Key;
inline TagKey tag_key(const NetKey& key) {
  return TagKey(key);
}

// The tag of the first `untagged.size()` bytes of a datagram (its header and payload).
std::array<std::uint8_t, kTagSize> datagram_tag(const NetKey& key, std::span<const std::uint8_t> untagged);
std::array<std::uint8_t, kTagSize> datagram_tag(const TagKey& key, std::span<const std::uint8_t> untagged);

// The tag step on a datagram the caller has already encoded (and stamped, for SYNC_RESP): sets
// kFlagTagged in the header and appends the tag. A datagram over 1392 bytes fails with TooLarge
// {n + 8} and is left unchanged. `datagram` must be the output of encode_datagram (at least the
// 16-byte header, not yet tagged).
std::expected<void, EncodeError> tag_datagram(std::vector<std::uint8_t>& datagram, const NetKey& key);
std::expected<void, EncodeError> tag_datagram(std::vector<std::uint8_t>& datagram, const TagKey& key);

// encode_datagram, then the tag step when a key is given. The encoded header always goes out
// with kFlagTagged as the tag says: clear without a key even if `packet.flags` has it set (a
// decoded tagged packet does), set with one.
std::expected<std::vector<std::uint8_t>, EncodeError> encode_and_tag_datagram(
    const Packet& packet, const std::optional<NetKey>& key);
std::expected<std::vector<std::uint8_t>, EncodeError> encode_and_tag_datagram(const Packet& packet,
                                                                              const TagKey* key);

// A received datagram, its tag stripped.
struct TaggedPacket {
  Packet packet;          // flags keep kFlagTagged when the datagram was tagged
  bool tagged = false;    // a tag was there
  bool verified = false;  // ... and was checked against a key (only ever with tagged)
  friend bool operator==(const TaggedPacket&, const TaggedPacket&) = default;
};

// In this order: a datagram under 16 bytes or without kFlagTagged is decoded whole
// (decode_datagram; tagged = verified = false); over 1400 bytes: PacketTooLarge; a length other
// than 16 + payload_len + 8: BadTagLength; with a key, a tag that differs (compared in constant
// time): TagMismatch; then the first 16 + payload_len bytes are decoded. Without a key a tag is
// never looked at: the caller checks it with check_datagram_tag when the sender is protected.
std::expected<TaggedPacket, AuthError> decode_tagged_datagram(std::span<const std::uint8_t> datagram,
                                                              const std::optional<NetKey>& key);
// The same with a keyed state, or without a key when `key` is null.
std::expected<TaggedPacket, AuthError> decode_tagged_datagram(std::span<const std::uint8_t> datagram,
                                                              const TagKey* key);

// The result of check_datagram_tag. For Valid and Mismatch, `untagged_len` is 16 + payload_len,
// the length of the part the tag covers; 0 otherwise.
struct TagCheck {
  enum class Kind : std::uint8_t { Untagged, Valid, Mismatch, BadLength };
  Kind kind = Kind::Untagged;
  std::size_t untagged_len = 0;
  friend bool operator==(const TagCheck&, const TagCheck&) = default;
};

// Under 16 bytes: BadLength; kFlagTagged clear: Untagged; length not 16 + payload_len + 8:
// BadLength; else Valid or Mismatch by a constant-time comparison of the tag.
TagCheck check_datagram_tag(const NetKey& key, std::span<const std::uint8_t> datagram);
TagCheck check_datagram_tag(const TagKey& key, std::span<const std::uint8_t> datagram);

// ---- Key texts --------------------------------------------------------------------------------

struct KeyHexErrorKinds {
  struct WrongLength {
    std::size_t got;  // bytes after trimming
    friend bool operator==(const WrongLength&, const WrongLength&) = default;
  };
  struct NonHex {
    friend bool operator==(const NonHex&, const NonHex&) = default;
  };
};
struct KeyHexError
    : KeyHexErrorKinds,
      base::VariantError<KeyHexError, KeyHexErrorKinds::WrongLength, KeyHexErrorKinds::NonHex> {
  using VariantError::VariantError;
};

// "network key must be 64 hex characters (got N)" or "network key contains a non-hex character".
std::string fmt_key_hex_error(const KeyHexError& error);
std::ostream& operator<<(std::ostream& out, const KeyHexError& error);  // the display text

// 64 lowercase hexadecimal characters, first byte first.
std::string net_key_to_hex(const NetKey& key);

// Unicode white space around the text is ignored; the rest must be exactly 64 bytes
// (WrongLength {its length}) of hexadecimal digits in either case (NonHex), high nibble first.
std::expected<NetKey, KeyHexError> parse_net_key_hex(std::string_view text);

// The first 4 bytes of SHA-256(key) as 8 lowercase hexadecimal characters.
std::string key_fingerprint_text(const NetKey& key);

}  // namespace proto
