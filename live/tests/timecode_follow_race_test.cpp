// The timecode follower while other threads use it: status queries, clock reads and settings
// rewritten while datagrams arrive and the silence ticks run. Run under ThreadSanitizer by the
// test script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "live/tests/timecode_follow_fixtures.hpp"
#include "live/timecode_follow.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace live {
namespace {

using base::testing::eventually;

TEST(TimecodeFollowerRace, StatusClockAndSettingsWhileDatagramsArrive) {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{3};
  FollowConfig config;
  config.bind = net::SocketAddress::v4(net::Ipv4Address::loopback(), 0);
  auto follower = timecode_follow_start(config, tasks, clock);
  ASSERT_TRUE(follower);
  auto events = follower->subscribe();
  const auto to = net::SocketAddress::v4(net::Ipv4Address::loopback(), follower->local_port);
  constexpr std::uint64_t kFrames = 1500;
  std::atomic<bool> stop{false};
  // The frame at which the follower fell behind for good (its hang guard ran out); kFrames if never.
  std::uint64_t stalled_at = kFrames;
  std::thread sender([&] {
    auto tx = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    for (std::uint64_t n = 0; n < kFrames; ++n) {
      // 10 s of 25 fps frames, then again from the start: locks, jumps back, locks on.
      const auto f = n % 250;
      (void)tx->send_to(testing::art_timecode(0, 0, static_cast<std::uint8_t>(f / 25),
                                              static_cast<std::uint8_t>(f % 25), 1),
                        to);
      clock.advance(std::chrono::milliseconds(40));
      // Keep the follower within a few frames of the sender so that nothing is dropped. How fast
      // it keeps up is the machine's business (the busy threads below take its lock all the time):
      // only a follower that stops taking frames ends the run.
      if (!eventually([&] { return timecode_follow_status(*follower).packets + 8 > n; })) {
        stalled_at = n;
        return;
      }
    }
  });
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) (void)timecode_follow_status(*follower);
  });
  threads.emplace_back([&] {
    FollowerClock c(follower->core);
    while (!stop) {
      (void)c.now_us();
      (void)c.anchor();
      (void)c.is_running();
    }
  });
  threads.emplace_back([&] {
    std::uint32_t i = 0;
    while (!stop) {
      std::lock_guard lock(follower->core->mutex);
      follower->core->freewheel_window_us = (++i % 2) != 0 ? 1'000'000 : 8'000'000;
      follower->core->window_length = 8 + i % 9;
    }
  });
  threads.emplace_back([&] {
    while (!stop) (void)events.try_recv();
  });
  sender.join();
  const bool all = eventually([&] { return timecode_follow_status(*follower).packets == kFrames; });
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(stalled_at, kFrames) << "the follower stopped taking frames";
  EXPECT_TRUE(all) << timecode_follow_status(*follower).packets;
  EXPECT_EQ(timecode_follow_status(*follower).state, FollowerState::locked);
  EXPECT_GE(timecode_follow_status(*follower).jumps, 1u);
  follower->stop();
}

}  // namespace
}  // namespace live
