// Two controllers on the host side of the link and eight props: the first one's release reaches
// every prop, and a second controller of higher priority takes the props over on TAKEOVER while
// the first one watches them follow the other.
#include <gtest/gtest.h>

#include <algorithm>

#include "controller/controller.hpp"
#include "controller/start.hpp"
#include "tests/e2e/lan_show.hpp"

namespace e2e {
namespace {

TEST(FleetOwnership, TheFirstControllersReleaseReachesThePropsAndAHigherPriorityOneTakesOver) {
  LanShowOptions o;
  o.props = 8;
  auto started = LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  LanShow& show = **started;
  controller::Controller& first = show.controller();
  sim::testing::SimFleet& fleet = show.fleet();

  // The second controller, on the host side's second address, finds the props by their adverts.
  LanShowOptions second_options = o;
  second_options.priority = 200;
  runtime::Runtime second_rt{2};
  auto second_started =
      start_lan_controller(second_rt, second_options, net::testing::VethLan::second_host_ip(), o.props);
  ASSERT_TRUE(second_started.has_value()) << second_started.error();
  controller::ControllerHandle second = *second_started;

  auto all_props = [&](auto pred) {
    for (std::size_t i = 0; i < fleet.size(); ++i)
      if (!pred(fleet.device(i))) return false;
    return true;
  };
  auto owned_by = [&](const controller::Controller& c, bool active) {
    return all_props([&](const sim::SimDevice& d) {
      const auto owner = owner_of(d);
      return owner && owner->sender_id == c.controller_id() &&
             ((owner->ctrl_flags & proto::kCtrlActive) != 0) == active;
    });
  };

  ASSERT_TRUE(eventually([&] { return controller::controller_devices_snapshot(first).size() == 8; }));
  ASSERT_TRUE(show.claim().has_value());
  ASSERT_TRUE(eventually([&] { return owned_by(first, true); })) << "the props never followed the first";

  // The release: every prop holds the first controller's beacon with ACTIVE clear, and says so
  // in the HELLOs the first controller receives.
  controller::controller_release(first);
  EXPECT_TRUE(eventually([&] { return owned_by(first, false); })) << "the release never reached every prop";
  EXPECT_TRUE(eventually([&] {
    for (const auto& d : controller::controller_devices_snapshot(first))
      if (!d.hello || !d.hello->ext || (d.hello->ext->flags & proto::kExtOwnerActive) != 0) return false;
    return true;
  })) << "the props' HELLOs still name an active owner";

  // Claimed again: a new session, which the props follow.
  ASSERT_TRUE(show.claim().has_value());
  std::uint32_t session = 0;
  {
    std::lock_guard lock(first.session_mutex);
    session = first.session.session_id;
  }
  ASSERT_TRUE(eventually([&] {
    return owned_by(first, true) &&
           all_props([&](const sim::SimDevice& d) { return owner_of(d)->session_id == session; });
  }));

  // The second controller learns of the props from their adverts and takes over.
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const auto advert = advert_of(fleet.device(i));
    ASSERT_TRUE(advert.has_value());
    controller::controller_mdns_device_found(*second, *advert);
  }
  controller::controller_load_show(*second, show.show_id(), show.duration_ms());
  ASSERT_TRUE(controller::controller_claim(*second, true).has_value());
  EXPECT_TRUE(eventually([&] { return owned_by(*second, true); }))
      << "the take-over did not reach every prop";
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : fleet.snapshot())
      if (r.controller_id != second->controller_id() || !r.synced) return false;
    return true;
  })) << "the props did not sync to the new owner";

  // The first controller sees its props follow the other one.
  EXPECT_TRUE(eventually([&] {
    const controller::ControllerStatus status = controller::controller_ownership_status(first);
    if (status.devices_following != 0) return false;
    auto other = std::find_if(status.foreign.begin(), status.foreign.end(),
                              [&](const auto& f) { return f.controller_id == second->controller_id(); });
    return other != status.foreign.end() && other->devices.size() == 8;
  })) << "the first controller does not see the props follow the second";
  // And the second sees them all follow it, which ends its take-over window early.
  EXPECT_TRUE(eventually([&] {
    const controller::ControllerStatus status = controller::controller_ownership_status(*second);
    return status.devices_following == 8 && !status.takeover;
  }));

  controller::shutdown_controller(*second);
  second_rt.stop();
}

}  // namespace
}  // namespace e2e
