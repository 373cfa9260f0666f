// The small shared helpers: addresses with a default port, show names from file stems, the wall
// clock in milliseconds and the set-list step past an ended item.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "records/helpers.hpp"

namespace records {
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
    {"\xC2\xA0" "192.168.1.20\xE3\x80\x80", "192.168.1.20:6454"},  // Unicode white space trimmed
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

TEST(Helpers, ParseIpWithDefaultPort) {
  for (const AddressCase& c : kAddresses) {
    auto a = parse_ip_with_default_port(c.text, 6454);
    EXPECT_EQ(a ? a->to_string() : a.error(), c.outcome) << '"' << c.text << '"';
  }
}

TEST(Helpers, ParsedAddressBytes) {
  auto a = parse_ip_with_default_port("192.168.4.1", 80);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->v6);
  EXPECT_EQ(a->address[0], 192);
  EXPECT_EQ(a->address[3], 1);
  EXPECT_EQ(a->port, 80);
}

struct StemCase {
  const char* stem;
  const char* name;
};

const StemCase kStems[] = {
    {"fire-poi", "fire-poi"},
    {"\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},  // copied unchanged
    {"set\xED\xA0\x80list", "set\xEF\xBF\xBDlist"},  // an unpaired surrogate: one U+FFFD
    {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    {"cut\xE2\x82", "cut\xEF\xBF\xBD"},  // a character cut short at the end
    {".hidden", ".hidden"},
};

TEST(Helpers, ShowNameFromStem) {
  for (const StemCase& c : kStems) EXPECT_EQ(show_name_from_stem(c.stem), c.name) << c.stem;
  EXPECT_EQ(default_show_name(), "Show");
}

TEST(Helpers, SetListDeadlineIsTheInjectedClockPlusTheGap) {
  base::FakeMonotonicClock clock(5 * 3'600'000'000'000ll);
  const base::MonoInstant now = clock.peek();
  EXPECT_EQ(deadline_after_ms(2, After::auto_advance, 1500, clock), (NextItem{3, base::add_us(now, 1'500'000)}));
  EXPECT_EQ(deadline_after_ms(2, After::go, 1500, clock), (NextItem{3, std::nullopt}));
  EXPECT_EQ(deadline_after_ms(0, After::auto_advance, 0, clock), (NextItem{1, now}));
  EXPECT_EQ(deadline_after_ms(7, After::auto_advance, 4'294'967'295u, clock),
            (NextItem{8, base::add_us(now, 4'294'967'295'000ll)}));
}

}  // namespace
}  // namespace records
