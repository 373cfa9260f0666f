// The controller playing a show on eight simulated props across a veth link between two network
// namespaces, once on a clean network and once with loss, jitter and clock drift: discovery,
// session, clock sync, every transport change, the commands, a reboot and a show upload, each
// judged on the props themselves at one instant against the controller's show time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/command.hpp"
#include "controller/controller.hpp"
#include "controller/upload.hpp"
#include "crypto/sha256.hpp"
#include "propapi/device_http.hpp"
#include "propapi/device_replies.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/e2e/wire_counter.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct Impairment {
  const char* name;
  double loss;
  double jitter_ms;
  double drift_ppm;  // spread evenly over [-drift, +drift] across the fleet
  // Beacon rounds a transport change may take to reach every prop, counted by the props: the
  // change's own round and one already built when the change was made, and on a lossy network
  // enough further rounds that a prop loses them all only with a vanishing chance (0.2^12 per prop).
  std::uint64_t change_rounds;
  // The estimate every prop must reach before the show is judged: on a jittery network each
  // prop's own estimate moves with the round trips it keeps, up to the jitter bound.
  std::uint16_t sync_error_us;
  // How far a prop's show time may lie from the controller's at one instant. A sync exchange
  // delayed by up to J each way leaves an offset error of up to J / 2, so a 5 ms jitter bound
  // gets 2.5 ms, plus 0.5 ms for drift the rate fit has not yet taken out, where a clean network
  // gets 1 ms.
  std::int64_t position_tolerance_us;
};

constexpr Impairment kClean{"clean", 0.0, 0.0, 0.0, 2, 500, 1000};
constexpr Impairment kImpaired{"lossy_jittery_drifting", 0.2, 5.0, 100.0, 14, 5000, 3000};

LanShowOptions options_for(const Impairment& imp) {
  LanShowOptions o;
  o.props = 8;
  o.loss = imp.loss;
  o.jitter_ms = imp.jitter_ms;
  const double spread = imp.drift_ppm;
  if (spread != 0.0)
    o.drift_ppm = [spread](std::size_t i) { return -spread + 2.0 * spread * double(i) / 7.0; };
  o.http = true;
  return o;
}

class FleetOnLan : public ::testing::TestWithParam<Impairment> {
 protected:
  void SetUp() override {
    auto started = LanShow::start(options_for(GetParam()));
    ASSERT_TRUE(started.has_value()) << started.error();
    show_ = std::move(*started);
  }
  void TearDown() override {
    if (show_) show_->stop();
  }

  controller::Controller& c() { return show_->controller(); }

  // Discovery by HELLO, the claim and every prop synced to the controller.
  void claim_and_sync() {
    ASSERT_TRUE(eventually([&] { return controller::controller_devices_snapshot(c()).size() == 8; }));
    ASSERT_TRUE(show_->claim().has_value());
    ASSERT_TRUE(eventually([&] { return show_->all_synced(GetParam().sync_error_us); }))
        << "not every prop synced: " << sync_report();
  }

  std::string sync_report() {
    std::string out;
    const auto readings = show_->fleet().snapshot();
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const auto st = sim::sim_sync_status(show_->fleet().device(i));
      out += "\n  prop " + std::to_string(i) + (readings[i].synced ? " synced" : " unsynced") + " error " +
             std::to_string(readings[i].sync_error_us) + " us, owner " +
             std::to_string(readings[i].controller_id) + ", samples " + std::to_string(st.sample_count) +
             ", min rtt " + std::to_string(st.min_rtt_us.value_or(-1)) + " us";
    }
    return out;
  }

  // Every prop's mode and show position against the controller's at one instant, one at which
  // every prop's idea of the controller's clock lies within the tolerance of the controller's own.
  // A starved stretch of the machine (one leg of an exchange delayed far beyond the network's
  // jitter) can throw a prop's clock filter off, and its correction is then slewed in at 0.5 ms a
  // second; a reading in between says nothing of whether the prop plays the controller's show time.
  // A clock still off after 10 s fails the check.
  void expect_all_at_controller_time(sim::SimMode mode) {
    const std::int64_t tolerance_us = GetParam().position_tolerance_us;
    std::int64_t expected = 0;
    std::vector<sim::testing::SimPropReading> readings;
    std::vector<std::string> clocks;  // each prop's clock against the controller's, for the log
    const bool agree = eventually(
        [&] {
          const base::MonoInstant at = c().monotonic().now();
          expected = controller_position_at(c(), at);
          readings = show_->fleet().snapshot(at);
          const std::int64_t controller_us = c().clock().at(at);
          clocks.clear();
          bool all = true;
          for (const auto& r : readings) {
            const auto& t = r.controller_time_us;
            all = all && t && std::abs(*t - controller_us) <= tolerance_us;
            clocks.push_back(t ? "its clock off the controller's by " + std::to_string(*t - controller_us) +
                                     " us"
                               : "no clock");
          }
          return all;
        },
        10s);
    std::string all_clocks;
    for (std::size_t i = 0; i < clocks.size(); ++i)
      all_clocks += "\n  prop " + std::to_string(i) + ": " + clocks[i];
    EXPECT_TRUE(agree) << "a prop's clock was still off the controller's after 10 s:" << all_clocks;
    for (std::size_t i = 0; i < readings.size(); ++i) {
      EXPECT_EQ(readings[i].transport.mode, mode) << "prop " << i;
      EXPECT_NEAR(double(readings[i].transport.position_us), double(expected), double(tolerance_us))
          << "prop " << i << ", " << clocks[i];
    }
  }

  // Each prop's local time now; taken right after a change is made.
  std::vector<std::int64_t> props_now() {
    std::vector<std::int64_t> out;
    for (const auto& r : show_->fleet().snapshot()) out.push_back(r.local_us);
    return out;
  }

  // Waits until every prop shows `mode` (and, when given, a position accepted by `position_ok`),
  // then answers the most beacon rounds a prop took for the change: the beacons that reached it
  // after `since` (its local time once the change was made) up to the one that brought the change.
  // The props stamp each beacon as it reaches their socket, before the simulated network drops or
  // delays it, so the count is the same however late this thread looks.
  template <class PositionOk>
  std::uint64_t rounds_until_all(const std::vector<std::int64_t>& since, sim::SimMode mode,
                                 PositionOk position_ok) {
    const bool reached = eventually([&] {
      for (const auto& r : show_->fleet().snapshot())
        if (r.transport.mode != mode || !position_ok(r.transport.position_us)) return false;
      return true;
    });
    EXPECT_TRUE(reached) << "not every prop reached mode " << int(mode);
    const auto readings = show_->fleet().snapshot();
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < readings.size() && i < since.size(); ++i) {
      const auto& r = readings[i];
      if (!r.changed_beacon_rx_us) {
        ADD_FAILURE() << "prop " << i << " took no beacon that changed its transport";
        continue;
      }
      const auto rounds =
          std::count_if(r.beacon_arrivals_us.begin(), r.beacon_arrivals_us.end(),
                        [&](std::int64_t t) { return t > since[i] && t <= *r.changed_beacon_rx_us; });
      most = std::max(most, static_cast<std::uint64_t>(rounds));
    }
    return most;
  }

  std::unique_ptr<LanShow> show_;
};

TEST_P(FleetOnLan, FoundByHelloSyncedAndPlayingTheSameShowTime) {
  WireCounter wire(show_->lan());
  ASSERT_TRUE(wire.ok());
  claim_and_sync();
  for (const auto& d : controller::controller_devices_snapshot(c())) {
    EXPECT_EQ(d.source, controller::DeviceSource::hello) << d.mac_text;
    EXPECT_TRUE(d.online) << d.mac_text;
  }
  controller::controller_play(c(), 0, 300ms);
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : show_->fleet().snapshot())
      if (r.transport.mode != sim::SimMode::playing) return false;
    return true;
  }));
  expect_all_at_controller_time(sim::SimMode::playing);
  // A prop that announces itself by HELLO already sends to this controller: nothing to subscribe.
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(wire.count(net::testing::VethLan::prop_ip(i), proto::kind::SUBSCRIBE), 0u) << "prop " << i;
  // Every prop, with the network key or its own, received its beacons (tagged per target).
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_GT(wire.count(net::testing::VethLan::prop_ip(i), proto::kind::BEACON), 0u) << "prop " << i;
}

TEST_P(FleetOnLan, EveryTransportChangeReachesEveryPropWithinTheBeaconBound) {
  claim_and_sync();
  const std::uint64_t bound = GetParam().change_rounds;
  auto any = [](std::int64_t) { return true; };
  controller::controller_play(c(), 2'000'000, 0ms);
  EXPECT_LE(rounds_until_all(props_now(), sim::SimMode::playing, any), bound);
  expect_all_at_controller_time(sim::SimMode::playing);

  struct Change {
    const char* name;
    std::function<void()> apply;
    sim::SimMode mode;
    std::function<bool(std::int64_t)> position_ok;
  };
  std::int64_t paused_at = 0;
  const Change changes[] = {
      {"pause",
       [&] {
         controller::controller_pause(c());
         paused_at = controller_position_at(c(), c().monotonic().now());
       },
       sim::SimMode::paused,
       [&](std::int64_t p) { return std::abs(p - paused_at) <= GetParam().position_tolerance_us; }},
      {"seek while paused", [&] { controller::controller_seek(c(), 30'000'000); }, sim::SimMode::paused,
       [](std::int64_t p) { return std::abs(p - 30'000'000) <= 1000; }},
      {"resume", [&] { controller::controller_resume(c(), 0ms); }, sim::SimMode::playing,
       [](std::int64_t p) { return p >= 30'000'000; }},
      {"seek while playing", [&] { controller::controller_seek(c(), 90'000'000); }, sim::SimMode::playing,
       [](std::int64_t p) { return p >= 90'000'000; }},
      // A loop that ends before the current position brings the show back into it at once.
      {"loop",
       [&] {
         controller::controller_set_loop(c(), controller::LoopRegion{1'000, 61'000});
       },
       sim::SimMode::playing, [](std::int64_t p) { return p >= 1'000'000 && p < 61'000'000; }},
      {"stop", [&] { controller::controller_stop(c()); }, sim::SimMode::idle,
       [](std::int64_t) { return true; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    EXPECT_LE(rounds_until_all(props_now(), change.mode, change.position_ok), bound);
    if (change.mode != sim::SimMode::idle) expect_all_at_controller_time(change.mode);
  }
}

TEST_P(FleetOnLan, CommandsAreAcknowledgedAndARebootedPropRecovers) {
  claim_and_sync();
  controller::controller_play(c(), 0, 200ms);
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : show_->fleet().snapshot())
      if (r.transport.mode != sim::SimMode::playing) return false;
    return true;
  }));
  const controller::ControllerHandle handle = show_->controller_handle();
  runtime::Runtime& rt = show_->controller_runtime();

  // IDENTIFY and SET_NAME to every prop, each acknowledged under its own key.
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const proto::MacAddress mac = show_->fleet().device(i).mac;
    const auto identify = runtime::block_on(
        rt, controller::send_device_command(handle, mac, proto::CmdArgs::Identify{500, 0xFF0000}));
    ASSERT_TRUE(identify.has_value()) << net::fmt_net_error(identify.error());
    EXPECT_EQ(identify->status, 0);
    EXPECT_TRUE(identify->authenticated);
    const std::string name = "Stage left " + std::to_string(i);
    const auto named =
        runtime::block_on(rt, controller::send_device_command(handle, mac, proto::CmdArgs::SetName{name}));
    ASSERT_TRUE(named.has_value()) << net::fmt_net_error(named.error());
    EXPECT_EQ(named->status, 0);
    EXPECT_TRUE(eventually([&] {
      auto d = controller::controller_device_endpoint(c(), mac);
      return d && d->hello && d->hello->name == name;
    })) << "the new name never came back in a HELLO";
  }

  // REBOOT: the prop comes back with a fresh uptime, follows the controller again and plays in
  // step with it once more.
  sim::SimDevice& prop = show_->fleet().device(2);
  const auto rebooted =
      runtime::block_on(rt, controller::send_device_command(handle, prop.mac, proto::CmdArgs::Reboot{}));
  ASSERT_TRUE(rebooted.has_value()) << net::fmt_net_error(rebooted.error());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(prop.state_mutex);
    return prop.state.boot_count == 2;
  }));
  EXPECT_EQ(sim::sim_uptime_secs(prop), 0u);
  // The new boot's first HELLO says uptime 0. It is asked for at once by a SUBSCRIBE, which the
  // prop answers with a HELLO, and while it is checked the network loses nothing of this prop's
  // (on the lossy network that one HELLO could be lost otherwise).
  double loss = 0.0;
  {
    std::lock_guard lock(prop.netsim_mutex);
    loss = std::exchange(prop.netsim.loss, 0.0);
  }
  const auto before = controller::controller_device_endpoint(c(), prop.mac);
  ASSERT_TRUE(before.has_value());
  const std::uint64_t heard = before->hello_count;
  ASSERT_TRUE(controller::send_subscribe(c(), before->udp_endpoint()).has_value());
  EXPECT_TRUE(eventually([&] {
    auto d = controller::controller_device_endpoint(c(), prop.mac);
    return d && d->hello && d->hello_count > heard && d->hello->uptime_s == 0;
  })) << "no HELLO with the new uptime";
  {
    std::lock_guard lock(prop.netsim_mutex);
    prop.netsim.loss = loss;
  }
  EXPECT_TRUE(eventually([&] { return show_->all_synced(GetParam().sync_error_us); })) << "not re-synced";
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : show_->fleet().snapshot())
      if (r.transport.mode != sim::SimMode::playing) return false;
    return true;
  }));
  // The rebooted prop starts over with the offset of its surest exchange for a model and plays on
  // it at once. Until its exchanges span enough time for a fitted line, each later one may replace
  // that offset, and while the prop plays every change is slewed in at 0.5 ms/s: on a loaded
  // machine, where the first exchanges are slow ones, the prop may lag by milliseconds for seconds
  // while its reported error already counts only its best exchange. It shows the controller's time
  // once its model is a fitted line and the last change is in.
  EXPECT_TRUE(eventually([&] {
    const sim::testing::SimPropReading r = show_->fleet().snapshot().at(2);
    return r.rate_fitted && r.slew_left_us == 0.0;
  })) << "the rebooted prop's clock model did not settle";
  expect_all_at_controller_time(sim::SimMode::playing);

  // A show upload (stopped, so the prop takes it at once): the prop reports the uploaded SHA.
  controller::controller_stop(c());
  sim::SimDevice& target = show_->fleet().device(1);  // a prop with a key of its own
  ASSERT_TRUE(eventually([&] { return sim::sim_state_at(target, target.now()).mode == sim::SimMode::idle; }));
  const auto blob =
      std::make_shared<const std::vector<std::uint8_t>>(lan_show_blob(90'000, 0x0000FF, "upload"));
  controller::UploadRequest up;
  up.mac = target.mac;
  up.body = blob;
  up.build_id = sim::make_sim_show_record(*engine::engine_load_blob_from_slice(*blob), 0).build_id;
  const auto uploaded = runtime::block_on(rt, controller::upload_to_device(handle, up));
  ASSERT_TRUE(uploaded.has_value()) << net::fmt_net_error(uploaded.error());
  const auto endpoint = controller::controller_device_endpoint(c(), up.mac);
  ASSERT_TRUE(endpoint.has_value());
  net::HttpClient client = propapi::build_device_http_client(rt.executor());
  const auto info =
      runtime::block_on(rt, propapi::get_device_info(endpoint->ip.with_port(endpoint->http_port), client));
  ASSERT_TRUE(info.has_value()) << net::fmt_net_error(info.error());
  EXPECT_TRUE(propapi::info_show_matches(*info, crypto::sha256_hex(*blob))) << info->show.dump();
}

INSTANTIATE_TEST_SUITE_P(Networks, FleetOnLan, ::testing::Values(kClean, kImpaired),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A prop the controller learns of from its mDNS advert gets one SUBSCRIBE, and answers it at once
// with a HELLO; the same advert again while the prop is online sends nothing more.
TEST(FleetAdverts, AnAdvertisedPropIsSubscribedOnce) {
  LanShowOptions o;
  o.props = 4;
  o.hello_to_controller = false;
  auto started = LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  LanShow& show = **started;
  WireCounter wire(show.lan());
  ASSERT_TRUE(wire.ok());
  controller::Controller& c = show.controller();

  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < show.fleet().size(); ++i) {
      const auto advert = advert_of(show.fleet().device(i));
      ASSERT_TRUE(advert.has_value());
      controller::controller_mdns_device_found(c, *advert);
    }
    // The SUBSCRIBE brings a HELLO straight back: every prop is heard by HELLO.
    ASSERT_TRUE(eventually([&] {
      const auto devices = controller::controller_devices_snapshot(c);
      if (devices.size() != show.fleet().size()) return false;
      for (const auto& d : devices)
        if (!d.hello) return false;
      return true;
    }));
  }
  // The props' own HELLOs go elsewhere; the subscriber's address keeps them coming here.
  ASSERT_TRUE(show.claim().has_value());
  EXPECT_TRUE(eventually([&] { return show.all_synced(500); }));
  for (std::size_t i = 0; i < show.fleet().size(); ++i)
    EXPECT_EQ(wire.count(net::testing::VethLan::prop_ip(i), proto::kind::SUBSCRIBE), 1u) << "prop " << i;
}

}  // namespace
}  // namespace e2e
