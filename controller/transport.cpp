/*
 * Represents a playing show by an anchor, so that its position is controller time minus the
 * anchor, and keeps the installed show clock in step with it. Most operations command the clock,
 * write the matching fields and finish in end_change, which forgets the clock samples and steps
 * the epoch; setting a loop, replacing a clock and restoring a timeline take their own paths.
 * Between those operations, repeated calls of transport_track_clock compare successive clock
 * samples and move the anchor towards the clock. After a stall the direction reverses once: the
 * clock is sought to the transport's position.
 */
#include "controller/transport.hpp"

#include "base/wrap.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace controller {

namespace {

using base::MonoInstant;

// Show positions and anchors come from outside (recorded sessions, audio clocks); arithmetic on
// them saturates instead of overflowing.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // A subtraction overflows only when the signs differ, so the sign of b tells the side: max -
  // (-1) gives max, min - 1 gives min.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::optional<proto::PlayerRange> player_range(std::optional<LoopRegion> region) {
  if (!region) return std::nullopt;
  // Widened before multiplying, because 5,000,000 ms times 1000 no longer fits in 32 bits.
  return proto::PlayerRange{std::int64_t{region->start_ms} * 1000, std::int64_t{region->end_ms} * 1000};
}

// Equal bounds count as no loop too, so a stored region never has zero length.
std::optional<LoopRegion> valid_region(std::uint32_t start_ms, std::uint32_t end_ms) {
  if (start_ms < end_ms) return LoopRegion{start_ms, end_ms};
  return std::nullopt;
}

// Every timeline change ends the same way.
void end_change(Transport& t) {
  // Old samples must go, since the next speed test would otherwise measure the jump between two
  // timelines as clock movement.
  transport_reset_tracking(t);
  ++t.epoch;
}

}  // namespace

// With a region of 1000 to 3000 ms, 7,500,000 µs folds to 1,500,000, while 500,000 stays as it is.
std::int64_t loop_wrap(std::int64_t position_us, std::optional<LoopRegion> region) {
  if (!region) return position_us;
  return base::fold_into_loop(position_us, region->start_ms, region->end_ms);
}

Transport::Transport(proto::ShowClockHandle show_clock, ControllerClock ctrl_clock, std::uint32_t first_epoch)
    : clock(std::move(show_clock)), controller_clock(ctrl_clock), epoch(first_epoch) {}

// Works across the wrap: 2 is newer than 4294967290, being 8 steps ahead of it.
bool epoch_at_least(std::uint32_t a, std::uint32_t b) {
  return base::serial_at_least(a, b);
}

std::int64_t transport_position_at(const Transport& t, MonoInstant at) {
  switch (t.state) {
    case TransportState::pause:
      return t.pause_pos_us;
    case TransportState::play:
      // Negative during a lead-in: with a start at 0 delayed by 500 ms, the position now is
      // -500,000 µs.
      return loop_wrap(sat_sub(t.controller_clock.at(at), t.anchor_us), t.loop_region);
    case TransportState::stop:
    case TransportState::live:
      break;
  }
  return 0;
}

void transport_start_play(Transport& t, std::int64_t from_us, std::chrono::nanoseconds delay,
                          MonoInstant now) {
  const MonoInstant start = now + delay;
  t.clock->start(from_us, start);
  // Taken at the delayed start, the same instant the clock was given. If the controller clock
  // reads 10,000,000 there and the show starts from 4,000,000, the anchor is 6,000,000.
  t.anchor_us = sat_sub(t.controller_clock.at(start), from_us);
  t.pause_pos_us = from_us;
  t.state = TransportState::play;
  end_change(t);
}

void transport_seek_to(Transport& t, std::int64_t position_us, MonoInstant now) {
  t.clock->seek(position_us);
  if (t.state == TransportState::play) {
    t.anchor_us = sat_sub(t.controller_clock.at(now), position_us);
  } else {
    t.pause_pos_us = position_us;
  }
  end_change(t);
}

void transport_pause_now(Transport& t, MonoInstant now) {
  if (t.state != TransportState::play) return;
  // Must be read while the state is still play; after the change the function would return the old
  // pause position.
  const std::int64_t position = transport_position_at(t, now);
  t.clock->pause();
  // Puts the clock on the wrapped position, so that it and the transport stand at the same place.
  t.clock->seek(position);
  t.pause_pos_us = position;
  t.state = TransportState::pause;
  end_change(t);
}

void transport_resume(Transport& t, std::chrono::nanoseconds delay, MonoInstant now) {
  if (t.state != TransportState::pause) return;
  const MonoInstant start = now + delay;
  t.clock->start(t.pause_pos_us, start);
  t.anchor_us = sat_sub(t.controller_clock.at(start), t.pause_pos_us);
  t.state = TransportState::play;
  end_change(t);
}

void transport_stop(Transport& t) {
  t.clock->stop();
  t.state = TransportState::stop;
  t.pause_pos_us = 0;
  end_change(t);
}

void transport_load(Transport& t, std::uint32_t show_id, std::uint32_t duration_ms) {
  t.clock->stop();
  t.show_id = show_id;
  t.duration_ms = duration_ms;
  t.state = TransportState::stop;
  t.loop_region.reset();
  t.clock->player_command(std::nullopt);
  t.anchor_us = 0;
  t.pause_pos_us = 0;
  // Cleared by hand because transport_reset_tracking leaves the count alone.
  t.tracking.stall_count = 0;
  end_change(t);
}

void transport_set_loop(Transport& t, std::optional<LoopRegion> region) {
  t.loop_region = region ? valid_region(region->start_ms, region->end_ms) : std::nullopt;
  t.clock->player_command(player_range(t.loop_region));
  // Not end_change: the anchor has not moved, so the clock samples stay comparable and a stall in
  // progress is not forgotten.
  ++t.epoch;
}

void transport_set_clock(Transport& t, proto::ShowClockHandle clock) {
  t.clock->stop();
  t.clock = std::move(clock);
  t.state = TransportState::stop;
}

void transport_swap_clock(Transport& t, proto::ShowClockHandle clock) {
  t.clock = std::move(clock);
}

void transport_restore(Transport& t, TransportState state, std::int64_t anchor_us, std::int64_t pause_pos_us,
                       std::uint32_t epoch, MonoInstant now) {
  switch (state) {
    case TransportState::play: {
      // A looping show has run past its loop end many times since the anchor: the clock must
      // start where the beacons put the props, inside the region.
      const std::int64_t position = loop_wrap(sat_sub(t.controller_clock.at(now), anchor_us), t.loop_region);
      t.clock->start(position, now);
      // The anchor is kept as recorded, without wrapping; transport_position_at folds the position
      // on each read. The other states leave the current anchor untouched.
      t.anchor_us = anchor_us;
      t.pause_pos_us = position;
      break;
    }
    case TransportState::pause:
      t.clock->stop();
      t.clock->seek(pause_pos_us);
      t.pause_pos_us = pause_pos_us;
      break;
    case TransportState::stop:
    case TransportState::live:
      t.clock->stop();
      t.pause_pos_us = 0;
      break;
  }
  t.state = state;
  transport_reset_tracking(t);
  // A recorded epoch of 10 over a current 7 gives 11; a recorded 5 gives 8.
  t.epoch = (epoch_at_least(epoch, t.epoch) ? epoch : t.epoch) + 1;
}

bool transport_set_timeline(Transport& t, std::int64_t anchor_us, std::uint32_t loop_start_ms,
                            std::uint32_t loop_end_ms, MonoInstant now) {
  const std::optional<LoopRegion> region = valid_region(loop_start_ms, loop_end_ms);
  // Compared after validation and before any write, so repeating the same timeline does not
  // restart the clock or step the epoch.
  if (t.state == TransportState::play && t.anchor_us == anchor_us && t.loop_region == region) return false;
  t.loop_region = region;
  t.clock->player_command(player_range(region));
  t.anchor_us = anchor_us;
  const std::int64_t position = loop_wrap(sat_sub(t.controller_clock.at(now), anchor_us), region);
  t.clock->start(position, now);
  t.pause_pos_us = position;
  t.state = TransportState::play;
  end_change(t);
  return true;
}

void transport_reset_tracking(Transport& t) {
  ClockTracking& k = t.tracking;
  k.last_sample.reset();
  k.stall_since.reset();
  k.good_samples = 0;
  k.stalled = false;
  k.slewing = false;
}

TransportSnapshot transport_snapshot(const Transport& t, MonoInstant now) {
  TransportSnapshot s;
  s.state = t.state;
  s.show_id = t.show_id;
  s.duration_ms = t.duration_ms;
  s.anchor_us = t.anchor_us;
  s.pause_pos_us = t.pause_pos_us;
  s.position_us = transport_position_at(t, now);
  s.epoch = t.epoch;
  s.loop_region = t.loop_region;
  s.master = t.master;
  s.blackout = t.blackout;
  s.test_mode = t.test_mode;
  s.clock_stalled = t.tracking.stalled;
  s.stall_count = t.tracking.stall_count;
  return s;
}

ClockTrackResult transport_track_clock(Transport& t, MonoInstant now) {
  ClockTracking& k = t.tracking;
  const proto::ShowClock& clock = *t.clock;
  if (t.state != TransportState::play || !clock.drives_audio() || !clock.is_running()) {
    // Without this, the first sample after a pause would be judged over the whole gap.
    k.last_sample.reset();
    return ClockTrackResult::nothing;
  }

  const proto::ClockAnchor sample = clock.anchor();
  if (k.last_sample) {
    // A sample older than the last one counts as a gap of 0 and so is not judged.
    const std::int64_t dt =
        std::max<std::int64_t>(base::elapsed_us(k.last_sample->instant, sample.instant), 0);
    if (dt >= kTrackMinSampleGapUs) {
      // 128-bit so that no clock reading, however wild, overflows the speed test.
      const __int128 advance = static_cast<__int128>(sample.position_us) - k.last_sample->clock_us;
      // Over 20,000 µs, an advance below 10,000 is slow, a backward one included, and 18,000 or
      // more is good. Anything between changes neither the suspicion nor the good count.
      if (2 * advance < dt) {
        if (!k.stall_since) k.stall_since = sample.instant;
        k.good_samples = 0;
      } else if (10 * advance >= static_cast<__int128>(9) * dt) {
        ++k.good_samples;
        // Before confirmation a single good sample lifts the suspicion; a confirmed stall ends
        // only through the relock below.
        if (!k.stalled) k.stall_since.reset();
      }
    }
  }
  k.last_sample = ClockTracking::Sample{sample.instant, sample.position_us};

  ClockTrackResult result = ClockTrackResult::nothing;
  if (!k.stalled) {
    if (k.stall_since) {
      // Returning here holds the anchor while a stall is only suspected.
      if (base::elapsed_us(*k.stall_since, sample.instant) < kStallConfirmUs)
        return ClockTrackResult::nothing;
      k.stalled = true;
      ++k.stall_count;
      result = ClockTrackResult::stalled;
    } else {
      // The anchor at which the transport would agree with the clock. A positive error means the
      // clock is behind the transport.
      const std::int64_t target = sat_sub(t.controller_clock.at(sample.instant), sample.position_us);
      const std::int64_t error = sat_sub(target, t.anchor_us);
      if (k.slewing) {
        // An error of 5,000 µs is worked off in steps of 2,000, 2,000 and 1,000; the last one fits
        // within a step and ends the slew.
        t.anchor_us = sat_add(t.anchor_us, std::clamp(error, -kSlewStepUs, kSlewStepUs));
        if (error >= -kSlewStepUs && error <= kSlewStepUs) k.slewing = false;
      } else if (error >= -kCorrectLimitUs && error <= kCorrectLimitUs) {
        // An error of 8,000 µs moves the anchor by 1,000; integer division leaves errors below 8
        // µs alone.
        t.anchor_us += error / 8;
      } else {
        t.anchor_us = target;
        ++t.epoch;
      }
      return ClockTrackResult::nothing;
    }
  }

  // Reached only while stalled. The slow samples set the count to zero, so the good ones counted
  // here came after them.
  if (k.good_samples >= kRelockGoodSamples) {
    k.stalled = false;
    k.slewing = true;
    k.stall_since.reset();
    // The seek below moves the clock, so the last sample cannot serve for the next speed test.
    k.last_sample.reset();
    // The show ran on the controller clock during the stall; the audio rejoins it there, at the
    // position the props show (wrapped into the loop region like every reported position).
    t.clock->seek(transport_position_at(t, now));
    return ClockTrackResult::relocked;
  }
  return result;
}

}  // namespace controller
