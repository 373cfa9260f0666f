// The running jam engine: handle operations, MIDI clock follower, start and stop.
#include "live/jam_runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "proto/soft_clock.hpp"

namespace live {

namespace {

using Lock = std::lock_guard<std::mutex>;

// NaN and both infinities become 120, because std::clamp would let NaN through. Finite values are
// limited, so 0 gives 20 and 500 gives 300, which keeps the beat period finite and above zero for
// the divisions by it.
double clamp_bpm(double bpm) {
  return std::isfinite(bpm) ? std::clamp(bpm, 20.0, 300.0) : 120.0;
}

// With duplicate ids the first lane wins. The caller holds the engine lock, and the index also
// addresses engine.lanes, which runs parallel to config.lanes.
std::expected<std::size_t, JamError> lane_index(const JamEngine& engine, const std::string& id) {
  for (std::size_t i = 0; i < engine.config.lanes.size(); ++i) {
    if (engine.config.lanes[i].id == id) return i;
  }
  return std::unexpected(JamError{JamError::Kind::unknown_lane, id});
}

// No lane means the base and cannot fail; an id that is given must exist.
std::expected<JamTarget, JamError> target_of(const JamEngine& engine,
                                             const std::optional<std::string>& lane) {
  if (!lane) return JamTarget::base();
  auto index = lane_index(engine, *lane);
  if (!index) return std::unexpected(index.error());
  return JamTarget::of_lane(*index);
}

LaneState& slot_of(JamEngine& engine, JamTarget target) {
  return target.lane ? engine.lanes[*target.lane] : engine.base;
}

// The common shape: now, the engine lock (advancing first when asked), the change, then a wake.
template <class F>
auto with_engine(JamEngineHandle& handle, bool advance, F&& change) {
  JamEngineShared& s = *handle.shared;
  // Read before locking, since no controller call may run under the engine lock. Time spent
  // waiting for the lock therefore does not shift the instant the change is made at.
  const std::int64_t now = s.controller->now_us();
  // Declared before the lock, so it is destroyed after it: the engine lock is released before
  // wake_tick takes the wake lock. It also runs when the change throws or returns an error.
  struct Waker {
    JamEngineShared& s;
    ~Waker() { s.wake_tick(); }
  } waker{s};
  Lock lock(s.engine_mutex);
  // Raised before the change, so that a frame the tick prepared from the earlier state no longer
  // matches the count and is not applied.
  ++s.engine_changes;
  // Switches due by now are carried out under the old tempo and anchor before the change alters
  // them.
  if (advance) advance_jam_engine(s.engine, now);
  return change(s.engine, now);
}

// A null scene asks for a stop. Lane and scene are both resolved before the engine is advanced or
// scheduled, and an unknown lane is reported ahead of an unknown scene.
std::expected<std::int64_t, JamError> schedule(JamEngineHandle& handle,
                                               const std::optional<std::string>& lane,
                                               const std::string* scene, Quantize quantize) {
  JamEngineShared& s = *handle.shared;
  const std::int64_t now = s.controller->now_us();
  // A placeholder error; each of the three branches below assigns the real result.
  std::expected<std::int64_t, JamError> out = std::unexpected(JamError{});
  {
    Lock lock(s.engine_mutex);
    ++s.engine_changes;
    JamEngine& e = s.engine;
    auto target = target_of(e, lane);
    std::optional<std::size_t> scene_index;
    if (target && scene) {
      for (std::size_t i = 0; i < e.config.scenes.size(); ++i) {
        if (e.config.scenes[i].id == *scene) {
          scene_index = i;
          break;
        }
      }
    }
    if (!target) {
      out = std::unexpected(target.error());
    } else if (scene && !scene_index) {
      out = std::unexpected(JamError{JamError::Kind::unknown_scene, *scene});
    } else {
      advance_jam_engine(e, now);
      // A stop has no scene, so it passes index 0 merely to fill the argument.
      out = schedule_lane_change(e, *target, scene ? ChangeKind::launch : ChangeKind::stop,
                                 scene_index.value_or(0), quantize, now);
    }
  }
  s.wake_tick();
  return out;
}

// Real-time priority when the system grants it; normal priority otherwise.
void raise_tick_priority() {
  // The lowest FIFO priority already runs ahead of normally scheduled threads. The result is
  // dropped because the system may refuse it, and the tick then runs at normal priority.
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

class SystemTickWaiter final : public JamTickWaiter {
 public:
  // Each pass rereads the time, then checks exit, the deadline and the wake flag in that order.
  // Far from the deadline it sleeps; in the last kJamSpinUs it rehearses and yields.
  std::int64_t wait(JamEngineShared& s, std::int64_t deadline, const JamTickApproach& approach) override {
    // The rehearsals still to cue: as the yields begin, and again close before the deadline.
    int rehearsals = approach ? 2 : 0;
    for (;;) {
      const std::int64_t now = s.controller->now_us();
      if (s.exit.load()) return now;
      const std::int64_t remaining = deadline - now;
      // The deadline is tested before the wake flag, so a wake that arrives just then stays set
      // and ends the next wait early instead of being lost.
      if (remaining <= 0) {
        if (approach) approach(JamTickCue::come, now);
        return now;
      }
      {
        std::unique_lock lock(s.wake_mutex);
        if (s.wake) {
          s.wake = false;
          // Unlocked first, because the controller is not called with the wake lock held.
          lock.unlock();
          return s.controller->now_us();
        }
        if (remaining > kJamSpinUs) {
          // Rounded up so that the wait is never 0 ms. With 10000 µs left it is (8000 + 999) /
          // 1000 = 8 ms; with 2001 µs left it is 1 ms, which still ends before the deadline.
          const std::int64_t ms = (remaining - kJamSpinUs + 999) / 1000;
          s.wake_cv.wait_for(lock, std::chrono::milliseconds(ms));
          if (s.wake) {
            s.wake = false;
            lock.unlock();
            return s.controller->now_us();
          }
          // After a timeout or a spurious wake-up the loop measures the remaining time again, as
          // the sleep may have been shorter or longer than asked.
          continue;
        }
      }
      // Entering with 1900 µs left takes the count from 2 to 1, and the pass at 50 µs or less
      // takes it to 0. A late entry at 40 µs goes straight from 2 to 0, so it rehearses once.
      if (rehearsals == 2 || (rehearsals == 1 && remaining <= kJamRehearseUs)) {
        rehearsals = remaining <= kJamRehearseUs ? 0 : rehearsals - 1;
        approach(JamTickCue::near, now);  // the time and the wake flag are looked at again at once
        continue;
      }
      sched_yield();
    }
  }
};

// A stateless bridge from the controller's interface to the per-prop round functions. The
// controller calls it with the per-device values lock held, so nothing here may take that lock
// again.
class DeviceFanout final : public controller::JamFanout {
 public:
  bool fan_out(controller::Controller& c, const proto::Beacon& content,
               const std::optional<controller::TransitionPlan>& plan,
               const controller::DeviceValueMap& values) override {
    return jam_device_fanout(c, content, plan, values);
  }
  void rehearse(controller::Controller& c, const proto::Beacon& content,
                const std::optional<controller::TransitionPlan>& plan,
                const controller::DeviceValueMap& values) override {
    jam_device_fanout_rehearse(c, content, plan, values);
  }
};

}  // namespace

// Setting the flag under the lock closes the gap between a waiter's check and its sleep. The flag
// also keeps a wake that comes while the tick is not waiting.
void JamEngineShared::wake_tick() {
  {
    Lock lock(wake_mutex);
    wake = true;
  }
  wake_cv.notify_all();
}

std::shared_ptr<JamTickWaiter> system_jam_tick_waiter() {
  return std::make_shared<SystemTickWaiter>();
}

std::shared_ptr<controller::JamFanout> make_jam_device_fanout() {
  return std::make_shared<DeviceFanout>();
}

// ---- MIDI clock -------------------------------------------------------------------------------

std::optional<MidiTempoEstimate> midi_clock_feed(MidiClockTracker& t, MidiKind kind, std::int64_t instant) {
  // Start makes the next clock tick 0, and so beat 0. Continue and stop leave samples and
  // numbering alone, so counting goes on where it was.
  switch (kind) {
    case MidiKind::start:
      t.samples.clear();
      t.tick = 0;
      t.started = true;
      return std::nullopt;
    case MidiKind::continue_:
    case MidiKind::stop:
      return std::nullopt;
    case MidiKind::clock:
      break;
  }
  // Only the samples are dropped after a gap; the tick number runs on, so beats keep their count
  // across a pause.
  if (!t.samples.empty() && instant - t.samples.back().second > kMidiGapUs) t.samples.clear();
  t.samples.emplace_back(t.tick, instant);
  ++t.tick;
  while (t.samples.size() > kMidiSamples) t.samples.pop_front();
  // A full beat of consecutive ticks also guarantees that the latest beat's own clock lies within
  // the samples, and that the denominator below is above zero.
  if (t.samples.size() < kMidiClocksPerBeat) return std::nullopt;

  // Ticks and instants are taken relative to the oldest sample, which keeps the sums small and the
  // fit precise at large controller times.
  const auto [tick0, instant0] = t.samples.front();
  const double n = static_cast<double>(t.samples.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [tick, at] : t.samples) {
    const double x = static_cast<double>(tick - tick0);
    const double y = static_cast<double>(at - instant0);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  // Least-squares line through the samples: the slope is microseconds per clock, and the fit evens
  // out jitter in single messages.
  const double denominator = n * sxx - sx * sx;
  const double slope = (n * sxy - sx * sy) / denominator;
  // Samples that share one instant or run backwards give no usable tempo.
  if (!std::isfinite(slope) || !(slope > 0)) return std::nullopt;
  const double intercept = (sy - slope * sx) / n;

  // A slope of about 20833.3 µs gives 60000000 / (24 * 20833.3) = 120 bpm. A slope so small that
  // the division overflows falls back to 120.
  double bpm = 60'000'000.0 / (static_cast<double>(kMidiClocksPerBeat) * slope);
  bpm = std::isinf(bpm) ? 120.0 : std::clamp(bpm, 20.0, 300.0);
  // With ticks 100 to 195 in the window, beat is 195 / 24 = 8, its clock is tick 192, and
  // beat_tick is 92. The beat's instant is then read off the fitted line, not taken from the raw
  // sample.
  const std::uint64_t beat = t.samples.back().first / kMidiClocksPerBeat;
  const double beat_tick = static_cast<double>(beat * kMidiClocksPerBeat) - static_cast<double>(tick0);
  const std::int64_t beat_instant =
      jam_saturating_add(instant0, jam_round_instant(intercept + slope * beat_tick));
  return MidiTempoEstimate{bpm, beat_instant, beat, t.started};
}

// Clocks are ignored unless MIDI is the chosen source. The source, MIDI and engine locks are taken
// one after another, never nested.
void jam_apply_midi_clock(JamEngineHandle& handle, MidiKind kind, std::int64_t instant) {
  JamEngineShared& s = *handle.shared;
  if (jam_get_tempo_source(handle) != TempoSource::midi_clock) return;
  std::optional<MidiTempoEstimate> estimate;
  {
    Lock lock(s.midi_mutex);
    estimate = midi_clock_feed(s.midi, kind, instant);
    // Passes on at most one estimate per beat, so 24 clocks do not cause 24 engine changes and
    // tick wake-ups.
    if (!estimate || (s.last_midi_beat && *s.last_midi_beat == estimate->beat)) return;
    s.last_midi_beat = estimate->beat;
  }
  const std::int64_t now = s.controller->now_us();
  {
    Lock lock(s.engine_mutex);
    ++s.engine_changes;
    // Limits the unsigned beat to the signed range before the cast.
    const std::int64_t beat =
        estimate->beat > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(estimate->beat);
    jam_set_tempo(s.engine, estimate->bpm, estimate->beat_instant, beat, estimate->started, now);
  }
  s.wake_tick();
}

void jam_set_tempo_source(JamEngineHandle& handle, TempoSource source) {
  JamEngineShared& s = *handle.shared;
  {
    Lock lock(s.source_mutex);
    s.source = source;
  }
  // The follower starts afresh on every call, even for the same source, so samples from before the
  // switch never enter a new fit.
  Lock lock(s.midi_mutex);
  s.midi = MidiClockTracker{};
  s.last_midi_beat.reset();
}

TempoSource jam_get_tempo_source(JamEngineHandle& handle) {
  Lock lock(handle.shared->source_mutex);
  return handle.shared->source;
}

// ---- Engine operations ------------------------------------------------------------------------

JamState snapshot_jam_state(JamEngineHandle& handle) {
  JamEngineShared& s = *handle.shared;
  const std::int64_t now = s.controller->now_us();
  Lock lock(s.engine_mutex);
  // Brings the engine up to now so the state includes switches already due. This does not count as
  // a change, so engine_changes stays and the tick is not woken.
  advance_jam_engine(s.engine, now);
  return build_jam_state(s.engine, now);
}

std::expected<std::int64_t, JamError> jam_launch_scene(JamEngineHandle& handle,
                                                       const std::optional<std::string>& lane,
                                                       const std::string& scene, Quantize quantize) {
  return schedule(handle, lane, &scene, quantize);
}

std::expected<std::int64_t, JamError> jam_stop_lane(JamEngineHandle& handle,
                                                    const std::optional<std::string>& lane,
                                                    Quantize quantize) {
  return schedule(handle, lane, nullptr, quantize);
}

std::expected<void, JamError> jam_cancel_lane(JamEngineHandle& handle,
                                              const std::optional<std::string>& lane) {
  // Does not advance first, so a pending change whose instant has come but which has not been
  // carried out yet is dropped too.
  return with_engine(handle, false, [&](JamEngine& e, std::int64_t) -> std::expected<void, JamError> {
    auto target = target_of(e, lane);
    if (!target) return std::unexpected(target.error());
    slot_of(e, *target).pending.reset();
    return {};
  });
}

std::expected<void, JamError> jam_rejoin_lane(JamEngineHandle& handle, const std::string& lane) {
  JamEngineShared& s = *handle.shared;
  const std::int64_t now = s.controller->now_us();
  std::expected<void, JamError> out;
  {
    Lock lock(s.engine_mutex);
    ++s.engine_changes;
    auto index = lane_index(s.engine, lane);
    if (!index) {
      out = std::unexpected(index.error());
    } else {
      // A change already due is carried out before the lane returns to follow; only a later one is
      // dropped by the reset below.
      advance_jam_engine(s.engine, now);
      LaneState& slot = s.engine.lanes[*index];
      slot.mode = LaneMode::follow;
      slot.pending.reset();
    }
  }
  s.wake_tick();
  return out;
}

void jam_set_tempo_now(JamEngineHandle& handle, double bpm) {
  with_engine(handle, true, [&](JamEngine& e, std::int64_t now) {
    const double t = static_cast<double>(now);
    // The position is taken at the old tempo and the anchor then moved to keep it. With anchor 0,
    // 120 bpm and now 1250000, beats is 2.5; at 60 bpm the anchor becomes -1250000 and the
    // position is still 2.5.
    const double beats = (t - e.anchor) / jam_beat_period(e);
    e.bpm = clamp_bpm(bpm);
    e.anchor = t - jam_beat_period(e) * beats;
  });
}

std::optional<double> jam_tap(JamEngineHandle& handle) {
  return with_engine(handle, true, [&](JamEngine& e, std::int64_t now) {
    const std::optional<double> tempo = estimate_tap_tempo(e.taps, now);
    // Until the taps give a tempo the beat clock is left as it is.
    if (tempo) {
      const double t = static_cast<double>(now);
      const double b = (t - e.anchor) / jam_beat_period(e);
      e.bpm = *tempo;
      // Unlike a typed tempo, a tap lands on a whole beat: position 2.4 is rounded to 2, and now
      // becomes exactly beat 2 at the new tempo.
      e.anchor = t - static_cast<double>(jam_round_instant(b)) * jam_beat_period(e);
    }
    return tempo;
  });
}

void jam_downbeat(JamEngineHandle& handle) {
  with_engine(handle, true, [&](JamEngine& e, std::int64_t now) {
    const double t = static_cast<double>(now);
    const std::int64_t m = jam_round_instant((t - e.anchor) / jam_beat_period(e));
    // At least 1, so the remainder below never divides by zero.
    const std::int64_t bar = std::max<std::int64_t>(1, e.beatsPerBar);
    // The second remainder keeps r from going negative before the anchor. With 4 beats per bar, m
    // = 6 gives r = 2 and now becomes beat 4; m = -1 gives r = 3 and now becomes beat -4.
    const std::int64_t r = ((m % bar) + bar) % bar;
    e.anchor = t - static_cast<double>(m - r) * jam_beat_period(e);
  });
}

void jam_nudge(JamEngineHandle& handle, double ms) {
  with_engine(handle, true, [&](JamEngine& e, std::int64_t) {
    // A positive value moves the anchor later, so coming beats fall later: 10 ms adds 10000 µs.
    e.anchor += static_cast<double>(jam_round_instant(ms * 1000.0));
  });
}

void jam_master(JamEngineHandle& handle, double value) {
  // NaN is turned to 0 first because std::clamp would return it unchanged, and it has no valid
  // conversion to an integer.
  const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  const auto master = static_cast<std::uint16_t>(jam_round_instant(v * 65535.0));
  with_engine(handle, false, [&](JamEngine& e, std::int64_t) { e.master = master; });
}

void jam_blackout(JamEngineHandle& handle, bool on) {
  with_engine(handle, false, [&](JamEngine& e, std::int64_t) { e.blackout_hold = on; });
}

void jam_strobe(JamEngineHandle& handle, bool on) {
  with_engine(handle, false, [&](JamEngine& e, std::int64_t) { e.strobe_hold = on; });
}

void jam_dip(JamEngineHandle& handle, std::uint32_t ms) {
  with_engine(handle, false,
              [&](JamEngine& e, std::int64_t) { e.config.dipMs = std::min<std::uint32_t>(ms, 2000); });
}

// ---- Start and stop -----------------------------------------------------------------------------

std::jthread start_jam_thread(const JamThreadStarter& starter, std::function<void()> body) {
  if (starter) return starter(std::move(body));
  return std::jthread(std::move(body));
}

std::expected<std::unique_ptr<JamEngineHandle>, JamError> start_jam_engine(controller::ControllerHandle c,
                                                                           const JamConfig& config,
                                                                           JamStartOptions options) {
  bool drives_audio = false;
  {
    Lock lock(c->transport_mutex);
    drives_audio = c->transport.clock->drives_audio();
  }
  // The swap takes the transport lock itself.
  if (drives_audio) controller_swap_clock(*c, std::make_shared<proto::SoftClock>(c->monotonic()));

  const controller::TransportSnapshot transport = controller_transport_snapshot(*c);
  // A show that is already loaded is kept unless the transport is live; in that case it is loaded
  // again.
  if (transport.show_id != config.show_id || transport.state == proto::TransportState::live) {
    controller_load_show(*c, config.show_id, config.show_duration_ms);
  }

  auto engine = new_jam_engine(config, c->now_us());
  if (!engine) return std::unexpected(JamError{JamError::Kind::invalid, engine.error()});

  // Shared with the thread's closure, so the engine state lives as long as either the handle or
  // the thread uses it.
  auto shared = std::make_shared<JamEngineShared>(c, std::move(*engine));
  auto handle = std::make_unique<JamEngineHandle>(shared);
  std::shared_ptr<JamTickWaiter> waiter = options.waiter ? options.waiter : system_jam_tick_waiter();
  // Installed before the thread starts, so that even the first turn can send per-prop rounds.
  c->set_jam_fanout(make_jam_device_fanout());
  try {
    handle->thread.emplace(start_jam_thread(options.start_thread, [shared, waiter] {
      pthread_setname_np(pthread_self(), "lf-jam");
      raise_tick_priority();
      jam_tick_thread(shared, waiter);
    }));
  } catch (const std::system_error& e) {
    // The handle has no thread at this point, so its destructor returns early and would leave the
    // fan-out installed; it is removed here instead.
    c->set_jam_fanout(nullptr);
    return std::unexpected(JamError{JamError::Kind::invalid, "thread: " + e.code().message()});
  }
  return handle;
}

void stop_jam_engine(JamEngineHandle& handle) {
  std::optional<std::jthread> thread;
  {
    Lock lock(handle.thread_mutex);
    // Taking the thread out under the lock lets just one caller do the shutdown. Another caller
    // finds it empty and returns at once, without waiting for the join.
    thread.swap(handle.thread);
  }
  if (!thread) return;
  JamEngineShared& s = *handle.shared;
  // Set before the wake, so the tick sees it as soon as it leaves its sleep.
  s.exit.store(true);
  s.wake_tick();
  // Joined before the controller is touched, so no late tick can write jam output over the
  // cleanup.
  thread->join();

  controller::Controller& c = *s.controller;
  controller_clear_device_values(c);
  bool owned = false;
  {
    // Copied out under the session lock, which is released before the controller operations below
    // run.
    Lock lock(c.session_mutex);
    owned = c.session.active;
  }
  if (owned) {
    // Blackout comes first, so that raising the master to full afterwards does not light the rig.
    controller_set_blackout(c, true);
    controller_pause(c);
    controller_set_master(c, 65535);
  }
  c.set_jam_fanout(nullptr);
}

JamEngineHandle::~JamEngineHandle() {
  // After an explicit stop this does nothing, since the thread has already been taken out of the
  // handle.
  stop_jam_engine(*this);
}

}  // namespace live
