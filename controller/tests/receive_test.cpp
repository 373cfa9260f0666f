// HELLO and ACK handling with tag checks, and the two rules for untagged datagrams from a prop
// that a key applies to.
#include <gtest/gtest.h>

#include "controller/receive.hpp"
#include "controller/tests/controller_fixture.hpp"

namespace controller {
namespace {

using testing::count_events;
using testing::hello_of;
using testing::key_of;
using testing::mac_n;
using testing::TestController;
using testing::v4;

// The datagram as the receive thread would hand it on, tagged with `key` when given.
ReceivedDatagram received(const proto::Message& message, const net::SocketAddress& from,
                          const std::optional<proto::NetKey>& key, std::uint32_t seq = 7) {
  auto bytes = proto::encode_and_tag_datagram(proto::Packet{message, seq, 0x5000, 0}, key);
  EXPECT_TRUE(bytes);
  auto decoded = proto::decode_tagged_datagram(*bytes, std::nullopt);
  EXPECT_TRUE(decoded);
  ReceivedDatagram item{decoded->packet, from, std::nullopt, std::nullopt};
  if (decoded->tagged) item.raw = *bytes;
  return item;
}

TEST(Receive, HelloTagIsCheckedOnlyWhenAKeyApplies) {
  TestController t;
  const auto a = v4(10, 0, 0, 1, 45454);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), a, key_of(9)));  // no key applies
  EXPECT_EQ(count_events<event::DeviceNew>(t.drain_events()), 1u);

  controller_set_network_key(*t.c, key_of(1));
  controller_reload_keys(*t.c);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(2)), v4(10, 0, 0, 2, 45454), key_of(9)));
  EXPECT_TRUE(t.drain_events().empty());  // a wrong tag: dropped even for a new prop
  EXPECT_EQ(t.c->counters().auth_failures.load(), 1u);
  EXPECT_FALSE(controller_device_endpoint(*t.c, mac_n(2)));
  controller_handle_datagram(*t.c, received(hello_of(mac_n(2)), v4(10, 0, 0, 2, 45454), key_of(1)));
  EXPECT_EQ(count_events<event::DeviceNew>(t.drain_events()), 1u);
}

TEST(Receive, UntaggedHelloUnderAKeyRefreshesButDoesNotMoveTheProp) {
  TestController t;
  controller_set_network_key(*t.c, key_of(1));
  const auto home = v4(10, 0, 0, 1, 45454);
  const auto elsewhere = v4(10, 0, 0, 66, 45454);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), home, key_of(1)));
  t.drain_events();

  proto::Hello renamed = hello_of(mac_n(1), proto::DeviceState::armed);
  renamed.name = "moved?";
  controller_handle_datagram(*t.c, received(renamed, elsewhere, std::nullopt));
  EXPECT_EQ(count_events<event::DeviceRefreshed>(t.drain_events()), 1u);
  auto record = controller_device_endpoint(*t.c, mac_n(1));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->udp_endpoint(), home);
  EXPECT_EQ(record->hello->name, "moved?");

  // Tagged and fresh: the status is taken, the endpoint still waits for the probe's answer.
  renamed.name = "moved";
  controller_handle_datagram(*t.c, received(renamed, elsewhere, key_of(1), 8));
  record = controller_device_endpoint(*t.c, mac_n(1));
  EXPECT_EQ(record->udp_endpoint(), home);
  EXPECT_EQ(record->hello->name, "moved");
}

TEST(Receive, UntaggedAckUnderAKeyIsDroppedAndCounted) {
  TestController t;
  const auto a = v4(10, 0, 0, 1, 45454);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), a, std::nullopt));
  t.drain_events();
  const proto::Ack ack{0x99, 0, "ok"};
  controller_handle_datagram(*t.c, received(ack, a, std::nullopt));  // no key: accepted
  auto events = t.drain_events();
  ASSERT_EQ(count_events<event::AckReceived>(events), 1u);
  EXPECT_EQ(std::get<event::AckReceived>(events[0]).mac, "02:00:00:00:00:01");

  controller_set_device_key(*t.c, mac_n(1), key_of(5));
  controller_handle_datagram(*t.c, received(ack, a, std::nullopt));
  EXPECT_TRUE(t.drain_events().empty());
  EXPECT_EQ(t.c->counters().auth_failures.load(), 1u);
  controller_handle_datagram(*t.c, received(ack, a, key_of(1)));  // wrong key
  EXPECT_TRUE(t.drain_events().empty());
  EXPECT_EQ(t.c->counters().auth_failures.load(), 2u);
  controller_handle_datagram(*t.c, received(ack, a, key_of(5)));
  EXPECT_EQ(count_events<event::AckReceived>(t.drain_events()), 1u);
}

// The key-status probes the controller sent to `to`: their tokens, in order.
std::vector<std::uint32_t> probes_to(testing::CaptureSink& sink, const net::SocketAddress& to) {
  std::vector<std::uint32_t> tokens;
  for (const auto& d : sink.take()) {
    auto p = proto::decode_tagged_datagram(d.bytes, std::nullopt);
    if (!p || d.to != to) continue;
    const auto* cmd = std::get_if<proto::Cmd>(&p->packet.message);
    if (cmd == nullptr) continue;
    const auto* raw = cmd->args.get_if<proto::CmdArgs::Raw>();
    if (raw != nullptr && raw->code == kKeyStatusProbeCode) tokens.push_back(cmd->token);
  }
  return tokens;
}

// A keyed prop announced at a new address (by an untagged HELLO, an mDNS advert, or an operator
// adding "it" by an address whose host claims its MAC) stays where it was until the key-status
// probe sent there comes back tagged with its key from that address.
TEST(Receive, KeyedPropMovesOnlyWhenTheProbeToTheNewAddressIsAnsweredWithItsTag) {
  const auto home = v4(10, 0, 0, 1, 45454);
  const auto elsewhere = v4(10, 0, 0, 66, 45454);
  enum class Way { hello, advert, added };
  for (const Way way : {Way::hello, Way::advert, Way::added}) {
    SCOPED_TRACE(way == Way::advert  ? "mDNS advert"
                 : way == Way::added ? "added by address"
                                     : "untagged HELLO");
    TestController t;
    controller_set_network_key(*t.c, key_of(1));
    controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), home, key_of(1)));
    const std::uint16_t home_http = controller_device_endpoint(*t.c, mac_n(1))->http_port;
    t.capture->take();
    if (way == Way::advert) {
      DeviceAdvert advert;
      advert.mac = mac_n(1);
      advert.ip = elsewhere.ip;
      advert.udp_port = elsewhere.port;
      controller_mdns_device_found(*t.c, advert);
    } else if (way == Way::added) {
      controller_add_device_by_ip(*t.c, mac_n(1), elsewhere.ip, elsewhere.port, 8080);
      EXPECT_EQ(controller_device_endpoint(*t.c, mac_n(1))->http_port, home_http);
    } else {
      controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), elsewhere, std::nullopt));
    }
    const auto tokens = probes_to(*t.capture, elsewhere);
    ASSERT_EQ(tokens.size(), 1u);
    const proto::Ack answer{tokens[0], 0, "key"};
    auto where = [&] { return controller_device_endpoint(*t.c, mac_n(1))->udp_endpoint(); };
    EXPECT_EQ(where(), home);

    // A second announcement while the probe is out sends no second probe.
    controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), elsewhere, std::nullopt));
    EXPECT_TRUE(probes_to(*t.capture, elsewhere).empty());

    controller_handle_datagram(*t.c, received(answer, elsewhere, std::nullopt));  // untagged
    EXPECT_EQ(where(), home);
    EXPECT_EQ(t.c->counters().auth_failures.load(), 1u);
    controller_handle_datagram(*t.c, received(answer, elsewhere, key_of(2)));  // wrong key
    EXPECT_EQ(where(), home);
    controller_handle_datagram(*t.c, received(answer, v4(10, 0, 0, 99, 45454), key_of(1)));  // elsewhere
    EXPECT_EQ(where(), home);
    t.drain_events();
    controller_handle_datagram(*t.c, received(answer, elsewhere, key_of(1)));
    EXPECT_EQ(where(), elsewhere);
    EXPECT_EQ(count_events<event::DeviceRefreshed>(t.drain_events()), 1u);
    std::lock_guard lock(t.c->pending_acks_mutex);
    EXPECT_EQ(t.c->pending_acks.size(), 0u);
  }
}

// An address check that nobody answers expires and another announcement probes again.
TEST(Receive, UnansweredAddressCheckExpires) {
  TestController t;
  controller_set_network_key(*t.c, key_of(1));
  const auto elsewhere = v4(10, 0, 0, 66, 45454);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), v4(10, 0, 0, 1, 45454), key_of(1)));
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), elsewhere, std::nullopt));
  EXPECT_EQ(probes_to(*t.capture, elsewhere).size(), 1u);
  t.clock->advance_us(std::chrono::duration_cast<std::chrono::microseconds>(kAddressCheckLife).count());
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), elsewhere, std::nullopt));
  EXPECT_EQ(probes_to(*t.capture, elsewhere).size(), 1u);
  std::lock_guard lock(t.c->pending_acks_mutex);
  EXPECT_EQ(t.c->pending_acks.size(), 1u);  // the expired one was swept
}

// A keyed prop at home whose tagged HELLO (seq 10, uptime 100 s) was accepted; each case sends one
// more tagged HELLO and says whether it is taken, and where a probe goes.
TEST(Receive, TaggedHelloMustBeFresh) {
  const auto home = v4(10, 0, 0, 1, 45454);
  const auto other = v4(10, 0, 0, 66, 45454);
  struct Case {
    const char* name;
    std::uint32_t seq;
    std::uint32_t uptime_s;
    net::SocketAddress from;
    bool taken;
    bool probe;  // a key-status probe to `from`
  };
  const Case cases[] = {
      {"the same copy again", 10, 100, home, false, false},
      {"the same copy from elsewhere", 10, 100, other, false, false},
      {"older than the window", 10 - kReplayWindow, 99, home, false, false},
      {"unseen inside the window", 9, 100, home, true, false},
      {"newer", 11, 101, home, true, false},
      {"newer from elsewhere: status only, probed", 11, 101, other, true, true},
      {"another boot, older number", 3, 2, home, false, true},
      {"another boot, newer number, from elsewhere", 12, 2, other, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestController t;
    controller_set_network_key(*t.c, key_of(1));
    proto::Hello h = hello_of(mac_n(1));
    h.uptime_s = 100;
    controller_handle_datagram(*t.c, received(h, home, key_of(1), 10));
    t.drain_events();
    t.capture->take();
    h.uptime_s = k.uptime_s;
    h.name = "again";
    controller_handle_datagram(*t.c, received(h, k.from, key_of(1), k.seq));
    const auto record = controller_device_endpoint(*t.c, mac_n(1));
    EXPECT_EQ(record->udp_endpoint(), home);
    EXPECT_EQ(record->hello->name, k.taken ? "again" : "prop");
    EXPECT_EQ(count_events<event::DeviceRefreshed>(t.drain_events()), k.taken ? 1u : 0u);
    EXPECT_EQ(t.c->counters().replay_drops.load(), k.taken ? 0u : 1u);
    EXPECT_EQ(probes_to(*t.capture, k.from).size(), k.probe ? 1u : 0u);
  }
}

// A copy replayed after the prop went offline claims another boot: it is dropped and only probes
// the sender, so the prop stays offline; a restart is taken once the prop answers the probe.
TEST(Receive, ReplayNeverBringsAnOfflinePropBackButARestartIsConfirmed) {
  TestController t;
  controller_set_network_key(*t.c, key_of(1));
  const auto home = v4(10, 0, 0, 1, 45454);
  const auto replayer = v4(10, 0, 0, 66, 45454);
  proto::Hello h = hello_of(mac_n(1));
  h.uptime_s = 100;
  const ReceivedDatagram captured = received(h, home, key_of(1), 10);
  controller_handle_datagram(*t.c, captured);
  t.clock->advance_us(7'000'000);
  {
    std::lock_guard lock(t.c->device_table_mutex);
    ASSERT_EQ(t.c->device_table.mark_stale_devices_offline(kDefaultDeviceTimeout, t.clock->now()).size(), 1u);
  }
  t.drain_events();
  t.capture->take();
  ReceivedDatagram copy = captured;
  copy.from = replayer;
  for (int i = 0; i < 2; ++i) {
    controller_handle_datagram(*t.c, copy);
    EXPECT_FALSE(controller_device_endpoint(*t.c, mac_n(1))->online);
  }
  EXPECT_TRUE(t.drain_events().empty());
  EXPECT_EQ(t.c->counters().replay_drops.load(), 2u);
  EXPECT_EQ(probes_to(*t.capture, replayer).size(), 1u);  // one while it is out
  // The prop restarted: uptime 2, its numbers from 1 again. Dropped until it answers the probe.
  h.uptime_s = 2;
  controller_handle_datagram(*t.c, received(h, home, key_of(1), 1));
  EXPECT_FALSE(controller_device_endpoint(*t.c, mac_n(1))->online);
  const auto tokens = probes_to(*t.capture, home);
  ASSERT_EQ(tokens.size(), 1u);
  controller_handle_datagram(*t.c, received(proto::Ack{tokens[0], 0, "key"}, home, key_of(1), 2));
  EXPECT_FALSE(controller_device_endpoint(*t.c, mac_n(1))->online);  // confirmed, not yet heard
  t.clock->advance_us(1'000'000);
  h.uptime_s = 3;
  controller_handle_datagram(*t.c, received(h, home, key_of(1), 3));
  const auto record = controller_device_endpoint(*t.c, mac_n(1));
  EXPECT_TRUE(record->online);
  EXPECT_EQ(record->hello->uptime_s, 3u);
  EXPECT_EQ(record->udp_endpoint(), home);
}

// A tagged ACK that no command waits for is taken once; the copy after it is a replay.
TEST(Receive, TaggedAckNobodyWaitsForIsTakenOnce) {
  TestController t;
  controller_set_network_key(*t.c, key_of(1));
  const auto home = v4(10, 0, 0, 1, 45454);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), home, key_of(1), 10));
  t.drain_events();
  const ReceivedDatagram ack = received(proto::Ack{0x99, 0, "ok"}, home, key_of(1), 12);
  controller_handle_datagram(*t.c, ack);
  controller_handle_datagram(*t.c, ack);
  EXPECT_EQ(count_events<event::AckReceived>(t.drain_events()), 1u);
  EXPECT_EQ(t.c->counters().replay_drops.load(), 1u);
  controller_handle_datagram(*t.c, received(proto::Ack{0x9A, 0, "ok"}, home, key_of(1), 11));  // late
  EXPECT_EQ(count_events<event::AckReceived>(t.drain_events()), 1u);
}

// New MACs from one source come at its rate; a full table makes room only from offline props that
// no show maps, and always admits a mapped one.
TEST(Receive, NewPropsAreAdmittedAtTheSourcesRateIntoABoundedTable) {
  ControllerConfig config;
  config.max_devices = 4;
  config.new_devices_burst = 3;
  config.new_devices_per_s = 1.0;
  TestController t(config);
  const auto a = v4(10, 0, 0, 1, 45454);
  const auto b = v4(10, 0, 0, 2, 45454);
  for (std::uint32_t n = 1; n <= 4; ++n) {
    controller_handle_datagram(*t.c, received(hello_of(mac_n(n)), a, std::nullopt));
    t.clock->advance_us(1000);  // 1 is the oldest, then 2, ...
  }
  EXPECT_EQ(controller_devices_snapshot(*t.c).size(), 3u);  // a's burst
  EXPECT_EQ(t.c->counters().admission_refusals.load(), 1u);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(4)), b, std::nullopt));
  t.clock->advance_us(1000);
  controller_handle_datagram(*t.c, received(hello_of(mac_n(5)), b, std::nullopt));  // full, all online
  EXPECT_EQ(controller_devices_snapshot(*t.c).size(), 4u);
  EXPECT_FALSE(controller_device_endpoint(*t.c, mac_n(5)));

  const proto::MacAddress mapped[] = {mac_n(1), mac_n(9)};
  controller_set_mapped_devices(*t.c, mapped);
  t.clock->advance_us(7'000'000);  // everything offline; a and b have refilled
  {
    std::lock_guard lock(t.c->device_table_mutex);
    EXPECT_EQ(t.c->device_table.mark_stale_devices_offline(kDefaultDeviceTimeout, t.clock->now()).size(), 4u);
  }
  controller_handle_datagram(*t.c, received(hello_of(mac_n(3)), a, std::nullopt));  // known: back online
  controller_handle_datagram(*t.c, received(hello_of(mac_n(5)), b, std::nullopt));  // drops 2 (oldest)
  controller_handle_datagram(*t.c, received(hello_of(mac_n(6)), b, std::nullopt));  // drops 4
  controller_handle_datagram(*t.c, received(hello_of(mac_n(7)), b, std::nullopt));  // only 1 left: mapped
  controller_handle_datagram(*t.c, received(hello_of(mac_n(9)), b, std::nullopt));  // mapped: over the bound
  std::vector<proto::MacAddress> macs;
  for (const auto& r : controller_devices_snapshot(*t.c)) macs.push_back(r.mac);
  EXPECT_EQ(macs, (std::vector<proto::MacAddress>{mac_n(1), mac_n(3), mac_n(5), mac_n(6), mac_n(9)}));
}

}  // namespace
}  // namespace controller
