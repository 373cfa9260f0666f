// OffsetClock: a show clock that reports another clock's position shifted by a fixed number of
// microseconds, so the transport sees show time while the inner clock (the audio player, a
// software clock) keeps its own time base. Also the same shift for a plain position source.
//
// Immutable once built and shared by reference counting; every operation forwards to the inner
// clock, so it is as thread-safe as the inner clock is (any thread for the clocks we have).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "proto/show_clock.hpp"

namespace core {

class OffsetClock final : public proto::ShowClock {
 public:
  OffsetClock(proto::ShowClockHandle inner, std::int64_t offset_us);

  std::int64_t now_us() const override;
  bool is_running() const override;
  // A shifted position below 0 starts the inner clock at 0, later by the missing amount.
  void start(std::int64_t position_us, base::MonoInstant at) override;
  void pause() override;
  void seek(std::int64_t position_us) override;
  void stop() override;
  // A region that shifts to start >= end reaches the inner clock as no region.
  void player_command(std::optional<proto::PlayerRange> range) override;
  proto::ClockAnchor anchor() const override;
  bool drives_audio() const override;

  const proto::ShowClockHandle& inner() const { return inner_; }
  std::int64_t offset_us() const { return offset_us_; }

 private:
  const proto::ShowClockHandle inner_;
  const std::int64_t offset_us_;
};

// A show position source, none while it has no position.
using PositionSource = std::function<std::optional<std::int64_t>()>;

// `source` with `offset_us` added to every position it gives.
PositionSource offset_position_source(PositionSource source, std::int64_t offset_us);

}  // namespace core
