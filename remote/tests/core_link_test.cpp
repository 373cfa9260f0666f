// Remote commands and state pushes on a real Core with simulated props (the gig rig).
#include "remote/core_link.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "base/testing/eventually.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/status_bundle.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "runtime/clock.hpp"

namespace remote {
namespace {

using gig::RunPhase;
using gig::testing::GigSimRig;
using nlohmann::json;

gig::GigEnv remote_env(runtime::TimerClock* clock = nullptr) {
  gig::GigEnv env;
  env.remote = program_remote_hooks();
  env.timer_clock = clock;
  return env;
}

// Made before the rig and gone after it: the clock its gig part waits on.
struct GigClock {
  runtime::ManualTimerClock gig_clock;
};

// The gig part's clock stands still once the run monitor has taken its first tick, so the monitor
// never changes a run that a case has just put in place (a jamming run without a jam, for one,
// would be ended by its next tick, and the GO of the case then refused).
struct LinkRig : GigClock, GigSimRig {
  LinkRig() : GigSimRig({.props = 0}, remote_env(&gig_clock), true) {
    EXPECT_TRUE(base::testing::eventually([&] { return gig_clock.sleepers() >= 1; }));
  }

  std::expected<void, std::string> run(RemoteCommand command) {
    return core::testing::block_on_strand(rt, run_remote_command(core, command));
  }
  // A run of two copies of the open show at `index`, in `phase`.
  void run_set(std::size_t index, RunPhase phase, std::optional<std::string> message = {},
               bool busy = false) {
    const std::string show = show_id();
    gig::SetList set = store("set", {show, show});
    std::lock_guard lock(gig->run_mutex);
    gig->run = gig::new_run(set, index, ++gig->run_generation);
    gig->run->phase = phase;
    gig->run->message = std::move(message);
    gig->run->busy = busy;
  }
  std::string show_id() {
    std::lock_guard lock(core->session_mutex);
    return core->session ? core->session->entry.id : std::string();
  }
};

TEST(RemoteCoreLink, CommandTable) {
  LinkRig rig;
  ASSERT_TRUE(rig.core);
  // No show open, no run.
  EXPECT_EQ(rig.run(Go{}), std::unexpected(core::fmt_app_error(core::AppError::no_show())));
  EXPECT_EQ(rig.run(Next{}), std::unexpected(std::string(gig::kNoRunText)));
  EXPECT_EQ(rig.run(Prev{}), std::unexpected(std::string(gig::kNoRunText)));
  EXPECT_TRUE(rig.run(Stop{}));
  EXPECT_TRUE(rig.run(Pause{}));
  EXPECT_TRUE(rig.run(Blackout{true}));
  EXPECT_TRUE(core::transport_view(*rig.core).blackout);
  EXPECT_TRUE(rig.run(Blackout{false}));
  EXPECT_TRUE(rig.run(Brightness{0.25}));
  const double brightness = core::transport_view(*rig.core).brightness;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(rig.run(Brightness{bad}), std::unexpected(std::string(kBadBrightnessText)));
    EXPECT_EQ(core::transport_view(*rig.core).brightness, brightness);
  }

  // A show open: go plays it like transport_play without arguments.
  const std::string alpha = rig.import(gig::testing::variant_show("Alpha", 1, {""}), "alpha.lfshow");
  ASSERT_TRUE(core::open_show_session(*rig.core, alpha));
  EXPECT_TRUE(rig.run(Go{}));
  EXPECT_EQ(core::transport_view(*rig.core).state, proto::TransportState::play);
  (void)core::core_transport_stop(*rig.core);

  // Set-list GO by phase, and next and prev refused before any step when the answer is known.
  struct Case {
    const char* what;
    std::size_t index;
    RunPhase phase;
    std::optional<std::string> message;
    bool busy;
    RemoteCommand command;
    std::optional<std::string> refusal;  // none: ok
  };
  const Case cases[] = {
      {"go finished", 0, RunPhase::finished, {}, false, Go{}, std::string(gig::kSetFinishedText)},
      {"go error, no message", 0, RunPhase::error, {}, false, Go{}, std::string(gig::kNotLoadedText)},
      {"go error, its message", 0, RunPhase::error, "disk gone", false, Go{}, "disk gone"},
      {"go loading", 0, RunPhase::loading, {}, false, Go{}, std::string(gig::kStillPreparingText)},
      {"go jamming", 0, RunPhase::jamming, {}, false, Go{}, std::nullopt},
      {"next on the last show", 1, RunPhase::ready, {}, false, Next{}, std::string(gig::kLastShowText)},
      {"prev on the first show", 0, RunPhase::ready, {}, false, Prev{}, std::string(gig::kFirstShowText)},
      {"next while busy", 0, RunPhase::loading, {}, true, Next{}, std::string(gig::kStillPreparingText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.run_set(c.index, c.phase, c.message, c.busy);
    const auto outcome = rig.run(c.command);
    if (c.refusal) {
      EXPECT_EQ(outcome, std::unexpected(*c.refusal));
    } else {
      EXPECT_TRUE(outcome) << (outcome ? std::string() : outcome.error());
    }
  }
  // A next that can step answers at once; the step runs as a job of its own.
  rig.run_set(0, RunPhase::ready);
  EXPECT_TRUE(rig.run(Next{}));
  EXPECT_TRUE(base::testing::eventually([&] {
    std::lock_guard lock(rig.gig->run_mutex);
    return rig.gig->run && rig.gig->run->index == 1 && !rig.gig->run->busy;
  }));
  gig::setlist_end_body(*rig.core);
}

TEST(RemoteCoreLink, GoneCoreAnswersShuttingDown) {
  auto handle = std::make_shared<gig::GigHostHandle>(std::weak_ptr<core::Core>());
  CoreRemoteLink link(handle);
  EXPECT_TRUE(link.state_snapshot().is_null());
  EXPECT_EQ(link.network_key(), std::nullopt);
  std::optional<std::expected<void, std::string>> answer;
  link.execute_remote_command(Go{}, [&](std::expected<void, std::string> a) { answer = std::move(a); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::unexpected(std::string(kShuttingDownText)));
  link.emit_event("lf://remote-host", json::object());  // dropped, no crash
}

TEST(RemoteCoreLink, StatusBundleKeysAndRowsWithoutAShow) {
  std::vector<controller::DeviceRow> devices(72);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i].mac = "aa:bb:cc:00:00:" + std::to_string(10 + i);
    devices[i].name = "prop " + std::to_string(i);
    devices[i].online = i != 3 && i != 40;  // 70 online
  }
  const json rows = gig::bundle_device_rows(devices, std::nullopt);
  ASSERT_EQ(rows.size(), gig::kMaxBundleDeviceRows);
  EXPECT_EQ(rows[3]["name"], "prop 4");
  EXPECT_EQ(rows[0]["slot"], nullptr);
  EXPECT_EQ(rows[0]["loaded"], false);

  LinkRig rig;
  ASSERT_TRUE(rig.core);
  const json bundle = gig::build_status_bundle(*rig.core);
  std::vector<std::string> keys;
  for (const auto& [key, value] : bundle.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"atUnixMs", "chase", "devices", "devicesOnline", "setlist",
                                            "show", "transport"}));
  EXPECT_EQ(bundle["show"], nullptr);
  EXPECT_EQ(bundle["devicesOnline"], 0);
  // The remote host exists from gig_start on, with the stop of its server among the exit steps.
  ASSERT_TRUE(rig.gig->remote_host.filled());
  const auto names = rig.core->exit_steps->shutdown_step_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "remote-control server"), names.end());
}

TEST(RemoteCoreLink, StatusBundleRowsFollowTheSlotsMappedProps) {
  std::vector<controller::DeviceRow> devices(2);
  devices[0].mac = "aa:bb:cc:00:00:01";
  devices[0].name = "suggested";
  devices[0].online = true;
  devices[1].mac = "aa:bb:cc:00:00:02";
  devices[1].name = "mapped by hand";
  devices[1].online = true;
  library::ShowSummary show;
  show.slots.resize(2);
  show.slots[0].slot = 0;
  show.slots[0].assignedMac = devices[0].mac;
  show.slots[0].mac = devices[1].mac;
  show.slots[0].reason = library::MappingMode::manual;
  show.slots[1].slot = 1;
  show.slots[1].assignedMac = devices[0].mac;  // suggested, but mapped to nothing
  const json rows = gig::bundle_device_rows(devices, show);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["mac"], devices[1].mac);
  EXPECT_EQ(rows[0]["name"], "mapped by hand");
  EXPECT_EQ(rows[0]["online"], true);
  EXPECT_EQ(rows[1]["mac"], nullptr);
  EXPECT_EQ(rows[1]["name"], "");
  EXPECT_EQ(rows[1]["online"], false);
}

}  // namespace
}  // namespace remote
