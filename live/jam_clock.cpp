/*
 * Relates the jam engine's beat grid to clock time in microseconds. The grid is a tempo plus an
 * anchor, the instant of beat 0; jam_set_tempo moves both, and the state view and strobe read
 * them. jam_output_level gives a slot's level at an instant, and jam_next_output_change tells when
 * to ask again, so a new effect on the level needs a matching instant there. estimate_tap_tempo
 * works apart from the engine, on the caller's list of taps.
 */
#include "live/jam_clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace live {

namespace {

constexpr double kMinStrobeRate = 0.25;

// The instant of the slot's next change for the dip: its pending change, else its follow action.
std::optional<std::int64_t> next_change_instant(const JamEngine& engine, const LaneState& slot) {
  const std::vector<std::int64_t> instants = jam_change_instants(engine, slot);
  if (instants.empty()) return std::nullopt;
  return instants.front();
}

// Subtracts in 128 bits, since two far-apart instants could overflow 64.
double difference_us(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<__int128>(a) - b);
}

// Even half periods from the anchor are lit, odd ones dark. The floor and the bit test keep this
// alternation for instants before the anchor.
bool strobe_dark(const JamEngine& engine, std::int64_t t) {
  const double h = jam_strobe_half_period(engine);
  const std::int64_t k = jam_floor_i64((static_cast<double>(t) - engine.anchor) / h);
  return (k & 1) != 0;
}

// Puts the anchor where the beat at t stays beat_at_t, so the position does not jump. The tempo
// must be set first, because the period depends on it.
void tempo_and_anchor(JamEngine& engine, double bpm, double beat_at_t, std::int64_t t) {
  engine.bpm = bpm;
  engine.anchor = static_cast<double>(t) - beat_at_t * jam_beat_period(engine);
}

}  // namespace

JamState build_jam_state(const JamEngine& engine, std::int64_t t) {
  JamState state;
  state.nowUs = t;
  state.bpm = engine.bpm;
  state.beatsPerBar = engine.beatsPerBar;
  state.beat = jam_beat_at(engine, t);
  const std::int64_t n = jam_floor_i64(state.beat);
  const std::int64_t m = std::max<std::int64_t>(engine.beatsPerBar, 1);
  std::int64_t bar = n / m;
  std::int64_t in_bar = n % m;
  // C++ division rounds toward zero, so beats before the anchor need a correction: beat -2 in 4/4
  // gives bar 0, remainder -2, and becomes bar -1, beat 2.
  if (in_bar < 0) {
    in_bar += m;
    --bar;
  }
  state.bar = bar;
  state.beatInBar = static_cast<std::uint32_t>(in_bar);
  state.master = engine.master;
  state.blackoutHold = engine.blackout_hold;
  state.strobeHold = engine.strobe_hold;
  state.dipMs = engine.config.dipMs;
  state.taps = engine.taps.size();
  state.base = *jam_lane_status(engine, JamTarget::base(), t);
  for (std::size_t i = 0; i < engine.lanes.size(); ++i) {
    state.lanes.push_back(*jam_lane_status(engine, JamTarget::of_lane(i), t));
  }
  return state;
}

// Works in two steps: the new tempo is first set with the beat at t unchanged, then the grid is
// shifted so that the reference instant falls on a whole beat. The engine is advanced to t before
// that, while the old tempo still holds.
void jam_set_tempo(JamEngine& engine, double bpm, std::int64_t reference_instant, std::int64_t reference_beat,
                   bool align_to_bar, std::int64_t t) {
  advance_jam_engine(engine, t);
  const double tempo = std::isfinite(bpm) ? std::clamp(bpm, 20.0, 300.0) : 120.0;
  const double b0 = jam_beat_at(engine, t);
  tempo_and_anchor(engine, tempo, b0, t);
  const double period = jam_beat_period(engine);
  double k = std::round((static_cast<double>(reference_instant) - engine.anchor) / period);
  const std::int64_t m = std::max<std::int64_t>(engine.beatsPerBar, 1);
  if (align_to_bar) {
    const double r = static_cast<double>(((reference_beat % m) + m) % m);
    const double bar = static_cast<double>(m);
    // Picks the nearest beat with the reference's place in the bar: k = 9, r = 2 and 4 beats give
    // round(1.75) * 4 + 2 = 10.
    k = std::round((k - r) / bar) * bar + r;
  }
  engine.anchor = static_cast<double>(reference_instant) - k * period;
  // If the shift moved the position at t by more than a bar, or gave NaN, the unshifted grid is
  // restored.
  if (!(std::abs(jam_beat_at(engine, t) - b0) <= static_cast<double>(m)))
    tempo_and_anchor(engine, tempo, b0, t);
}

double jam_strobe_half_period(const JamEngine& engine) {
  const double rate = engine.config.strobe_rate > kMinStrobeRate ? engine.config.strobe_rate : kMinStrobeRate;
  // At 120 bpm and rate 4 a beat of 500000 us gives 62500 us.
  const double h = jam_beat_period(engine) / (2 * rate);
  return h > kMinStrobeHalfPeriodUs ? h : kMinStrobeHalfPeriodUs;
}

JamOutputLevel jam_output_level(const JamEngine& engine, const LaneState& slot, std::int64_t t) {
  JamOutputLevel out;
  if (slot.mode == LaneMode::stopped || engine.blackout_hold) {
    out.blackout = true;
  } else if (engine.strobe_hold) {
    out.blackout = strobe_dark(engine, t);
  }
  // The dip falls linearly to 0 at the next change and rises again after a launch; where both
  // overlap the lower wins. With a 200 ms dip, a change 50 ms ahead gives c = 0.25, so a master of
  // 40000 becomes 10000.
  double c = 1;
  if (engine.config.dipMs != 0) {
    const double d = static_cast<double>(engine.config.dipMs) * 1000;
    if (auto n = next_change_instant(engine, slot)) {
      const double ahead = difference_us(*n, t);
      if (ahead >= 0 && ahead < d) c = std::min(ahead / d, 1.0);
    }
    if (slot.launch_instant) {
      const double since = difference_us(t, *slot.launch_instant);
      if (since >= 0 && since < d) c = std::min(c, since / d);
    }
  }
  const double level = std::round(static_cast<double>(engine.master) * c);
  out.level = static_cast<std::uint16_t>(std::clamp(level, 0.0, 65535.0));
  return out;
}

std::optional<std::int64_t> jam_next_output_change(const JamEngine& engine, std::int64_t t) {
  std::optional<std::int64_t> best;
  const auto offer = [&](std::int64_t at) {
    if (at > t && (!best || at < *best)) best = at;
  };
  const std::int64_t d = std::int64_t{engine.config.dipMs} * 1000;
  // Guards the later t + kDipRefreshUs against overflow.
  const bool refresh_fits = t <= std::numeric_limits<std::int64_t>::max() - kDipRefreshUs;
  for (std::size_t slot = 0; slot <= engine.lanes.size(); ++slot) {
    const LaneState& state = slot == 0 ? engine.base : engine.lanes[slot - 1];
    for (std::int64_t k : jam_change_instants(engine, state)) {
      offer(k);
      if (d == 0) continue;
      offer(jam_saturating_add(k, -d));
      // Within a dip the level changes steadily, so a refresh is asked for, starting up to one
      // refresh period before the dip does.
      if (refresh_fits && static_cast<__int128>(k) - t <= d + kDipRefreshUs) offer(t + kDipRefreshUs);
    }
    if (d != 0 && refresh_fits && state.launch_instant) {
      const std::int64_t end = jam_saturating_add(*state.launch_instant, d);
      // The last refresh lands exactly on the end of the rise, where the dip no longer lowers the
      // level.
      if (t < end) offer(std::min(end, t + kDipRefreshUs));
    }
    if (engine.config.resyncLoops && state.mode == LaneMode::playing) {
      offer(jam_next_pass_instant(engine, state, t));
    }
  }
  if (engine.strobe_hold) {
    const double h = jam_strobe_half_period(engine);
    const double k = static_cast<double>(jam_floor_i64((static_cast<double>(t) - engine.anchor) / h));
    offer(jam_round_instant(engine.anchor + (k + 1) * h));
  }
  return best;
}

// Fits a line through tap time against tap number, so one uneven tap counts less. Taps at 0,
// 500000 and 1010000 us give a slope of 505000 us per beat, about 118.8 bpm. A tap not later than
// the last, or after too long a gap, starts a new series, and a single tap gives no tempo.
std::optional<double> estimate_tap_tempo(std::vector<std::int64_t>& taps, std::int64_t t) {
  if (!taps.empty() && (t <= taps.back() || static_cast<__int128>(t) - taps.back() > kTapSeriesGapUs)) {
    taps.clear();
  }
  taps.push_back(t);
  if (taps.size() > kMaxTaps) taps.erase(taps.begin(), taps.end() - static_cast<std::ptrdiff_t>(kMaxTaps));
  if (taps.size() < 2) return std::nullopt;
  const double n = static_cast<double>(taps.size());
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double x = static_cast<double>(i);
    const double y = difference_us(taps[i], taps.front());
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  if (!(slope > 0)) return std::nullopt;
  const double bpm = 60000000.0 / slope;
  if (std::isinf(bpm)) return 120.0;
  return std::clamp(bpm, 20.0, 300.0);
}

}  // namespace live
