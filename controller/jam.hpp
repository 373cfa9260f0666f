// The jam engine's side of the controller: the values it gives each prop (or the base
// timeline), the switches it schedules ahead of time, and the fan-out that sends a round with
// per-prop values. The per-device values sit behind the controller's device-values lock, the
// transition plan behind its transition lock. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "proto/mac.hpp"
#include "proto/msg.hpp"

namespace controller {

class Controller;

// The values the jam engine gives one prop (or the base timeline): compared here only for
// equality and handed on to the jam fan-out.
struct JamValues {
  std::int64_t anchor_us = 0;
  std::uint32_t loop_start_ms = 0;
  std::uint32_t loop_end_ms = 0;
  std::uint16_t master = 65535;
  bool blackout = false;
  friend bool operator==(const JamValues&, const JamValues&) = default;
};

using DeviceValueMap = std::map<proto::MacAddress, JamValues>;

// A switch scheduled ahead of time: announced in every beacon until its time has come.
struct TransitionPlan {
  proto::BeaconSched sched;  // at_ctrl_us is the controller time of the switch
  DeviceValueMap next_values;
  friend bool operator==(const TransitionPlan&, const TransitionPlan&) = default;
};

// The argument of controller_apply_timeline. A later entry for a MAC replaces an earlier one.
struct JamTimeline {
  std::optional<JamValues> base;
  std::vector<std::pair<proto::MacAddress, JamValues>> devices;
};

// A timeline made ready ahead of its apply: its per-device map built, and compared with the
// controller's values of the moment. The apply uses that comparison only while the controller's
// values are still the ones compared with; after it the map holds the values it replaced, to be
// freed by the caller once the round is out.
struct PreparedTimeline {
  std::optional<JamValues> base;
  DeviceValueMap values;
  std::optional<std::uint64_t> compared_generation;  // device_values_generation when compared
  bool differs = true;
};

// The jam engine's round: one copy per online prop, each with its own values. Installed by the
// jam engine; called by a beacon round while it holds the per-device values lock (so it may take
// the device-table and key-table locks, and no other). Answers whether it sent the round.
class JamFanout {
 public:
  virtual ~JamFanout() = default;
  virtual bool fan_out(Controller& controller, const proto::Beacon& content,
                       const std::optional<TransitionPlan>& plan, const DeviceValueMap& values) = 0;
  // Goes through what fan_out would do for this round short of sending (and of taking a sequence
  // number or counting the round), so that the round after it runs warm; called the same way,
  // from rehearse_beacon_round. By default nothing.
  virtual void rehearse(Controller& controller, const proto::Beacon& content,
                        const std::optional<TransitionPlan>& plan, const DeviceValueMap& values);
};

// False when nothing was applied: the controller is passive or could not claim its session.
bool controller_apply_timeline(Controller& c, const JamTimeline& timeline);
// Builds and compares ahead of time what controller_apply_prepared_timeline applies.
PreparedTimeline controller_prepare_timeline(const Controller& c, const JamTimeline& timeline);
// The same as controller_apply_timeline with the timeline `prepared` was made from: swaps the
// values in and sends the round before the event and the saving of the transport.
bool controller_apply_prepared_timeline(Controller& c, PreparedTimeline& prepared);
// Goes through controller_apply_prepared_timeline and the start of its round taking the same
// locks and making the same checks and reads, and changes, sends and emits nothing (a controller
// without its session is not claimed). Made shortly before a planned switch, it lets the apply at
// the switch instant find its code and data in the caches instead of in memory.
void controller_rehearse_prepared_timeline(Controller& c, const PreparedTimeline& prepared);
void controller_clear_device_values(Controller& c);
void controller_set_transition(Controller& c, std::optional<TransitionPlan> plan);
void transition_plan_tick(Controller& c);

}  // namespace controller
