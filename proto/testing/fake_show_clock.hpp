// A scripted ShowClock for tests and benchmarks: it answers what the test sets (running, drives
// audio, the anchor it reports) and records every call that changes it, in order, as text.
// Single-threaded use only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/show_clock.hpp"

namespace proto::testing {

class FakeShowClock final : public proto::ShowClock {
 public:
  // Instants are written in the calls as microseconds since the origin of the monotonic timeline.
  static std::int64_t us_of(base::MonoInstant t) { return t.time_since_epoch().count() / 1000; }

  std::int64_t now_us() const override { return reported.position_us; }
  bool is_running() const override { return running; }
  void start(std::int64_t position_us, base::MonoInstant at) override {
    running = true;
    record("start(" + std::to_string(position_us) + ",@" + std::to_string(us_of(at)) + ")");
  }
  void pause() override {
    running = false;
    record("pause");
  }
  void seek(std::int64_t position_us) override { record("seek(" + std::to_string(position_us) + ")"); }
  void stop() override {
    running = false;
    record("stop");
  }
  void player_command(std::optional<proto::PlayerRange> range) override {
    record(range ? "loop(" + std::to_string(range->start_us) + "," + std::to_string(range->end_us) + ")"
                 : std::string("loop(none)"));
  }
  proto::ClockAnchor anchor() const override { return reported; }
  bool drives_audio() const override { return audio; }

  bool running = false;
  bool audio = true;
  proto::ClockAnchor reported{};
  bool log_calls = true;
  std::vector<std::string> calls;

 private:
  void record(std::string call) {
    if (log_calls) calls.push_back(std::move(call));
  }
};

}  // namespace proto::testing
