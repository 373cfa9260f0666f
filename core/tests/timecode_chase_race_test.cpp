// The timecode chase while other threads use it: two starts at once, status snapshots during
// starts, and the Core dropped while the forwarding task waits for an event. Run under
// ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/timecode_chase.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using base::testing::eventually;

live::ShowCtlSettings chase_on(std::uint16_t port) {
  live::ShowCtlSettings s;
  s.chase = live::Source::on;
  s.chase_port = port;
  return s;
}

TEST(TimecodeChaseRace, TwoStartsAtOnceLeaveOneFollower) {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{2};
  testing::CoreRig rig;
  rig.core->loop_runtime = &tasks;
  rig.core->loop_clock = &clock;
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    std::vector<std::thread> starts;
    // Different ports each round, so that every start replaces what it finds.
    for (int i = 0; i < 2; ++i) {
      starts.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        start_timecode_chase(rig.core, chase_on(static_cast<std::uint16_t>(46200 + round * 2 + i)));
      });
    }
    std::thread status([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 50; ++k) (void)chase_status_snapshot(*rig.core);
    });
    go = true;
    for (auto& t : starts) t.join();
    status.join();
    std::lock_guard lock(rig.core->chase_state->follower_mutex);
    ASSERT_TRUE(rig.core->chase_state->follower);
  }
  const auto kept = [&] {
    std::lock_guard lock(rig.core->chase_state->follower_mutex);
    return rig.core->chase_state->follower;
  }();
  rig.core->exit_steps->run_shutdown_steps();
  EXPECT_TRUE(eventually([&] { return kept->forward.finished(); }));
  std::lock_guard lock(rig.core->chase_state->follower_mutex);
  EXPECT_FALSE(rig.core->chase_state->follower);
}

TEST(TimecodeChaseRace, TheCoreDroppedWhileTheForwardingTaskWaits) {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{2};
  runtime::TaskHandle forward;
  {
    testing::CoreRig rig;
    rig.core->loop_runtime = &tasks;
    rig.core->loop_clock = &clock;
    start_timecode_chase(rig.core, chase_on(0));
    std::lock_guard lock(rig.core->chase_state->follower_mutex);
    ASSERT_TRUE(rig.core->chase_state->follower);
    forward = rig.core->chase_state->follower->forward;
  }
  // The Core went with the rig; its chase took the follower and the forwarding task with it.
  EXPECT_TRUE(eventually([&] { return forward.finished(); }));
}

}  // namespace
}  // namespace core
