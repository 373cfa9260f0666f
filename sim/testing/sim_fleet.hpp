// A fleet of simulated props in one process for tests and benchmarks: N props made from
// build_sim_device_config(0..N-1), each started with start_sim_device on one runtime and pointed
// at one controller address, with their network loss, jitter and clock drift set, and a reading of
// every prop's state taken at one instant.
//
// Threads: start, snapshot and the setters may be called from any thread that is not one of the
// runtime's workers; shutdown (and the destructor) block until every prop has stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/address.hpp"
#include "runtime/runtime.hpp"
#include "sim/device.hpp"
#include "sim/tasks.hpp"

namespace sim::testing {

struct SimFleetOptions {
  std::size_t count = 1;
  net::SocketAddress controller;  // every prop's one HELLO target
  net::Ipv4Address ip = net::Ipv4Address::loopback();
  double loss = 0.0;
  double jitter_ms = 0.0;
  double drift_ppm = 0.0;
  runtime::Runtime* runtime = nullptr;  // required
  runtime::TimerClock* clock = &runtime::system_timer_clock();
  std::function<void(SimDeviceConfig&)> adjust;  // a last change to each prop's configuration
  SimHttpStarter http;                           // empty: props without HTTP service
};

// One prop's state at the fleet's reading instant.
struct SimPropReading {
  SimTransport transport;
  std::int64_t local_us = 0;
  bool synced = false;
  std::uint16_t sync_error_us = 0;
  bool rate_fitted = false;  // a fit since the estimator's last reset gave its model the clock's rate
  std::optional<std::int64_t> controller_time_us;  // the prop's idea of the controller's clock
  // What the prop's idea of that clock still differs from its model by: a model change made while
  // it plays is slewed in, not stepped (µs, 0 once it is in).
  double slew_left_us = 0.0;
  std::optional<net::SocketAddress> controller;
  std::uint32_t controller_id = 0;
  // When beacons reached the prop (local µs, oldest first) and when the last one that changed the
  // transport, its schedule or the owner did.
  std::vector<std::int64_t> beacon_arrivals_us;
  std::optional<std::int64_t> changed_beacon_rx_us;
};

class SimFleet {
 public:
  // Starts every prop; on a failure the ones already started are stopped again.
  static std::expected<SimFleet, std::string> start(const SimFleetOptions& options);

  SimFleet(SimFleet&&) noexcept = default;
  SimFleet& operator=(SimFleet&&) noexcept = default;
  ~SimFleet() { shutdown(); }

  std::size_t size() const { return props_.size(); }
  SimDevice& device(std::size_t i) const { return *props_.at(i).device(); }

  // Every prop read at the one instant `at` (default: the clock's now).
  std::vector<SimPropReading> snapshot(std::optional<base::MonoInstant> at = std::nullopt) const;

  void set_loss(double loss);
  void set_jitter_ms(double jitter_ms);

  void shutdown();

 private:
  SimFleet() = default;
  runtime::TimerClock* clock_ = nullptr;
  std::vector<SimRunningDevice> props_;
};

}  // namespace sim::testing
