// The jam engine's entry points: base and per-device timelines, and switches scheduled ahead of
// time.
#include "controller/jam.hpp"

#include <mutex>

#include "controller/controller.hpp"
#include "proto/soft_clock.hpp"

namespace controller {

namespace {
using Lock = std::lock_guard<std::mutex>;

bool session_active(const Controller& c) {
  Lock lock(c.session_mutex);
  return c.session.active;
}

DeviceValueMap jam_value_map_of(const JamTimeline& timeline) {
  DeviceValueMap values;
  for (const auto& [mac, v] : timeline.devices) values[mac] = v;
  return values;
}

// A stopped transport on a software clock of its own, one per thread, for rehearsals.
controller::Transport& rehearsal_transport() {
  thread_local controller::Transport transport(proto::make_soft_clock(), controller::ControllerClock{}, 0);
  transport.state = proto::TransportState::stop;
  return transport;
}

// A prepared timeline is applied (`applied` is `prepared` itself, which takes the values
// replaced), or rehearsed (`applied` null): the same code up to the round, taking the same locks
// and reading the same state, with every change, send, event and claim left out. The code being
// the same is the point: a rehearsal shortly before the switch leaves the apply's instructions
// and data in the caches.
[[gnu::noinline]] bool run_prepared_timeline(Controller& c, const PreparedTimeline& prepared,
                                             PreparedTimeline* applied) {
  const bool apply = applied != nullptr;
  if (!session_active(c) && (!apply || !controller_claim(c, false))) return false;
  bool changed = false;
  controller::TransportSnapshot snapshot;
  {
    Lock transport(c.transport_mutex);
    controller::Transport& t = c.transport;
    const base::MonoInstant now = c.monotonic().now();
    if (prepared.base) {
      const JamValues& base = *prepared.base;
      if (apply) {
        changed =
            controller::transport_set_timeline(t, base.anchor_us, base.loop_start_ms, base.loop_end_ms, now);
        t.blackout = base.blackout;
        t.master = base.master;
      } else {
        // The change itself is made on a transport of the rehearsal's own, so that its code (and
        // a software clock's) is warm at the instant; the controller's clock is only asked.
        (void)controller::transport_set_timeline(rehearsal_transport(), base.anchor_us, base.loop_start_ms,
                                                 base.loop_end_ms, now);
        (void)t.clock->is_running();
      }
    }
    {
      Lock device_values(c.device_values_mutex);
      const bool differs = prepared.compared_generation == c.device_values_generation
                               ? prepared.differs
                               : prepared.values != c.device_values;
      if (differs && apply) {
        // Per-device values are part of the timeline the props follow: a change needs a new epoch,
        // unless the base change above gave one already.
        if (!changed) ++t.epoch;
        changed = true;
      }
      if (apply) {
        c.device_values.swap(applied->values);
        ++c.device_values_generation;
      }
    }
    snapshot = controller::transport_snapshot(t, now);
  }
  if (!apply) {
    rehearse_beacon_round(c, prepared.values);
    return true;
  }
  applied->compared_generation.reset();
  send_beacon_round(c);
  if (changed) {
    c.emit(event::TransportChanged{snapshot});
    persist_transport_change(c);
  }
  return true;
}
}  // namespace

void JamFanout::rehearse(Controller&, const proto::Beacon&, const std::optional<TransitionPlan>&,
                         const DeviceValueMap&) {}

PreparedTimeline controller_prepare_timeline(const Controller& c, const JamTimeline& timeline) {
  PreparedTimeline prepared{timeline.base, jam_value_map_of(timeline), std::nullopt, true};
  Lock device_values(c.device_values_mutex);
  prepared.compared_generation = c.device_values_generation;
  prepared.differs = prepared.values != c.device_values;
  return prepared;
}

bool controller_apply_prepared_timeline(Controller& c, PreparedTimeline& prepared) {
  return run_prepared_timeline(c, prepared, &prepared);
}

void controller_rehearse_prepared_timeline(Controller& c, const PreparedTimeline& prepared) {
  (void)run_prepared_timeline(c, prepared, nullptr);
}

bool controller_apply_timeline(Controller& c, const JamTimeline& timeline) {
  PreparedTimeline prepared{timeline.base, jam_value_map_of(timeline), std::nullopt, true};
  return controller_apply_prepared_timeline(c, prepared);
}

void controller_clear_device_values(Controller& c) {
  bool had = false;
  {
    Lock lock(c.device_values_mutex);
    had = !c.device_values.empty();
    c.device_values.clear();
    ++c.device_values_generation;
  }
  if (!had) return;
  {
    Lock lock(c.transport_mutex);
    ++c.transport.epoch;
  }
  send_beacon_round(c);
}

void controller_set_transition(Controller& c, std::optional<TransitionPlan> plan) {
  bool differed = false;
  {
    Lock lock(c.transition_mutex);
    differed = c.transition != plan;
    c.transition = std::move(plan);
  }
  if (differed && session_active(c)) send_beacon_round(c);
}

void transition_plan_tick(Controller& c) {
  std::optional<std::int64_t> at;
  {
    Lock lock(c.transition_mutex);
    if (c.transition) at = c.transition->sched.at_ctrl_us;
  }
  if (!at || c.now_us() >= *at) return;
  if (session_active(c)) send_beacon_round(c);
}

}  // namespace controller
