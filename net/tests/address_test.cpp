// Address texts: what users type, the one printing of every address, and host comparison.
#include "net/address.hpp"
#include "net/testing/socket_helpers.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

using testing::ip;

// Tables of texts run through the parsers, and most results are compared as printed text, so
// parsing and printing are checked together. parse_ip_with_default_port is the lenient reader: it
// trims the ends, fills in a missing port and turns blank input into the broadcast address.
// Ipv4Address::parse and IpAddress::parse take a bare address only and refuse surrounding space,
// ports and zones. The remaining checks cover comparison, ordering and conversion of addresses
// already parsed.
struct AddressCase {
  const char* text;
  const char* outcome;  // the address as text, or the error message
};

// The default port is 6454 throughout. Errors quote the text after trimming, so " stage-dmx " is
// reported without its spaces. Leading zeros pass in a port (0080 is 80) but not in an octet, and
// brackets or a zone are accepted only in the form that also has a port.
const AddressCase kAddresses[] = {
    {"  10.0.0.7  ", "10.0.0.7:6454"},
    {"10.0.0.7:9000", "10.0.0.7:9000"},
    {"", "255.255.255.255:6454"},
    {" \t\n", "255.255.255.255:6454"},
    {"\xC2\xA0"
     "192.168.1.20\xE3\x80\x80",
     "192.168.1.20:6454"},  // Unicode white space trimmed
    {"::1", "[::1]:6454"},
    {"[::1]:7000", "[::1]:7000"},
    {"[fe80::1%3]:80", "[fe80::1%3]:80"},
    {"fe80::1:80", "[fe80::1:80]:6454"},  // a bare IPv6 address, not an address and port
    {"239.255.0.1:0", "239.255.0.1:0"},
    {"1.2.3.4:0080", "1.2.3.4:80"},
    {"lights.local", "bad IP lights.local"},
    {" stage-dmx ", "bad IP stage-dmx"},
    {"1.2.3.4:65536", "bad IP 1.2.3.4:65536"},
    {"1.2.3.4:", "bad IP 1.2.3.4:"},
    {"1.2.3.4:+80", "bad IP 1.2.3.4:+80"},
    {"1.2.3", "bad IP 1.2.3"},
    {"01.2.3.4", "bad IP 01.2.3.4"},
    {"[::1]", "bad IP [::1]"},
    {"::1%3", "bad IP ::1%3"},
    {"1.2.3.4 :80", "bad IP 1.2.3.4 :80"},
};

TEST(Address, TypedTextsKeepTheirPortOrTakeTheDefault) {
  for (const AddressCase& c : kAddresses) {
    // One column serves both outcomes: a success yields the printed address, a failure its
    // message.
    auto a = parse_ip_with_default_port(c.text, 6454);
    EXPECT_EQ(a ? a->to_string() : a.error(), c.outcome) << '"' << c.text << '"';
  }
}

TEST(Address, TypedTextReadsIntoTheAddressBytes) {
  auto a = parse_ip_with_default_port("192.168.4.1", 80);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->ip, IpAddress::v4(192, 168, 4, 1));
  EXPECT_EQ(a->port, 80);
  auto b = parse_ip_with_default_port("[fe80::2%7]:9", 80);
  ASSERT_TRUE(b.has_value());
  // get_if gives null if the text was read as IPv4, so the assertion must come before the bytes
  // are used.
  const auto* v6 = std::get_if<Ipv6Address>(&b->ip);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->bytes[0], 0xFE);
  EXPECT_EQ(v6->bytes[15], 2);
  // The zone is held apart from the 16 address bytes: %7 ends up here, while byte 15 holds the 2
  // of fe80::2.
  EXPECT_EQ(v6->scope_id, 7u);
}

TEST(Address, SameHostIgnoresTheZoneButNotTheVersion) {
  const Ipv6Address zone2 = *Ipv6Address::parse("fe80::1%2", true);
  const Ipv6Address zone3 = *Ipv6Address::parse("fe80::1%3", true);
  // Equality includes the zone, same_host leaves it out, so one pair passes here and differs on
  // the next line.
  EXPECT_TRUE(IpAddress(zone2).same_host(zone3));
  EXPECT_NE(IpAddress(zone2), IpAddress(zone3));
  // The mapped form carries the same four octets as the IPv4 address, yet counts as another host
  // because the family differs.
  const IpAddress mapped = *Ipv6Address::parse("::ffff:192.168.1.40", false);
  EXPECT_FALSE(mapped.same_host(IpAddress::v4(192, 168, 1, 40)));
  EXPECT_EQ(IpAddress(zone2).with_port(80).to_string(), "[fe80::1%2]:80");
  EXPECT_EQ(IpAddress::v4(10, 0, 0, 1).with_port(45454).to_string(), "10.0.0.1:45454");
}

TEST(Ipv4Address, ParsesOnlyPlainDottedDecimal) {
  struct Case {
    const char* text;
    // nullopt marks a text that must be refused.
    std::optional<std::array<std::uint8_t, 4>> octets;
  };
  const Case cases[] = {
      {"10.77.1.1", {{10, 77, 1, 1}}},
      {"0.0.0.0", {{0, 0, 0, 0}}},
      {"255.255.255.255", {{255, 255, 255, 255}}},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"::1", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"", std::nullopt},
      {"1.2.3.4444", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Ipv4Address::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.octets.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->octets, *c.octets);
      // Printing must give back the exact input, which can hold for every accepted row because
      // leading zeros and spaces are refused.
      EXPECT_EQ(parsed->to_string(), c.text);
    }
  }
  // Octets compare as numbers: 9 is below 10, although as text "9" would sort after "1".
  EXPECT_LT(ip("9.255.255.255"), ip("10.0.0.0"));

  // Either family, the whole text and nothing else.
  const struct {
    std::string_view text;
    std::optional<IpAddress> want;
  } literals[] = {
      {"192.168.4.1", IpAddress::v4(192, 168, 4, 1)},
      {"::1", IpAddress(Ipv6Address::loopback())},
      {"fe80::1%2", std::nullopt},  // no zone
      {"[::1]", std::nullopt},
      {"10.0.0.1:80", std::nullopt},
      {" 10.0.0.1", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : literals) EXPECT_EQ(IpAddress::parse(c.text), c.want) << c.text;
  // A v4-mapped literal stays IPv6.
  const auto mapped = IpAddress::parse("::ffff:10.0.0.1");
  // Checked first, as std::get throws when the variant holds the other family.
  ASSERT_TRUE(mapped && mapped->is_v6());
  EXPECT_EQ(std::get<Ipv6Address>(*mapped).bytes,
            (std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}));
  // A round trip only: it shows that the two conversions agree on byte order, not which order that
  // is.
  EXPECT_EQ(Ipv4Address::from_u32(ip("10.77.2.1").to_u32()), ip("10.77.2.1"));
  EXPECT_EQ(SocketAddress::v6(Ipv6Address::loopback(), 5).to_string(), "[::1]:5");
}

}  // namespace
}  // namespace net
