// The virtual prop on a Core: start and stop with their identity file, events and log lines, the
// failures of a start, renaming, the frame feed on a manual clock, the status pushes, and stopping
// while the status thread and a frame render are busy. The prop runs on real sockets inside the
// test's own network namespace; its clock is a manual one.
#include <gtest/gtest.h>

#include <sched.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/endian.hpp"
#include "base/testing/eventually.hpp"
#include "core/exit_steps.hpp"
#include "core/tests/sim_rig.hpp"
#include "core/tests/vdev_rig.hpp"
#include "records/record.hpp"

namespace core {
namespace {

using nlohmann::json;
using testing::VdevRig;

std::string expected_pretty(const sim::VdevIdentity& id) {
  return "{\n  \"mac\": \"" + id.mac + "\",\n  \"name\": \"" + id.name +
         "\",\n  \"pixels\": " + std::to_string(id.pixels) + "\n}";
}

TEST(VdevCore, StartSavesTheIdentityPushesItsStatusAndStopPushesNull) {
  VdevRig rig;
  auto started = rig.start();
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_TRUE(started->mac.starts_with("06:4C:46:")) << started->mac;
  EXPECT_EQ(started->name, "Light stick " + started->mac.substr(12, 2) + started->mac.substr(15, 2));
  EXPECT_EQ(started->pixels, 72);
  EXPECT_EQ(started->profile_id, "lf.stick.phone");
  EXPECT_EQ(started->state, "idle");
  EXPECT_NE(started->udp_port, 0);
  EXPECT_NE(started->http_port, 0);
  EXPECT_EQ(started->battery_pct, std::nullopt);
  EXPECT_EQ(rig.file_text(), expected_pretty({started->mac, started->name, 72}));
  ASSERT_FALSE(rig.vdev_events().empty());
  EXPECT_EQ(rig.vdev_events().front(), records::to_value(*started));
  EXPECT_EQ(rig.infos(),
            std::vector<std::string>{"light stick \u201c" + started->name + "\u201d is on the network"});
  EXPECT_EQ(core_vdev_get(*rig.core), started);

  rig.stop();
  EXPECT_EQ(rig.vdev_events().back(), nullptr);
  EXPECT_EQ(rig.infos().back(), "light stick left the network");
  EXPECT_EQ(core_vdev_get(*rig.core), std::nullopt);
  EXPECT_EQ(core_vdev_frame(*rig.core, 0), std::nullopt);

  const auto events = rig.sink->events().size();
  rig.stop();  // stopping a stopped prop does nothing
  EXPECT_EQ(rig.sink->events().size(), events);

  // The next start keeps the identity.
  auto again = rig.start();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->mac, started->mac);
  EXPECT_EQ(again->name, started->name);
}

TEST(VdevCore, PixelCountsOutsideTheRangeFailAndSaveNothing) {
  struct Case {
    std::uint16_t pixels;
    bool ok;
  };
  for (const Case c : {Case{7, false}, Case{289, false}, Case{8, true}, Case{288, true}}) {
    SCOPED_TRACE(c.pixels);
    VdevRig rig;
    auto started = rig.start(sim::VdevStartOptions{std::nullopt, c.pixels});
    ASSERT_EQ(started.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(started.error().kind, AppError::Kind::other);
      EXPECT_EQ(started.error().text, "pixel count must be 8\u2013288");
      EXPECT_EQ(rig.file_text(), "<missing>");
      EXPECT_EQ(rig.starts.load(), 0);
    } else {
      EXPECT_EQ(started->pixels, c.pixels);
    }
  }
}

TEST(VdevCore, ASecondStartRenamesAndKeepsThePixelCountForTheNextStart) {
  VdevRig rig;
  auto first = rig.start();
  ASSERT_TRUE(first);
  auto second = rig.start(sim::VdevStartOptions{"  Hoop  ", 100});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "Hoop");
  EXPECT_EQ(second->pixels, 72);
  EXPECT_EQ(second->mac, first->mac);
  EXPECT_EQ(second->udp_port, first->udp_port);
  EXPECT_EQ(rig.starts.load(), 1);
  EXPECT_EQ(rig.file_text(), expected_pretty({first->mac, "Hoop", 100}));
  EXPECT_EQ(rig.infos().size(), 1u);  // no second start line

  // A blank name is ignored.
  auto third = rig.start(sim::VdevStartOptions{"   ", std::nullopt});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->name, "Hoop");

  rig.stop();
  auto next = rig.start();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pixels, 100);
}

TEST(VdevCore, AStartThatFailsKeepsTheIdentityAndLeavesNothingRunning) {
  VdevRig rig;
  rig.fail_start = "Address already in use";
  auto started = rig.start(sim::VdevStartOptions{"Hoop", std::nullopt});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, AppError::Kind::other);
  EXPECT_EQ(started.error().text, "cannot start the light stick: Address already in use");
  EXPECT_NE(rig.file_text().find("\"name\": \"Hoop\""), std::string::npos);
  EXPECT_EQ(core_vdev_get(*rig.core), std::nullopt);
  EXPECT_TRUE(rig.vdev_events().empty());
  EXPECT_TRUE(rig.infos().empty());
  {
    std::lock_guard lock(rig.core->vdev_slot->mutex);
    EXPECT_FALSE(rig.core->vdev_slot->running.has_value());
  }
  // The lock was given back: the next start goes ahead.
  rig.fail_start.reset();
  EXPECT_TRUE(rig.start());
}

TEST(VdevCore, RenameStoresTheNameWhetherOrNotThePropRuns) {
  VdevRig rig;
  auto stopped = core_vdev_rename(*rig.core, "  Left hoop ");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, std::nullopt);
  EXPECT_NE(rig.file_text().find("\"name\": \"Left hoop\""), std::string::npos);

  const std::string before = rig.file_text();
  auto blank = core_vdev_rename(*rig.core, " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text, "the name must not be empty");
  EXPECT_EQ(rig.file_text(), before);

  auto started = rig.start();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->name, "Left hoop");
  auto renamed = core_vdev_rename(*rig.core, std::string(40, 'x'));
  ASSERT_TRUE(renamed);
  ASSERT_TRUE(*renamed);
  EXPECT_EQ((*renamed)->name, std::string(32, 'x'));
  EXPECT_EQ(sim::sim_device_name(*rig.device()), std::string(32, 'x'));
  // The status thread reports the new name on its own.
  EXPECT_TRUE(base::testing::eventually([&] {
    const auto events = rig.vdev_events();
    return !events.empty() && events.back().is_object() && events.back()["name"] == std::string(32, 'x');
  }));
}

TEST(VdevCore, TheFrameFeedOnAManualClock) {
  VdevRig rig;
  ASSERT_TRUE(rig.start());
  const auto idle = core_vdev_frame(*rig.core, 0);
  ASSERT_TRUE(idle);
  ASSERT_EQ(idle->size(), 224u);
  EXPECT_EQ((*idle)[0], 1);
  EXPECT_EQ((*idle)[1], 0);
  EXPECT_EQ(base::load_le<std::uint16_t>(*idle, 2), 72);
  EXPECT_EQ(std::vector<std::uint8_t>(idle->begin() + 4, idle->begin() + 8),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  rig.play_at(1'500'000);
  struct Case {
    double ahead_ms;
    std::int32_t show_ms;
  };
  const Case cases[] = {{0, 1500},
                        {-5, 1500},
                        {1000, 1750},
                        {250, 1750},
                        {16.7, 1516},
                        {0.9, 1500},
                        {249.9, 1749},
                        {std::numeric_limits<double>::quiet_NaN(), 1500},
                        {std::numeric_limits<double>::infinity(), 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead_ms);
    const auto frame = core_vdev_frame(*rig.core, c.ahead_ms);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[1], 2);
    EXPECT_EQ(base::load_le<std::int32_t>(*frame, 4), c.show_ms);
  }
  // 16.7 ms ahead is 16,700 µs, not 16 or 17 ms: at 1.4993 s the two differ in the whole ms.
  rig.play_at(1'499'300);
  EXPECT_EQ(base::load_le<std::int32_t>(*core_vdev_frame(*rig.core, 16.7), 4), 1516);
  EXPECT_EQ(base::load_le<std::int32_t>(*core_vdev_frame(*rig.core, 0), 4), 1499);

  EXPECT_EQ(core_vdev_get(*rig.core)->state, "playing");
  EXPECT_DOUBLE_EQ(*core_vdev_get(*rig.core)->show_time_ms, 1499.3);
}

TEST(VdevStatusPushes, OnlyRealChangesAreSent) {
  sim::VdevStatus s;
  s.mac = "06:4C:46:00:00:01";
  s.name = "A";
  s.state = "idle";
  VdevStatusChanges changes;
  auto first = changes.next(s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, records::to_value(s));
  s.uptime_s = 9;
  s.show_time_ms = 12.5;
  EXPECT_EQ(changes.next(s), std::nullopt);  // uptime and show time only
  s.show_time_ms.reset();
  EXPECT_EQ(changes.next(s), std::nullopt);
  s.state = "playing";
  auto changed = changes.next(s);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["state"], "playing");
  EXPECT_EQ((*changed)["uptimeS"], 9);  // sent whole
  EXPECT_EQ(changes.next(s), std::nullopt);
  s.battery_pct = 50;
  EXPECT_TRUE(changes.next(s));
  s.controller = "10.0.0.1:45455";
  EXPECT_TRUE(changes.next(s));
}

TEST(VdevStatusPushes, TheStatusThreadSendsTheFirstStatusAndChangesAndReadsTheBattery) {
  VdevRig rig;
  rig.hook->set(std::pair<std::uint8_t, bool>{250, true});
  rig.core->vdev_slot->status_period = std::chrono::milliseconds(5);
  auto started = rig.start();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->battery_pct, 100);
  {
    auto dev = rig.device();
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.battery, (sim::SimBattery{4200, 100, 1}));
  }
  // The start's own push and the thread's first.
  ASSERT_TRUE(rig.sink->wait_for(kVdevEvent, 2));
  const int reads = [&] {
    std::lock_guard lock(rig.hook->mutex);
    return rig.hook->reads;
  }();
  rig.clock.advance(std::chrono::seconds(5));  // uptime only: nothing to send
  rig.hook->set(std::pair<std::uint8_t, bool>{40, false});
  // The battery is read again only after 30 s of the prop's clock.
  rig.clock.advance(std::chrono::seconds(26));
  ASSERT_TRUE(base::testing::eventually([&] {
    const auto events = rig.vdev_events();
    return events.back()["batteryPct"] == 40;
  }));
  {
    std::lock_guard lock(rig.hook->mutex);
    EXPECT_GT(rig.hook->reads, reads);
  }
  {
    auto dev = rig.device();
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.battery, (sim::SimBattery{3660, 40, 0}));
  }
  const auto events = rig.vdev_events();
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["batteryPct"], 100) << i;
  // Without a battery the model goes back to the simulated drain.
  rig.hook->set(std::nullopt);
  rig.clock.advance(std::chrono::seconds(31));
  ASSERT_TRUE(base::testing::eventually([&] { return rig.vdev_events().back()["batteryPct"].is_null(); }));
  {
    auto dev = rig.device();
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.battery.charging, 2);
  }
  rig.stop();
  EXPECT_EQ(rig.vdev_events().back(), nullptr);
}

TEST(VdevCore, StoppingWhileTheStatusThreadAndAFrameRenderAreBusy) {
  for (int round = 0; round < 5; ++round) {
    VdevRig rig;
    rig.core->vdev_slot->status_period = std::chrono::milliseconds(0);
    ASSERT_TRUE(rig.start());
    rig.play_at(1'000'000);
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread viewer([&] {
      while (!done) {
        if (core_vdev_frame(*rig.core, 16.7)) ++frames;
        (void)core_vdev_get(*rig.core);
      }
    });
    ASSERT_TRUE(base::testing::eventually([&] { return frames.load() > 3; }));
    rig.stop();
    done = true;
    viewer.join();
    EXPECT_EQ(rig.vdev_events().back(), nullptr);
    EXPECT_EQ(core_vdev_frame(*rig.core, 0), std::nullopt);
  }
}

TEST(VdevCore, TheExitStopsThePropFirst) {
  VdevRig rig;
  ASSERT_TRUE(rig.start());
  const auto names = rig.core->exit_steps->shutdown_step_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "virtual prop");
  rig.core->exit_steps->run_shutdown_steps();
  EXPECT_EQ(rig.vdev_events().back(), nullptr);
  EXPECT_EQ(core_vdev_get(*rig.core), std::nullopt);
}

TEST(VdevCore, AStatusThreadThatCannotStartLeavesThePropRunning) {
  VdevRig rig;
  rig.core->vdev_slot->thread =
      [](std::string, std::function<void(std::stop_token)>) -> std::expected<std::jthread, std::string> {
    return std::unexpected(std::string("no threads left"));
  };
  auto started = rig.start();
  ASSERT_TRUE(started);
  EXPECT_EQ(rig.vdev_events().size(), 1u);
  EXPECT_TRUE(core_vdev_get(*rig.core));
  rig.stop();
  EXPECT_EQ(rig.vdev_events().size(), 2u);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// The prop on the show network of the Core's own controller (on loopback at the props' port, in
// the test's namespace, on the real clock): one row, at the address and ports the prop reports,
// and its HTTP API answers there.
TEST(VdevOnTheShowNetwork, ItsOwnControllerListsItOnceAndReachesItThere) {
  // The props' port is fixed: a namespace of this test's own keeps the other tests of a parallel
  // run, which bind it too, from taking it or hearing the prop.
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs CAP_SYS_ADMIN";
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  // The log's registry is made on its first use; the program makes it before any thread starts,
  // and so does this test, before the controller and the prop first log at the same time.
  (void)spdlog::default_logger_raw();
  testing::SimRigOptions o;
  o.props = 0;
  o.controller_port = sim::kVdevControllerPort;
  testing::SimRig rig(o);
  ASSERT_TRUE(rig.core);
  rig.core->vdev_slot->start = testing::test_vdev_starter(rig.rt, runtime::system_timer_clock());
  auto started = runtime::block_on(rig.rt, vdev_start(rig.core, std::nullopt));
  ASSERT_TRUE(started) << started.error().text;

  std::vector<controller::DeviceRecord> rows;
  ASSERT_TRUE(testing::eventually([&] {
    rows = controller::controller_devices_snapshot(rig.ctl());
    return rows.size() == 1 && rows[0].online && rows[0].http_port != 0;
  }));
  EXPECT_EQ(rows[0].mac_text, started->mac);
  EXPECT_EQ(rows[0].ip.to_string(), started->ip);
  EXPECT_EQ(rows[0].udp_port, started->udp_port);
  EXPECT_EQ(rows[0].http_port, started->http_port);

  // Its HTTP API answers at the row's address as a prop of its profile.
  const std::filesystem::path info = rig.dir.path() / "info.json";
  const std::string curl = "curl --silent --max-time 10 -o " + info.string() + " http://" +
                           rows[0].ip.to_string() + ":" + std::to_string(rows[0].http_port) + "/api/info";
  ASSERT_EQ(std::system(curl.c_str()), 0) << curl;
  const std::string text = base::read_file(info).value_or("");
  EXPECT_NE(text.find("\"lf.stick.phone\""), std::string::npos) << text;

  runtime::block_on(rig.rt, vdev_stop(rig.core));
  EXPECT_EQ(rig.sink->payloads(kVdevEvent).back(), nullptr);
  EXPECT_EQ(controller::controller_devices_snapshot(rig.ctl()).size(), 1u);
}

}  // namespace
}  // namespace core
