// The real controller and four simulated props on loopback: the props are found by their HELLOs,
// follow the claimed session, sync their clocks and play the same show time as the controller.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/controller.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "sim/testing/sim_fleet.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

using base::testing::eventually;

TEST(SimFleetWithController, FourPropsFollowAndPlayTheControllersShowTime) {
  runtime::Runtime rt{2};
  auto started = controller::testing::start_loopback_controller(rt);
  ASSERT_TRUE(started.has_value());
  controller::ControllerHandle c = *started;

  testing::SimFleetOptions options;
  options.count = 4;
  options.controller = controller::testing::loopback_address(*c);
  options.runtime = &rt;
  auto fleet = testing::SimFleet::start(options);
  ASSERT_TRUE(fleet.has_value()) << fleet.error();
  const std::vector<std::uint8_t> blob = testing::solid_blob(60, 0x00FF00, 600'000, "fleet");
  std::uint32_t show_id = 0;
  for (std::size_t i = 0; i < fleet->size(); ++i) {
    SimShowRecord record = testing::show_record(blob);
    show_id = record.show_id;
    std::lock_guard lock(fleet->device(i).show_mutex);
    fleet->device(i).show = std::move(record);
  }

  // Found by their HELLOs.
  EXPECT_TRUE(eventually([&] { return controller::controller_devices_snapshot(*c).size() == 4; }));
  controller::controller_load_show(*c, show_id, 600'000);
  ASSERT_TRUE(controller::controller_claim(*c, false).has_value());
  // Every prop adopts the controller and syncs to it.
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : fleet->snapshot())
      // A loaded machine delays some exchanges; wait until each estimate is good to 0.5 ms.
      if (!r.synced || r.controller_id == 0 || r.sync_error_us > 500) return false;
    return true;
  }));
  controller::controller_play(*c, 0, 300ms);
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : fleet->snapshot())
      if (r.transport.mode != SimMode::playing) return false;
    return true;
  }));

  // The controller's show time read just before and just after one reading of all four props.
  const std::int64_t before = controller::controller_show_time_now(*c);
  const auto readings = fleet->snapshot();
  const std::int64_t after = controller::controller_show_time_now(*c);
  ASSERT_EQ(readings.size(), 4u);
  for (const auto& r : readings) {
    EXPECT_EQ(r.transport.mode, SimMode::playing);
    EXPECT_GE(r.transport.position_us, before - 1000);
    EXPECT_LE(r.transport.position_us, after + 1000);
    EXPECT_EQ(r.controller, controller::testing::loopback_address(*c));
  }
  fleet->shutdown();
  controller::shutdown_controller(*c);
}

}  // namespace
}  // namespace sim
