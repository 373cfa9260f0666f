// The runner on a Core with a task runtime and a hand-moved clock: a preparation that outlives
// its run, and the monitor's life with the Core.
#include "gig/setlist_runner.hpp"
#include "core/timecode_chase.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "base/testing/eventually.hpp"
#include "core/timecode_chase.hpp"
#include "gig/gig_state.hpp"
#include "gig/tests/gig_fixture.hpp"
#include "live/osc_command.hpp"
#include "runtime/runtime.hpp"

namespace gig {
namespace {

using gig::testing::bare_core;
using gig::testing::EventLog;
using gig::testing::TempDir;
using nlohmann::json;

SetList two_items(std::string id) {
  SetList set;
  set.id = std::move(id);
  set.name = "Set";
  set.items.resize(2);
  set.items[0].id = "a";
  set.items[1].id = "b";
  return set;
}

struct RunnerRig {
  TempDir dir;
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock;
  runtime::Runtime rt{2};
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<GigState> gig;
  std::shared_ptr<core::Core> core = bare_core(dir.path(), log);

  // with_monitor false: no monitor task; the test ticks setlist_monitor itself.
  explicit RunnerRig(bool with_monitor = true) {
    if (with_monitor) core->loop_runtime = &rt;
    core->loop_clock = &clock;
    GigEnv env;
    env.timer_clock = &clock;
    gig = load_gig_settings(dir.path(), {}, env);
    gig_start(gig, core);
  }
  std::uint64_t install_run(SetList set, RunPhase phase) {
    std::lock_guard lock(gig->run_mutex);
    const std::uint64_t generation = ++gig->run_generation;
    gig->run = new_run(std::move(set), 0, generation);
    gig->run->phase = phase;
    return generation;
  }
};

TEST(SetListRunner, APreparationLeavesARunThatReplacedItsOwnAlone) {
  RunnerRig rig;
  rig.install_run(two_items("old"), RunPhase::ready);
  // Hold the preparation lock so the jump's preparation waits, as behind a slow one.
  auto held = rig.gig->setlist_prepare_lock.try_lock();
  ASSERT_TRUE(held);
  std::promise<std::expected<SetListRun, core::AppError>> answered;
  auto answer = answered.get_future();
  rig.rt.spawn(
      [](std::shared_ptr<core::Core> core,
         std::promise<std::expected<SetListRun, core::AppError>>& out) -> boost::asio::awaitable<void> {
        out.set_value(co_await setlist_goto_index(std::move(core), 1));
      }(rig.core, answered));
  ASSERT_TRUE(base::testing::eventually([&] { return rig.gig->setlist_prepare_lock.waiters() == 1; }));

  rig.install_run(two_items("new"), RunPhase::ready);  // a start replaced the run meanwhile
  held->release();
  const auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kSetEndedText);
  std::lock_guard lock(rig.gig->run_mutex);
  ASSERT_TRUE(rig.gig->run);
  EXPECT_EQ(rig.gig->run->set.id, "new");
  EXPECT_EQ(rig.gig->run->index, 0u);
  EXPECT_EQ(rig.gig->run->phase, RunPhase::ready);
  EXPECT_FALSE(rig.gig->setlists.read_setlist_run()) << "no resume hint for the replaced run";
}

TEST(SetListRunner, MonitorRepublishesACountdownEveryHalfSecondOrSo) {
  RunnerRig rig(false);
  rig.install_run(two_items("s"), RunPhase::countdown);
  {
    std::lock_guard lock(rig.gig->run_mutex);
    rig.gig->run->countdown_target = rig.clock.now() + std::chrono::seconds(30);
  }
  std::size_t seen = rig.log->payloads("lf://setrun").size();
  std::vector<std::int64_t> at_ms;
  for (std::uint64_t tick = 1; tick <= 30; ++tick) {
    rig.clock.advance(std::chrono::milliseconds(100));
    setlist_monitor(rig.core, tick, rig.rt.executor());
    const auto sent = rig.log->payloads("lf://setrun");
    if (sent.size() == seen) continue;
    EXPECT_EQ(sent.size(), seen + 1);
    EXPECT_EQ(sent.back()["phase"], "countdown");
    EXPECT_EQ(sent.back()["countdownMs"], 30000 - static_cast<std::int64_t>(tick) * 100);
    at_ms.push_back(static_cast<std::int64_t>(tick) * 100);
    seen = sent.size();
  }
  // The first tick publishes (nothing was sent yet), then every tick more than 500 ms later.
  EXPECT_EQ(at_ms, (std::vector<std::int64_t>{100, 700, 1300, 1900, 2500}));
}

TEST(SetListRunner, MonitorPublishesTheChaseStatusTwiceASecondWhileAFollowerRuns) {
  RunnerRig rig(false);
  // The ticks (of 100 ms) after which an `lf://chase` went out.
  auto chase_ticks = [&](std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> at;
    for (std::uint64_t tick = from; tick <= to; ++tick) {
      const std::size_t before = rig.log->payloads("lf://chase").size();
      rig.clock.advance(std::chrono::milliseconds(100));
      setlist_monitor(rig.core, tick, rig.rt.executor());
      if (rig.log->payloads("lf://chase").size() > before) at.push_back(tick);
    }
    return at;
  };
  EXPECT_TRUE(chase_ticks(1, 10).empty()) << "no follower, no chase status";
  // The follower runs on the rig's runtime and the system's timers (the manual clock, which the
  // monitor is driven by here, goes before the runtime at the end).
  rig.core->loop_runtime = &rig.rt;
  rig.core->loop_clock = nullptr;
  live::ShowCtlSettings chase;
  chase.chase = live::Source::on;
  chase.chase_port = 0;
  core::start_timecode_chase(rig.core, chase);
  const core::ChaseStatusView status = core::chase_status_snapshot(*rig.core);
  ASSERT_TRUE(status.active) << status.error.value_or("");
  EXPECT_EQ(chase_ticks(11, 30), (std::vector<std::uint64_t>{15, 20, 25, 30}));
  EXPECT_EQ(rig.log->payloads("lf://chase").back()["active"], true);
  chase.chase = live::Source::off;
  core::start_timecode_chase(rig.core, chase);
  EXPECT_FALSE(core::chase_status_snapshot(*rig.core).active);
  EXPECT_TRUE(chase_ticks(31, 40).empty());
}

TEST(SetListRunner, MonitorEndsWithTheCore) {
  RunnerRig rig;
  ASSERT_TRUE(base::testing::eventually([&] { return rig.clock.sleepers() == 1; }));
  runtime::TaskHandle monitor;
  {
    std::lock_guard lock(rig.gig->monitor_mutex);
    monitor = rig.gig->monitor_task;
  }
  rig.core.reset();
  rig.clock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(base::testing::eventually([&] { return monitor.finished(); }));
}

// What show control's set-list jobs log when they fail: one table, each command on its own run
// state, waiting for the warning it sends.
TEST(SetListRunner, ShowControlJobsLogTheirFailures) {
  namespace osc = live::osc;
  struct Case {
    const char* name;
    live::OscCommand command;
    std::optional<RunPhase> run;  // none: no run
    bool busy;
    std::string warning;
  };
  const std::string no_show = core::fmt_app_error(core::AppError::no_show());
  const std::string missing(kShowMissingText);
  const Case cases[] = {
      {"go without a run or a show", osc::Go{}, std::nullopt, false, "Go: " + no_show},
      {"go on an error", osc::Go{}, RunPhase::error, false, "Go: the show could not be loaded"},
      {"next without a run", osc::Next{}, std::nullopt, false, "Next: no set list is running"},
      {"next with GO without a run", osc::Next{true}, std::nullopt, false,
       "osc: Next failed: no set list is running"},
      {"prev on the first item", osc::Prev{}, RunPhase::ready, false, "this is the first show of the set"},
      {"prev with GO on the first item", osc::Prev{true}, RunPhase::ready, false,
       "osc: Prev failed: this is the first show of the set"},
      {"next, then a GO that fails", osc::Next{true}, RunPhase::ready, false,
       "osc: GO after Next failed: " + missing},
      {"an item by name while busy", osc::Cue{"?", {}, {}}, RunPhase::loading, true,
       "osc: set list jump failed: the next show is still being prepared"},
      {"an item by name, then a GO that fails", osc::Cue{"?", {}, true}, RunPhase::ready, false,
       "osc: set list GO failed: " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerRig rig;
    if (c.run) {
      rig.install_run(two_items("s"), *c.run);
      std::lock_guard lock(rig.gig->run_mutex);
      rig.gig->run->busy = c.busy;
    }
    const auto host = rig.gig->host.get();
    ASSERT_TRUE(host->execute(c.command));
    auto warned = [&] {
      for (const auto& log : rig.log->payloads("lf://log"))
        if (log["level"] == "warn" && log["message"] == c.warning) return true;
      return false;
    };
    EXPECT_TRUE(base::testing::eventually(warned)) << json(rig.log->payloads("lf://log")).dump();
  }
}

}  // namespace
}  // namespace gig
