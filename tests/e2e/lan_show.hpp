// A show on a small LAN: the real controller on the host side of a VethLan and a fleet of
// simulated props on the props side, one address each, with their loss, jitter and clock drift,
// every prop holding the same show. Shared by the end-to-end tests and the fleet_sync benchmark.
//
// The controller and the props run on runtimes of their own, so that the controller's threads
// (its runtime's workers and the receive thread) can be told apart from the props'. With keys on,
// the controller and every prop share a network key and every third prop (index 1, 4, 7, ...) has
// a key of its own, as after protecting single props on a real show network.
//
// Ownership: LanShow owns the LAN, both runtimes, the controller and the fleet, and stops them in
// the reverse order in stop() (or its destructor). Used from one test thread, never from a
// runtime worker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "controller/controller.hpp"
#include "controller/mdns_discovery.hpp"
#include "controller/start.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "net/testing/veth_lan.hpp"
#include "runtime/runtime.hpp"
#include "sim/device.hpp"
#include "sim/http_server.hpp"
#include "sim/net_service.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace e2e {

struct LanShowOptions {
  std::size_t props = 8;
  double loss = 0.0;
  double jitter_ms = 0.0;
  // The clock rate error of prop i, in ppm; empty: 0 for every prop.
  std::function<double(std::size_t)> drift_ppm;
  bool keys = true;
  bool http = false;             // the props serve their HTTP API (uploads, /api/info)
  sim::SimHttpLayer http_layer;  // in front of every prop's HTTP router (with `http`); empty: none
  std::uint32_t fps = 100;
  std::size_t controller_threads = 2;
  std::size_t prop_threads = 2;
  double beacon_hz = 10.0;
  std::uint32_t packet_budget = 300;
  std::uint8_t priority = 100;
  // Whether the props' HELLOs go to the controller; otherwise to a port on the host side where
  // nothing listens, so that the controller learns of them only by other means.
  bool hello_to_controller = true;
  // The controller is not started here: another process on the host side (started by the test
  // after start()) runs it on the host address at this port, where the props' HELLOs go. The
  // controller accessors and claim() are then not for use.
  std::optional<std::uint16_t> outside_controller_port;
  // Whether the props tag their HELLOs with their key as well.
  bool tag_hello = false;
  // A last change to each prop's configuration (its name, profile, loss or jitter, by index).
  std::function<void(sim::SimDeviceConfig&)> configure;
};

inline proto::NetKey lan_network_key() {
  proto::NetKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}

inline bool has_own_key(std::size_t prop) {
  return prop % 3 == 1;
}

inline proto::NetKey lan_device_key(std::size_t prop) {
  proto::NetKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(prop * 31 + i);
  return k;
}

// A show of 60 pixels with one solid clip over `duration_ms`.
inline std::vector<std::uint8_t> lan_show_blob(std::uint32_t duration_ms, std::uint32_t rgb,
                                               std::string project) {
  engine::testing::BlobDesc s;
  s.pixel_count = 60;
  s.project_id = std::move(project);
  s.clips = {engine::testing::solid_clip(0, duration_ms, rgb)};
  return engine::testing::write_blob(s);
}

// A controller on the host side of `lan`, on `ip`, any free port, with the show network's keys.
inline std::expected<controller::ControllerHandle, std::string> start_lan_controller(runtime::Runtime& rt,
                                                                                     const LanShowOptions& o,
                                                                                     net::Ipv4Address ip,
                                                                                     std::size_t props) {
  controller::ControllerConfig config;
  config.bind_ip = ip;
  config.controller_port = 0;
  config.mdns = false;
  config.broadcast = true;
  config.beacon_hz = o.beacon_hz;
  config.packet_budget = o.packet_budget;
  config.priority = o.priority;
  if (o.keys) config.network_key = lan_network_key();
  auto started = controller::start_controller(rt, config);
  if (!started) return std::unexpected("controller start: " + net::fmt_net_error(started.error()));
  controller::ControllerHandle c = *started;
  if (o.keys) {
    controller::controller_set_network_key(*c, lan_network_key());
    for (std::size_t i = 0; i < props; ++i)
      if (has_own_key(i)) {
        const auto cfg = sim::build_sim_device_config(static_cast<std::uint32_t>(i));
        controller::controller_set_device_key(*c, cfg.mac, lan_device_key(i));
      }
    controller::controller_reload_keys(*c);
  }
  return c;
}

// Waits for `pred`: the hang guard of every wait on something that must happen, generous since an
// impaired network on a loaded machine is slow, and never part of what a test asserts.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds guard = std::chrono::seconds(60)) {
  return base::testing::eventually(pred, guard);
}

// The advert a controller's mDNS browse would hand on for `prop`: its own published record,
// resolved as the responder reports it.
inline std::optional<controller::DeviceAdvert> advert_of(sim::SimDevice& prop) {
  const net::ServicePublication p = sim::sim_mdns_publication(prop);
  net::ResolvedService r;
  r.full_name = p.instance_name + "." + p.service_type;
  for (const auto& a : p.addresses) r.addresses.emplace_back(a);
  r.port = p.port;
  for (const auto& [k, v] : p.txt) r.txt.push_back({k, v});
  return controller::device_advert_from_service(r);
}

// The owner block of the last beacon `prop` accepted from its owner, with its sender and the
// transport state it gave: none without an owner.
struct PropOwner {
  std::uint32_t sender_id = 0;
  std::uint8_t ctrl_flags = 0;
  std::uint32_t session_id = 0;
  proto::TransportState state = proto::TransportState::stop;
};

inline std::optional<PropOwner> owner_of(const sim::SimDevice& prop) {
  std::lock_guard lock(prop.state_mutex);
  const auto& owner = prop.state.tracker.owner;
  if (!owner) return std::nullopt;
  PropOwner o;
  o.sender_id = owner->sender_id;
  o.state = owner->beacon.state;
  if (owner->beacon.ownership) {
    o.ctrl_flags = owner->beacon.ownership->ctrl_flags;
    o.session_id = owner->beacon.ownership->session_id;
  }
  return o;
}

// The controller's show position at the instant `at` (the props are read at the same instant).
inline std::int64_t controller_position_at(const controller::Controller& c, base::MonoInstant at) {
  std::lock_guard lock(c.transport_mutex);
  return controller::transport_position_at(c.transport, at);
}

class LanShow {
 public:
  static std::expected<std::unique_ptr<LanShow>, std::string> start(const LanShowOptions& o) {
    auto lan = net::testing::VethLan::create(o.props);
    if (!lan) return std::unexpected(lan.error());
    std::unique_ptr<LanShow> s(new LanShow(std::move(*lan), o));
    // Threads start in the namespace of the thread that makes them: the host side here.
    std::uint16_t hello_port = o.outside_controller_port.value_or(9);
    if (!o.outside_controller_port) {
      const std::set<pid_t> before = process_threads();
      s->ctl_rt_ = std::make_unique<runtime::Runtime>(o.controller_threads);
      auto c = start_lan_controller(*s->ctl_rt_, o, net::testing::VethLan::host_ip(), o.props);
      if (!c) return std::unexpected(c.error());
      s->ctl_ = *c;
      for (pid_t tid : process_threads())
        if (!before.contains(tid)) s->controller_threads_.push_back(tid);
      if (o.hello_to_controller) hello_port = s->ctl_->local_port();
    }

    s->blob_ = lan_show_blob(s->duration_ms_, 0x00FF00, "e2e");
    auto show = engine::engine_load_blob_from_slice(s->blob_);
    if (!show) return std::unexpected(std::string("the show blob does not load"));
    s->show_id_ = sim::make_sim_show_record(std::move(*show), 0).show_id;

    // The props' sockets and HTTP listeners are opened on the props side; their worker threads
    // run on the host side, which does not matter to sockets made already.
    s->props_rt_ = std::make_unique<runtime::Runtime>(o.prop_threads);
    sim::testing::SimFleetOptions f;
    f.count = o.props;
    f.controller = net::SocketAddress::v4(net::testing::VethLan::host_ip(), hello_port);
    f.loss = o.loss;
    f.jitter_ms = o.jitter_ms;
    f.runtime = s->props_rt_.get();
    if (o.http) f.http = sim::sim_http_starter(o.http_layer);
    const bool keys = o.keys;
    const std::function<double(std::size_t)> drift = o.drift_ppm;
    const std::uint32_t fps = o.fps;
    const bool tag_hello = o.tag_hello;
    const std::function<void(sim::SimDeviceConfig&)> configure = o.configure;
    f.adjust = [keys, drift, fps, tag_hello, configure](sim::SimDeviceConfig& config) {
      config.ip = net::testing::VethLan::prop_ip(config.index);
      config.fps = fps;
      config.tag_hello = tag_hello;
      if (drift) config.drift_ppm = drift(config.index);
      if (keys) config.net_key = has_own_key(config.index) ? lan_device_key(config.index) : lan_network_key();
      if (configure) configure(config);
    };
    auto fleet = s->lan_.in_props([&] { return sim::testing::SimFleet::start(f); });
    if (!fleet) return std::unexpected("fleet start: " + fleet.error());
    s->fleet_.emplace(std::move(*fleet));
    for (std::size_t i = 0; i < s->fleet_->size(); ++i) {
      sim::SimShowRecord record =
          sim::make_sim_show_record(*engine::engine_load_blob_from_slice(s->blob_), 0);
      std::lock_guard lock(s->fleet_->device(i).show_mutex);
      s->fleet_->device(i).show = std::move(record);
    }
    return s;
  }

  LanShow(const LanShow&) = delete;
  LanShow& operator=(const LanShow&) = delete;
  ~LanShow() { stop(); }

  // Stops the props, then the controller, then both runtimes.
  void stop() {
    if (fleet_) fleet_->shutdown();
    if (ctl_) controller::shutdown_controller(*ctl_);
    if (props_rt_) props_rt_->stop();
    if (ctl_rt_) ctl_rt_->stop();
  }

  const net::testing::VethLan& lan() const { return lan_; }
  runtime::Runtime& controller_runtime() { return *ctl_rt_; }
  runtime::Runtime& props_runtime() { return *props_rt_; }
  controller::Controller& controller() { return *ctl_; }
  const controller::ControllerHandle& controller_handle() { return ctl_; }
  sim::testing::SimFleet& fleet() { return *fleet_; }
  std::uint32_t show_id() const { return show_id_; }
  std::uint32_t duration_ms() const { return duration_ms_; }
  const std::vector<std::uint8_t>& blob() const { return blob_; }
  const LanShowOptions& options() const { return options_; }
  // The threads the controller's start made: its runtime's workers and its receive thread.
  const std::vector<pid_t>& controller_threads() const { return controller_threads_; }

  // Loads the show and claims the session.
  std::expected<void, std::string> claim() {
    controller::controller_load_show(*ctl_, show_id_, duration_ms_);
    auto claimed = controller::controller_claim(*ctl_, false);
    if (!claimed) return std::unexpected(net::fmt_net_error(claimed.error()));
    return {};
  }

  // True when every prop follows this controller and its estimate is good to `max_error_us`.
  bool all_synced(std::uint16_t max_error_us) const {
    for (const auto& r : fleet_->snapshot())
      if (!r.synced || r.controller_id != ctl_->controller_id() || r.sync_error_us > max_error_us)
        return false;
    return true;
  }

 private:
  LanShow(net::testing::VethLan lan, LanShowOptions o) : lan_(std::move(lan)), options_(std::move(o)) {}

  net::testing::VethLan lan_;
  LanShowOptions options_;
  std::unique_ptr<runtime::Runtime> ctl_rt_;
  controller::ControllerHandle ctl_;
  std::unique_ptr<runtime::Runtime> props_rt_;
  std::optional<sim::testing::SimFleet> fleet_;
  std::vector<std::uint8_t> blob_;
  std::uint32_t show_id_ = 0;
  std::uint32_t duration_ms_ = 900'000;
  std::vector<pid_t> controller_threads_;

  static std::set<pid_t> process_threads() {
    std::set<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      out.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
    return out;
  }
};

}  // namespace e2e
