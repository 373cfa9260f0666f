// The jam engine: the scenes and lanes of a jam, the playing state of the whole rig (the base)
// and of every lane, their pending quantized changes and the follow actions that chain scenes,
// on a beat grid (tempo and beat anchor).
//
// JamEngine is a plain copyable value: no lock, no clock, no I/O. Every operation takes the
// instant t (signed microseconds on the caller's jam clock) and the engine exclusively; the caller
// provides the locking. Its random state is part of the value, so a copy advanced ahead makes the
// same random choices the engine will. Every operation is bounded: an advance applies at most
// kMaxApplicationsPerAdvance events, the next call continues.
//
// Grid: P = 60,000,000 / bpm µs, beat(t) = (t - anchor) / P, and the instant of beat b is
// anchor + b * P rounded half away from zero and saturated to the i64 range (NaN gives 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "live/jam_records.hpp"
#include "proto/mac.hpp"

namespace live {

inline constexpr std::size_t kMaxApplicationsPerAdvance = 256;
inline constexpr std::uint16_t kFullLevel = 65535;

struct JamScene {
  std::string id{};
  std::string name{};
  std::vector<std::string> lanes{};  // lane ids offered to a random follow; empty = every lane
  std::uint32_t startMs = 0;         // region [startMs, endMs)
  std::uint32_t endMs = 0;
  std::uint32_t bars = 0;         // arithmetic uses at least 1
  std::uint32_t followAfter = 0;  // passes before the follow action fires; 0 = never
  FollowAction follow = FollowAction::none;
};

struct JamLane {
  std::string id{};
  std::string name{};
  std::vector<proto::MacAddress> devices{};
};

struct JamConfig {
  std::vector<JamScene> scenes{};
  std::vector<JamLane> lanes{};
  double bpm = 120;
  double strobe_rate = 4.0;  // flashes per beat
  std::uint64_t seed = 0;    // 0: drawn from the process's random source
  std::uint32_t show_id = 0;
  std::uint32_t show_duration_ms = 0;  // 0 = unknown
  std::uint32_t beatsPerBar = 4;
  std::uint32_t dipMs = 0;
  bool resyncLoops = true;
};

enum class ChangeKind : std::uint8_t { launch, stop };

struct PendingChange {
  ChangeKind kind = ChangeKind::launch;
  std::size_t scene = 0;  // ignored for a stop
  double due_beat = 0;
  friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// What a prop needs to play a scene by itself: its show position at instant T is
// (T - anchor) / 1000 ms, kept inside [loop_start_ms, loop_end_ms).
struct JamTimeline {
  std::int64_t anchor = 0;
  std::uint32_t loop_start_ms = 0;
  std::uint32_t loop_end_ms = 0;
  friend bool operator==(const JamTimeline&, const JamTimeline&) = default;
};

// The playing state of one slot (the base or a lane).
struct LaneState {
  LaneMode mode = LaneMode::follow;
  std::size_t scene = 0;  // while playing
  double start_beat = 0;  // while playing
  std::optional<std::int64_t> launch_instant{};
  std::optional<JamTimeline> held{};  // frozen by the last stop
  std::optional<PendingChange> pending{};
  friend bool operator==(const LaneState&, const LaneState&) = default;
};

// The base (no lane), or one lane by its index.
struct JamTarget {
  std::optional<std::size_t> lane{};
  static JamTarget base() { return {}; }
  static JamTarget of_lane(std::size_t index) { return {index}; }
};

struct JamDeviceState {
  JamTimeline timeline{};
  std::uint16_t level = 0;  // U0.16
  bool blackout = false;
  friend bool operator==(const JamDeviceState&, const JamDeviceState&) = default;
};

struct JamFrame {
  JamDeviceState base{};
  // Lane props whose state differs from the base's, by MAC bytes.
  std::vector<std::pair<proto::MacAddress, JamDeviceState>> devices{};
  friend bool operator==(const JamFrame&, const JamFrame&) = default;
};

struct JamError {
  enum class Kind : std::uint8_t { unknown_scene, unknown_lane, invalid };
  Kind kind = Kind::invalid;
  std::string text{};
  // "unknown scene {}", "unknown lane {}" or "invalid jam bank: {}".
  std::string display() const;
  friend bool operator==(const JamError&, const JamError&) = default;
};

struct JamEngine {
  JamConfig config{};
  LaneState base{};
  std::vector<LaneState> lanes{};
  std::map<proto::MacAddress, std::size_t> device_lanes{};  // first lane listing a MAC wins
  std::vector<std::int64_t> taps{};                         // at most 8
  double bpm = 120;                                         // 20..300
  double anchor = 0;                                        // instant of beat 0, µs
  std::uint32_t beatsPerBar = 4;                            // 1..32
  std::int64_t start_instant = 0;
  std::uint64_t random_state = 0;
  std::uint16_t master = kFullLevel;
  bool blackout_hold = false;
  bool strobe_hold = false;
};

// A value rounded half away from zero, saturated to the i64 range; NaN gives 0.
std::int64_t jam_round_instant(double value);
// Floor as i64, saturated, NaN giving 0.
std::int64_t jam_floor_i64(double value);

// a + b, stopping at the ends of the i64 range.
std::int64_t jam_saturating_add(std::int64_t a, std::int64_t b);

// Grid arithmetic on the engine's current tempo and anchor.
double jam_beat_period(const JamEngine& engine);
double jam_beat_at(const JamEngine& engine, std::int64_t t);
std::int64_t jam_instant_of(const JamEngine& engine, double beat);
// A scene's loop length in beats: max(bars, 1) * beatsPerBar.
double jam_loop_beats(const JamEngine& engine, std::size_t scene);
// The beat at which the slot's follow action fires, when it is playing a scene that has one.
std::optional<double> jam_follow_beat(const JamEngine& engine, const LaneState& slot);
// The instants of the slot's pending change and of its follow action, those it has, in that order.
std::vector<std::int64_t> jam_change_instants(const JamEngine& engine, const LaneState& slot);
// The instant the next pass of a playing slot's loop starts, after the pass that contains t.
std::int64_t jam_next_pass_instant(const JamEngine& engine, const LaneState& slot, std::int64_t t);

// The first failure, in order: "no scenes"; per scene "scene {id} has an empty region",
// "scene {id} has 0 bars", "scene {id} starts after the show end"; then "bpm".
std::expected<void, std::string> validate_jam_config(const JamConfig& config);

// A new engine at instant t: the base stopped, every lane following, tempo clamped to 20..300,
// beats per bar to 1..32, the anchor at t. Fails with the validation text.
std::expected<JamEngine, std::string> new_jam_engine(const JamConfig& config, std::int64_t t);

// Records a launch or stop on the target at the next quantum line strictly after t (or at once
// for Quantize::none, applied before returning) and returns its instant. An out-of-range lane
// fails with unknown lane and the decimal index, and changes nothing.
std::expected<std::int64_t, JamError> schedule_lane_change(JamEngine& engine, JamTarget target,
                                                           ChangeKind kind, std::size_t scene,
                                                           Quantize quantize, std::int64_t t);

// Applies the changes due up to t, at most kMaxApplicationsPerAdvance; true when one was applied.
bool advance_jam_engine(JamEngine& engine, std::int64_t t);

// The earliest instant after t at which a slot's schedule changes what it plays.
std::optional<std::int64_t> jam_next_event_time(const JamEngine& engine, std::int64_t t);

// The status of the base or of a lane at t (after an advance to t).
std::expected<JamLaneStatus, JamError> jam_lane_status(const JamEngine& engine, JamTarget target,
                                                       std::int64_t t);

// What the slot shows at t; a following slot copies `base_state`, which it then requires.
JamDeviceState jam_output_state(const JamEngine& engine, const LaneState& slot, std::int64_t t,
                                const std::optional<JamDeviceState>& base_state);

// The base state and every lane prop whose state differs from it, at t.
JamFrame jam_compute_device_states(const JamEngine& engine, std::int64_t t);

// The answer to a launch or stop: its instant and the whole milliseconds until then, rounded up,
// never below 0.
JamLaunchResult jam_launch_result(std::int64_t at_us, std::int64_t now_us);

// The engine's generator: one wyrand step, and a uniform draw below n (n > 0) by
// multiply-and-reject.
std::uint64_t jam_random_next(std::uint64_t& state);
std::uint64_t jam_random_below(std::uint64_t& state, std::uint64_t n);

}  // namespace live
