/*
 * Translates between show time and the inner clock's time: positions going in have the offset
 * subtracted, positions coming out have it added, through saturating helpers so extreme values do
 * not wrap. start, seek and player_command also keep negative positions away from the inner clock,
 * each in its own way.
 */
#include "core/offset_clock.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "core/saturate.hpp"

namespace core {
OffsetClock::OffsetClock(proto::ShowClockHandle inner, std::int64_t offset_us)
    : inner_(std::move(inner)), offset_us_(offset_us) {}

std::int64_t OffsetClock::now_us() const {
  return saturating_add(inner_->now_us(), offset_us_);
}

bool OffsetClock::is_running() const {
  return inner_->is_running();
}

void OffsetClock::start(std::int64_t position_us, base::MonoInstant at) {
  // With an offset of 2,000,000 and a position of 500,000 this is -1,500,000, so the inner clock
  // starts at 0, 1.5 s after `at`. The minimum value is special-cased below because negating it
  // would overflow.
  const std::int64_t inner_pos = saturating_sub(position_us, offset_us_);
  if (inner_pos >= 0) {
    inner_->start(inner_pos, at);
    return;
  }
  // The show reaches the inner clock's 0 only -inner_pos later.
  const std::int64_t wait_us = inner_pos == std::numeric_limits<std::int64_t>::min()
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : -inner_pos;
  inner_->start(0, at + std::chrono::microseconds(wait_us));
}

void OffsetClock::pause() {
  inner_->pause();
}

void OffsetClock::seek(std::int64_t position_us) {
  const std::int64_t inner_pos = saturating_sub(position_us, offset_us_);
  // A seek cannot be delayed as a start can, so a show position before the offset lands on the
  // inner clock's 0.
  inner_->seek(inner_pos < 0 ? 0 : inner_pos);
}

void OffsetClock::stop() {
  inner_->stop();
}

void OffsetClock::player_command(std::optional<proto::PlayerRange> range) {
  if (!range) {
    inner_->player_command(std::nullopt);
    return;
  }
  std::int64_t start = saturating_sub(range->start_us, offset_us_);
  const std::int64_t end = saturating_sub(range->end_us, offset_us_);
  // With an offset of 2,000,000, the range 1,000,000 to 5,000,000 becomes 0 to 3,000,000, while 0
  // to 1,500,000 ends at -500,000 and so clears the region.
  if (start < 0) start = 0;
  if (start >= end) {
    inner_->player_command(std::nullopt);
    return;
  }
  inner_->player_command(proto::PlayerRange{start, end});
}

proto::ClockAnchor OffsetClock::anchor() const {
  proto::ClockAnchor a = inner_->anchor();
  a.position_us = saturating_add(a.position_us, offset_us_);
  return a;
}

bool OffsetClock::drives_audio() const {
  return inner_->drives_audio();
}

PositionSource offset_position_source(PositionSource source, std::int64_t offset_us) {
  return [source = std::move(source), offset_us]() -> std::optional<std::int64_t> {
    // An empty source counts as having no position; calling an empty std::function would throw.
    const std::optional<std::int64_t> pos = source ? source() : std::nullopt;
    if (!pos) return std::nullopt;
    return saturating_add(*pos, offset_us);
  };
}

}  // namespace core
