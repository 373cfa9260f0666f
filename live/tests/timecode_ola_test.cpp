// The timecode follower against OLA as the independent sender: OLA's client library through olad's
// Art-Net plugin, which broadcasts ArtTimeCode on the props side of a veth link; our follower,
// bound to the wildcard address on the host side, locks, follows and names olad as its source.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"
#include "live/tests/olad_rig.hpp"
#include "live/timecode_follow.hpp"
#include "runtime/runtime.hpp"

namespace live {
namespace {

using base::testing::eventually;

// On a thread of its own: the link's namespaces become that thread's, not the test runner's.
void follower_follows_olad() {
  auto lan = net::testing::VethLan::create(1);
  ASSERT_TRUE(lan) << lan.error();
  // olad broadcasts ArtTimeCode to its interface's broadcast address, which the link's addresses
  // leave unset: give the props side one.
  const std::string prop = net::testing::VethLan::prop_ip(0).to_string();
  const char* link = net::testing::VethLan::kPropsLink;
  ASSERT_TRUE(lan->sh_in_props(
      fmt::format("ip addr del {0}/16 dev {1} && ip addr add {0}/16 brd + dev {1}", prop, link)));
  testing::Olad olad(*lan);
  ASSERT_TRUE(olad.ready());
  runtime::Runtime tasks{2};
  FollowConfig config;
  config.bind = net::SocketAddress::v4(net::Ipv4Address::any(), 6454);
  auto follower = timecode_follow_start(config, tasks, runtime::system_timer_clock());
  ASSERT_TRUE(follower) << net::fmt_net_error(follower.error());
  auto events = follower->subscribe();
  // 25 frames from 00:01:00:00 (60 s).
  const int rc = lan->in_props([&] {
    return std::system(fmt::format("/usr/bin/python3 {}/live/tests/tools/ola_timecode_stream.py 25 1500",
                                   STAGEHAND_SOURCE_DIR)
                           .c_str());
  });
  ASSERT_EQ(rc, 0);
  const auto stream_ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return timecode_follow_status(*follower).packets == 25; }))
      << timecode_follow_status(*follower).packets;
  // Past the last frame the follower runs on by itself, and a quarter of a second of silence later
  // it freewheels: the one state it is in from then on (for eight seconds), however late the status
  // is read. That it locked while the frames came is the first event, below.
  ASSERT_TRUE(eventually([&] { return timecode_follow_status(*follower).state == FollowerState::freewheel; }))
      << "the follower never freewheeled after the stream: state "
      << static_cast<int>(timecode_follow_status(*follower).state);
  const FollowerStatus st = timecode_follow_status(*follower);
  // The follower runs on from the last frame until the status is read.
  const auto read_late_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stream_ended)
          .count();
  EXPECT_EQ(st.fps, 25.0);
  // (No count of jumps is asserted: a sender held up on a busy machine can put two frames more than
  // the threshold off line, which is a jump.)
  EXPECT_EQ(st.source, net::SocketAddress::v4(net::testing::VethLan::prop_ip(0), 6454).to_string());
  ASSERT_TRUE(st.position_us);
  // The stream follows the wall clock (a late send skips frames): its last frame is
  // at least the 25th, and the follower's position within a second of it, counted to the read.
  ASSERT_TRUE(st.last_timecode);
  int h = 0, m = 0, sec = 0, f = 0;
  ASSERT_EQ(std::sscanf(st.last_timecode->c_str(), "%d:%d:%d:%d", &h, &m, &sec, &f), 4) << *st.last_timecode;
  const std::int64_t last_us = ((h * 60LL + m) * 60 + sec) * 1'000'000 + f * 40'000LL;
  EXPECT_GE(last_us, 60'960'000) << *st.last_timecode;
  EXPECT_GE(*st.position_us, last_us);
  EXPECT_LT(*st.position_us, last_us + 1'000'000 + read_late_us);
  auto first = events.try_recv();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<FollowerLocked>(*first));
  EXPECT_GE(std::get<FollowerLocked>(*first).pos_us, 60'000'000);
  // The silence after the stream is the last event so far.
  std::optional<FollowerEvent> last;
  while (auto ev = events.try_recv()) last = std::move(*ev);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<FollowerFreewheel>(*last));
  follower->stop();
}

TEST(TimecodeOla, OurFollowerLocksOnOlaTimecode) {
  if (::access("/usr/bin/olad", X_OK) != 0 || ::access("/usr/bin/ola_timecode", X_OK) != 0)
    GTEST_SKIP() << "OLA is not installed";
  std::thread(follower_follows_olad).join();
}

}  // namespace
}  // namespace live
