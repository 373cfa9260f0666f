/*
 * Keeps the schedule of a jam on a beat grid and turns it into what each prop shows. A launch or
 * stop is stored as one pending change on its slot, and advancing the engine applies pending
 * changes and follow actions in beat order up to t. The queries then derive timelines, status and
 * frames from the slots as they stand, so the engine must be advanced to t before they are asked
 * about t. Slots store beats, not instants, so the tempo and anchor decide when everything falls.
 * The base is slot 0, and its changes send all lanes back to following.
 */
#include "live/jam_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "crypto/random.hpp"
#include "live/jam_clock.hpp"

namespace live {

namespace {

constexpr double kMinBpm = 20;
constexpr double kMaxBpm = 300;
constexpr double kDefaultBpm = 120;
constexpr std::uint32_t kMaxBeatsPerBar = 32;
// A press this close before a grid line (in quanta) goes to the line after it.
constexpr double kQuantizeSlack = 0.000001;
// Events are due when their beat is at most this far after beat(t).
constexpr double kDueSlack = 0.000000001;

constexpr std::uint64_t kWyrandAdd = 0x2d358dccaa6c78a5ULL;
constexpr std::uint64_t kWyrandXor = 0x8bb84b93962eacc9ULL;

using u128 = unsigned __int128;

// The finite test comes first because std::clamp would hand a NaN straight back.
double clamp_bpm(double bpm) {
  if (!std::isfinite(bpm)) return kDefaultBpm;
  return std::clamp(bpm, kMinBpm, kMaxBpm);
}

// Joins eight random bytes into one 64-bit number, first byte highest. When the crypto source
// fails, two 32-bit draws from std::random_device fill the high and low halves.
std::uint64_t draw_seed() {
  std::array<std::uint8_t, 8> bytes{};
  if (crypto::random_bytes(bytes)) {
    std::uint64_t seed = 0;
    for (std::uint8_t b : bytes) seed = (seed << 8) | b;
    return seed;
  }
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}

// The passes of a playing slot's loop completed before the one that contains t.
double completed_passes(const JamEngine& engine, const LaneState& slot, std::int64_t t) {
  // The slack keeps a quotient that floating-point error leaves a hair under a whole number from
  // counting as the pass before. The lower bound of 0 covers a t before the slot's start.
  return std::max(0.0,
                  std::floor((jam_beat_at(engine, t) - slot.start_beat) / jam_loop_beats(engine, slot.scene) +
                             kDueSlack));
}

// The start beat of the pass of a playing slot that contains t (the start beat without resync).
double pass_start_beat(const JamEngine& engine, const LaneState& slot, std::int64_t t) {
  // With resync each pass gets an anchor of its own, so the region begins again on the grid even
  // when its length in ms differs from the loop's length in beats.
  if (!engine.config.resyncLoops) return slot.start_beat;
  return slot.start_beat + completed_passes(engine, slot, t) * jam_loop_beats(engine, slot.scene);
}

// The anchor lies startMs before the pass start, so the show position there is exactly startMs.
// With a pass starting at 10,000,000 µs and startMs 2000, the anchor is 8,000,000, and (10,000,000
// - 8,000,000) / 1000 gives 2000.
JamTimeline playing_timeline(const JamEngine& engine, const LaneState& slot, std::int64_t t) {
  const JamScene& scene = engine.config.scenes[slot.scene];
  const std::int64_t start = jam_instant_of(engine, pass_start_beat(engine, slot, t));
  return {jam_saturating_add(start, -std::int64_t{scene.startMs} * 1000), scene.startMs, scene.endMs};
}

// A slot that has never been stopped has nothing held and rests on the first scene's region,
// counted from the engine's start. This relies on validation having refused an empty scene list.
JamTimeline resting_timeline(const JamEngine& engine, const LaneState& slot) {
  if (slot.held) return *slot.held;
  const JamScene& first = engine.config.scenes.front();
  return {engine.start_instant, first.startMs, first.endMs};
}

// The timeline a slot shows at E, frozen by a stop: a following lane shows the base's.
JamTimeline held_timeline(const JamEngine& engine, const LaneState& slot, std::int64_t e) {
  const LaneState& shown = slot.mode == LaneMode::follow ? engine.base : slot;
  if (shown.mode == LaneMode::playing) return playing_timeline(engine, shown, e);
  return resting_timeline(engine, shown);
}

// One due event of one slot: its pending change, or its follow action.
struct Candidate {
  std::size_t slot = 0;  // 0 = base, i + 1 = lane i
  bool is_follow = false;
  double beat = 0;
};

// The slot number must not exceed the number of lanes; nothing here checks it.
LaneState& slot_at(JamEngine& engine, std::size_t slot) {
  return slot == 0 ? engine.base : engine.lanes[slot - 1];
}

// The pending change wins unless it is due later than the follow action by more than the slack.
// With both at beat 16 the pending change is taken; with the follow at 16 and the change at 20,
// the follow comes first and the change stays pending.
std::optional<Candidate> candidate_of(const JamEngine& engine, const LaneState& state, std::size_t slot) {
  const std::optional<double> follow = jam_follow_beat(engine, state);
  if (state.pending && (!follow || !(state.pending->due_beat - kDueSlack > *follow))) {
    return Candidate{slot, false, state.pending->due_beat};
  }
  if (follow) return Candidate{slot, true, *follow};
  return std::nullopt;
}

// Draws among the scenes other than the current one. The base may get any of them, a lane just
// those that list its id or list no lanes.
std::size_t random_scene(JamEngine& engine, std::size_t slot, std::size_t current) {
  std::vector<std::size_t> candidates;
  const std::string* lane_id = slot == 0 ? nullptr : &engine.config.lanes[slot - 1].id;
  for (std::size_t i = 0; i < engine.config.scenes.size(); ++i) {
    if (i == current) continue;
    const auto& offered = engine.config.scenes[i].lanes;
    if (lane_id && !offered.empty() && std::find(offered.begin(), offered.end(), *lane_id) == offered.end()) {
      continue;
    }
    candidates.push_back(i);
  }
  // With no other scene to choose, the current one is launched again, and the random state does
  // not move.
  if (candidates.empty()) return current;
  return candidates[jam_random_below(engine.random_state, candidates.size())];
}

// The scene a next, previous or first follow action launches from `current`.
std::optional<std::size_t> follow_target(const JamEngine& engine, std::size_t current) {
  const std::size_t count = engine.config.scenes.size();
  switch (engine.config.scenes[current].follow) {
    case FollowAction::next:
      return (current + 1) % count;
    case FollowAction::previous:
      // Adding count before subtracting keeps the unsigned value from wrapping below zero: from
      // scene 0 of 3, (0 + 3 - 1) % 3 gives 2.
      return (current + count - 1) % count;
    case FollowAction::first:
      return 0;
    // A random follow has no target here, because drawing one changes the random state and this
    // function also serves the read-only status.
    case FollowAction::random:
    case FollowAction::stop:
    case FollowAction::none:
      break;
  }
  return std::nullopt;
}

// A fresh LaneState follows the base, so a lane's own scene, held timeline and pending change are
// all dropped.
void reset_lanes(JamEngine& engine) {
  for (LaneState& lane : engine.lanes) lane = LaneState{};
}

// The start is the event's exact beat, not one worked back from a rounded instant, so chained
// scenes do not gather rounding errors. The slot's own pending change is left alone, which lets
// one due later outlive a follow action.
void apply_launch(JamEngine& engine, std::size_t slot, std::size_t scene, double beat, std::int64_t e) {
  if (slot == 0) reset_lanes(engine);
  LaneState& state = slot_at(engine, slot);
  state.mode = LaneMode::playing;
  state.scene = scene;
  state.start_beat = beat;
  state.launch_instant = e;
  state.held.reset();
}

void apply_stop(JamEngine& engine, std::size_t slot, std::int64_t e) {
  // Taken before the mode changes, since it depends on what the slot is showing. Stopping a slot
  // that is already stopped gives the same timeline again.
  const JamTimeline held = held_timeline(engine, slot_at(engine, slot), e);
  if (slot == 0) reset_lanes(engine);
  LaneState& state = slot_at(engine, slot);
  state.mode = LaneMode::stopped;
  state.held = held;
  state.launch_instant.reset();
}

// Everything is worked out from the event's own beat rather than the time of the advance, so a
// late call gives the same start beats and instants as a punctual one.
void apply(JamEngine& engine, const Candidate& event) {
  LaneState& state = slot_at(engine, event.slot);
  const std::int64_t e = jam_instant_of(engine, event.beat);
  if (!event.is_follow) {
    const PendingChange change = *state.pending;
    // Cleared before the change is applied, after copying it; left in place, it would be due again
    // in the next round of the advance.
    state.pending.reset();
    if (change.kind == ChangeKind::stop) {
      apply_stop(engine, event.slot, e);
    } else {
      apply_launch(engine, event.slot, change.scene, event.beat, e);
    }
    return;
  }
  const std::size_t current = state.scene;
  const FollowAction follow = engine.config.scenes[current].follow;
  if (follow == FollowAction::stop) {
    apply_stop(engine, event.slot, e);
  } else if (follow == FollowAction::random) {
    apply_launch(engine, event.slot, random_scene(engine, event.slot, current), event.beat, e);
  } else if (auto target = follow_target(engine, current)) {
    apply_launch(engine, event.slot, *target, event.beat, e);
  }
}

std::optional<std::string> scene_id(const JamEngine& engine, std::size_t scene) {
  return engine.config.scenes[scene].id;
}

std::int64_t ms_until(std::int64_t at, std::int64_t t) {
  // The difference is taken in 128 bits because instants can be saturated at the ends of the i64
  // range, where a 64-bit subtraction could overflow.
  const __int128 diff = static_cast<__int128>(at) - t;
  if (diff <= 0) return 0;
  // Adding 999 rounds up: 1 µs gives 1 ms, 1000 µs gives 1 and 1001 µs gives 2.
  return static_cast<std::int64_t>((diff + 999) / 1000);
}

std::optional<JamSceneChange> next_change(const JamEngine& engine, const LaneState& state, std::int64_t t) {
  if (state.pending) {
    JamSceneChange change;
    if (state.pending->kind == ChangeKind::launch) change.scene = scene_id(engine, state.pending->scene);
    change.atUs = jam_instant_of(engine, state.pending->due_beat);
    change.inMs = ms_until(change.atUs, t);
    return change;
  }
  const std::optional<double> follow = jam_follow_beat(engine, state);
  if (!follow) return std::nullopt;
  JamSceneChange change;
  change.follow = true;
  if (engine.config.scenes[state.scene].follow == FollowAction::random) {
    // The scene is not drawn until the follow action is applied, so no id can be given yet.
    change.scene = "?";
  } else if (auto target = follow_target(engine, state.scene)) {
    change.scene = scene_id(engine, *target);
  }
  change.atUs = jam_instant_of(engine, *follow);
  change.inMs = ms_until(change.atUs, t);
  return change;
}

bool differs(const JamDeviceState& a, const JamDeviceState& b) {
  return !(a == b);
}

}  // namespace

std::int64_t jam_saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t jam_round_instant(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limits are compared as doubles, where ±2^63 is exact, before the cast, because casting a
  // double outside the i64 range is undefined. Infinities end up at the limits too.
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);
}

std::int64_t jam_floor_i64(double value) {
  return jam_round_instant(std::floor(value));
}

double jam_beat_period(const JamEngine& engine) {
  return 60000000.0 / engine.bpm;
}

double jam_beat_at(const JamEngine& engine, std::int64_t t) {
  return (static_cast<double>(t) - engine.anchor) / jam_beat_period(engine);
}

// The inverse of jam_beat_at up to the rounding to whole µs. At 120 bpm with the anchor at
// 1,000,000, beat 3 falls at 2,500,000.
std::int64_t jam_instant_of(const JamEngine& engine, double beat) {
  return jam_round_instant(engine.anchor + beat * jam_beat_period(engine));
}

double jam_loop_beats(const JamEngine& engine, std::size_t scene) {
  return static_cast<double>(std::max<std::uint32_t>(engine.config.scenes[scene].bars, 1)) *
         static_cast<double>(engine.beatsPerBar);
}

std::optional<double> jam_follow_beat(const JamEngine& engine, const LaneState& slot) {
  if (slot.mode != LaneMode::playing) return std::nullopt;
  const JamScene& scene = engine.config.scenes[slot.scene];
  if (scene.follow == FollowAction::none || scene.followAfter == 0) return std::nullopt;
  // Counted from the start beat and so independent of t: a start at beat 8, 2 bars of 4 beats and
  // followAfter 3 give 8 + 8 * 3 = 32.
  return slot.start_beat + jam_loop_beats(engine, slot.scene) * static_cast<double>(scene.followAfter);
}

std::vector<std::int64_t> jam_change_instants(const JamEngine& engine, const LaneState& slot) {
  std::vector<std::int64_t> out;
  if (slot.pending) out.push_back(jam_instant_of(engine, slot.pending->due_beat));
  if (auto follow = jam_follow_beat(engine, slot)) out.push_back(jam_instant_of(engine, *follow));
  return out;
}

std::int64_t jam_next_pass_instant(const JamEngine& engine, const LaneState& slot, std::int64_t t) {
  const double length = jam_loop_beats(engine, slot.scene);
  // At beat 8 of a loop of 8 beats started at beat 0, one pass is complete, so the next start is
  // beat 16.
  return jam_instant_of(engine, slot.start_beat + (completed_passes(engine, slot, t) + 1) * length);
}

std::string JamError::display() const {
  switch (kind) {
    case Kind::unknown_scene:
      return "unknown scene " + text;
    case Kind::unknown_lane:
      return "unknown lane " + text;
    case Kind::invalid:
      break;
  }
  return "invalid jam bank: " + text;
}

std::expected<void, std::string> validate_jam_config(const JamConfig& config) {
  if (config.scenes.empty()) return std::unexpected(std::string("no scenes"));
  for (const JamScene& scene : config.scenes) {
    if (scene.endMs <= scene.startMs) return std::unexpected("scene " + scene.id + " has an empty region");
    if (scene.bars == 0) return std::unexpected("scene " + scene.id + " has 0 bars");
    if (config.show_duration_ms != 0 && scene.startMs >= config.show_duration_ms) {
      return std::unexpected("scene " + scene.id + " starts after the show end");
    }
  }
  // Only a finite, positive tempo is required here; new_jam_engine clamps it later, so 500 is
  // accepted and becomes 300.
  if (!std::isfinite(config.bpm) || !(config.bpm > 0)) return std::unexpected(std::string("bpm"));
  return {};
}

std::expected<JamEngine, std::string> new_jam_engine(const JamConfig& config, std::int64_t t) {
  if (auto valid = validate_jam_config(config); !valid) return std::unexpected(std::move(valid.error()));
  JamEngine engine;
  engine.config = config;
  for (std::size_t i = 0; i < config.lanes.size(); ++i) {
    // emplace leaves an existing key alone, which is what gives a MAC listed twice to its first
    // lane.
    for (const proto::MacAddress& mac : config.lanes[i].devices) engine.device_lanes.emplace(mac, i);
  }
  engine.random_state = config.seed != 0 ? config.seed : draw_seed();
  engine.bpm = clamp_bpm(config.bpm);
  engine.beatsPerBar = std::clamp<std::uint32_t>(config.beatsPerBar, 1, kMaxBeatsPerBar);
  engine.anchor = static_cast<double>(t);
  engine.start_instant = t;
  // Set explicitly because a default LaneState follows, and the base has nothing to follow.
  engine.base.mode = LaneMode::stopped;
  engine.lanes.assign(config.lanes.size(), LaneState{});
  return engine;
}

std::expected<std::int64_t, JamError> schedule_lane_change(JamEngine& engine, JamTarget target,
                                                           ChangeKind kind, std::size_t scene,
                                                           Quantize quantize, std::int64_t t) {
  if (target.lane && *target.lane >= engine.lanes.size()) {
    return std::unexpected(JamError{JamError::Kind::unknown_lane, std::to_string(*target.lane)});
  }
  if (kind == ChangeKind::launch && scene >= engine.config.scenes.size()) {
    return std::unexpected(JamError{JamError::Kind::unknown_scene, std::to_string(scene)});
  }
  if (kind == ChangeKind::stop) scene = 0;
  // Events due up to t are applied first, because the slot holds one pending change and the new
  // one overwrites it.
  advance_jam_engine(engine, t);
  LaneState& slot = target.lane ? engine.lanes[*target.lane] : engine.base;
  const double b = jam_beat_at(engine, t);
  const double m = static_cast<double>(std::max<std::uint32_t>(engine.beatsPerBar, 1));
  double q = 0;
  switch (quantize) {
    case Quantize::none:
      // Due at the beat of t itself, so the advance that follows finds it due at once.
      slot.pending = PendingChange{kind, scene, b};
      advance_jam_engine(engine, t);
      return t;
    case Quantize::beat:
      q = 1;
      break;
    case Quantize::bar:
      q = m;
      break;
    case Quantize::two_bars:
      q = 2 * m;
      break;
    case Quantize::four_bars:
      q = 4 * m;
      break;
  }
  // With q = 4, beat 5.3 gives floor(1.325) + 1 = 2, so the change is due at beat 8. A press at
  // beat 8 goes to 12, and so does one at 7.999999, which the slack carries over the line.
  const double due = (std::floor(b / q + kQuantizeSlack) + 1) * q;
  slot.pending = PendingChange{kind, scene, due};
  return jam_instant_of(engine, due);
}

// Each round looks at all slots afresh, because the event just applied may have changed their
// schedules, and applies the earliest one due.
bool advance_jam_engine(JamEngine& engine, std::int64_t t) {
  const double now = jam_beat_at(engine, t) + kDueSlack;
  bool changed = false;
  for (std::size_t round = 0; round < kMaxApplicationsPerAdvance; ++round) {
    std::optional<Candidate> chosen;
    for (std::size_t slot = 0; slot <= engine.lanes.size(); ++slot) {
      const auto candidate = candidate_of(engine, slot_at(engine, slot), slot);
      if (!candidate || !(candidate->beat <= now)) continue;
      // The strict comparison gives a tie to the lowest slot, so the base goes before the lanes.
      // If the base and a lane both have an event at beat 16, the base's resets the lane and the
      // lane's event is never applied.
      if (!chosen || candidate->beat < chosen->beat) chosen = candidate;
    }
    if (!chosen) break;
    apply(engine, *chosen);
    changed = true;
  }
  return changed;
}

std::optional<std::int64_t> jam_next_event_time(const JamEngine& engine, std::int64_t t) {
  std::optional<std::int64_t> best;
  const auto offer = [&](std::int64_t at) {
    // Instants at or before t are dropped, so events still waiting to be applied do not show up
    // here.
    if (at > t && (!best || at < *best)) best = at;
  };
  for (std::size_t slot = 0; slot <= engine.lanes.size(); ++slot) {
    const LaneState& state = slot == 0 ? engine.base : engine.lanes[slot - 1];
    for (std::int64_t at : jam_change_instants(engine, state)) offer(at);
    // With resync a new pass moves the slot's anchor, so it counts as a change even though the
    // scene stays the same.
    if (engine.config.resyncLoops && state.mode == LaneMode::playing) {
      offer(jam_next_pass_instant(engine, state, t));
    }
  }
  return best;
}

std::expected<JamLaneStatus, JamError> jam_lane_status(const JamEngine& engine, JamTarget target,
                                                       std::int64_t t) {
  if (target.lane && *target.lane >= engine.lanes.size()) {
    return std::unexpected(JamError{JamError::Kind::unknown_lane, std::to_string(*target.lane)});
  }
  const LaneState& state = target.lane ? engine.lanes[*target.lane] : engine.base;
  JamLaneStatus status;
  if (target.lane) status.lane = engine.config.lanes[*target.lane].id;
  status.state = state.mode;
  if (state.mode == LaneMode::playing) {
    status.scene = scene_id(engine, state.scene);
    status.effectiveScene = status.scene;
    // Passes since the start, with a fraction: 40 beats into a loop of 16 is 2.5, giving 2 loops
    // and progress 0.5.
    const double x =
        std::max(0.0, (jam_beat_at(engine, t) - state.start_beat) / jam_loop_beats(engine, state.scene));
    if (std::isfinite(x)) {
      const double whole = std::floor(x);
      status.progress = x - whole;
      // Capped before the cast, which would be undefined for a value too large for 32 bits.
      status.loops = whole >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                           : static_cast<std::uint32_t>(whole);
    }
  } else if (state.mode == LaneMode::follow && engine.base.mode == LaneMode::playing) {
    status.effectiveScene = scene_id(engine, engine.base.scene);
  }
  status.next = next_change(engine, state, t);
  return status;
}

JamDeviceState jam_output_state(const JamEngine& engine, const LaneState& slot, std::int64_t t,
                                const std::optional<JamDeviceState>& base_state) {
  if (slot.mode == LaneMode::follow) return base_state.value_or(JamDeviceState{});
  JamDeviceState state;
  state.timeline =
      slot.mode == LaneMode::playing ? playing_timeline(engine, slot, t) : resting_timeline(engine, slot);
  const JamOutputLevel level = jam_output_level(engine, slot, t);
  state.level = level.level;
  state.blackout = level.blackout;
  return state;
}

JamFrame jam_compute_device_states(const JamEngine& engine, std::int64_t t) {
  JamFrame frame;
  // The base comes first because following lanes copy its state; their props then equal it and are
  // left out of the frame.
  frame.base = jam_output_state(engine, engine.base, t, std::nullopt);
  // The map is ordered by the MAC's bytes already, one lane per MAC.
  for (const auto& [mac, lane] : engine.device_lanes) {
    const JamDeviceState state = jam_output_state(engine, engine.lanes[lane], t, frame.base);
    if (differs(state, frame.base)) frame.devices.emplace_back(mac, state);
  }
  return frame;
}

JamLaunchResult jam_launch_result(std::int64_t at_us, std::int64_t now_us) {
  return {at_us, ms_until(at_us, now_us)};
}

// Adds a constant to the state, then folds the 128-bit product's two halves together. The constant
// is odd, so the state runs through all 2^64 values before it repeats.
std::uint64_t jam_random_next(std::uint64_t& state) {
  state += kWyrandAdd;
  const u128 product = static_cast<u128>(state) * static_cast<u128>(state ^ kWyrandXor);
  return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}

// The high half of draw times n is the result, and draws whose low half is under the threshold are
// repeated so that each result is equally likely. For n = 3 the threshold is 1, which rejects one
// of the 2^64 draws and leaves a number divisible by 3. An n of 0 would divide by zero.
std::uint64_t jam_random_below(std::uint64_t& state, std::uint64_t n) {
  const std::uint64_t threshold = (0 - n) % n;  // (2^64 - n) mod n
  for (;;) {
    const u128 product = static_cast<u128>(jam_random_next(state)) * n;
    if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
  }
}

}  // namespace live
