// Beacon rounds on real UDP sockets: 45 props, each a socket of its own on a loopback address, in
// a network namespace that this test makes for itself (nothing it sends can leave it). Every copy
// each prop receives is read back and its tag checked with the key that prop holds.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "controller/controller.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "controller/udp_sink.hpp"
#include "net/netutil.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using testing::hello_of;
using testing::key_of;
using testing::mac_n;
using testing::TestController;

constexpr int kProps = 45;
const std::uint8_t kFence[] = {'F'};

// Moves this thread into a network namespace of its own with loopback up. Sockets opened by it
// afterwards live there.
void enter_own_netns() {
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs CAP_SYS_ADMIN";
  ASSERT_EQ(std::system("ip link set lo up"), 0);
}

net::SocketAddress prop_endpoint(int i) {
  return testing::v4(127, 0, 1, static_cast<std::uint8_t>(i + 1), proto::kDeviceUdpPort);
}

net::SocketAddress net_address(const net::SocketAddress& a) {
  return a;
}

// What one prop received in one round.
struct Received {
  int untagged = 0;
  int tagged_valid = 0;    // tagged and verified with the key the test expects for it
  int tagged_network = 0;  // (prop 0 only) tagged and verified with the network key
  int bad = 0;
  std::uint64_t ctrl_time_us = 0;
  std::optional<proto::Beacon> beacon;
  int total() const { return untagged + tagged_valid + tagged_network + bad; }
};

class BeaconRoundOnSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    enter_own_netns();
    if (HasFatalFailure()) return;
    auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    ASSERT_TRUE(socket);
    controller_socket_ = std::make_shared<net::UdpSocket>(std::move(*socket));
    for (int i = 0; i < kProps; ++i) {
      auto prop = net::open_udp_socket(net_address(prop_endpoint(i)), false);
      ASSERT_TRUE(prop) << i;
      ASSERT_TRUE(prop->set_receive_timeout(5s));  // hang guard; the fence normally ends each read
      props_.push_back(std::move(*prop));
    }
    ControllerConfig config;
    config.network_key = network_key_;
    config.extra_targets = {prop_endpoint(0)};  // a "broadcast" target that is also prop 0's endpoint
    t_ = std::make_unique<TestController>(config, std::make_shared<UdpSocketSink>(controller_socket_));
    for (int i = 0; i < kProps; ++i)
      t_->hello(hello_of(mac_n(static_cast<std::uint32_t>(i))), prop_endpoint(i));
    controller_set_device_key(*t_->c, mac_n(0), std::nullopt);  // prop 0 holds no key
    controller_set_device_key(*t_->c, mac_n(1), own_key_);      // prop 1 has a key of its own
  }

  std::optional<proto::NetKey> expected_key(int i) const {
    if (i == 0) return std::nullopt;
    if (i == 1) return own_key_;
    return network_key_;
  }

  // Reads what every prop received up to now: a fence sent after the round behind the copies
  // marks the end.
  std::vector<Received> collect() {
    for (int i = 0; i < kProps; ++i)
      EXPECT_TRUE(controller_socket_->send_to(kFence, net_address(prop_endpoint(i))));
    std::vector<Received> got(kProps);
    std::uint8_t buffer[2048];
    for (int i = 0; i < kProps; ++i) {
      for (;;) {
        auto r = props_[static_cast<std::size_t>(i)].receive_from(buffer);
        if (!r) {
          ADD_FAILURE() << "prop " << i << " saw no fence";
          break;
        }
        const std::span<const std::uint8_t> bytes(buffer, r->size);
        if (r->size == 1 && buffer[0] == 'F') break;
        Received& g = got[static_cast<std::size_t>(i)];
        auto decoded = proto::decode_tagged_datagram(bytes, std::nullopt);
        if (!decoded || !std::holds_alternative<proto::Beacon>(decoded->packet.message)) {
          ++g.bad;
          continue;
        }
        g.beacon = std::get<proto::Beacon>(decoded->packet.message);
        g.ctrl_time_us = g.beacon->ctrl_time_us;
        const auto want = expected_key(i);
        if (!decoded->tagged) {
          (want ? g.bad : g.untagged) += 1;
        } else if (want && proto::check_datagram_tag(*want, bytes).kind == proto::TagCheck::Kind::Valid) {
          ++g.tagged_valid;
        } else if (i == 0 &&
                   proto::check_datagram_tag(network_key_, bytes).kind == proto::TagCheck::Kind::Valid) {
          ++g.tagged_network;
        } else {
          ++g.bad;
        }
      }
    }
    return got;
  }

  // One beacon tick 100 ms after the last; what each prop got.
  std::vector<Received> tick() {
    t_->clock->advance_us(100'000);
    send_beacon_round(*t_->c);
    return collect();
  }

  static std::set<int> reached(const std::vector<Received>& got) {
    std::set<int> out;
    for (int i = 0; i < kProps; ++i) {
      if (got[static_cast<std::size_t>(i)].tagged_valid + got[static_cast<std::size_t>(i)].untagged > 0)
        out.insert(i);
    }
    return out;
  }

  const proto::NetKey network_key_ = key_of(0x11);
  const proto::NetKey own_key_ = key_of(0x22);
  std::shared_ptr<net::UdpSocket> controller_socket_;
  std::vector<net::UdpSocket> props_;
  std::unique_ptr<TestController> t_;
};

TEST_F(BeaconRoundOnSockets, PacingTagsAndTheBroadcastCopyOfAPropEndpoint) {
  if (HasFatalFailure()) return;
  controller_load_show(*t_->c, 0x51, 600'000);
  controller_play(*t_->c, 0, 0ns);
  (void)collect();

  // Checks shared by every round: nothing malformed or wrongly tagged, one copy per reached prop,
  // the copy stamped with the controller time of the moment it left, prop 0's copy untagged when
  // it came as a unicast copy and tagged with the network key when it came as the broadcast copy.
  auto check_round = [&](const std::vector<Received>& got, const std::set<int>& in_round, int round) {
    for (int i = 0; i < kProps; ++i) {
      const Received& g = got[static_cast<std::size_t>(i)];
      EXPECT_EQ(g.bad, 0) << "prop " << i << " round " << round;
      if (i == 0) {
        EXPECT_EQ(g.total(), 1) << "round " << round;
        EXPECT_EQ(g.untagged, in_round.count(0) ? 1 : 0) << "round " << round;
        EXPECT_EQ(g.tagged_network, in_round.count(0) ? 0 : 1) << "round " << round;
      } else {
        EXPECT_EQ(g.total(), in_round.count(i) ? 1 : 0) << "prop " << i << " round " << round;
      }
      if (g.beacon) {
        EXPECT_EQ(static_cast<std::int64_t>(g.ctrl_time_us), t_->c->now_us());
        EXPECT_EQ(g.beacon->state, proto::TransportState::play);
      }
    }
  };

  // Within two seconds of the change every round reaches every prop.
  for (int round = 0; round < 19; ++round) {
    const auto got = tick();
    const auto in_round = reached(got);
    EXPECT_EQ(in_round.size(), static_cast<std::size_t>(kProps)) << "round " << round;
    check_round(got, in_round, round);
  }
  // Unchanged for longer: 45 props x 10 Hz / 300 per second gives divisor 2; every prop is
  // reached exactly once in any two consecutive rounds.
  t_->clock->advance_us(200'000);
  std::vector<std::set<int>> paced;
  for (int round = 0; round < 6; ++round) {
    const auto got = tick();
    paced.push_back(reached(got));
    check_round(got, paced.back(), 100 + round);
    EXPECT_GE(paced.back().size(), 22u);
    EXPECT_LE(paced.back().size(), 23u);
  }
  bool prop0_broadcast_seen = false;
  for (std::size_t r = 0; r + 1 < paced.size(); ++r) {
    std::set<int> both = paced[r];
    for (int i : paced[r + 1]) EXPECT_TRUE(both.insert(i).second) << "prop " << i << " twice in rounds " << r;
    EXPECT_EQ(both.size(), static_cast<std::size_t>(kProps));
    prop0_broadcast_seen = prop0_broadcast_seen || paced[r].count(0) == 0;
  }
  EXPECT_TRUE(prop0_broadcast_seen);

  // A seek is a change: every prop gets every round again, from the seek's own round on.
  controller_seek(*t_->c, 30'000'000);
  {
    const auto got = collect();
    EXPECT_EQ(reached(got).size(), static_cast<std::size_t>(kProps));
    check_round(got, reached(got), 200);
  }
  for (int round = 0; round < 19; ++round) {
    const auto got = tick();
    EXPECT_EQ(reached(got).size(), static_cast<std::size_t>(kProps)) << "after seek, round " << round;
    check_round(got, reached(got), 300 + round);
  }
  const auto later = tick();
  EXPECT_LT(reached(later).size(), static_cast<std::size_t>(kProps));
  EXPECT_EQ(t_->c->counters().send_errors.load(), 0u);
}

TEST_F(BeaconRoundOnSockets, SubscribeAnnouncesTheRealLocalPortWithThePropsKey) {
  if (HasFatalFailure()) return;
  const std::uint16_t port = controller_socket_->local_address()->port;
  // The controller was built with the fixture's port; the test socket's real port is what a prop
  // would send to, so build one that knows it.
  ControllerConfig config;
  config.network_key = network_key_;
  ControllerEnv env;
  env.sink = std::make_shared<UdpSocketSink>(controller_socket_);
  env.local_port = port;
  auto c = make_controller(config, env);
  {
    std::lock_guard lock(c->device_table_mutex);
    c->device_table.upsert_device_from_discovery(hello_of(mac_n(0)), prop_endpoint(0), 1,
                                                 c->monotonic().now());
    c->device_table.upsert_device_from_discovery(hello_of(mac_n(1)), prop_endpoint(1), 1,
                                                 c->monotonic().now());
  }
  controller_set_device_key(*c, mac_n(0), std::nullopt);
  ASSERT_TRUE(send_subscribe(*c, prop_endpoint(0)));
  ASSERT_TRUE(send_subscribe(*c, prop_endpoint(1)));
  ASSERT_TRUE(send_subscribe(*c, prop_endpoint(2)));  // nobody known there: the network key
  std::uint8_t buffer[2048];
  for (int i = 0; i < 3; ++i) {
    auto r = props_[static_cast<std::size_t>(i)].receive_from(buffer);
    ASSERT_TRUE(r) << i;
    const std::span<const std::uint8_t> bytes(buffer, r->size);
    auto decoded = proto::decode_tagged_datagram(bytes, std::nullopt);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<proto::Subscribe>(decoded->packet.message).ctrl_udp_port, port);
    EXPECT_EQ(decoded->tagged, i != 0) << i;
    if (i != 0) {
      EXPECT_EQ(proto::check_datagram_tag(network_key_, bytes).kind, proto::TagCheck::Kind::Valid);
    }
  }
}

}  // namespace
}  // namespace controller
