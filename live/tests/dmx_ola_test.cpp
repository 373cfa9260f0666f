// The DMX output against OLA's daemon as the independent receiver: olad with only its Art-Net and
// E1.31 plugins, as the unprivileged olad user with this test's config folder, in the props
// namespace of a veth link; the universe read back with OLA's Python client. Values follow the
// curve at the show position and turn safe on latch, disarm, pause and stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/testing/eventually.hpp"
#include "live/tests/dmx_output_fixture.hpp"
#include "live/tests/olad_rig.hpp"
#include "net/testing/veth_lan.hpp"

namespace live {
namespace {

using base::testing::eventually;
using testing::DmxHost;
using testing::fog_config;
using testing::Olad;

// On a thread of its own: the link's namespaces become that thread's, not the test runner's.
void olad_receives_our_universes() {
  auto lan = net::testing::VethLan::create(1);
  ASSERT_TRUE(lan) << lan.error();
  Olad olad(*lan);
  ASSERT_TRUE(olad.ready());
  runtime::Runtime tasks{2};
  auto host = std::make_shared<DmxHost>();
  host->iface = net::testing::VethLan::host_ip();
  auto rt = new_show_control(host, net::Ipv4Address::loopback(), &tasks, &runtime::system_timer_clock());
  const std::string target = net::testing::VethLan::prop_ip(0).to_string();

  host->set(TransportState::playing, 500'000);
  set_dmx_armed(*rt, true);
  ASSERT_TRUE(start_dmx_output(rt, fog_config("artnet", target, 1)));
  EXPECT_TRUE(olad.shows(1, "100,20"));
  latch_dmx_safe(*rt);
  EXPECT_TRUE(olad.shows(1, "3,4"));
  host->set(TransportState::stopped);
  EXPECT_TRUE(olad.shows(1, "3,4"));
  host->set(TransportState::playing, 250'000);
  EXPECT_TRUE(olad.shows(1, "50,20"));
  set_dmx_armed(*rt, false);
  EXPECT_TRUE(olad.shows(1, "3,4"));
  set_dmx_armed(*rt, true);
  EXPECT_TRUE(olad.shows(1, "50,20"));
  host->set(TransportState::paused, 250'000);
  EXPECT_TRUE(olad.shows(1, "3,4"));

  // sACN, unicast and then multicast on the host side of the link.
  host->set(TransportState::playing, 500'000);
  ASSERT_TRUE(start_dmx_output(rt, fog_config("sacn", target, 2)));
  EXPECT_TRUE(olad.shows(2, "100,20"));
  host->set(TransportState::playing, 750'000);
  ASSERT_TRUE(start_dmx_output(rt, fog_config("sacn", "", 2)));
  EXPECT_EQ(rt->dmx_output->key.kind, DmxOutputKind::sacn_multicast);
  EXPECT_TRUE(olad.shows(2, "150,20"));
  stop_dmx_output(*rt);
  EXPECT_TRUE(olad.shows(2, "3,4"));
  stop_show_control(*rt);
}

TEST(DmxOla, OladReceivesArtNetAndSacnAndSeesTheSafeValues) {
  if (::access("/usr/bin/olad", X_OK) != 0) GTEST_SKIP() << "olad is not installed";
  std::thread(olad_receives_our_universes).join();
}

}  // namespace
}  // namespace live
