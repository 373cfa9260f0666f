/*
 * Checks the binary datagram format from both sides, with bytes built by hand and with round trips
 * through the encoder and decoder. A datagram is a 16-byte little-endian header, with payload_len
 * at offset 12 and flags at 14, followed by the payload. Later tests go down to the parts beneath:
 * the texts of the errors, the functions that append values to a byte vector, and the Cursor that
 * reads them back.
 */
#include "proto/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/msg.hpp"
#include "proto/testing/datagram_builder.hpp"

namespace proto {
namespace {

using testing::ByteBuilder;
using testing::hand_datagram;
using Bytes = std::vector<std::uint8_t>;
using E = DecodeError;

// n must not exceed b.size(), or the end iterator would lie outside the vector.
Bytes prefix(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// A valid 16-byte LIVE_END datagram, to cut and bend.
Bytes live_end() {
  return hand_datagram(kind::LIVE_END, {});
}

// Fixes which error wins when several apply: total size first, then the header fields in their
// order, then the length, then the body. Truncated holds the bytes needed, the bytes available and
// the offset, so ten bytes give {4, 2, 8}: sender_id starts at 8 and has two of its four bytes.
TEST(DecodeDatagram, HeaderFailuresInOrder) {
  Bytes bad_version = live_end();
  bad_version[2] = 2;
  // The magic is wrong as well, which shows that the size is checked before a field is read.
  Bytes huge_broken(1401, 0xFF);
  // The header is consistent here, so the failure comes from the body. Its offset is 0 because
  // body offsets count from the start of the payload.
  Bytes sync_req_empty = hand_datagram(kind::SYNC_REQ, {});
  Bytes short_payload = live_end();
  short_payload[12] = 5;  // payload_len 5, no payload bytes
  const Bytes five = {1, 2, 3, 4, 5};
  Bytes tagged = hand_datagram(0x30, five, {.flags = kFlagTagged});
  // payload_len does not count the tag, so decoding the whole datagram sees 16 + 5 + 8 = 29 bytes
  // against a payload_len of 5 and refuses it.
  tagged.insert(tagged.end(), kTagSize, 0xAA);

  const struct {
    const char* name;
    Bytes bytes;
    DecodeError error;
  } cases[] = {
      {"over 1400 bytes, even with a broken header", huge_broken, E::PacketTooLarge{1401}},
      {"empty", {}, E::Truncated{2, 0, 0}},
      {"one byte", {0x4C}, E::Truncated{2, 1, 0}},
      {"bad magic", {0x12, 0x34, 3, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, E::BadMagic{0x3412}},
      {"magic only", {0x4C, 0x46}, E::Truncated{1, 0, 2}},
      {"version 2", bad_version, E::UnsupportedVersion{2}},
      {"no kind", prefix(live_end(), 3), E::Truncated{1, 0, 3}},
      {"10 bytes: sender_id cut", prefix(live_end(), 10), E::Truncated{4, 2, 8}},
      {"14 bytes: no flags", prefix(live_end(), 14), E::Truncated{2, 0, 14}},
      {"payload shorter than payload_len", short_payload, E::LengthMismatch{16, 5}},
      {"tagged datagram as a whole", tagged, E::LengthMismatch{16 + 5 + 8, 5}},
      {"SYNC_REQ without its body", sync_req_empty, E::Truncated{8, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto got = decode_datagram(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error();
  }
}

TEST(DecodeDatagram, LiveEndOfSixteenBytes) {
  const auto got =
      decode_datagram(hand_datagram(kind::LIVE_END, {}, {.seq = 9, .sender_id = 10, .flags = 1}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (Packet{LiveEnd{}, 9, 10, 1}));
}

TEST(DecodeDatagram, UnknownKindKeepsKindAndPayload) {
  const Bytes payload = {0x10, 0x20, 0x30, 0x40, 0x50};
  const Bytes bytes = hand_datagram(0x30, payload);
  ASSERT_EQ(bytes.size(), 21u);
  const auto got = decode_datagram(bytes);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->message, Message(Unknown{0x30, payload}));
  // Encoding again must give the same bytes, so a message of an unknown kind can be passed on
  // without loss.
  const auto again = encode_datagram(*got);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, bytes);
}

TEST(DatagramLimits, PayloadSizesAroundTheMaximum) {
  // Unknown kinds carry any payload as it is, so they probe the size limit alone.
  const Packet fits{Unknown{0x7F, Bytes(kMaxPayload, 0x5A)}, 1, 2, 0};
  const auto encoded = encode_datagram(fits);
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  EXPECT_EQ(encoded->size(), MAX_DATAGRAM);
  const auto decoded = decode_datagram(*encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, fits);

  // One byte over: the largest payload is 1400 - 16 = 1384 bytes, so 1385 make a datagram of 1401.
  const Packet too_big{Unknown{0x7F, Bytes(kMaxPayload + 1, 0x5A)}, 1, 2, 0};
  EXPECT_EQ(encode_datagram(too_big).error(), EncodeError(EncodeError::TooLarge{1401}));
}

// The excluded bit is 0x0002; the last value, 0xFFFD, sets the other fifteen.
TEST(DatagramFlags, EveryBitButTaggedSurvivesARoundTrip) {
  for (const std::uint16_t flags :
       std::initializer_list<std::uint16_t>{0x0000, 0x0001, 0x0004, 0x8000, 0xFFFD}) {
    const Packet packet{SyncReq{5}, 100, 200, flags};
    const auto bytes = encode_datagram(packet);
    ASSERT_TRUE(bytes.has_value());
    // Reads the raw bytes too, as a byte order swapped in both encoder and decoder would survive
    // the round trip unseen.
    EXPECT_EQ((*bytes)[14] | ((*bytes)[15] << 8), flags);
    const auto back = decode_datagram(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->flags, flags);
  }
}

TEST(DatagramHeader, ParsesFieldsAndDescribesTheTaggedLayout) {
  const Bytes bytes = hand_datagram(kind::SUBSCRIBE, Bytes{0x8F, 0xB1},
                                    {.seq = 0x11223344, .sender_id = 0x55667788, .flags = 0x0003});
  const auto h = parse_datagram_header(bytes);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(*h, (DatagramHeader{kind::SUBSCRIBE, 0x11223344, 0x55667788, 2, 0x0003}));
  EXPECT_TRUE(h->tagged());
  // 16 header bytes plus 2 of payload, and 8 more for the tag below. The header parser accepts the
  // tagged bit even though no tag follows.
  EXPECT_EQ(h->untagged_size(), 18u);
  EXPECT_EQ(h->tagged_size(), 26u);

  Bytes written;
  put_datagram_header(written, *h);
  EXPECT_EQ(written, prefix(bytes, kHeaderSize));
}

TEST(ErrorTexts, EveryVariant) {
  const struct {
    DecodeError error;
    const char* text;
  } decode[] = {
      {E::Truncated{8, 0, 16}, "truncated: needed 8 bytes at offset 16, only 0 available"},
      {E::BadMagic{0x3412}, "bad magic 0x3412"},
      {E::BadMagic{0x00AB}, "bad magic 0x00ab"},
      {E::UnsupportedVersion{2}, "unsupported protocol version 2"},
      {E::LengthMismatch{29, 5}, "datagram length 29 does not match header (16 + payload_len 5)"},
      {E::PacketTooLarge{1401}, "packet too large: 1401 bytes (max 1400)"},
      {E::InvalidUtf8{48}, "invalid UTF-8 in str8 at offset 48"},
      {E::InvalidValue{"DeviceState", 7}, "invalid value for DeviceState: 7"},
      {E::CmdArgLen{10, 4}, "CMD arg_len 10 exceeds remaining payload 4"},
      {E::BadFrameData{5, 2, 0}, "LIVE_FRAME data length 5 does not match px_count 2 for format 0"},
      {E::LegacyUnrecognised{}, "legacy message not recognised"},
  };
  for (const auto& c : decode) EXPECT_EQ(fmt_decode_error(c.error), c.text);

  using X = EncodeError;
  // BadFrameData orders its values differently from the decoder's type of that name: here px_count
  // comes first and the data length second, so {2, 5} reads as length 5 for 2 pixels.
  const struct {
    EncodeError error;
    const char* text;
  } encode[] = {
      {X::StringTooLong{"message", 256}, "string field `message` is 256 bytes (max 255)"},
      {X::TooLarge{1401}, "packet would be 1401 bytes (max 1400)"},
      {X::ArgsTooLong{65536}, "CMD args are 65536 bytes (max 65535)"},
      {X::BadFrameData{2, 5}, "LIVE_FRAME data length 5 does not match px_count 2"},
  };
  for (const auto& c : encode) EXPECT_EQ(fmt_encode_error(c.error), c.text);
}

// The values are chosen so that the bytes on the wire count up from 1 to 15, which makes a swapped
// byte easy to spot. In two's complement -1 is 0xFF, and -2 is 0xFE followed by seven 0xFF.
TEST(Writer, LittleEndianAndTwosComplement) {
  Bytes out;
  put_u8(out, 0x01);
  put_u16(out, 0x0302);
  put_u32(out, 0x07060504);
  put_u64(out, 0x0F0E0D0C0B0A0908);
  put_i8(out, -1);
  put_i64(out, -2);
  put_bytes(out, Bytes{0xAA, 0xBB});
  const Bytes want = ByteBuilder()
                         .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF})
                         .raw({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB})
                         .bytes();
  EXPECT_EQ(out, want);

  // Overwrites two bytes in place at offset 1, low byte first, without growing the vector.
  patch_u16(out, 1, 0xBEEF);
  EXPECT_EQ(out[1], 0xEF);
  EXPECT_EQ(out[2], 0xBE);
}

TEST(Writer, Str8LimitWritesNothingWhenTooLong) {
  Bytes out = {0x42};
  ASSERT_TRUE(put_str8(out, "name", std::string(255, 'x')).has_value());
  EXPECT_EQ(out.size(), 1u + 1u + 255u);
  EXPECT_EQ(out[1], 255);

  // The length is a single byte, so 256 cannot be stored. The limit must be checked before
  // writing, or a failed call would leave half a field behind.
  Bytes untouched = {0x42};
  EXPECT_EQ(put_str8(untouched, "fw_build", std::string(256, 'x')).error(),
            EncodeError(EncodeError::StringTooLong{"fw_build", 256}));
  EXPECT_EQ(untouched, Bytes{0x42});
}

TEST(Cursor, ReadsAdvanceAndFailuresStayPut) {
  const Bytes bytes = ByteBuilder().u16(0xBEEF).u32(0xDEADBEEF).i8(-5).i64(-9).u64(3).u8(7).bytes();
  Cursor cur(bytes);
  EXPECT_EQ(cur.read_u16(), 0xBEEF);
  EXPECT_EQ(cur.read_u32(), 0xDEADBEEFu);
  EXPECT_EQ(cur.read_i8(), -5);
  EXPECT_EQ(cur.read_i64(), -9);
  EXPECT_EQ(cur.read_u64(), 3u);
  EXPECT_EQ(cur.position(), 23u);

  // The reads so far took 2 + 4 + 1 + 8 + 8 = 23 bytes and one is left. A failed read must not use
  // up that byte, because the one-byte read below still expects to find the 7.
  EXPECT_EQ(cur.read_u16().error(), E(E::Truncated{2, 1, 23}));
  EXPECT_EQ(cur.position(), 23u);
  EXPECT_EQ(cur.read_bytes(2).error(), E(E::Truncated{2, 1, 23}));
  const auto last = cur.read_bytes(1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->front(), 7);
  EXPECT_EQ(cur.remaining(), 0u);
}

TEST(Cursor, Str8Failures) {
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t skip;  // bytes read before the string
    DecodeError error;
    // A missing length byte leaves the cursor in place, but cut text leaves it just after the
    // length byte. Invalid UTF-8 moves it past the whole string: in the continuation row the
    // length byte is at 2 and the text at 3 and 4, so it ends at 5, while the error names offset
    // 2.
    std::size_t position_after;
  } cases[] = {
      {"no length byte", {0, 0}, 2, E::Truncated{1, 0, 2}, 2},
      {"text cut short", {0, 5, 'a', 'b'}, 1, E::Truncated{5, 2, 2}, 2},
      {"lone continuation byte", {0, 0, 2, 'a', 0x80, 'z'}, 2, E::InvalidUtf8{2}, 5},
      {"overlong slash", {3, 0xC0, 0xAF, 'z'}, 0, E::InvalidUtf8{0}, 4},
  };
  for (const auto& c : cases) {
    Cursor cur(c.bytes);
    ASSERT_TRUE(cur.read_bytes(c.skip).has_value());
    const auto got = cur.read_str8();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error();
    EXPECT_EQ(cur.position(), c.position_after) << c.name;
  }

  // The length counts bytes, not characters: the second string has five characters but six bytes.
  // The empty one is just a length byte of 0.
  const Bytes ok = ByteBuilder().str8("").str8("h\xC3\xA9llo").bytes();
  Cursor cur(ok);
  EXPECT_EQ(cur.read_str8(), "");
  EXPECT_EQ(cur.read_str8(), "h\xC3\xA9llo");
  EXPECT_EQ(cur.remaining(), 0u);
}

}  // namespace
}  // namespace proto
