// The transport: the controller's model of the show timeline, and its lock onto an external
// (audio) show clock.
//
// The transport says which show is loaded, whether it plays, where show time 0 lies on the
// controller clock (the anchor), where a paused show stands, the loop region, master brightness
// and blackout, and the epoch that props use to tell a new timeline from a stale one. Beacons are
// built from it. It runs on a ShowClock: while a show plays on an audio clock the transport follows
// that clock by moving its anchor (transport_track_clock), lets the show run on the controller
// clock while the audio stalls, and re-locks when the audio returns.
//
// Ownership and threads: one Transport lives inside the controller behind the controller's
// transport lock; every function here must be called with that lock held. The functions do no
// I/O other than calling the installed ShowClock, never block and never log; the caller takes the
// snapshot, sends events, persists and beacons after releasing the lock. All times are controller
// microseconds unless named otherwise; `now` is the caller's monotonic instant, read once per
// operation from the injected monotonic clock.
//
// Fields are public so that the beacon builder and the controller's own operations read them under
// the lock; change them only through the functions below (or the plain field writes the comments
// name: master, blackout, ownership block), which keep the loop region valid and the epoch moving.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "proto/msg.hpp"
#include "proto/show_clock.hpp"

namespace controller {

using proto::TransportState;

// The controller clock: controller time (µs) of an instant t is base_us + (t − base_instant) in
// whole µs, negative differences included. A copy of the controller's clock, read-only.
struct ControllerClock {
  std::int64_t base_us = 0;
  base::MonoInstant base_instant{};

  std::int64_t at(base::MonoInstant t) const { return base_us + base::elapsed_us(base_instant, t); }
};

// A loop region in show milliseconds; only ever stored with start_ms < end_ms.
struct LoopRegion {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  friend bool operator==(const LoopRegion&, const LoopRegion&) = default;
};

// `position_us` wrapped into `region`: a position at or past the loop end comes back into
// [start, end); positions below the end, including those before the loop start, are left alone.
std::int64_t loop_wrap(std::int64_t position_us, std::optional<LoopRegion> region);

// A copy of the transport, taken under the transport lock.
struct TransportSnapshot {
  TransportState state = TransportState::stop;
  std::uint32_t show_id = 0;
  std::uint32_t duration_ms = 0;
  std::int64_t anchor_us = 0;  // controller time at show time 0
  std::int64_t pause_pos_us = 0;
  std::int64_t position_us = 0;  // the show position at the moment of the snapshot
  std::uint32_t epoch = 0;
  std::optional<LoopRegion> loop_region;
  std::uint16_t master = 65535;  // U0.16 brightness
  bool blackout = false;
  bool test_mode = false;  // beacon flags bit 2
  bool clock_stalled = false;
  std::uint32_t stall_count = 0;  // stalls confirmed since the last show load
  friend bool operator==(const TransportSnapshot&, const TransportSnapshot&) = default;
};

// What the external-clock lock remembers between beacon ticks.
struct ClockTracking {
  struct Sample {
    base::MonoInstant instant;
    std::int64_t clock_us = 0;  // the clock's position at that instant
  };
  std::optional<Sample> last_sample;
  std::optional<base::MonoInstant> stall_since;  // start of a suspected stall
  std::uint32_t good_samples = 0;                // consecutive judged samples at >= 90 % of real time
  std::uint32_t stall_count = 0;                 // stalls confirmed since the last show load
  bool stalled = false;                          // a stall is confirmed: the anchor is held
  bool slewing = false;  // re-locking after a stall: the anchor moves <= 2 ms per sample
};

// Thresholds of the external-clock lock.
inline constexpr std::int64_t kTrackMinSampleGapUs = 20'000;  // closer samples are not judged
inline constexpr std::int64_t kStallConfirmUs = 300'000;      // slow this long: stall confirmed
inline constexpr std::uint32_t kRelockGoodSamples = 3;        // good samples that end a stall
inline constexpr std::int64_t kSlewStepUs = 2'000;            // anchor step while slewing
inline constexpr std::int64_t kCorrectLimitUs = 20'000;       // larger errors jump the anchor

struct Transport {
  proto::ShowClockHandle clock;  // the clock the show runs on; never null
  ControllerClock controller_clock;
  std::int64_t anchor_us = 0;
  std::int64_t pause_pos_us = 0;  // frozen position while paused; the start position after a play
  TransportState state = TransportState::stop;
  std::uint32_t show_id = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t epoch = 0;  // +1 (mod 2^32) on every discontinuity of the timeline
  std::optional<LoopRegion> loop_region;
  std::uint16_t master = 65535;                     // plain field write; changes no epoch
  bool blackout = false;                            // plain field write; changes no epoch
  bool test_mode = false;                           // no operation sets it: beacons carry bit 2 clear
  std::optional<proto::BeaconOwnership> ownership;  // written by the session code, copied into beacons
  ClockTracking tracking;

  // A stopped transport with nothing loaded, on `clock`, with the given first epoch.
  Transport(proto::ShowClockHandle show_clock, ControllerClock ctrl_clock, std::uint32_t first_epoch);
};

// Result of one clock-tracking step.
enum class ClockTrackResult { nothing, stalled, relocked };

// True when epoch `a` is the same as or newer than `b` in wrap-around order: (a − b) taken as a
// signed 32-bit value is not negative.
bool epoch_at_least(std::uint32_t a, std::uint32_t b);

// The show position at `at`: the pause position when paused; when playing, controller time of
// `at` minus the anchor, loop-wrapped; 0 when stopped or live.
std::int64_t transport_position_at(const Transport& t, base::MonoInstant at);

// Plays from `from_us`, reached at now + delay (a lead-in when the delay is positive). Any state.
void transport_start_play(Transport& t, std::int64_t from_us, std::chrono::nanoseconds delay,
                          base::MonoInstant now);
// Playing: the show continues from `position_us`; otherwise the pause position is set and the
// state stays (so a stopped transport still reports position 0).
void transport_seek_to(Transport& t, std::int64_t position_us, base::MonoInstant now);
// Playing only: freezes at the (loop-wrapped) position now. In any other state nothing at all
// happens, not even an epoch step.
void transport_pause_now(Transport& t, base::MonoInstant now);
// Paused only: plays on from the pause position after the delay. Otherwise nothing at all.
void transport_resume(Transport& t, std::chrono::nanoseconds delay, base::MonoInstant now);
// Stops; the anchor is kept, the pause position becomes 0.
void transport_stop(Transport& t);
// Loads a show stopped: anchor, pause position and loop region cleared, tracking and the stall
// count reset.
void transport_load(Transport& t, std::uint32_t show_id, std::uint32_t duration_ms);
// Sets the loop region when start < end, clears it otherwise; tells the clock either way. Tracking
// is kept.
void transport_set_loop(Transport& t, std::optional<LoopRegion> region);
// Stops the current clock and installs `clock`; the state becomes stop, and anchor, pause
// position, epoch and tracking stay as they were.
void transport_set_clock(Transport& t, proto::ShowClockHandle clock);
// Installs `clock` and does nothing else (the old clock is released, not stopped).
void transport_swap_clock(Transport& t, proto::ShowClockHandle clock);
// Re-creates a recorded timeline. The epoch becomes one more than the newer (wrap-around order)
// of `epoch` and the current epoch, so it is newer than both.
void transport_restore(Transport& t, TransportState state, std::int64_t anchor_us, std::int64_t pause_pos_us,
                       std::uint32_t epoch, base::MonoInstant now);
// Puts the transport on a given timeline, playing. Returns false and changes nothing when it
// already plays with that anchor and that loop (an invalid region, start >= end, means none).
bool transport_set_timeline(Transport& t, std::int64_t anchor_us, std::uint32_t loop_start_ms,
                            std::uint32_t loop_end_ms, base::MonoInstant now);
// Clears the tracking state (the stall count is kept).
void transport_reset_tracking(Transport& t);
TransportSnapshot transport_snapshot(const Transport& t, base::MonoInstant now);

// One step of the external-clock lock, called once per beacon tick. While the transport plays on a
// running clock that drives audio, reads the clock's anchor and:
//   - judges the speed of the clock between this sample and the last one, when they are at least
//     20 ms apart: under half of real time is slow (a stall is suspected), at least 90 % is good;
//   - confirms a stall after 300 ms of suspicion (the anchor is held meanwhile, the show runs on
//     the controller clock), and re-locks after three good samples: the clock is sought to the
//     transport's position and the anchor then slews by at most 2 ms per sample;
//   - otherwise corrects the anchor by an eighth of its error up to 20 ms, and jumps it (epoch + 1)
//     beyond.
ClockTrackResult transport_track_clock(Transport& t, base::MonoInstant now);

}  // namespace controller
