/*
 * Checks a parser and a formatter for short text messages against each other. The parse table runs
 * each text through parse_legacy_message and expects either one exact message or the single error
 * LegacyUnrecognised. The format table goes the other way and then parses the text again, which
 * holds both functions to the same spelling.
 */
#include "proto/legacy_msg.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using E = DecodeError;
using L = LegacyMessage;

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(LegacyMessage, Parse) {
  using namespace std::string_literals;
  const MacAddress mac = {0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};
  // White space around the text and NUL bytes behind it are trimmed before the size limit applies:
  // S/ plus 253 letters plus / is 256 bytes and passes, and still passes with three padding bytes
  // behind it. In the S form the first slash after S/ ends the first field, so S/a/b/c gives a and
  // b/c.
  const struct {
    std::string text;
    std::optional<LegacyMessage> want;
  } cases[] = {
      {"12345", L::Number{12345}},
      {"0", L::Number{0}},
      {"18446744073709551615", L::Number{18446744073709551615ULL}},
      {"18446744073709551616", std::nullopt},  // overflow
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"12 34", std::nullopt},
      {"P/7", L::P{7}},
      {"C/0042", L::C{42}},
      {"P/", std::nullopt},
      {"P/x", std::nullopt},
      {"C/1a", std::nullopt},
      {"P/99999999999999999999", std::nullopt},
      {"S/a/b/c", L::S{"a", "b/c"}},
      {"S//", L::S{"", ""}},
      {"S/only", std::nullopt},
      {" 24:0A:C4:12:34:56\0"s, L::Mac{mac}},
      {"24:0a:c4:12:34:56", L::Mac{mac}},
      {"24-0A-C4-12-34-56", std::nullopt},
      {"24:0A:C4:12:34:5G", std::nullopt},
      {"\t\r\n 777 \0\0"s, L::Number{777}},
      {"\xC2\xA0"
       "9\xE3\x80\x80",
       L::Number{9}},
      {"", std::nullopt},
      {" \0 "s, std::nullopt},
      {"S/" + std::string(253, 'a') + "/", L::S{std::string(253, 'a'), ""}},  // 256 bytes
      {"S/" + std::string(254, 'a') + "/", std::nullopt},                     // 257 bytes
      {"S/" + std::string(253, 'a') + "/  \0"s, L::S{std::string(253, 'a'), ""}},
      {"\xFF"
       "1",
       std::nullopt},  // not UTF-8
      {"hello", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_legacy_message(text_bytes(c.text));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), E(E::LegacyUnrecognised{})) << c.text;
    }
  }
}

TEST(LegacyMessage, Format) {
  const struct {
    LegacyMessage message;
    const char* text;
  } cases[] = {
      {L::Number{1700000000123}, "1700000000123"},
      {L::P{7}, "P/7"},
      {L::C{0}, "C/0"},
      {L::S{"a", "b/c"}, "S/a/b/c"},
      {L::S{"", ""}, "S//"},
      {L::Mac{{0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC}}, "02:11:22:AA:BB:CC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_legacy_message(c.message), c.text);
    // These texts are the canonical ones and so survive the trip back. Other accepted texts need
    // not: C/0042 parses to 42, and its leading zeros are lost.
    EXPECT_EQ(parse_legacy_message(text_bytes(c.text)), c.message) << c.text;
  }
}

}  // namespace
}  // namespace proto
