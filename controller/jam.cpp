// The jam engine's entry points: base and per-device timelines, and switches scheduled ahead of
// time.
#include "controller/jam.hpp"

#include <mutex>

#include "controller/controller.hpp"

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
}  // namespace

PreparedTimeline controller_prepare_timeline(const Controller& c, const JamTimeline& timeline) {
  PreparedTimeline prepared{timeline.base, jam_value_map_of(timeline), std::nullopt, true};
  Lock device_values(c.device_values_mutex);
  prepared.compared_generation = c.device_values_generation;
  prepared.differs = prepared.values != c.device_values;
  return prepared;
}

bool controller_apply_prepared_timeline(Controller& c, PreparedTimeline& prepared) {
  if (!session_active(c) && !controller_claim(c, false)) return false;
  bool changed = false;
  controller::TransportSnapshot snapshot;
  {
    Lock transport(c.transport_mutex);
    controller::Transport& t = c.transport;
    const base::MonoInstant now = c.monotonic().now();
    if (prepared.base) {
      const JamValues& base = *prepared.base;
      changed =
          controller::transport_set_timeline(t, base.anchor_us, base.loop_start_ms, base.loop_end_ms, now);
      t.blackout = base.blackout;
      t.master = base.master;
    }
    {
      Lock device_values(c.device_values_mutex);
      const bool differs = prepared.compared_generation == c.device_values_generation
                               ? prepared.differs
                               : prepared.values != c.device_values;
      if (differs) {
        // Per-device values are part of the timeline the props follow: a change needs a new epoch,
        // unless the base change above gave one already.
        if (!changed) ++t.epoch;
        changed = true;
      }
      c.device_values.swap(prepared.values);
      ++c.device_values_generation;
    }
    snapshot = controller::transport_snapshot(t, now);
  }
  prepared.compared_generation.reset();
  send_beacon_round(c);
  if (changed) {
    c.emit(event::TransportChanged{snapshot});
    persist_transport_change(c);
  }
  return true;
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
