/*
 * Checks that MAC address text in many spellings parses to the same six bytes and that formatting
 * gives one upper-case form with colons. Parsing ignores outer white space and separators wherever
 * they stand, and then needs exactly 12 hex digits. The removal of separators is also checked on
 * its own.
 */
#include "proto/mac.hpp"

#include <gtest/gtest.h>

#include <string>

namespace proto {
namespace {

constexpr MacAddress kMac = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

TEST(ParseMac, AcceptedSpellings) {
  for (const char* text : {
           "02:11:22:aa:bb:cc",
           "02-11-22-AA-BB-CC",
           "0211.22AA.BBCC",
           "021122aabbcc",
           "  02:11:22:AA:BB:CC\t\n",
           " 02-11-22-aa-bb-cc ",
           "\xC2\xA0"
           "0211.22AA.BBCC"
           "\xE3\x80\x80",    // Unicode white space around it
           "0:21122A:ABBCC",  // separators anywhere
           "::02:11:22:AA:BB:CC-.",
       }) {
    const auto got = parse_mac(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, kMac) << text;
    EXPECT_EQ(format_mac(*got), "02:11:22:AA:BB:CC") << text;
  }
}

TEST(ParseMac, Refused) {
  using namespace std::string_literals;
  // The rows are std::string with the s suffix so that the row ending in NUL keeps that byte. The
  // non-ASCII row has ten digits and one two-byte character, so a count of 12 bytes alone would
  // let it through.
  for (const std::string& text : {
           "02:11 22:AA:BB:CC"s,        // blank inside
           "02:11:22:AA:BB:C"s,         // 11 digits
           "02:11:22:AA:BB:CCD"s,       // 13 digits
           "02:11:22:AA:BB:CG"s,        // letter past f
           "02:11:22:AA:BB:\xC3\xA9"s,  // non-ASCII among 12 bytes
           "02_11_22_AA_BB_CC"s,        // not a separator
           "0x0211 22AABBCC"s,
           "02:11:22:AA:BB:CC\0"s,  // NUL is not white space
           ""s,
           " "s,
       }) {
    EXPECT_EQ(parse_mac(text), std::nullopt) << text;
  }
}

TEST(FormatMac, CanonicalText) {
  EXPECT_EQ(format_mac(kMac), "02:11:22:AA:BB:CC");
  EXPECT_EQ(format_mac(MacAddress{}), "00:00:00:00:00:00");
  EXPECT_EQ(format_mac(MacAddress{0xFF, 0x0F, 0xF0, 0x01, 0x10, 0x9A}), "FF:0F:F0:01:10:9A");
  for (const MacAddress& mac : {kMac, MacAddress{0xFF, 0x0F, 0xF0, 0x01, 0x10, 0x9A}}) {
    EXPECT_EQ(parse_mac(format_mac(mac)), mac);
  }
}

TEST(StripMacSeparators, KeepsEverythingElse) {
  EXPECT_EQ(strip_mac_separators("0:21122A:ABBCC"), "021122AABBCC");
  // Only colon, dash and dot are removed; the blanks at the ends and between the letters stay.
  EXPECT_EQ(strip_mac_separators(" a-b.c:d e "), " abcd e ");
  EXPECT_EQ(strip_mac_separators(":-."), "");
}

}  // namespace
}  // namespace proto
