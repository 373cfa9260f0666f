// Hex text, little-endian bytes, ASCII case, hashes and wrap-around order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/ascii.hpp"
#include "base/endian.hpp"
#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/wrap.hpp"

namespace base {
namespace {

TEST(Hex, EncodesBytesAndFixedWidthNumbers) {
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x9F, 0xA0, 0xFF};
  EXPECT_EQ(to_hex(bytes), "009fa0ff");
  EXPECT_EQ(to_hex(bytes, HexCase::upper), "009FA0FF");
  std::string out = "0x";
  append_hex(std::span(bytes).first(1), out);
  EXPECT_EQ(out, "0x00");
  EXPECT_EQ(hex_number(0x4C46, 4), "4c46");
  EXPECT_EQ(hex_number(0x12345, 4), "2345");  // only the low digits
  EXPECT_EQ(hex_number(0xDEADBEEF, 8), "deadbeef");
}

TEST(Hex, ParsesDigitsOfEitherCaseAndNothingElse) {
  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(parse_hex_bytes("aB09", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xAB, 0x09}));
  EXPECT_FALSE(parse_hex_bytes("aB0", out));   // wrong length
  EXPECT_FALSE(parse_hex_bytes("aB0g", out));  // not a digit
  EXPECT_FALSE(parse_hex_bytes("aB0 ", out));
  EXPECT_EQ(hex_digit('/'), -1);
  EXPECT_EQ(hex_digit(':'), -1);
  EXPECT_EQ(hex_digit('@'), -1);
  EXPECT_EQ(hex_digit('G'), -1);
  EXPECT_EQ(hex_digit('`'), -1);
  EXPECT_EQ(hex_digit('f'), 15);
}

TEST(Hex, DigestTextsMatchInEitherCaseOnly) {
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"9fA0", "9Fa0", true},          {"", "", true},
      {"9fa0", "9fa", false},    // a prefix is not the same digest
      {"9fa0", "9fa0 ", false},  // nothing is trimmed
      {"\xC9", "\xE9", false},   // Latin-1 E acute in either case: no locale folds it here
      {"\xC3\x89", "\xC3\xA9", false}, {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_text_equal(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Endian, LoadsAndStoresLeastSignificantByteFirst) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(load_le<std::uint16_t>(bytes), 0x0201);
  EXPECT_EQ(load_le<std::uint32_t>(bytes, 1), 0xFF040302u);
  EXPECT_EQ(load_le<std::int32_t>(bytes, 4), -1);
  EXPECT_EQ(load_le<std::uint64_t>(bytes), 0xFFFFFFFF04030201ull);
  std::vector<std::uint8_t> out;
  append_le<std::int16_t>(out, -2);
  append_le<std::uint32_t>(out, 0xA1B2C3D4u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1}));
  store_le<std::uint16_t>(std::span(out).subspan(1), 0x1234);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFE, 0x34, 0x12, 0xC3, 0xB2, 0xA1}));
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89@[`{"), "content-type \xC3\x89@[`{");
  EXPECT_TRUE(ascii_iequals("Bearer", "bEARER"));
  EXPECT_FALSE(ascii_iequals("Bearer", "Bearer "));
  EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
  EXPECT_EQ(ascii_upper('z'), 'Z');
  EXPECT_EQ(ascii_upper('{'), '{');
  EXPECT_EQ(ascii_upper("rgb-\xC3\xA9z`"), "RGB-\xC3\xA9Z`");
}

TEST(Hash, PublishedValues) {
  EXPECT_EQ(fnv1a32(std::string_view("")), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32(std::string_view("a")), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32(std::string_view("foobar")), 0xBF9CF968u);
  const std::array<std::uint8_t, 6> foobar = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(fnv1a32(foobar), 0xBF9CF968u);
  // The first outputs of splitmix64 seeded with 0, as its reference implementation gives them.
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
}

TEST(Wrap, SerialOrderAcrossTheWrap) {
  EXPECT_TRUE(serial_at_least(0, 0xFFFFFFFFu));  // 0 follows 2^32 - 1
  EXPECT_FALSE(serial_at_least(0xFFFFFFFFu, 0));
  EXPECT_TRUE(serial_at_least(5, 5));
  EXPECT_EQ(serial_diff(0x80000000u, 0), std::numeric_limits<std::int32_t>::min());  // half way: older
  EXPECT_EQ(serial_diff(3, 0xFFFFFFFEu), 5);
}

TEST(Wrap, FoldIntoLoop) {
  const struct {
    std::int64_t t_us;
    std::uint32_t start_ms, end_ms;
    std::int64_t want;
  } cases[] = {
      {999'999, 0, 1000, 999'999},         // before the end: unchanged
      {1'000'000, 0, 1000, 0},             // at the end: back to the start
      {2'500'000, 500, 1000, 500'000},     // 2.5 s in a 0.5..1 s loop
      {-7, 500, 1000, -7},                 // before the start: unchanged
      {5'000'000, 1000, 1000, 5'000'000},  // empty region: no loop
      {5'000'000, 2000, 1000, 5'000'000},  // inverted region: no loop
      {std::numeric_limits<std::int64_t>::max(), 0, 0xFFFFFFFFu,
       std::numeric_limits<std::int64_t>::max() % 4'294'967'295'000},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_into_loop(c.t_us, c.start_ms, c.end_ms), c.want) << c.t_us;
}

}  // namespace
}  // namespace base
