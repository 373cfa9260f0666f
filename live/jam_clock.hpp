// The jam engine's musical clock and light output: beat, bar and beat in bar, taking a new tempo
// without a jump (optionally aligned to an outside beat reference), the level and blackout flag of
// a slot (master, dip around changes, strobe, holds), the next instant at which the output changes
// by itself, tap tempo and the status snapshot. Pure arithmetic on a JamEngine and an instant t;
// same exclusive access as the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "live/jam_engine.hpp"
#include "live/jam_records.hpp"

namespace live {

// The strobe's shortest half period in µs (at most 12 flashes per second).
inline constexpr double kMinStrobeHalfPeriodUs = 41666.666666666664;
// While a dip fades the output is refreshed this often, in µs.
inline constexpr std::int64_t kDipRefreshUs = 25000;
// A pause longer than this between taps starts a new series, in µs.
inline constexpr std::int64_t kTapSeriesGapUs = 2000000;
inline constexpr std::size_t kMaxTaps = 8;

// The status snapshot at t; the caller advances the engine to t first.
JamState build_jam_state(const JamEngine& engine, std::int64_t t);

// Takes the tempo `bpm` (clamped to 20..300, 120 when not finite) keeping beat(t) where it is,
// then puts `reference_instant` on a whole beat (with `align_to_bar`, one whose place in the bar
// is `reference_beat` modulo beatsPerBar); when that would move beat(t) by more than a bar, only
// the tempo changes.
void jam_set_tempo(JamEngine& engine, double bpm, std::int64_t reference_instant, std::int64_t reference_beat,
                   bool align_to_bar, std::int64_t t);

struct JamOutputLevel {
  std::uint16_t level = 0;
  bool blackout = false;
};

// The level and blackout flag of a playing or stopped slot at t (a stopped slot is always
// blacked out).
JamOutputLevel jam_output_level(const JamEngine& engine, const LaneState& slot, std::int64_t t);

// The strobe's half period in µs at the engine's tempo.
double jam_strobe_half_period(const JamEngine& engine);

// The earliest instant after t at which some prop's state changes without a command.
std::optional<std::int64_t> jam_next_output_change(const JamEngine& engine, std::int64_t t);

// Records a tap at t (a tap not after the last one, or more than 2 s after it, starts a new
// series; the last 8 are kept) and returns the tempo the kept taps give, from the second tap on.
std::optional<double> estimate_tap_tempo(std::vector<std::int64_t>& taps, std::int64_t t);

}  // namespace live
