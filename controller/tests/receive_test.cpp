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

}  // namespace
}  // namespace controller
