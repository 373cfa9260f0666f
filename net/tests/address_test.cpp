// Address texts: what users type, the one printing of every address, and host comparison.
#include "net/address.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

struct AddressCase {
  const char* text;
  const char* outcome;  // the address as text, or the error message
};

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
  const auto* v6 = std::get_if<Ipv6Address>(&b->ip);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->bytes[0], 0xFE);
  EXPECT_EQ(v6->bytes[15], 2);
  EXPECT_EQ(v6->scope_id, 7u);
}

TEST(Address, SameHostIgnoresTheZoneButNotTheVersion) {
  const Ipv6Address zone2 = *Ipv6Address::parse("fe80::1%2", true);
  const Ipv6Address zone3 = *Ipv6Address::parse("fe80::1%3", true);
  EXPECT_TRUE(IpAddress(zone2).same_host(zone3));
  EXPECT_NE(IpAddress(zone2), IpAddress(zone3));
  const IpAddress mapped = *Ipv6Address::parse("::ffff:192.168.1.40", false);
  EXPECT_FALSE(mapped.same_host(IpAddress::v4(192, 168, 1, 40)));
  EXPECT_EQ(IpAddress(zone2).with_port(80).to_string(), "[fe80::1%2]:80");
  EXPECT_EQ(IpAddress::v4(10, 0, 0, 1).with_port(45454).to_string(), "10.0.0.1:45454");
}

}  // namespace
}  // namespace net
