// The receive thread on a real loopback socket: SYNC_REQ answered in place (t1 echoed byte for
// byte, t2 <= t3, tagged with the key of the sender), tagged or truncated datagrams never taking
// the fast path, and every other datagram handed on to the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/receive_thread.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"

namespace controller {
namespace {

using testing::count_events;
using testing::hello_of;
using testing::key_of;
using testing::mac_n;
using testing::TestController;

struct ThreadFixture {
  TestController t;
  std::shared_ptr<net::UdpSocket> socket;
  net::SocketAddress address;
  testing::LoopbackProp client;
  std::optional<runtime::QueueReceiver<ReceivedDatagram>> queue;
  std::jthread thread;

  ThreadFixture() {
    auto s = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->set_receive_timeout(std::chrono::milliseconds(200)));
    socket = std::make_shared<net::UdpSocket>(std::move(*s));
    address = *socket->local_address();
    auto [tx, rx] = runtime::unbounded_queue<ReceivedDatagram>();
    queue.emplace(std::move(rx));
    thread = start_receive_thread(receive_thread_parts(*t.c, socket, std::move(tx)));
  }
  ~ThreadFixture() {
    thread.request_stop();
    thread.join();
  }

  void send(const proto::Message& m, const std::optional<proto::NetKey>& key = std::nullopt) {
    client.send(m, address, key);
  }
  std::vector<std::uint8_t> receive() { return client.receive(); }
  // The next queued datagram (the receive task's side).
  std::optional<ReceivedDatagram> next_item() {
    std::optional<ReceivedDatagram> item;
    (void)base::testing::eventually(
        [&] {
          item = queue->try_pop();
          return item.has_value();
        },
        std::chrono::seconds(5));
    return item;
  }
};

proto::SyncResp sync_resp_of(const std::vector<std::uint8_t>& bytes,
                             const std::optional<proto::NetKey>& key) {
  auto decoded = proto::decode_tagged_datagram(bytes, key);
  EXPECT_TRUE(decoded);
  if (!decoded) return {};
  EXPECT_EQ(decoded->tagged, key.has_value());
  const auto* resp = std::get_if<proto::SyncResp>(&decoded->packet.message);
  EXPECT_TRUE(resp);
  return resp ? *resp : proto::SyncResp{};
}

TEST(ReceiveThread, AnswersSyncReqUntaggedAndTaggedWithTheSendersKey) {
  ThreadFixture f;
  const std::uint64_t t1 = 0x0123456789ABCDEFull;
  f.send(proto::SyncReq{t1});
  auto bytes = f.receive();
  ASSERT_EQ(bytes.size(), 40u);
  // t1 comes back byte for byte.
  EXPECT_EQ(std::memcmp(bytes.data() + 16, "\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8), 0);
  auto resp = sync_resp_of(bytes, std::nullopt);
  EXPECT_LE(resp.t2_ctrl_us, resp.t3_ctrl_us);
  EXPECT_EQ(resp.t2_ctrl_us, static_cast<std::uint64_t>(f.t.c->now_us()));

  controller_set_network_key(*f.t.c, key_of(4));
  controller_reload_keys(*f.t.c);
  f.send(proto::SyncReq{t1 + 1});
  bytes = f.receive();
  ASSERT_EQ(bytes.size(), 48u);
  resp = sync_resp_of(bytes, key_of(4));
  EXPECT_EQ(resp.t1_dev_us, t1 + 1);
  EXPECT_LE(resp.t2_ctrl_us, resp.t3_ctrl_us);
  EXPECT_EQ(f.t.c->counters().sync_requests.load(), 2u);
}

TEST(ReceiveThread, TaggedOrTruncatedSyncReqGetsNoAnswer) {
  ThreadFixture f;
  controller_set_network_key(*f.t.c, key_of(4));
  controller_reload_keys(*f.t.c);
  f.send(proto::SyncReq{1}, key_of(9));  // tagged, wrong key: not the fast path
  std::vector<std::uint8_t> oversize(2100, 0);
  ASSERT_TRUE(f.client.socket.send_to(oversize, f.address));
  f.send(proto::SyncReq{2});
  // The first answer is the one to the last request: the others got none.
  EXPECT_EQ(sync_resp_of(f.receive(), key_of(4)).t1_dev_us, 2u);
  EXPECT_EQ(f.t.c->counters().decode_errors.load(), 1u);  // the truncated one
  auto item = f.next_item();  // the tagged SYNC_REQ was queued; the handler drops it
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->raw);
  controller_handle_datagram(*f.t.c, *item);
  EXPECT_TRUE(f.t.drain_events().empty());
  EXPECT_EQ(f.t.c->counters().sync_requests.load(), 1u);
}

TEST(ReceiveThread, HellosReachTheHandlerWithTheirTags) {
  ThreadFixture f;
  f.send(hello_of(mac_n(1)));
  auto item = f.next_item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->from, *f.client.socket.local_address());
  controller_handle_datagram(*f.t.c, *item);
  EXPECT_EQ(count_events<event::DeviceNew>(f.t.drain_events()), 1u);

  controller_set_network_key(*f.t.c, key_of(4));
  controller_reload_keys(*f.t.c);
  f.send(hello_of(mac_n(2)), key_of(5));
  item = f.next_item();
  ASSERT_TRUE(item);
  controller_handle_datagram(*f.t.c, *item);
  EXPECT_TRUE(f.t.drain_events().empty());
  EXPECT_EQ(f.t.c->counters().auth_failures.load(), 1u);
  EXPECT_EQ(f.t.c->counters().packets_in.load(), 2u);
}

}  // namespace
}  // namespace controller
