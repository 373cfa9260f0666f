// Gig mode on a small LAN: a Core with its controller on the host side of a VethLan and simulated
// props with HTTP on the props side (one address each, with loss and jitter), the gig part started
// on the Core, three imported shows and the commands reached through the dispatcher as the front
// end calls them. Every event is recorded with the instant it was sent, and every wake of the gig
// clock (the run monitor's ticks) with its instant, so that timing is judged from what was
// recorded: the props' own readings, the events' instants and the ticks.
//
// The Core can be dropped and built again on the same data folder, with the controller on the same
// port and the same identity, as a restart of the program leaves it; the props keep running.
//
// Ownership: SetListLan owns the LAN, the runtimes, the Core and the props. Used from the test
// thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/testing/eventually.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "controller/controller.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "core/session.hpp"
#include "crypto/sha256.hpp"
#include "engine/testing/blob_writer.hpp"
#include "gig/gig_state.hpp"
#include "library/show_library.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/testing/veth_lan.hpp"
#include "proto/mac.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "sim/config.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace e2e {

// Every event with the instant it was sent.
class StampedSink final : public core::EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    base::MonoInstant at;
  };
  void emit(std::string_view name, const nlohmann::json& payload) override {
    const base::MonoInstant at = base::system_monotonic_clock().now();
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload, at});
  }
  std::vector<Event> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> names_since(std::size_t from) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = from; i < events_.size(); ++i) out.push_back(events_[i].name);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// The system's timer clock, with the instant of every wake of a sleep on it written down.
class TickClock final : public runtime::TimerClock {
 public:
  base::MonoInstant now() const override { return runtime::system_timer_clock().now(); }
  std::optional<std::int64_t> os_us() const override { return runtime::system_timer_clock().os_us(); }
  boost::asio::awaitable<void> sleep_until(base::MonoInstant deadline) override {
    co_await runtime::system_timer_clock().sleep_until(deadline);
    const base::MonoInstant woke = now();
    std::lock_guard lock(mutex_);
    wakes_.push_back(woke);
  }
  std::vector<base::MonoInstant> wakes() const {
    std::lock_guard lock(mutex_);
    std::vector<base::MonoInstant> out = wakes_;
    std::ranges::sort(out);
    return out;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return wakes_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<base::MonoInstant> wakes_;
};

// Waits for `pred`: a hang guard only, generous for an impaired LAN on a loaded machine.
template <class Pred>
bool settles(Pred pred) {
  return base::testing::eventually(pred, std::chrono::seconds(60));
}

inline std::string lan_prop_mac(std::size_t i) {
  return proto::format_mac(sim::build_sim_device_config(static_cast<std::uint32_t>(i)).mac);
}

// The blob of `slot` of show `k`: 36 pixels, one solid colour over `duration_ms`, a project of its
// own per show (so each show has its own show id).
inline std::vector<std::uint8_t> lan_slot_blob(std::uint32_t k, std::uint32_t slot,
                                               std::uint32_t duration_ms) {
  engine::testing::BlobDesc desc;
  desc.pixel_count = 36;
  desc.project_id = "lan-set-" + std::to_string(k);
  desc.device_slot = static_cast<std::uint16_t>(slot);
  desc.clips = {engine::testing::solid_clip(0, duration_ms, 0x00200000U * (k + 1) + 0x10U * slot)};
  return engine::testing::write_blob(desc);
}

struct LanShowFile {
  std::string library_id;
  std::vector<std::vector<std::uint8_t>> blobs;  // per slot
  std::vector<std::size_t> props;                // the prop of each slot
};

struct SetListLanOptions {
  std::size_t props = 6;
  double loss = 0.05;
  double jitter_ms = 10;
};

class SetListLan {
 public:
  explicit SetListLan(SetListLanOptions o = {}) : options_(o) {
    auto lan = net::testing::VethLan::create(o.props);
    if (!lan) {
      ADD_FAILURE() << lan.error();
      return;
    }
    lan_.emplace(std::move(*lan));
    // Made after the LAN: their threads start on the host side.
    rt_ = std::make_unique<runtime::Runtime>(2);
    props_rt_ = std::make_unique<runtime::Runtime>(2);
    if (!start_core()) return;
    sim::testing::SimFleetOptions f;
    f.count = o.props;
    f.controller = net::SocketAddress::v4(net::testing::VethLan::host_ip(), port_);
    f.loss = o.loss;
    f.jitter_ms = o.jitter_ms;
    f.runtime = props_rt_.get();
    f.http = sim::sim_http_starter({});
    f.adjust = [](sim::SimDeviceConfig& c) {
      c.ip = net::testing::VethLan::prop_ip(c.index);
      c.pixel_count = 36;
      c.profile_id = "poi-36";
    };
    auto fleet = lan_->in_props([&] { return sim::testing::SimFleet::start(f); });
    if (!fleet) {
      ADD_FAILURE() << "fleet start: " << fleet.error();
      return;
    }
    fleet_.emplace(std::move(*fleet));
  }
  SetListLan(const SetListLan&) = delete;
  SetListLan& operator=(const SetListLan&) = delete;
  ~SetListLan() {
    if (fleet_) fleet_->shutdown();
    stop_core();
    if (props_rt_) props_rt_->stop();
    if (rt_) rt_->stop();
  }

  bool ready() const { return core_ && fleet_; }
  core::Core& core() { return *core_; }
  gig::GigState& gig() { return gig::gig_state(*core_); }
  sim::testing::SimFleet& fleet() { return *fleet_; }
  controller::Controller& controller() { return *core_->controller; }
  StampedSink& events() { return *sink_; }
  TickClock& ticks() { return clock_; }
  runtime::Runtime& runtime() { return *rt_; }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::size_t props() const { return options_.props; }

  // The program's exit (a show that plays is stopped on the props) and its next start: the Core
  // (its controller, monitor and gig part) dropped and built again on the same data folder, port
  // and identity; the props run on.
  bool restart() {
    core::exit_core(*core_, false);
    stop_core();
    return start_core();
  }

  // The command `name` through the dispatcher, as the front end calls it.
  commands::testing::Answered call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return commands::testing::invoke_and_wait(*context_, std::move(name), std::move(args));
  }

  // Imports show `k` with one slot per entry of `props` (slot i mapped to prop props[i]), every
  // slot `duration_ms` long.
  LanShowFile import_show(std::uint32_t k, const std::vector<std::size_t>& props, std::uint32_t duration_ms) {
    LanShowFile out;
    bundle::testing::ShowFixture show;
    for (std::uint32_t i = 0; i < props.size(); ++i) {
      out.blobs.push_back(lan_slot_blob(k, i, duration_ms));
      out.props.push_back(props[i]);
      bundle::testing::FixtureDevice d{i, "s" + std::to_string(i), out.blobs.back(), {}, {}};
      d.json["assignedMac"] = bundle::testing::json_string(lan_prop_mac(props[i]));
      show.device(d);
    }
    const std::string name = std::string(1, static_cast<char>('A' + k));
    show.set("name", bundle::testing::json_string(name));
    show.set("projectId", bundle::testing::json_string("lan-set-" + std::to_string(k)));
    show.set("durationMs", std::to_string(duration_ms));
    auto entry = core_->library->import_show_bytes(show.build(), name + ".lfshow", "test");
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().message());
    out.library_id = entry ? entry->id : "";
    return out;
  }

  // Every prop but those in `off` known and online with its HTTP port.
  bool online(const std::vector<std::size_t>& off = {}) {
    return settles([&] {
      for (std::size_t i = 0; i < options_.props; ++i) {
        const bool want = std::ranges::find(off, i) == off.end();
        if (prop_online(i) != want) return false;
      }
      return true;
    });
  }
  bool prop_online(std::size_t i) {
    for (const auto& d : controller::controller_devices_snapshot(controller()))
      if (proto::format_mac(d.mac) == lan_prop_mac(i)) return d.online && d.http_port != 0;
    return false;
  }
  // Switches prop i off: its tasks end, and the host side's route to it refuses at once what
  // is sent there (its HTTP service would otherwise answer on). With `wait`, until the controller
  // sees it gone.
  bool switch_off(std::size_t i, bool wait = true) {
    fleet_->device(i).shutdown.send(true);
    const std::string route =
        "ip route add prohibit " + net::testing::VethLan::prop_ip(i).to_string() + "/32";
    if (std::system((route + " >/dev/null 2>&1").c_str()) != 0) return false;
    return !wait || settles([&] { return !prop_online(i); });
  }

  std::optional<std::string> stored_sha(std::size_t i) {
    std::lock_guard lock(fleet_->device(i).show_mutex);
    if (!fleet_->device(i).show) return std::nullopt;
    return fleet_->device(i).show->sha256;
  }
  // The show id prop i's owner's last beacon names, and whether it says play.
  std::optional<std::pair<std::uint32_t, bool>> beacon_of(std::size_t i) {
    std::lock_guard lock(fleet_->device(i).state_mutex);
    const auto& b = fleet_->device(i).state.beacon;
    if (!b) return std::nullopt;
    return std::pair{b->show_id, b->state == proto::TransportState::play};
  }
  std::string open_show_name() {
    std::lock_guard lock(core_->session_mutex);
    return core_->session ? core_->session->entry.name : "";
  }
  // The monotonic instant at which the controller's clock reads `ctrl_us`.
  base::MonoInstant instant_of(std::int64_t ctrl_us) {
    const controller::ControllerClock& clock = controller().clock();
    return base::add_us(clock.base_instant, ctrl_us - clock.base_us);
  }

 private:
  bool start_core() {
    core::CoreOptions options = core::default_core_options(data_dir());
    options.audio_output_override = audio::PlayerConfig::NoDevice{};
    core_ = std::make_shared<core::Core>(std::move(options), sink_, std::make_shared<core::NoShowModeHook>());
    auto lib = library::ShowLibrary::open_library(data_dir() / "library");
    EXPECT_TRUE(lib);
    if (!lib) return false;
    core_->library = std::move(*lib);
    controller::ControllerConfig config = controller::testing::loopback_config(port_);
    config.bind_ip = net::testing::VethLan::host_ip();
    config.identity = identity_;
    auto started = controller::start_controller(*rt_, config);
    EXPECT_TRUE(started.has_value()) << (started ? "" : net::fmt_net_error(started.error()));
    if (!started) {
      core_.reset();
      return false;
    }
    core_->controller = *started;
    core_->identity = (*started)->identity();
    identity_ = (*started)->identity();
    port_ = (*started)->local_port();
    core_->shutdown_controller = [](controller::Controller& c) { controller::shutdown_controller(c); };
    core_->loop_runtime = rt_.get();
    gig::GigEnv env;
    env.timer_clock = &clock_;
    gig::gig_start(gig::load_gig_settings(data_dir(), {}, env), core_);
    context_.emplace(app_, state_, *rt_);
    state_.store_core(commands::core_api(core_));
    return true;
  }
  void stop_core() {
    if (!core_) return;
    state_.store_core(nullptr);
    const std::weak_ptr<core::Core> weak = core_;
    const std::weak_ptr<controller::Controller> ctl = core_->controller_handle();
    core_.reset();
    // The monitor and any job in flight let go of it within a tick. A Core counts as gone as its
    // destructor begins, on whichever thread let go last, and that destructor shuts the controller
    // down and closes its socket: the port is free again only once the controller is gone too (its
    // last holder lets go after that shutdown).
    EXPECT_TRUE(settles([&] { return weak.expired(); })) << "the Core outlived its restart";
    EXPECT_TRUE(settles([&] { return ctl.expired(); })) << "the controller outlived its restart";
  }

  SetListLanOptions options_;
  std::optional<net::testing::VethLan> lan_;  // first: everything below starts on its host side
  net::testing::TempDir dir_;
  TickClock clock_;
  std::unique_ptr<runtime::Runtime> rt_;
  std::unique_ptr<runtime::Runtime> props_rt_;
  std::shared_ptr<StampedSink> sink_ = std::make_shared<StampedSink>();
  controller::ControllerIdentityHandle identity_;
  std::uint16_t port_ = 0;
  std::shared_ptr<core::Core> core_;
  commands::testing::FakeApp app_;
  commands::ManagedState state_;
  std::optional<commands::DispatchContext> context_;
  std::optional<sim::testing::SimFleet> fleet_;
};

}  // namespace e2e
