// The running jam engine: the engine behind its lock, the operations the jam commands call on it,
// the MIDI clock follower, and the jam tick thread "lf-jam" that brings the engine up to now,
// hands every change of the output to the device controller and announces each switch about
// 150 ms ahead, every 30 ms, until it happens.
//
// Threads: every handle operation may be called from any thread. The tick thread is the only
// writer of jam output into the controller. The engine, MIDI, wake and tempo-source locks are
// leaf locks: never two at a time, and none held while a controller operation runs.
//
// Instants are controller time (µs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "controller/controller.hpp"
#include "live/jam_clock.hpp"
#include "live/jam_engine.hpp"
#include "live/jam_records.hpp"

namespace live {

// A switch is announced this long ahead of it, then every kJamAnnounceEveryUs until it happens.
inline constexpr std::int64_t kJamAnnounceAheadUs = 150'000;
inline constexpr std::int64_t kJamAnnounceEveryUs = 30'000;
// The tick sleeps at most this long.
inline constexpr std::int64_t kJamIdleWakeUs = 200'000;
// The tick yields the processor through the last stretch before its deadline instead of sleeping.
inline constexpr std::int64_t kJamSpinUs = 2'000;
// A switch is rehearsed as the yields before it begin and again this long before it, since the
// yields' system calls leave the caches cold again; a rehearsal that follows another takes a few
// microseconds, a small part of this margin.
inline constexpr std::int64_t kJamRehearseUs = 50;

// ---- MIDI clock -----------------------------------------------------------------------------

enum class MidiKind : std::uint8_t { clock, start, continue_, stop };

inline constexpr std::size_t kMidiSamples = 96;
inline constexpr std::uint64_t kMidiClocksPerBeat = 24;
// A clock later than this after the previous one restarts the fit.
inline constexpr std::int64_t kMidiGapUs = 500'000;

struct MidiClockTracker {
  std::deque<std::pair<std::uint64_t, std::int64_t>> samples;  // (tick, instant), oldest first
  std::uint64_t tick = 0;                                      // the next clock's number
  bool started = false;
};

struct MidiTempoEstimate {
  double bpm = 120;
  std::int64_t beat_instant = 0;  // the fitted instant of beat `beat`
  std::uint64_t beat = 0;
  bool started = false;
  friend bool operator==(const MidiTempoEstimate&, const MidiTempoEstimate&) = default;
};

// Feeds one MIDI real-time message; the tempo the samples give after a clock, from the 24th on.
std::optional<MidiTempoEstimate> midi_clock_feed(MidiClockTracker& tracker, MidiKind kind,
                                                 std::int64_t instant);

// ---- Shared state -----------------------------------------------------------------------------

struct JamEngineShared {
  JamEngineShared(controller::ControllerHandle c, JamEngine e)
      : controller(std::move(c)), engine(std::move(e)) {}

  const controller::ControllerHandle controller;

  std::mutex engine_mutex;  // leaf
  JamEngine engine;
  // Counts the operations that changed the engine (bringing it up to an instant is none): raised
  // under the engine lock before the change, read by the tick without it. A frame the tick made
  // ahead of time holds while the count is unchanged.
  std::atomic<std::uint64_t> engine_changes{0};

  std::mutex midi_mutex;  // leaf
  MidiClockTracker midi;
  std::optional<std::uint64_t> last_midi_beat;

  std::mutex wake_mutex;  // leaf
  std::condition_variable wake_cv;
  bool wake = false;

  std::atomic<bool> exit{false};

  std::mutex source_mutex;  // leaf
  TempoSource source = TempoSource::internal;

  // Sets the wake flag under its lock, then notifies every waiter.
  void wake_tick();
};

// What the tick keeps between its turns.
struct JamTickState {
  // The frame a switch brings, made when the switch was planned: applied as soon as the switch
  // instant has come, before the engine is brought up to date, while nothing changed the engine
  // and its output has not changed again.
  struct Prepared {
    std::int64_t at = 0;           // the switch instant
    std::int64_t valid_until = 0;  // the output's next change after it
    std::uint64_t engine_changes = 0;
    JamFrame frame;
    controller::PreparedTimeline timeline;  // the frame as the controller takes it
    bool new_frame = true;                  // differs from the last frame applied
  };
  std::optional<Prepared> prepared;
  std::optional<JamFrame> last_frame;
  std::optional<controller::TransitionPlan> last_plan;
  std::int64_t next_announce = 0;
  bool announcing = false;
};

// One turn of the tick at `now`: advance, apply a changed frame, hand over or withdraw the plan,
// send an announcement when one is due. Answers the deadline of the next turn.
std::int64_t jam_tick_turn(JamEngineShared& shared, JamTickState& state, std::int64_t now);

// What a wait tells the tick thread on its way to a deadline: the deadline is near (rehearse
// what is due then), or it has come (do it at once, before the wait returns).
enum class JamTickCue : std::uint8_t { near, come };
using JamTickApproach = std::function<void(JamTickCue cue, std::int64_t now)>;

// The tick's part in a wait for a prepared switch, at controller time `now`. Come: the frame
// prepared for the switch is handed to the controller when its instant has come (what a turn does
// first). Near: its apply is gone through (its checks, the controller's apply and the start of
// its round) changing, sending and emitting nothing, so that the apply at the instant runs on warm
// caches rather than fetching its code and data from memory after the sleep and the yields.
// Nothing when no frame is prepared or it would not be applied.
void jam_tick_approach(JamEngineShared& shared, JamTickState& state, JamTickCue cue, std::int64_t now);

// How the tick thread waits for its next turn. `wait` returns when the deadline (controller time)
// has come, the tick was woken or the exit flag is set, and answers controller time then: the
// reading that found the deadline come, or one taken after the wake-up; the next turn runs at it.
// `approach`, when not empty, is called on the waiting thread with `near` as the wait enters its
// last kJamSpinUs and again in its last kJamRehearseUs (as far as the wait lasts), and with `come`
// and that reading when the deadline has come, before `wait` returns (not when woken or told to
// exit).
class JamTickWaiter {
 public:
  virtual ~JamTickWaiter() = default;
  virtual std::int64_t wait(JamEngineShared& shared, std::int64_t deadline,
                            const JamTickApproach& approach) = 0;
};

// The program's waiter: a timed wait on the wake condition until kJamSpinUs before the deadline,
// then processor yields, with `approach` called where it is due.
std::shared_ptr<JamTickWaiter> system_jam_tick_waiter();

// The body of the tick thread: turns until the exit flag is set, then withdraws any plan.
void jam_tick_thread(std::shared_ptr<JamEngineShared> shared, std::shared_ptr<JamTickWaiter> waiter);

// ---- Handle ------------------------------------------------------------------------------------

class JamEngineHandle {
 public:
  explicit JamEngineHandle(std::shared_ptr<JamEngineShared> s) : shared(std::move(s)) {}
  JamEngineHandle(const JamEngineHandle&) = delete;
  JamEngineHandle& operator=(const JamEngineHandle&) = delete;
  // Stops the engine when it still runs.
  ~JamEngineHandle();

  const std::shared_ptr<JamEngineShared> shared;
  std::mutex thread_mutex;  // leaf
  std::optional<std::jthread> thread;
};

// Starts a thread running `body` as std::jthread's constructor does, throwing std::system_error
// when no thread can be made. Empty: a plain std::jthread.
using JamThreadStarter = std::function<std::jthread(std::function<void()> body)>;

// `body` on a thread of its own, through `starter` when one is given.
std::jthread start_jam_thread(const JamThreadStarter& starter, std::function<void()> body);

struct JamStartOptions {
  std::shared_ptr<JamTickWaiter> waiter;  // null: system_jam_tick_waiter()
  JamThreadStarter start_thread{};        // how the tick thread is made
};

// Takes the rig over (a software show clock instead of one that drives audio, the jam's show
// loaded unless it already is and the transport is not live), installs the per-prop fan-out and
// starts the tick thread.
std::expected<std::unique_ptr<JamEngineHandle>, JamError> start_jam_engine(controller::ControllerHandle c,
                                                                           const JamConfig& config,
                                                                           JamStartOptions options = {});
// Ends the thread (which withdraws any announced switch), clears the per-device values and leaves
// an owned rig blacked out, paused and at full master. A second call does nothing.
void stop_jam_engine(JamEngineHandle& handle);

JamState snapshot_jam_state(JamEngineHandle& handle);
// `lane` none: the base.
std::expected<std::int64_t, JamError> jam_launch_scene(JamEngineHandle& handle,
                                                       const std::optional<std::string>& lane,
                                                       const std::string& scene, Quantize quantize);
std::expected<std::int64_t, JamError> jam_stop_lane(JamEngineHandle& handle,
                                                    const std::optional<std::string>& lane,
                                                    Quantize quantize);
std::expected<void, JamError> jam_cancel_lane(JamEngineHandle& handle,
                                              const std::optional<std::string>& lane);
std::expected<void, JamError> jam_rejoin_lane(JamEngineHandle& handle, const std::string& lane);
void jam_set_tempo_now(JamEngineHandle& handle, double bpm);
std::optional<double> jam_tap(JamEngineHandle& handle);
void jam_downbeat(JamEngineHandle& handle);
void jam_nudge(JamEngineHandle& handle, double ms);
void jam_master(JamEngineHandle& handle, double value);
void jam_blackout(JamEngineHandle& handle, bool on);
void jam_strobe(JamEngineHandle& handle, bool on);
void jam_dip(JamEngineHandle& handle, std::uint32_t ms);
void jam_set_tempo_source(JamEngineHandle& handle, TempoSource source);
TempoSource jam_get_tempo_source(JamEngineHandle& handle);
void jam_apply_midi_clock(JamEngineHandle& handle, MidiKind kind, std::int64_t instant);

// ---- Per-prop rounds ---------------------------------------------------------------------------

// The round of a beacon while per-device values or per-device next values exist and the transport
// plays: one copy per prop with a known address, each with its own values and next values, one
// sequence number for the round, paced as the shared round is, and no broadcast copy. Called with
// the per-device values lock held. False (nothing sent) when the round is not a per-prop one.
bool jam_device_fanout(controller::Controller& c, const proto::Beacon& base,
                       const std::optional<controller::TransitionPlan>& plan,
                       const controller::DeviceValueMap& values);
// The rehearsal of that round (JamFanout::rehearse): one copy, for a prop with values of its own,
// built, encoded and given its key; no sequence number, no pacing count, nothing sent.
void jam_device_fanout_rehearse(controller::Controller& c, const proto::Beacon& base,
                                const std::optional<controller::TransitionPlan>& plan,
                                const controller::DeviceValueMap& values);

// The controller's JamFanout that calls jam_device_fanout.
std::shared_ptr<controller::JamFanout> make_jam_device_fanout();

}  // namespace live
