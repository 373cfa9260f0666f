// The DMX output with every party at once (run under ThreadSanitizer too): ticks on a clock that
// another thread moves, the emergency path from its own thread, arming and latching, status builds,
// and starts that keep or reopen the output while old ones drain.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "live/tests/dmx_output_fixture.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::fog_config;
using testing::OutputFixture;

TEST(DmxOutputRace, TickEmergencyArmLatchStatusAndRestartsAtOnce) {
  OutputFixture f;
  f.host->set(TransportState::playing, 500'000);
  const auto a = fog_config("artnet", "127.0.0.1:9", 1);
  auto b = fog_config("sacn", "127.0.0.1:9", 2);
  ASSERT_TRUE(start_dmx_output(f.rt, a));
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!done.load()) {
      f.clock.advance(25ms);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) dmx_emergency_safe(*f.rt);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      set_dmx_armed(*f.rt, i % 2 == 0);
      if (i % 3 == 0) latch_dmx_safe(*f.rt);
      f.host->set(i % 5 == 0 ? TransportState::paused : TransportState::playing, 500'000 + i);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto st = showctl_status_snapshot(*f.rt);
      EXPECT_LE(st.dmx_channels, 2u);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds / 4; ++i) {
      EXPECT_TRUE(start_dmx_output(f.rt, i % 2 == 0 ? b : a));
      if (i % 7 == 0) stop_dmx_output(*f.rt);
      EXPECT_TRUE(start_dmx_output(f.rt, i % 2 == 0 ? b : a));
    }
  });
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
  done = true;
  threads[0].join();
  // Whatever happened, a latch now leaves the running output safe.
  latch_dmx_safe(*f.rt);
  const auto out = f.output();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(f.stored(out->key.universe), (std::vector<std::uint8_t>{3, 4}));
  stop_show_control(*f.rt);
  EXPECT_EQ(f.output(), nullptr);
}

}  // namespace
}  // namespace live
