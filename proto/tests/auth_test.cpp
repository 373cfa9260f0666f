// Datagram tags (tag step, the three ways of checking a received datagram) and key texts.
#include "proto/auth.hpp"
#include "base/ascii.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "crypto/sha256.hpp"
#include "proto/testing/datagram_builder.hpp"

namespace proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes step by 13 from the seed and wrap at 256: seed 0x11 gives 0x11, 0x1E, 0x2B and so on,
// up to 0xA4 at index 31. No two neighbours are equal, so a key that is shifted or reversed does
// not compare equal.
NetKey make_key(std::uint8_t seed) {
  NetKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 13 * i);
  return key;
}

const NetKey kKey = make_key(0x11);
// One higher seed makes each byte one higher than in kKey, so the two keys agree in no position.
const NetKey kOtherKey = make_key(0x12);

Packet beacon_packet(std::uint16_t flags = kFlagAckRequested) {
  return Packet{
      .message = testing::full_beacon(), .seq = 0x01020304, .sender_id = 0xA1B2C3D4, .flags = flags};
}

// Encodes to 16 header bytes plus payload_len, which lets a test choose the datagram size to the
// byte. The flags stay at the Packet default.
Packet unknown_packet(std::size_t payload_len) {
  return Packet{
      .message = Unknown{.kind = 0x30, .payload = Bytes(payload_len, 0x5A)}, .seq = 9, .sender_id = 7};
}

// When encoding fails, the test is marked failed here and gets an empty vector. A helper that
// returns a value cannot use ASSERT_TRUE, which returns void.
Bytes tagged_beacon(const NetKey& key = kKey) {
  auto bytes = encode_and_tag_datagram(beacon_packet(), key);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

std::string hex(std::span<const std::uint8_t> bytes) {
  return base::to_hex(bytes);
}

// ---- Tag step ---------------------------------------------------------------------------------

TEST(TagStep, SizeLimits) {
  struct Case {
    std::size_t payload_len;
    bool with_key;
    std::size_t expected_size;  // 0 when it must fail
    std::size_t too_large_size;
  };
  // The keyed 1384 row reports 1408 because the plain encoding still fits at 1400 and the tag step
  // is what fails. The keyed 1385 row reports 1401, not 1409, since the plain encoding fails
  // before a tag is counted.
  const Case cases[] = {
      {0, true, 24, 0},       {1376, true, 1400, 0},
      {1377, true, 0, 1401},  // fits untagged, not with the tag
      {1384, true, 0, 1408},  {1384, false, 1400, 0},
      {1385, true, 0, 1401},  // already too large for encode_datagram
      {1385, false, 0, 1401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "payload " << c.payload_len << (c.with_key ? " keyed" : " unkeyed"));
    const auto key = c.with_key ? std::optional(kKey) : std::nullopt;
    const auto bytes = encode_and_tag_datagram(unknown_packet(c.payload_len), key);
    if (c.expected_size != 0) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a result that holds a value. The same holds for the other assertions that print
      // error().
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(bytes->size(), c.expected_size);
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), EncodeError(EncodeError::TooLarge{c.too_large_size}));
      EXPECT_EQ(fmt_encode_error(bytes.error()),
                "packet would be " + std::to_string(c.too_large_size) + " bytes (max 1400)");
    }
  }
}

TEST(TagStep, TooLargeLeavesTheDatagramAlone) {
  // Payload 1377 encodes to 1393 bytes, so the plain datagram is valid and it is the 8 tag bytes
  // that would take it to 1401.
  auto bytes = encode_datagram(unknown_packet(1377));
  ASSERT_TRUE(bytes.has_value());
  // tag_datagram works in place, so the state before the call has to be copied. The comparison
  // covers the flag byte as well as the length: a refused datagram must not be left with the tag
  // bit set and no tag behind it.
  const Bytes before = *bytes;
  EXPECT_FALSE(tag_datagram(*bytes, kKey).has_value());
  EXPECT_EQ(*bytes, before);
}

TEST(TagStep, WithoutKeyIsThePlainEncodingWithTheTagBitClear) {
  // 0x8001 sets the highest and the lowest flag bit, to show that the other flags come through.
  // The last value asks for the tag bit although there is no key, and the encoder has to drop it,
  // or receivers would look for a tag that is not there.
  for (const std::uint16_t flags :
       {std::uint16_t{0}, std::uint16_t{0x8001}, static_cast<std::uint16_t>(0x8001 | kFlagTagged)}) {
    SCOPED_TRACE(flags);
    Packet plain = beacon_packet(flags);
    plain.flags &= static_cast<std::uint16_t>(~kFlagTagged);
    const auto expected = encode_datagram(plain);
    const auto got = encode_and_tag_datagram(beacon_packet(flags), std::nullopt);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *expected);
    // The header stores its numbers low byte first, so the byte at kFlagsOffset is the low half of
    // the flags, where the tag bit lies.
    EXPECT_EQ((*got)[kFlagsOffset] & kFlagTagged, 0);
  }
}

TEST(TagStep, LayoutIsHeaderPayloadThenTagOverBoth) {
  const auto untagged = encode_datagram(beacon_packet());
  ASSERT_TRUE(untagged.has_value());
  const Bytes tagged = tagged_beacon();
  ASSERT_EQ(tagged.size(), untagged->size() + kTagSize);
  // Only the tag bit differs in the first part; payload_len still counts the payload alone.
  Bytes head(tagged.begin(), tagged.end() - kTagSize);
  EXPECT_EQ(head[kFlagsOffset], (*untagged)[kFlagsOffset] | kFlagTagged);
  // Putting the old flag byte back lets one comparison prove that all other header and payload
  // bytes, payload_len included, are unchanged by tagging.
  head[kFlagsOffset] = (*untagged)[kFlagsOffset];
  EXPECT_EQ(head, *untagged);
  // Taken from the tagged bytes and not from the untagged ones: the MAC is computed with the tag
  // bit already set, so the bit itself is covered. Setting it after the MAC step would break this
  // check.
  const Bytes covered(tagged.begin(), tagged.end() - kTagSize);
  const auto mac = hmac_sha256(kKey, {covered});
  // HMAC-SHA256 yields 32 bytes, of which the datagram carries the first 8.
  EXPECT_TRUE(std::equal(mac.begin(), mac.begin() + kTagSize, tagged.end() - kTagSize));
}

// The tag of one BEACON recomputed by an independent HMAC: the openssl command-line tool.
TEST(TagStep, OpensslRecomputesTheTag) {
  const Bytes tagged = tagged_beacon();
  const Bytes covered(tagged.begin(), tagged.end() - kTagSize);

  std::string path = ::testing::TempDir() + "auth_tag_XXXXXX";
  // mkstemp overwrites the six X characters inside the string, so path holds the real file name
  // from here on and must be a modifiable buffer.
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, covered.data(), covered.size()), static_cast<ssize_t>(covered.size()));
  close(fd);

  // hexkey hands openssl the raw 32 key bytes in hex form. With -r the digest comes first on the
  // line, followed by the file name, so the MAC can be cut off the front.
  const std::string command =
      "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + net_key_to_hex(kKey) + " -r '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  // The pipe is closed and the file removed before the assertions below, because a failing ASSERT
  // returns from the test at once and would leave the file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(read);
  ASSERT_EQ(status, 0) << command;

  // The buffer is zero-filled and longer than 64 bytes, so a shorter line is still read within
  // bounds and then fails the comparison. The 64 digits are the full MAC; the first 16 of them are
  // the 8 tag bytes.
  const std::string openssl_mac(line, 64);
  EXPECT_EQ(openssl_mac.substr(0, 2 * kTagSize), hex(std::span(tagged).last(kTagSize)));
}

// ---- Receiving ---------------------------------------------------------------------------------

Bytes flip(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

// The rows also fix the order of the checks: total size first, then a readable header, then the
// length against the tag bit, then the tag if there is a key, and last the decoding of the packet
// itself.
TEST(DecodeTagged, AcceptsTaggedAndUntaggedAndNamesEachFault) {
  const Bytes tagged = tagged_beacon();
  const Bytes untagged = encode_datagram(beacon_packet()).value();
  Bytes untagged_with_bit = untagged;
  untagged_with_bit[kFlagsOffset] |= kFlagTagged;
  Bytes longer = tagged;
  longer.push_back(0);
  Bytes bad_magic = tagged;
  bad_magic[0] = 0x12;
  // Replaces the tag with one computed over the altered bytes. The tag check then passes and the
  // bad magic is reported, while the same bytes with the old tag stop at the mismatch. The first
  // magic byte is the low one, hence 0x4612.
  Bytes bad_magic_retagged(bad_magic.begin(), bad_magic.end() - kTagSize);
  bad_magic_retagged.insert(bad_magic_retagged.end(), kTagSize, 0);
  const auto fresh_tag =
      datagram_tag(kKey, std::span(bad_magic_retagged).first(bad_magic_retagged.size() - 8));
  std::copy(fresh_tag.begin(), fresh_tag.end(), bad_magic_retagged.end() - kTagSize);
  // One byte over the limit and otherwise zero apart from the tag bit, so it also has a bad magic;
  // the expected error shows that the size is judged before that.
  Bytes oversize(1401, 0);
  oversize[kFlagsOffset] = kFlagTagged;
  // One byte less than the header. The length field at offset 14 needs two bytes and finds one,
  // which gives the truncation text and not the bad tag length.
  Bytes short15 = Bytes(tagged.begin(), tagged.begin() + 15);
  Bytes tag_bit_cleared = tagged;
  // Without the bit the datagram counts as untagged, so its 8 tag bytes are surplus: the header
  // accounts for 16 plus payload_len, and the datagram is 8 bytes longer than that.
  tag_bit_cleared[kFlagsOffset] &= static_cast<std::uint8_t>(~kFlagTagged);

  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<NetKey> key;
    std::string error;  // empty: decodes
    // Compared only in rows that decode; rows with an error text leave the loop body before these
    // two are looked at.
    bool tagged = false;
    bool verified = false;
  };
  const Case cases[] = {
      {"tagged, with the key", tagged, kKey, "", true, true},
      {"tagged, without a key", tagged, std::nullopt, "", true, false},
      {"wrong tag, without a key", flip(tagged, tagged.size() - 1), std::nullopt, "", true, false},
      {"untagged, without a key", untagged, std::nullopt, "", false, false},
      {"untagged, with a key", untagged, kKey, "", false, false},
      {"changed payload byte", flip(tagged, kHeaderSize + 5), kKey, "authentication tag mismatch"},
      {"changed header byte", flip(tagged, 4), kKey, "authentication tag mismatch"},
      {"changed tag byte", flip(tagged, tagged.size() - 8), kKey, "authentication tag mismatch"},
      {"other key", tagged, kOtherKey, "authentication tag mismatch"},
      {"bit set, no tag bytes", untagged_with_bit, kKey, "tagged datagram has a bad length"},
      {"bit set, no tag bytes, without a key", untagged_with_bit, std::nullopt,
       "tagged datagram has a bad length"},
      {"one byte extra", longer, kKey, "tagged datagram has a bad length"},
      {"one byte short", Bytes(tagged.begin(), tagged.end() - 1), std::nullopt,
       "tagged datagram has a bad length"},
      {"tag bit cleared after tagging", tag_bit_cleared, kKey,
       "datagram length " + std::to_string(tagged.size()) + " does not match header (16 + payload_len " +
           std::to_string(tagged.size() - 24) + ")"},
      {"15 bytes with the bit set", short15, kKey,
       "truncated: needed 2 bytes at offset 14, only 1 available"},
      {"1401 bytes with the bit set", oversize, std::nullopt, "packet too large: 1401 bytes (max 1400)"},
      {"bad magic, stale tag", bad_magic, kKey, "authentication tag mismatch"},
      {"bad magic, fresh tag", bad_magic_retagged, kKey, "bad magic 0x4612"},
      {"bad magic, without a key", bad_magic, std::nullopt, "bad magic 0x4612"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_tagged_datagram(c.bytes, c.key);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(fmt_auth_error(got.error()), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->tagged, c.tagged);
    EXPECT_EQ(got->verified, c.verified);
    Packet expected = beacon_packet();
    if (c.tagged) expected.flags |= kFlagTagged;  // the decoded flags keep the tag bit
    EXPECT_EQ(got->packet, expected);
  }
}

TEST(CheckDatagramTag, SortsIntoValidMismatchUntaggedOrBadLength) {
  const Bytes tagged = tagged_beacon();
  // The number of bytes the tag is computed over, header plus payload. It is expected for Valid
  // and Mismatch, where a tag was found, and is 0 for Untagged and BadLength.
  const std::size_t covered = tagged.size() - kTagSize;
  // Cut from the tagged datagram, so the tag bit is still set although the 8 bytes it announces
  // are gone.
  Bytes no_tag(tagged.begin(), tagged.end() - kTagSize);
  Bytes longer = tagged;
  longer.push_back(0);
  Bytes untagged = encode_datagram(beacon_packet()).value();

  struct Case {
    const char* name;
    Bytes bytes;
    NetKey key;
    TagCheck expected;
  };
  // Here a datagram too short for a header, even an empty one, is BadLength, while
  // decode_tagged_datagram gives a truncation error for 15 bytes.
  const Case cases[] = {
      {"valid", tagged, kKey, {TagCheck::Kind::Valid, covered}},
      {"other key", tagged, kOtherKey, {TagCheck::Kind::Mismatch, covered}},
      {"changed payload byte", flip(tagged, kHeaderSize), kKey, {TagCheck::Kind::Mismatch, covered}},
      {"untagged", untagged, kKey, {TagCheck::Kind::Untagged, 0}},
      {"bit set, no tag bytes", no_tag, kKey, {TagCheck::Kind::BadLength, 0}},
      {"one byte extra", longer, kKey, {TagCheck::Kind::BadLength, 0}},
      {"15 bytes", Bytes(tagged.begin(), tagged.begin() + 15), kKey, {TagCheck::Kind::BadLength, 0}},
      {"empty", Bytes{}, kKey, {TagCheck::Kind::BadLength, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_datagram_tag(c.key, c.bytes), c.expected);
  }
}

// The controller's path: decode without a key, then check the tag with the prop's key.
TEST(CheckDatagramTag, AfterAnUnkeyedDecode) {
  // The changed byte lies in the payload and leaves the lengths and the magic intact, so decoding
  // alone cannot notice it. Without a key, tagged says that a tag is present and verified stays
  // false; the later check finds the mismatch.
  const Bytes forged = flip(tagged_beacon(), kHeaderSize + 1);
  const auto decoded = decode_tagged_datagram(forged, std::nullopt);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->tagged);
  EXPECT_FALSE(decoded->verified);
  EXPECT_EQ(check_datagram_tag(kKey, forged).kind, TagCheck::Kind::Mismatch);
}

TEST(AuthError, TextsOfEveryKind) {
  EXPECT_EQ(fmt_auth_error(AuthError::TagMismatch{}), "authentication tag mismatch");
  EXPECT_EQ(fmt_auth_error(AuthError::BadTagLength{}), "tagged datagram has a bad length");
  // A decoding fault is accepted as an AuthError, either as the single alternative or wrapped in
  // DecodeError, and keeps its own text.
  EXPECT_EQ(fmt_auth_error(DecodeError::UnsupportedVersion{2}), "unsupported protocol version 2");
  EXPECT_EQ(fmt_auth_error(DecodeError(DecodeError::PacketTooLarge{1401})),
            "packet too large: 1401 bytes (max 1400)");
}

// ---- Key texts --------------------------------------------------------------------------------

const std::string kKeyHex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
// The same key as kKeyHex, the first two digits being byte 0. Both must be changed together, as
// the parsing and the printing tests compare one with the other.
const NetKey kKeyFromHex = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                            0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                            0xcd, 0xef, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};

std::string upper(std::string s) {
  return base::ascii_upper(s);
}

// Surrounding blanks are removed first, then the length is checked, then the characters. So 0x
// before a full key is a length error with 66, while 0x in place of the first two digits keeps 64
// and is reported as a non-hex character.
TEST(ParseNetKeyHex, Forms) {
  std::string mixed = kKeyHex;
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = base::ascii_upper(mixed[i]);
  std::string with_g = kKeyHex;
  with_g[40] = 'g';
  std::string with_blank = kKeyHex;
  // The blank replaces a digit inside the text, so the length stays 64: blanks are dropped at the
  // ends but not in the middle.
  with_blank[10] = ' ';
  struct Case {
    std::string text;
    std::string error;  // empty: gives kKeyFromHex
  };
  // Lengths count bytes, not letters: 62 digits and one two-byte UTF-8 letter make 64, so that row
  // fails on its characters and not on its length.
  const Case cases[] = {
      {kKeyHex, ""},
      {upper(kKeyHex), ""},
      {mixed, ""},
      {"  " + kKeyHex + "\n", ""},
      {"\t" + kKeyHex + "\r\n", ""},
      {"\xC2\xA0" + kKeyHex + "\xE3\x80\x80", ""},  // no-break space, ideographic space
      {kKeyHex.substr(0, 63), "network key must be 64 hex characters (got 63)"},
      {" " + kKeyHex.substr(0, 63) + " ", "network key must be 64 hex characters (got 63)"},
      {kKeyHex + "0", "network key must be 64 hex characters (got 65)"},
      {"", "network key must be 64 hex characters (got 0)"},
      {"0x" + kKeyHex, "network key must be 64 hex characters (got 66)"},
      {with_g, "network key contains a non-hex character"},
      {with_blank, "network key contains a non-hex character"},
      {"0x" + kKeyHex.substr(2), "network key contains a non-hex character"},
      {kKeyHex.substr(0, 62) + "\xC3\xA9", "network key contains a non-hex character"},  // 64 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_net_key_hex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, kKeyFromHex);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(fmt_key_hex_error(got.error()), c.error);
    }
  }
  // The error value carries the count too, so callers need not read it out of the text.
  EXPECT_EQ(parse_net_key_hex(kKeyHex.substr(0, 63)).error(), KeyHexError(KeyHexError::WrongLength{63}));
}

TEST(NetKeyToHex, LowercaseFirstByteFirstAndRoundTrips) {
  NetKey ab;
  ab.fill(0xAB);
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(net_key_to_hex(ab), expected);
  EXPECT_EQ(net_key_to_hex(kKeyFromHex), kKeyHex);
  // kKey has 32 different bytes, so a swapped or dropped byte would show in the round trip; the
  // key filled with 0xAB could not reveal a wrong order.
  EXPECT_EQ(parse_net_key_hex(net_key_to_hex(kKey)).value(), kKey);
}

TEST(KeyFingerprint, FirstFourBytesOfTheKeysSha256) {
  NetKey zero{};
  NetKey ab;
  ab.fill(0xAB);
  // SHA-256 of 32 zero bytes begins 66687aad, of 32 bytes 0xAB begins 9a2db2e2.
  EXPECT_EQ(key_fingerprint_text(zero), "66687aad");
  EXPECT_EQ(key_fingerprint_text(ab), "9a2db2e2");
  // Changes the lowest bit of the last byte, which shows that the hash takes in the key to its
  // end.
  NetKey one_bit = zero;
  one_bit[31] = 1;
  EXPECT_NE(key_fingerprint_text(one_bit), key_fingerprint_text(zero));
  // Four bytes are eight hex digits, here compared with the general SHA-256 function and not with
  // a fixed text.
  EXPECT_EQ(key_fingerprint_text(kKey), crypto::sha256_hex(kKey).substr(0, 8));
}

}  // namespace
}  // namespace proto
