// A beacon round keeps its sorted targets between rounds; every change of the props' endpoints or
// of the keys must reach the very next round.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "controller/tests/controller_fixture.hpp"
#include "proto/auth.hpp"

namespace controller {
namespace {

using testing::hello_of;
using testing::key_of;
using testing::mac_n;
using testing::TestController;
using testing::v4;

// The unicast copies of one round: destination -> the key its tag verifies with (0: untagged).
std::map<net::SocketAddress, int, EndpointLess> round_copies(TestController& t) {
  // Datagrams sent before the round are dropped here, so the second take holds this round alone.
  t.capture->take();
  send_beacon_round(*t.c);
  std::map<net::SocketAddress, int, EndpointLess> out;
  for (const auto& d : t.capture->take()) {
    if (d.to == v4(10, 0, 0, 255, 45454)) continue;  // the fixture's broadcast target
    // Decoding without a key only tells whether a tag is present; which key made it is found below
    // by trying each one.
    const auto decoded = proto::decode_tagged_datagram(d.bytes, std::nullopt);
    EXPECT_TRUE(decoded);
    int key = 0;
    if (decoded && decoded->tagged) {
      // These fills are the keys the steps install, so a copy still tagged with a replaced key
      // shows up as the old number instead of passing.
      for (int fill : {1, 2, 3}) {
        if (proto::check_datagram_tag(key_of(static_cast<std::uint8_t>(fill)), d.bytes).kind ==
            proto::TagCheck::Kind::Valid)
          key = fill;
      }
      EXPECT_NE(key, 0) << "a tag no key verifies";
    }
    out[d.to] = key;
  }
  return out;
}

TEST(BeaconTargets, EveryChangeReachesTheNextRound) {
  TestController t;
  ASSERT_TRUE(controller_claim(*t.c, false));
  const auto a = v4(10, 0, 0, 1, 45454);
  const auto b = v4(10, 0, 0, 2, 45454);
  const auto moved = v4(10, 0, 0, 9, 45454);
  t.hello(hello_of(mac_n(1)), a);
  t.hello(hello_of(mac_n(2)), b);
  using Copies = std::map<net::SocketAddress, int, EndpointLess>;
  // This round runs before the first step, so that step already changes targets an earlier round
  // has used.
  EXPECT_EQ(round_copies(t), (Copies{{a, 0}, {b, 0}}));

  // The steps share one controller and build on each other: the key 2 given to the second prop
  // still holds after it moves and after the network key is replaced.
  struct Step {
    const char* what;
    std::function<void()> change;
    Copies expected;
  };
  const Step steps[] = {
      {"network key set", [&] { controller_set_network_key(*t.c, key_of(1)); }, {{a, 1}, {b, 1}}},
      {"a device key", [&] { controller_set_device_key(*t.c, mac_n(2), key_of(2)); }, {{a, 1}, {b, 2}}},
      {"a per-device no key",
       [&] { controller_set_device_key(*t.c, mac_n(1), std::nullopt); },
       {{a, 0}, {b, 2}}},
      {"a prop moves", [&] { t.hello(hello_of(mac_n(2)), moved); }, {{a, 0}, {moved, 2}}},
      {"network key replaced",
       [&] {
         // Clearing is not the same as setting no key: std::nullopt kept this prop untagged
         // despite the network key, while clearing lets it fall back to that key, hence 3.
         controller_clear_device_key(*t.c, mac_n(1));
         controller_set_network_key(*t.c, key_of(3));
       },
       {{a, 3}, {moved, 2}}},
      {"a prop goes silent",
       [&] {
         // The second prop's HELLO must follow the advance: its age is then 0 s, while the first
         // prop's 7 s exceeds the 6 s limit. Sent earlier, both would go offline.
         t.clock->advance_us(7'000'000);
         t.hello(hello_of(mac_n(2)), moved);
         t.sweep(std::chrono::seconds(6));
       },
       {{moved, 2}}},
      {"a prop comes back", [&] { t.hello(hello_of(mac_n(1)), a); }, {{a, 3}, {moved, 2}}},
      {"a prop is forgotten", [&] { controller_forget_device(*t.c, mac_n(2)); }, {{a, 3}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(round_copies(t), step.expected);
  }
}

}  // namespace
}  // namespace controller
