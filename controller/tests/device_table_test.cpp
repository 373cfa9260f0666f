/*
 * Checks DeviceTable, a list of props keyed by MAC address, by feeding it HELLO bodies and adverts
 * and comparing the outcome and record it hands back. Two calls lead into the same records:
 * upsert_device_from_discovery for HELLOs, and update_device_addr for mDNS adverts and manual
 * adds. Time goes in as an argument counted from t0, so a test can choose a silence to the
 * nanosecond without waiting. A record outlives mark_stale_devices_offline, which marks it offline
 * and refreshes its age, and goes away through remove. Where a loop runs over cases that change
 * the table, it builds a new DeviceTable per row, so no row depends on the one before.
 */
#include "controller/device_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace controller {
namespace {

using namespace std::chrono_literals;
using base::MonoInstant;
using proto::MacAddress;

// Well away from the origin, so a test can also go back in time: t0 - 2 s is still 48 s.
const MonoInstant t0 = MonoInstant(base::MonoTimeline::duration(50'000'000'000));  // 50 s after the origin
constexpr MacAddress kMac{0x24, 0x6F, 0x28, 0x0A, 0x0B, 0x0C};
// Differs from kMac in the last byte alone, so a lookup or hash that ignored that byte would mix
// the two up.
constexpr MacAddress kOther{0x24, 0x6F, 0x28, 0x0A, 0x0B, 0x0D};
const net::IpAddress kIp = net::IpAddress::v4(192, 168, 1, 40);
const net::IpAddress kIp2 = net::IpAddress::v4(192, 168, 1, 41);

net::SocketAddress endpoint(const net::IpAddress& ip, std::uint16_t port) {
  return ip.with_port(port);
}

// Fixture builder for HELLO bodies: a prop that states its ports (0 = not stated).
HelloBody table_hello(const MacAddress& mac, std::uint16_t udp_port = 45454, std::uint16_t http_port = 80,
                      std::string name = "Staff 1") {
  // The version packs three numbers into one integer: 1 << 16, 4 << 8 and 2 give 65536 + 1024 + 2
  // = 66562.
  HelloBody h;
  h.mac = mac;
  h.fw_version = (1 << 16) | (4 << 8) | 2;
  h.pixel_count = 144;
  h.udp_port = udp_port;
  h.http_port = http_port;
  h.state = proto::DeviceState::idle;
  h.name = std::move(name);
  h.profile_id = "staff-v2";
  return h;
}

// std::nullopt means that the advert does not carry the text at all, which is different from
// carrying an empty one. The defaults let a test name just the texts it is about.
AdvertTexts advert(std::optional<std::string> name, std::optional<std::string> profile = std::nullopt,
                   std::optional<std::string> fw = std::nullopt,
                   std::optional<std::uint16_t> pixels = std::nullopt) {
  return {std::move(name), std::move(profile), std::move(fw), pixels};
}

// The address comes from the datagram's source, while the ports come from the HELLO body unless
// they are 0. The two ports fall back differently: UDP to the source port, HTTP to the fixed 80.
TEST(DeviceTable, HelloEndpointValues) {
  // A link-local address with zone 3. The comparison with c.source below checks that the record
  // holds the address as it was received.
  const net::IpAddress v6 = net::Ipv6Address{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3};
  struct Case {
    const char* what;
    std::uint16_t hello_udp, hello_http;
    net::IpAddress source;
    std::uint16_t source_port;
    std::uint16_t udp_port, http_port;
  };
  const Case cases[] = {
      {"a zero UDP port takes the source port", 0, 8080, kIp, 50000, 50000, 8080},
      {"a zero HTTP port means 80", 45454, 0, kIp, 50000, 45454, 80},
      {"both zero", 0, 0, kIp, 1234, 1234, 80},
      {"both stated", 45454, 8080, kIp, 50000, 45454, 8080},
      {"an IPv6 source is kept as received", 0, 0, v6, 40000, 40000, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceTable table;
    // The expected ports differ from the source port in the rows where the HELLO states its own,
    // so a table that took the source port regardless would fail there.
    const Upserted u = table.upsert_device_from_discovery(table_hello(kMac, c.hello_udp, c.hello_http),
                                                          endpoint(c.source, c.source_port), 0xC0FFEE, t0);
    EXPECT_EQ(u.outcome, UpsertOutcome::New);
    EXPECT_EQ(u.record.ip, c.source);
    EXPECT_EQ(u.record.udp_port, c.udp_port);
    EXPECT_EQ(u.record.http_port, c.http_port);
    EXPECT_EQ(u.record.udp_endpoint(), endpoint(c.source, c.udp_port));
    // Compares whole records: what the upsert returned must equal what the table stored, not just
    // in the fields checked above.
    EXPECT_EQ(table.find(kMac), u.record);
  }
}

// Takes one prop through the three outcomes in turn: New at t0, Refreshed at 1 s, and BackOnline
// at 9 s after it had been marked offline at 8 s.
TEST(DeviceTable, HelloCreatesThenRefreshesThenBringsBack) {
  DeviceTable table;
  const Upserted first =
      table.upsert_device_from_discovery(table_hello(kMac), endpoint(kIp, 50000), 0x1111, t0);
  EXPECT_EQ(first.outcome, UpsertOutcome::New);
  const DeviceRecord& r = first.record;
  EXPECT_EQ(r.mac, kMac);
  EXPECT_EQ(r.mac_text, "24:6F:28:0A:0B:0C");
  EXPECT_EQ(r.sender_id, 0x1111u);
  EXPECT_TRUE(r.online);
  EXPECT_EQ(r.source, DeviceSource::hello);
  EXPECT_EQ(r.hello, table_hello(kMac));
  EXPECT_EQ(r.hello_count, 1u);
  // The txt_ fields belong to adverts. A HELLO leaves them unset even though its body has a name
  // and a profile too.
  EXPECT_FALSE(r.txt_name || r.txt_profile || r.txt_fw || r.txt_pixels);
  EXPECT_EQ(r.age_ms, 0u);

  // A second HELLO from a new address replaces address, ports, body and sender id.
  const Upserted second = table.upsert_device_from_discovery(table_hello(kMac, 0, 8080, "Staff 9"),
                                                             endpoint(kIp2, 50001), 0x2222, t0 + 1s);
  EXPECT_EQ(second.outcome, UpsertOutcome::Refreshed);
  EXPECT_EQ(second.record.ip, kIp2);
  // The second HELLO states UDP port 0, so the source port of that datagram, 50001, replaces the
  // 45454 stored from the first.
  EXPECT_EQ(second.record.udp_port, 50001);
  EXPECT_EQ(second.record.http_port, 8080);
  EXPECT_EQ(second.record.hello->name, "Staff 9");
  EXPECT_EQ(second.record.sender_id, 0x2222u);
  EXPECT_EQ(second.record.hello_count, 2u);

  // The last HELLO came at t0 + 1 s, so at t0 + 8 s the prop has been silent for 7 s, more than
  // the 6 s allowed. Without this pass the next HELLO would give Refreshed.
  ASSERT_EQ(table.mark_stale_devices_offline(6s, t0 + 8s).size(), 1u);
  const Upserted back =
      table.upsert_device_from_discovery(table_hello(kMac), endpoint(kIp, 50000), 0x2222, t0 + 9s);
  EXPECT_EQ(back.outcome, UpsertOutcome::BackOnline);
  EXPECT_TRUE(back.record.online);
  EXPECT_EQ(back.record.age_ms, 0u);
  // The count goes on from 2 to 3, which shows that going offline kept the record instead of
  // starting a new one.
  EXPECT_EQ(back.record.hello_count, 3u);
}

// A prop first found by an advert has no HELLO body and no sender id of its own, so the id is
// derived from the MAC. The first HELLO then supplies the real one.
TEST(DeviceTable, MdnsRecordFollowedByAHello) {
  DeviceTable table;
  const Upserted found = table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::mdns,
                                                  advert("Staff 1", "staff-v1", "1.3.0", 144), t0);
  EXPECT_EQ(found.outcome, UpsertOutcome::New);
  EXPECT_EQ(found.record.source, DeviceSource::mdns);
  EXPECT_EQ(found.record.sender_id, 0x1B7FC5DDu);  // FNV-1a 32 of the six MAC bytes
  EXPECT_FALSE(found.record.hello.has_value());
  EXPECT_EQ(found.record.hello_count, 0u);

  const Upserted heard =
      table.upsert_device_from_discovery(table_hello(kMac), endpoint(kIp, 45454), 0xABCDEF01, t0 + 1s);
  // Refreshed, not New: the record already exists under this MAC and was online. That it had not
  // yet been heard by HELLO plays no part in the outcome.
  EXPECT_EQ(heard.outcome, UpsertOutcome::Refreshed);
  const DeviceRecord& r = heard.record;
  // The HELLO changes the source from mdns to hello and replaces the derived sender id, while the
  // advert's texts stay beside it. The HELLO says profile staff-v2, yet txt_profile still reads
  // staff-v1.
  EXPECT_EQ(r.source, DeviceSource::hello);
  EXPECT_EQ(r.sender_id, 0xABCDEF01u);
  EXPECT_EQ(r.hello_count, 1u);
  EXPECT_EQ(r.txt_name, "Staff 1");
  EXPECT_EQ(r.txt_profile, "staff-v1");
  EXPECT_EQ(r.txt_fw, "1.3.0");
  EXPECT_EQ(r.txt_pixels, 144);
  EXPECT_EQ(r.mac_text, "24:6F:28:0A:0B:0C");
}

TEST(DeviceTable, AdvertForAHelloRecordChangesOnlyAddressAndTexts) {
  DeviceTable table;
  table.upsert_device_from_discovery(table_hello(kMac), endpoint(kIp, 45454), 0x1111, t0);
  // The advert comes from another address with other ports, so a change in those three fields can
  // be told apart from values left over from the HELLO.
  const Upserted u = table.update_device_addr(kMac, kIp2, 45000, 8080, DeviceSource::mdns,
                                              advert(std::nullopt, "staff-v3"), t0 + 1s);
  EXPECT_EQ(u.outcome, UpsertOutcome::Refreshed);
  const DeviceRecord& r = u.record;
  EXPECT_EQ(r.ip, kIp2);
  EXPECT_EQ(r.udp_port, 45000);
  EXPECT_EQ(r.http_port, 8080);
  EXPECT_EQ(r.txt_profile, "staff-v3");
  EXPECT_FALSE(r.txt_name.has_value());
  // A later advert must not turn the source back to mdns or put the hash of the MAC over the
  // sender id that the HELLO gave.
  EXPECT_EQ(r.source, DeviceSource::hello);
  EXPECT_EQ(r.hello, table_hello(kMac));
  EXPECT_EQ(r.hello_count, 1u);
  EXPECT_EQ(r.sender_id, 0x1111u);
}

// The table decides by presence, not by content. A merge that skipped empty texts or zero counts
// would fail the rows with "" and with pixel count 0.
TEST(DeviceTable, AdvertTextsReplaceOnlyWhatTheyCarry) {
  struct Case {
    const char* what;
    AdvertTexts texts;
    std::optional<std::string> name, profile, fw;
    std::optional<std::uint16_t> pixels;
  };
  const Case cases[] = {
      {"nothing carried keeps everything", advert(std::nullopt), "Staff 1", "p1", "1.0.0", 144},
      {"an empty name replaces the name", advert(""), "", "p1", "1.0.0", 144},
      {"a new profile only", advert(std::nullopt, "p2"), "Staff 1", "p2", "1.0.0", 144},
      {"firmware and pixels", advert(std::nullopt, std::nullopt, "1.1.0", 288), "Staff 1", "p1", "1.1.0",
       288},
      {"pixel count 0 is a value", advert(std::nullopt, std::nullopt, std::nullopt, 0), "Staff 1", "p1",
       "1.0.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceTable table;
    // Fills the four texts first, so each expected row shows both what the second advert replaced
    // and what it left alone.
    table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::mdns, advert("Staff 1", "p1", "1.0.0", 144),
                             t0);
    const Upserted u = table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::mdns, c.texts, t0 + 1s);
    EXPECT_EQ(u.record.txt_name, c.name);
    EXPECT_EQ(u.record.txt_profile, c.profile);
    EXPECT_EQ(u.record.txt_fw, c.fw);
    EXPECT_EQ(u.record.txt_pixels, c.pixels);
  }
}

// Source is set when a record is created. A manual add of a known MAC therefore moves the address
// and ports but leaves the source, and passes {} so that the stored texts stay.
TEST(DeviceTable, ManualAddOfAKnownPropOnlyMovesAndRefreshesIt) {
  DeviceTable table;
  table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::mdns, advert("Staff 1"), t0);
  const Upserted u = table.update_device_addr(kMac, kIp2, 45455, 81, DeviceSource::manual, {}, t0 + 2s);
  EXPECT_EQ(u.outcome, UpsertOutcome::Refreshed);
  EXPECT_EQ(u.record.source, DeviceSource::mdns);  // the source of an existing record stays
  EXPECT_EQ(u.record.ip, kIp2);
  EXPECT_EQ(u.record.udp_port, 45455);
  EXPECT_EQ(u.record.http_port, 81);
  EXPECT_EQ(u.record.txt_name, "Staff 1");

  // A second table without the MAC shows the other side: the same kind of call creates the record,
  // and then the source is manual.
  DeviceTable fresh;
  const Upserted typed = fresh.update_device_addr(kOther, kIp, 45454, 80, DeviceSource::manual, {}, t0);
  EXPECT_EQ(typed.outcome, UpsertOutcome::New);
  EXPECT_EQ(typed.record.source, DeviceSource::manual);
  EXPECT_EQ(typed.record.mac_text, "24:6F:28:0A:0B:0D");
}

TEST(DeviceTable, SenderIdOfANewAdvertIsFnv1aOfTheMac) {
  // The same value is expected as sender_id in MdnsRecordFollowedByAHello, so a change to the hash
  // or its byte order breaks both tests.
  EXPECT_EQ(mac_sender_id(kMac), 0x1B7FC5DDu);
  EXPECT_EQ(mac_sender_id(MacAddress{}), 0x7F77879Du);
}

// The limit is compared in nanoseconds and must be passed, not just reached, while age_ms is cut
// down to whole milliseconds. So 6 s and 6 s + 1 ns both show an age of 6000, but the second goes
// offline.
TEST(DeviceTable, OfflinePassAtTheTimeout) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds silent;
    bool goes_offline;
    std::uint64_t age_ms;
  };
  // The last row calls the pass with a time before the HELLO. The age must come out as 0; a
  // negative difference put into the unsigned age_ms would be a huge number.
  const Case cases[] = {
      {"just heard", 0ns, false, 0},
      {"6 s less 1 ns", 6s - 1ns, false, 5999},
      {"exactly 6 s stays online", 6s, false, 6000},
      {"6 s and 1 ns goes offline", 6s + 1ns, true, 6000},
      {"6.9999 s, rounded down", 6s + 999'999ns, true, 6000},
      {"a minute", 60s, true, 60'000},
      {"last seen 2 s in the future", -2s, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceTable table;
    table.upsert_device_from_discovery(table_hello(kMac), endpoint(kIp, 45454), 1, t0);
    // Uses the default timeout and not a literal, so the rows also hold kDefaultDeviceTimeout to 6
    // s.
    const std::vector<DeviceRecord> gone =
        table.mark_stale_devices_offline(kDefaultDeviceTimeout, t0 + c.silent);
    ASSERT_EQ(gone.size(), c.goes_offline ? 1u : 0u);
    if (c.goes_offline) {
      EXPECT_FALSE(gone[0].online);
      EXPECT_EQ(gone[0].age_ms, c.age_ms);
    }
    const DeviceRecord r = *table.find(kMac);
    EXPECT_EQ(r.online, !c.goes_offline);
    EXPECT_EQ(r.age_ms, c.age_ms);  // every pass refreshes the age, online or not
  }
}

// The returned list holds just the props that went offline in this pass, so a caller can announce
// each change once. The age of props that are already offline still moves on.
TEST(DeviceTable, OfflinePropIsReturnedOnceAndKeepsAgeing) {
  DeviceTable table;
  table.upsert_device_from_discovery(table_hello(kMac), endpoint(kIp, 45454), 1, t0);
  table.upsert_device_from_discovery(table_hello(kOther), endpoint(kIp2, 45454), 2, t0 + 3s);
  // At this moment kMac has been silent for 6 s + 1 ns and kOther for 3 s + 1 ns, so one of the
  // two goes.
  EXPECT_EQ(table.mark_stale_devices_offline(6s, t0 + 6s + 1ns).size(), 1u);
  EXPECT_TRUE(table.mark_stale_devices_offline(6s, t0 + 6500ms).empty());
  EXPECT_EQ(table.find(kMac)->age_ms, 6500u);
  // At 9.5 s kMac is 9.5 s old but already offline, so it is not returned again. kOther, heard at
  // 3 s, has just passed the limit.
  const std::vector<DeviceRecord> later = table.mark_stale_devices_offline(6s, t0 + 9500ms);
  ASSERT_EQ(later.size(), 1u);  // only the second prop, now silent for 6.5 s
  EXPECT_EQ(later[0].mac, kOther);
  EXPECT_EQ(table.find(kMac)->age_ms, 9500u);
  EXPECT_EQ(table.size(), 2u);  // never removed by time

  // Any upsert brings it back.
  EXPECT_EQ(table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::manual, {}, t0 + 10s).outcome,
            UpsertOutcome::BackOnline);
  // The prop comes back through an mDNS advert here and through a manual add above; neither needs
  // a HELLO.
  EXPECT_EQ(table.update_device_addr(kOther, kIp2, 45454, 80, DeviceSource::mdns, {}, t0 + 10s).outcome,
            UpsertOutcome::BackOnline);
}

TEST(DeviceTable, SnapshotIsSortedByMacWithAgesAtNow) {
  DeviceTable table;
  EXPECT_TRUE(table.sorted_map_entries(t0).empty());

  // Out of order on purpose. The entry starting with 0x01 must come first although its other bytes
  // are 0xFF, and the one starting with 0xA0 must come last, which fails if bytes are compared as
  // signed values.
  const MacAddress macs[] = {
      {0x02, 0, 0, 0, 0, 0x02},
      {0x02, 0, 0, 0, 0, 0x01},
      {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xA0, 0, 0, 0, 0, 0},
  };
  std::uint8_t last = 1;
  for (const MacAddress& mac : macs) {
    table.update_device_addr(mac, net::IpAddress::v4(10, 0, 0, last++), 45454, 80, DeviceSource::manual, {},
                             t0);
  }
  table.upsert_device_from_discovery(table_hello(macs[3]), endpoint(kIp, 45454), 9, t0 + 3s);  // heard later

  // The ages are worked out for the time passed in: 2500 ms for records last seen at t0, and 0 for
  // the one heard at t0 + 3 s.
  const std::vector<DeviceRecord> snap = table.sorted_map_entries(t0 + 2500ms);
  ASSERT_EQ(snap.size(), 4u);
  EXPECT_EQ(snap[0].mac, macs[2]);
  EXPECT_EQ(snap[1].mac, macs[1]);  // ...:01 before ...:02
  EXPECT_EQ(snap[2].mac, macs[0]);
  EXPECT_EQ(snap[3].mac, macs[3]);
  EXPECT_EQ(snap[0].age_ms, 2500u);
  EXPECT_EQ(snap[3].age_ms, 0u);               // last seen after `now`
  EXPECT_EQ(table.find(macs[0])->age_ms, 0u);  // the snapshot does not change the table
}

// A lookup needs both address and UDP port to match what the record holds now, which is not
// necessarily the port the HELLO was sent from.
TEST(DeviceTable, EndpointLookup) {
  const net::Ipv6Address link_local{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2};
  const net::IpAddress v6 = link_local;
  const net::IpAddress v6_other_zone = net::Ipv6Address{link_local.bytes, 7};
  // ::ffff:192.168.1.40 is another version than 192.168.1.40
  const net::IpAddress v4_in_v6 =
      net::Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 40}, 0};

  DeviceTable table;
  // kMac states its port, so it is found at 45454 and not at the source port 50000. kOther states
  // 0 and is therefore found at its source port 40000.
  table.upsert_device_from_discovery(table_hello(kMac, 45454), endpoint(kIp, 50000), 1, t0);
  table.upsert_device_from_discovery(table_hello(kOther, 0), endpoint(v6, 40000), 2, t0);

  struct Case {
    const char* what;
    net::IpAddress ip;
    std::uint16_t port;
    std::optional<MacAddress> found;
  };
  // The last two rows differ in the zone, 2 against 7, with the same 16 address bytes, and both
  // must find kOther.
  const Case cases[] = {
      {"IP and the HELLO's UDP port", kIp, 45454, kMac},
      {"the right IP and another port", kIp, 50000, std::nullopt},
      {"another IP", kIp2, 45454, std::nullopt},
      {"the IPv4 address mapped into IPv6", v4_in_v6, 45454, std::nullopt},
      {"IPv6 and the source port", v6, 40000, kOther},
      {"the zone does not count", v6_other_zone, 40000, kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(table.find_device_by_addr(c.ip, c.port), c.found) << c.what;
}

TEST(DeviceTable, LookupAndRemovalByMac) {
  DeviceTable table;
  EXPECT_FALSE(table.find(kMac).has_value());
  // Removing an unknown MAC is allowed and reports false.
  EXPECT_FALSE(table.remove(kMac));
  table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::manual, {}, t0);
  EXPECT_TRUE(table.find(kMac).has_value());
  EXPECT_TRUE(table.remove(kMac));
  EXPECT_FALSE(table.find(kMac).has_value());
  EXPECT_EQ(table.size(), 0u);
  // Gone means new again.
  EXPECT_EQ(table.update_device_addr(kMac, kIp, 45454, 80, DeviceSource::manual, {}, t0).outcome,
            UpsertOutcome::New);
}

}  // namespace
}  // namespace controller
