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
                          const std::optional<proto::NetKey>& key) {
  auto bytes = proto::encode_and_tag_datagram(proto::Packet{message, 7, 0x5000, 0}, key);
  EXPECT_TRUE(bytes);
  auto decoded = proto::decode_tagged_datagram(*bytes, std::nullopt);
  EXPECT_TRUE(decoded);
  ReceivedDatagram item{decoded->packet, from, std::nullopt};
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

  controller_handle_datagram(*t.c, received(renamed, elsewhere, key_of(1)));  // tagged: it moved
  EXPECT_EQ(controller_device_endpoint(*t.c, mac_n(1))->udp_endpoint(), elsewhere);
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

// A keyed prop announced at a new address (by an untagged HELLO or an mDNS advert) stays where it
// was until the key-status probe sent there comes back tagged with its key from that address.
TEST(Receive, KeyedPropMovesOnlyWhenTheProbeToTheNewAddressIsAnsweredWithItsTag) {
  const auto home = v4(10, 0, 0, 1, 45454);
  const auto elsewhere = v4(10, 0, 0, 66, 45454);
  for (const bool by_advert : {false, true}) {
    SCOPED_TRACE(by_advert ? "mDNS advert" : "untagged HELLO");
    TestController t;
    controller_set_network_key(*t.c, key_of(1));
    controller_handle_datagram(*t.c, received(hello_of(mac_n(1)), home, key_of(1)));
    t.capture->take();
    if (by_advert) {
      DeviceAdvert advert;
      advert.mac = mac_n(1);
      advert.ip = elsewhere.ip;
      advert.udp_port = elsewhere.port;
      controller_mdns_device_found(*t.c, advert);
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

}  // namespace
}  // namespace controller
