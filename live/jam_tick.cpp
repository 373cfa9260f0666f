// The jam tick: one turn brings the engine up to now and turns every change of the output into
// controller calls; the thread runs turns until it is told to exit.
#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "live/jam_runtime.hpp"

namespace live {

namespace {

controller::JamValues tick_values_of(const JamDeviceState& d) {
  return controller::JamValues{d.timeline.anchor, d.timeline.loop_start_ms, d.timeline.loop_end_ms, d.level,
                               d.blackout};
}

controller::JamTimeline tick_timeline_of(const JamFrame& frame) {
  controller::JamTimeline out;
  out.base = tick_values_of(frame.base);
  out.devices.reserve(frame.devices.size());
  for (const auto& [mac, d] : frame.devices) out.devices.emplace_back(mac, tick_values_of(d));
  return out;
}

proto::BeaconSched tick_sched_of(const JamDeviceState& d, std::int64_t at, std::uint8_t transport_flags) {
  proto::BeaconSched s;
  s.next_state = proto::TransportState::play;
  s.at_ctrl_us = at;
  s.next_anchor_us = d.timeline.anchor;
  s.next_loop_start_ms = d.timeline.loop_start_ms;
  s.next_loop_end_ms = d.timeline.loop_end_ms;
  s.next_master = d.level;
  s.next_flags =
      static_cast<std::uint8_t>((transport_flags & ~(proto::kBeaconLoop | proto::kBeaconBlackout)) |
                                (d.timeline.loop_start_ms < d.timeline.loop_end_ms ? proto::kBeaconLoop : 0) |
                                (d.blackout ? proto::kBeaconBlackout : 0));
  return s;
}

std::uint8_t tick_transport_flags(controller::Controller& c) {
  std::lock_guard lock(c.transport_mutex);
  const controller::Transport& t = c.transport;
  return static_cast<std::uint8_t>((t.loop_region ? proto::kBeaconLoop : 0) |
                                   (t.blackout ? proto::kBeaconBlackout : 0) |
                                   (t.test_mode ? proto::kBeaconTestMode : 0));
}

enum class FramePass : std::uint8_t { apply, rehearse };

// The frame made ahead for a switch, handed to the controller first thing once its instant has
// come: it is the frame the turn would compute, as long as no operation changed the engine and
// the output has not changed again since the switch. The turn then finds it applied. Everything
// that can be is done ahead (the controller's map, the comparisons) and the old values are freed
// only after the round is out. The rehearsal, before the instant, runs the same checks and the
// controller's rehearsal of the apply, and keeps the frame.
[[gnu::noinline]] void run_prepared_frame(JamEngineShared& shared, JamTickState& state, std::int64_t now,
                                          FramePass pass) {
  if (!state.prepared) return;
  JamTickState::Prepared& p = *state.prepared;
  const bool apply = pass == FramePass::apply;
  if (apply && now < p.at) return;
  // An operation raises the count before it changes the engine; one that comes after this
  // reading wakes the tick, whose next turn hands its change over.
  const bool holds = now < p.valid_until && shared.engine_changes.load() == p.engine_changes;

  if (holds && p.new_frame) {
    if (!apply) {
      controller_rehearse_prepared_timeline(*shared.controller, p.timeline);
      return;
    }
    if (controller_apply_prepared_timeline(*shared.controller, p.timeline)) {
      state.last_frame = std::move(p.frame);
    } else {
      state.last_frame.reset();
    }
  }
  if (apply) state.prepared.reset();
}

}  // namespace

void jam_tick_approach(JamEngineShared& shared, JamTickState& state, JamTickCue cue, std::int64_t now) {
  run_prepared_frame(shared, state, now, cue == JamTickCue::come ? FramePass::apply : FramePass::rehearse);
}

std::int64_t jam_tick_turn(JamEngineShared& shared, JamTickState& state, std::int64_t now) {
  controller::Controller& c = *shared.controller;
  run_prepared_frame(shared, state, now, FramePass::apply);
  JamFrame current;
  std::optional<std::int64_t> next_event;
  std::optional<JamFrame> upcoming;
  std::optional<std::int64_t> next_change;
  {
    std::lock_guard lock(shared.engine_mutex);
    JamEngine& engine = shared.engine;
    advance_jam_engine(engine, now);
    current = jam_compute_device_states(engine, now);
    next_event = jam_next_event_time(engine, now);
    if (next_event && *next_event - now <= kJamAnnounceAheadUs) {
      JamEngine copy = engine;
      advance_jam_engine(copy, *next_event);
      upcoming = jam_compute_device_states(copy, *next_event);
      state.prepared = JamTickState::Prepared{
          *next_event,
          jam_next_output_change(copy, *next_event).value_or(std::numeric_limits<std::int64_t>::max()),
          shared.engine_changes.load(),
          *upcoming,
          {}};
    } else {
      state.prepared.reset();
    }
    next_change = jam_next_output_change(engine, now);
  }

  // Apply. A frame the controller did not take is offered again at the next turn.
  if (!state.last_frame || *state.last_frame != current) {
    if (controller_apply_timeline(c, tick_timeline_of(current))) {
      state.last_frame = current;
    } else {
      state.last_frame.reset();
    }
  }
  // Made after the apply above: the next turn starts from the controller and last frame it left.
  if (state.prepared) {
    JamTickState::Prepared& p = *state.prepared;
    p.timeline = controller_prepare_timeline(c, tick_timeline_of(p.frame));
    p.new_frame = !state.last_frame || *state.last_frame != p.frame;
  }

  // Plan.
  std::optional<controller::TransitionPlan> plan;
  if (upcoming && *upcoming != current) {
    const std::int64_t at = *next_event;
    const std::uint8_t flags = tick_transport_flags(c);
    controller::TransitionPlan p;
    p.sched = tick_sched_of(upcoming->base, at, flags);
    for (const auto& [mac, d] : upcoming->devices) p.next_values[mac] = tick_values_of(d);
    plan = std::move(p);
  }

  // Hand it over.
  if (plan && state.last_plan && *plan == *state.last_plan) {
    if (state.announcing && now >= state.next_announce) {
      transition_plan_tick(c);
      state.next_announce += kJamAnnounceEveryUs;
      state.announcing = state.next_announce < plan->sched.at_ctrl_us;
    }
  } else if (plan) {
    controller_set_transition(c, plan);
    state.last_plan = std::move(plan);
    state.next_announce = now + kJamAnnounceEveryUs;
    state.announcing = true;
  } else if (state.last_plan) {
    controller_set_transition(c, std::nullopt);
    state.last_plan.reset();
    state.announcing = false;
  }

  // Deadline.
  std::int64_t deadline = now + kJamIdleWakeUs;
  if (next_change && *next_change < deadline) deadline = *next_change;
  if (next_event) {
    const std::int64_t ahead = *next_event - kJamAnnounceAheadUs;
    if (ahead > now && ahead < deadline) deadline = ahead;
  }
  if (state.announcing) deadline = std::min(deadline, std::max(now + 1, state.next_announce));
  return deadline;
}

void jam_tick_thread(std::shared_ptr<JamEngineShared> shared, std::shared_ptr<JamTickWaiter> waiter) {
  JamTickState state;
  // The cues reach the prepared switch through one call, so that its rehearsals and its apply run
  // the same code from the waiter down.
  const JamTickApproach approach = [&](JamTickCue cue, std::int64_t at) {
    jam_tick_approach(*shared, state, cue, at);
  };
  const JamTickApproach none;
  std::int64_t now = shared->controller->now_us();
  while (!shared->exit.load()) {
    const std::int64_t deadline = jam_tick_turn(*shared, state, now);
    // A wait that ends at a prepared switch rehearses it on the way and applies it on arrival.
    now = waiter->wait(*shared, deadline, state.prepared && state.prepared->at == deadline ? approach : none);
  }
  controller_set_transition(*shared->controller, std::nullopt);
}

}  // namespace live
