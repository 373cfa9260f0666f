// A jam rig for the runtime tests: a controller on a manual clock with a capturing sink, three
// props (A and B in lane "L", C in the base), an engine over two scenes, and a waiter that lets
// the tick thread take one turn at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "controller/tests/controller_fixture.hpp"
#include "live/jam_runtime.hpp"
#include "live/tests/jam_fixtures.hpp"

namespace live::jam_testing {

// The tick thread waits here until the test grants it a turn (or stop sets the exit flag).
class StepWaiter final : public JamTickWaiter {
 public:
  std::int64_t wait(JamEngineShared& s, std::int64_t deadline, const JamTickApproach&) override {
    {
      std::unique_lock lock(s.wake_mutex);
      deadlines_.push_back(deadline);
      ++turns_;
      s.wake_cv.notify_all();
      s.wake_cv.wait(lock, [&] { return granted_ >= turns_ || s.exit.load(); });
    }
    return s.controller->now_us();
  }
  // Waits (bounded) until the thread has taken `n` turns; the deadline of the last one.
  std::optional<std::int64_t> await_turns(JamEngineShared& s, std::uint64_t n) {
    std::unique_lock lock(s.wake_mutex);
    if (!s.wake_cv.wait_for(lock, std::chrono::seconds(20), [&] { return turns_ >= n; })) return std::nullopt;
    return deadlines_.back();
  }
  // Lets the thread take one more turn and waits for it.
  std::optional<std::int64_t> step(JamEngineShared& s) {
    std::uint64_t target = 0;
    {
      std::lock_guard lock(s.wake_mutex);
      ++granted_;
      target = granted_ + 1;
    }
    s.wake_cv.notify_all();
    return await_turns(s, target);
  }

 private:
  std::uint64_t turns_ = 0;    // under the wake lock
  std::uint64_t granted_ = 0;  // under the wake lock
  std::vector<std::int64_t> deadlines_;
};

inline JamConfig rig_config() {
  JamConfig config = jam_config({scene("a", 0, 8000, 2), scene("b", 8000, 16000, 2)});
  config.show_id = 7;
  config.show_duration_ms = 20000;
  JamLane lane;
  lane.id = "L";
  lane.name = "Lane";
  lane.devices = {kMacA, kMacB};
  config.lanes = {lane};
  return config;
}

struct JamRig {
  controller::testing::TestController t;
  explicit JamRig(controller::ControllerConfig config = {}) : t(std::move(config)) {
    for (std::uint8_t i = 0; const proto::MacAddress& mac : {kMacA, kMacB, kMacC}) {
      ++i;
      t.hello(controller::testing::hello_of(mac), controller::testing::v4(10, 0, 0, i, 4210));
    }
  }
  controller::Controller& c() { return *t.c; }
  std::optional<controller::TransitionPlan> plan() {
    std::lock_guard lock(t.c->transition_mutex);
    return t.c->transition;
  }
  controller::DeviceValueMap values() {
    std::lock_guard lock(t.c->device_values_mutex);
    return t.c->device_values;
  }
  std::vector<proto::Beacon> beacons() {
    std::vector<proto::Beacon> out;
    for (const proto::Packet& p : controller::testing::beacons_of(t.capture->take())) {
      out.push_back(std::get<proto::Beacon>(p.message));
    }
    return out;
  }
  // One BEACON per round (the first copy of each header sequence), in order of sending.
  std::vector<proto::Beacon> rounds() {
    std::vector<proto::Beacon> out;
    std::optional<std::uint32_t> seq;
    for (const proto::Packet& p : controller::testing::beacons_of(t.capture->take())) {
      if (seq && *seq == p.seq) continue;
      seq = p.seq;
      out.push_back(std::get<proto::Beacon>(p.message));
    }
    return out;
  }
};

}  // namespace live::jam_testing
