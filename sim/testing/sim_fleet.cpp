#include "sim/testing/sim_fleet.hpp"

namespace sim::testing {

std::expected<SimFleet, std::string> SimFleet::start(const SimFleetOptions& options) {
  SimFleet fleet;
  fleet.clock_ = options.clock;
  for (std::size_t i = 0; i < options.count; ++i) {
    SimDeviceConfig config = build_sim_device_config(static_cast<std::uint32_t>(i));
    config.controller_addrs = {options.controller};
    config.ip = options.ip;
    config.loss = options.loss;
    config.jitter_ms = options.jitter_ms;
    config.drift_ppm = options.drift_ppm;
    if (options.adjust) options.adjust(config);
    SimStartOptions start;
    start.runtime = options.runtime;
    start.clock = options.clock;
    start.http = options.http;
    auto prop = start_sim_device(std::move(config), std::move(start));
    if (!prop) return std::unexpected(prop.error());  // `fleet` stops the others on its way out
    fleet.props_.push_back(std::move(*prop));
  }
  return fleet;
}

std::vector<SimPropReading> SimFleet::snapshot(std::optional<base::MonoInstant> at) const {
  const base::MonoInstant instant = at.value_or(clock_->now());
  std::vector<SimPropReading> out;
  out.reserve(props_.size());
  for (const SimRunningDevice& prop : props_) {
    const SimDevice& d = *prop.device();
    SimPropReading r;
    r.transport = sim_state_at(d, instant);
    std::lock_guard lock(d.state_mutex);
    const SimState& s = d.state;
    r.local_us = sim_local_now_us(s, instant);
    r.synced = sim_state_synced(s);
    r.sync_error_us = sync_error_us(s.sync);
    r.rate_fitted = s.sync.model.has_value() && s.sync.rate_known;
    r.controller_time_us = controller_time_at(s.sync, r.local_us);
    r.slew_left_us = slew_left_at(s.sync, r.local_us);
    r.controller = s.controller;
    r.controller_id = s.controller_id;
    r.beacon_arrivals_us = s.beacon_arrivals_us;
    r.changed_beacon_rx_us = s.changed_beacon_rx_us;
    out.push_back(std::move(r));
  }
  return out;
}

void SimFleet::set_loss(double loss) {
  for (const SimRunningDevice& prop : props_) {
    std::lock_guard lock(prop.device()->netsim_mutex);
    prop.device()->netsim.loss = loss;
  }
}

void SimFleet::set_jitter_ms(double jitter_ms) {
  for (const SimRunningDevice& prop : props_) {
    std::lock_guard lock(prop.device()->netsim_mutex);
    prop.device()->netsim.jitter_ms = jitter_ms;
  }
}

void SimFleet::shutdown() {
  for (SimRunningDevice& prop : props_) prop.request_shutdown();  // all at once, then wait
  for (SimRunningDevice& prop : props_) prop.shutdown();
}

}  // namespace sim::testing
