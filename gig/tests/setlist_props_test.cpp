// The runner on a real Core with its controller and simulated props: a set list of imported
// shows started, prepared and played by GO; next while ready and while playing; a jam item's wait
// for its props and its start and end in jam mode; auto-advance through a set on the real clock,
// and its hold when a prop is gone; the state-change wake on the transport's epoch; GO, next, jump
// and the monitor racing, and GO straight after a preparation; and a Core dropped while its
// monitor and a preparation run.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/eventually.hpp"
#include "controller/controller.hpp"
#include "core/jam_ops.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/clock.hpp"

namespace gig {
namespace {

using core::testing::block_on_strand;
using core::testing::eventually;
using gig::testing::GigSimRig;
using gig::testing::variant_show;

// Two lanes over the first two slots, two scenes of 2 s.
constexpr const char* kPropsJamBank = R"({"bpm": 120, "beatsPerBar": 4, "quantize": "bar",
    "lanes": [{"id": "left", "name": "Left", "slots": [0]}, {"id": "right", "name": "Right", "slots": [1]}],
    "scenes": [{"id": "s1", "startMs": 0, "endMs": 2000, "bars": 1},
               {"id": "s2", "startMs": 2000, "endMs": 4000, "bars": 1}]})";

RunState run_of(GigSimRig& rig) {
  std::lock_guard lock(rig.gig->run_mutex);
  EXPECT_TRUE(rig.gig->run);
  return rig.gig->run ? *rig.gig->run : RunState{};
}

// Every prop follows a beacon of the open show in `state`.
bool props_follow(GigSimRig& rig, proto::TransportState state) {
  const std::uint32_t show_id = core::transport_view(*rig.core).show_id;
  for (std::size_t i = 0; i < rig.fleet->size(); ++i) {
    std::lock_guard lock(rig.fleet->device(i).state_mutex);
    const auto& b = rig.fleet->device(i).state.beacon;
    if (!b || b->state != state || b->show_id != show_id) return false;
  }
  return true;
}

// No prop plays anything.
bool props_dark(GigSimRig& rig) {
  for (std::size_t i = 0; i < rig.fleet->size(); ++i) {
    std::lock_guard lock(rig.fleet->device(i).state_mutex);
    const auto& b = rig.fleet->device(i).state.beacon;
    if (b && b->state == proto::TransportState::play) return false;
  }
  return true;
}

struct ShowSet : GigSimRig {
  std::vector<std::string> ids;
  explicit ShowSet(core::testing::SimRigOptions o = {.props = 2}, GigEnv env = {}, bool with_jobs = false)
      : GigSimRig(std::move(o), std::move(env), with_jobs) {
    for (std::uint32_t k = 0; k < 3; ++k) ids.push_back(import_variant("Show " + std::to_string(k), k + 1));
    EXPECT_TRUE(all_online());
    store("set", ids);
  }
  std::expected<SetListRun, core::AppError> start(std::size_t index = 0) {
    return block_on_strand(rt, setlist_start(core, "set", index));
  }
  std::expected<controller::PlaybackState, core::AppError> go() {
    return block_on_strand(rt, setlist_go(core));
  }
  std::expected<SetListRun, core::AppError> next() { return block_on_strand(rt, setlist_next(core)); }
};

// Two props, a show with a jam bank ("Jam") and one without ("Plain").
struct JamAndPlain : GigSimRig {
  std::string jam_show;
  std::string plain;
  JamAndPlain() : GigSimRig({.props = 2}) {
    auto show = variant_show("Jam", 1, all_macs());
    show.set("jam", kPropsJamBank);
    jam_show = import(show, "jam.lfshow");
    plain = import_variant("Plain", 2);
    EXPECT_TRUE(all_online());
  }
};

TEST(SetListOnProps, StartPreparesGoPlaysAndNextMarksDoneOnlyWhilePlaying) {
  ShowSet rig;
  const auto started = rig.start();
  ASSERT_TRUE(started) << core::fmt_app_error(started.error());
  EXPECT_EQ(started->phase, RunPhase::ready);
  ASSERT_TRUE(started->prepare);
  EXPECT_EQ(started->prepare->uploaded, 2u);
  EXPECT_EQ(started->prepare->failed, 0u);
  EXPECT_FALSE(started->message);
  EXPECT_EQ(rig.open_show_name(), "Show 0");
  const auto summary = core::core_session_get(*rig.core);
  ASSERT_TRUE(summary);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(rig.stored_sha(i), summary->slots[i].sha256) << "prop " << i;
  EXPECT_EQ(core::transport_view(*rig.core).state, proto::TransportState::stop);
  EXPECT_TRUE(props_dark(rig)) << "prepared props wait for GO";
  EXPECT_EQ(rig.gig->setlists.read_setlist_run(), (ResumeHint{"set", 0}));

  const auto played = rig.go();
  ASSERT_TRUE(played) << core::fmt_app_error(played.error());
  EXPECT_EQ(played->state, proto::TransportState::play);
  EXPECT_EQ(run_of(rig).phase, RunPhase::playing);
  EXPECT_EQ(rig.sink->payloads("lf://setrun").back()["phase"], "playing");
  EXPECT_TRUE(eventually([&] { return props_follow(rig, proto::TransportState::play); }));

  // Next while playing leaves the item done; the next one waits in ready, the props stopped.
  const auto second = rig.next();
  ASSERT_TRUE(second) << core::fmt_app_error(second.error());
  EXPECT_EQ(second->index, 1u);
  EXPECT_EQ(second->phase, RunPhase::ready);
  EXPECT_EQ(second->items[0].status, "done");
  EXPECT_EQ(rig.open_show_name(), "Show 1");
  EXPECT_EQ(core::transport_view(*rig.core).state, proto::TransportState::stop);
  EXPECT_TRUE(eventually([&] { return props_dark(rig); }));

  // Next while ready does not.
  const auto third = rig.next();
  ASSERT_TRUE(third) << core::fmt_app_error(third.error());
  EXPECT_EQ(third->index, 2u);
  EXPECT_EQ(third->items[1].status, "pending");
  EXPECT_EQ(third->items[0].status, "done");
  EXPECT_EQ(rig.open_show_name(), "Show 2");
  EXPECT_EQ(rig.gig->setlists.read_setlist_run(), (ResumeHint{"set", 2}));
}

TEST(SetListOnProps, StartEndsJamModeFirst) {
  JamAndPlain rig;
  rig.store("set", {rig.plain});
  ASSERT_TRUE(core::open_show_session(*rig.core, rig.jam_show));
  ASSERT_TRUE(block_on_strand(
      rig.rt, core::prepare_show_on_devices(rig.core, std::nullopt, false, core::device_profile_pusher())));
  ASSERT_TRUE(eventually([&] {
    const auto s = core::core_session_get(*rig.core);
    return s && std::ranges::all_of(s->slots, &library::SlotRow::loaded);
  }));
  const auto jam = core::jam_start(*rig.core);
  ASSERT_TRUE(jam) << core::fmt_app_error(jam.error());
  const auto started = block_on_strand(rig.rt, setlist_start(rig.core, "set", 0));
  ASSERT_TRUE(started) << core::fmt_app_error(started.error());
  EXPECT_FALSE(core::is_jam_running(*rig.core));
  EXPECT_EQ(started->phase, RunPhase::ready);
  EXPECT_EQ(rig.open_show_name(), "Plain");
}

// A jam item waits for its props to report the show loaded, at most 4 s (50 ms between looks);
// a show item never waits. The wait runs on the gig's hand-moved clock.
TEST(SetListOnProps, AJamItemWaitsAtMostFourSecondsForItsProps) {
  struct Case {
    const char* name;
    ItemKind kind;
    bool absent_prop;  // a third slot mapped to a prop that is not there
    bool waits_out;    // every look until the deadline
  };
  const Case cases[] = {
      {"jam item, a prop missing", ItemKind::jam, true, true},
      {"jam item, every prop there", ItemKind::jam, false, false},
      {"show item, a prop missing", ItemKind::show, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualTimerClock clock;
    GigEnv env;
    env.timer_clock = &clock;
    GigSimRig rig({.props = 2}, env);
    std::vector<std::string> macs = rig.all_macs();
    if (c.absent_prop) macs.push_back(GigSimRig::mac(7));
    auto show = variant_show("Jam", 1, macs);
    show.set("jam", kPropsJamBank);
    const std::string id = rig.import(show, "jam.lfshow");
    ASSERT_TRUE(rig.all_online());
    SetList set = rig.store("set", {id, id});
    set.items[0].kind = c.kind;
    ASSERT_TRUE(rig.gig->setlists.upsert_setlist(set));

    std::atomic<bool> answered = false;
    rig.rt.spawn(
        [](std::shared_ptr<core::Core> core, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
          (void)co_await setlist_start(std::move(core), "set", 0);
          done = true;
        }(rig.core, answered));
    const base::MonoInstant t0 = clock.now();
    std::size_t looks = 0;
    while (!answered) {
      if (clock.sleepers() == 0) {
        std::this_thread::yield();
        continue;
      }
      EXPECT_EQ(run_of(rig).phase, RunPhase::preparing);
      // The props that are there report the show loaded before the clock moves on.
      ASSERT_TRUE(eventually([&] {
        const auto s = core::core_session_get(*rig.core);
        return s && s->slots.size() >= 2 && s->slots[0].loaded && s->slots[1].loaded;
      }));
      clock.advance(std::chrono::milliseconds(50));
      ++looks;
      ASSERT_LE(looks, 80u) << "never past the deadline";
    }
    const RunState run = run_of(rig);
    EXPECT_EQ(run.phase, RunPhase::ready);
    EXPECT_FALSE(run.busy);
    if (c.waits_out) {
      EXPECT_EQ(looks, 80u);
      EXPECT_EQ(clock.now() - t0, std::chrono::seconds(4));
      ASSERT_TRUE(run.prepare);
      EXPECT_EQ(run.prepare->failed, 1u);
    } else if (c.kind == ItemKind::show) {
      EXPECT_EQ(looks, 0u);
    } else {
      EXPECT_LE(looks, 1u) << "it stops looking once every prop reports the show";
      const auto summary = core::core_session_get(*rig.core);
      ASSERT_TRUE(summary);
      EXPECT_TRUE(std::ranges::all_of(summary->slots, &library::SlotRow::loaded));
    }
  }
}

// GO on a jam item starts jam mode; jam mode ended elsewhere ends the item and the next one is
// prepared.
TEST(SetListOnProps, AJamItemPlaysInJamModeAndItsEndAdvances) {
  JamAndPlain rig;
  SetList set = rig.store("set", {rig.jam_show, rig.plain});
  set.items[0].kind = ItemKind::jam;
  ASSERT_TRUE(rig.gig->setlists.upsert_setlist(set));
  const auto started = block_on_strand(rig.rt, setlist_start(rig.core, "set", 0));
  ASSERT_TRUE(started) << core::fmt_app_error(started.error());
  ASSERT_EQ(started->phase, RunPhase::ready) << started->message.value_or("");

  const auto went = block_on_strand(rig.rt, setlist_go(rig.core));
  ASSERT_TRUE(went) << core::fmt_app_error(went.error());
  EXPECT_TRUE(core::is_jam_running(*rig.core));
  EXPECT_EQ(run_of(rig).phase, RunPhase::jamming);
  EXPECT_EQ(rig.sink->payloads("lf://setrun").back()["jamming"], true);
  setlist_monitor(rig.core, 1, rig.rt.executor());
  EXPECT_EQ(run_of(rig).phase, RunPhase::jamming) << "jam mode runs on";

  ASSERT_TRUE(core::jam_end(*rig.core));
  setlist_monitor(rig.core, 2, rig.rt.executor());
  EXPECT_TRUE(eventually([&] {
    const RunState run = run_of(rig);
    return run.index == 1 && run.phase == RunPhase::ready && !run.busy;
  }));
  EXPECT_TRUE(run_of(rig).done.at(0));
  EXPECT_EQ(rig.open_show_name(), "Plain");
}

// The monitor on the real clock plays the set through: A ends and B starts by itself after A's
// gap of 2 s (never before its planned start), B ends and C follows after a gap of 0, C ends the
// set: finished, the transport stopped and the resume hint gone.
TEST(SetListAutoAdvance, PlaysTheSetThroughAfterEachGap) {
  ShowSet rig({.props = 2}, {}, true);
  SetList set = *rig.gig->setlists.find_setlist("set");
  set.items[0].after = After::auto_;
  set.items[0].gap_ms = 2000;
  set.items[1].after = After::auto_;
  set.items[1].gap_ms = 0;
  ASSERT_TRUE(rig.gig->setlists.upsert_setlist(set));
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.go());

  // Waits until the run is at `index` in `phase`; the run as then seen.
  auto reach = [&](std::size_t index, RunPhase phase) {
    std::optional<RunState> seen;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(rig.gig->run_mutex);
      if (rig.gig->run && rig.gig->run->index == index && rig.gig->run->phase == phase) seen = *rig.gig->run;
      return seen.has_value();
    })) << "item "
        << index << " in " << records::to_value(phase).dump();
    return seen.value_or(RunState{});
  };
  const RunState counting = reach(1, RunPhase::countdown);
  ASSERT_TRUE(counting.countdown_target);
  EXPECT_TRUE(counting.done.at(0));
  reach(1, RunPhase::playing);
  EXPECT_GE(rig.gig->clock().now(), *counting.countdown_target) << "B never starts before its planned start";
  EXPECT_EQ(rig.open_show_name(), "Show 1");
  EXPECT_TRUE(eventually([&] { return props_follow(rig, proto::TransportState::play); }));

  reach(2, RunPhase::playing);
  EXPECT_EQ(rig.open_show_name(), "Show 2");
  const RunState last = reach(2, RunPhase::finished);
  EXPECT_TRUE(last.done.at(1));
  EXPECT_TRUE(last.done.at(2));
  EXPECT_TRUE(eventually([&] { return transport_now(*rig.core).state == proto::TransportState::stop; }));
  // The monitor deletes the hint right after it has marked the run finished.
  EXPECT_TRUE(eventually([&] { return !rig.gig->setlists.read_setlist_run(); }));

  // The countdown was republished as it ran, every value below the gap and falling.
  std::vector<std::uint64_t> left;
  for (const auto& run : rig.sink->payloads("lf://setrun"))
    if (!run.is_null() && run["index"] == 1 && run["phase"] == "countdown")
      left.push_back(run["countdownMs"]);
  ASSERT_FALSE(left.empty());
  EXPECT_LE(left.front(), 2000u);
  EXPECT_TRUE(std::ranges::is_sorted(left, std::greater<>()));
}

// A prop switched off while A plays: B, prepared for its auto start, holds in ready with the hold
// message while the setting is on; with the setting off it counts down with the plain message.
TEST(SetListAutoAdvance, APropSwitchedOffHoldsTheAutoStartUnderTheSetting) {
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "hold on" : "hold off");
    ShowSet rig({.props = 3}, {}, true);
    ASSERT_TRUE(setlist_safety_set_body(*rig.gig, hold));
    SetList set = *rig.gig->setlists.find_setlist("set");
    set.items[0].after = After::auto_;
    set.items[0].gap_ms = 0;
    ASSERT_TRUE(rig.gig->setlists.upsert_setlist(set));
    ASSERT_TRUE(rig.start());
    rig.fleet->device(2).shutdown.send(true);
    ASSERT_TRUE(eventually([&] {
      for (const auto& d : controller::controller_devices_snapshot(rig.ctl()))
        if (proto::format_mac(d.mac) == GigSimRig::mac(2)) return !d.online;
      return true;
    }));
    ASSERT_TRUE(rig.go());
    if (!hold) {
      // Gap 0: the countdown may be over by the next tick, so it is looked for among the runs sent.
      auto counted_down = [&] {
        for (const auto& run : rig.sink->payloads("lf://setrun"))
          if (!run.is_null() && run["index"] == 1 && run["phase"] == "countdown")
            return run["message"] == "1 props not ready (they stay dark)" && run["prepare"]["failed"] == 1;
        return false;
      };
      EXPECT_TRUE(eventually(counted_down));
      continue;
    }
    std::optional<RunState> b;
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(rig.gig->run_mutex);
      if (rig.gig->run && rig.gig->run->index == 1 && !rig.gig->run->busy &&
          rig.gig->run->phase != RunPhase::loading)
        b = *rig.gig->run;
      return b.has_value();
    }));
    EXPECT_EQ(b->phase, RunPhase::ready);
    ASSERT_TRUE(b->prepare);
    EXPECT_EQ(b->prepare->failed, 1u);
    EXPECT_EQ(b->message,
              "1 props not ready — auto-advance held: press GO to start anyway (the props stay dark)");
    setlist_monitor(rig.core, 1000, rig.rt.executor());
    EXPECT_EQ(run_of(rig).phase, RunPhase::ready) << "held until GO";
  }
}

// With no set list running, a tick wakes the state-change waiters when the transport's epoch has
// moved since the last tick, and only then.
TEST(SetListOnProps, MonitorWakesTheStateWaitersOnANewTransportEpochWithoutARun) {
  ShowSet rig;
  ASSERT_TRUE(core::open_show_session(*rig.core, rig.ids[0]));
  setlist_monitor(rig.core, 1, rig.rt.executor());
  auto waiter = rig.gig->subscribe_state_change();
  (void)waiter.value_and_mark_seen();
  setlist_monitor(rig.core, 2, rig.rt.executor());
  EXPECT_FALSE(waiter.has_changed()) << "the same epoch";
  const std::uint32_t before = transport_now(*rig.core).epoch;
  ASSERT_TRUE(core::core_transport_play(*rig.core, 0.0, 0));
  ASSERT_NE(transport_now(*rig.core).epoch, before);
  EXPECT_FALSE(waiter.has_changed());
  setlist_monitor(rig.core, 3, rig.rt.executor());
  EXPECT_TRUE(waiter.has_changed());
  (void)waiter.value_and_mark_seen();
  setlist_monitor(rig.core, 4, rig.rt.executor());
  EXPECT_FALSE(waiter.has_changed());
  std::lock_guard lock(rig.gig->run_mutex);
  EXPECT_FALSE(rig.gig->run);
}

// The resume hint is written on every preparation; the race below does not need it on the disk.
class UnsyncedFileOps final : public records::FileOps {
 public:
  int fsync(int) override { return 0; }
};

// Drops every event: the race below sends hundreds of thousands of them.
class DroppingSink final : public core::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// A Core with its controller and no props, the gig part started on it, three imported shows of
// one unassigned slot each and a set list "set" of them.
struct RaceRig {
  // In memory: the library writes its index, with an fsync, on every open of a show, which on a
  // disk costs more than the rest of a round of the race.
  net::testing::TempDir dir{net::testing::TempDir::Place::memory};
  UnsyncedFileOps files;
  runtime::Runtime rt{2};
  std::shared_ptr<core::Core> core;
  std::shared_ptr<GigState> gig;
  RaceRig() {
    core =
        core::testing::make_sim_core(rt, dir.path() / "data", std::make_shared<DroppingSink>(), {.props = 0});
    if (!core) return;
    GigEnv env;
    env.file_ops = &files;
    gig = load_gig_settings(dir.path() / "data", {}, env);
    gig_start(gig, core);
    SetList set;
    set.id = "set";
    set.name = "set";
    for (std::uint32_t k = 0; k < 3; ++k) {
      auto entry =
          core->library->import_show_bytes(variant_show("Show " + std::to_string(k), k + 1, {""}).build(),
                                           std::to_string(k) + ".lfshow", "test");
      EXPECT_TRUE(entry);
      SetItem item;
      item.id = "i" + std::to_string(k);
      item.show_id = entry ? entry->id : "";
      set.items.push_back(item);
    }
    EXPECT_TRUE(gig->setlists.upsert_setlist(set));
  }
  ~RaceRig() { core.reset(); }
  RunState run() {
    std::lock_guard lock(gig->run_mutex);
    EXPECT_TRUE(gig->run);
    return gig->run ? *gig->run : RunState{};
  }
};

// GO, next (or previous), a jump, another GO and monitor ticks at once, many times over:
// afterwards the run is settled, and whatever the transport plays is the current item's prepared
// show with the run playing. Rounds `first` to `first + rounds` of the race; the rounds are shared
// out over suites of their own, which ctest runs side by side.
void race_go_next_jump_and_the_monitor(std::size_t first, std::size_t rounds) {
  RaceRig rig;
  ASSERT_TRUE(rig.core);
  ASSERT_TRUE(block_on_strand(rig.rt, setlist_start(rig.core, "set", 0)));
  auto go = [](std::shared_ptr<core::Core> core, std::atomic<int>& done) -> boost::asio::awaitable<void> {
    (void)co_await setlist_go(std::move(core));
    ++done;
  };
  auto step = [](std::shared_ptr<core::Core> core, bool forward,
                 std::atomic<int>& done) -> boost::asio::awaitable<void> {
    if (forward) {
      (void)co_await setlist_next(std::move(core));
    } else {
      (void)co_await setlist_prev(std::move(core));
    }
    ++done;
  };
  auto jump = [](std::shared_ptr<core::Core> core, std::size_t to,
                 std::atomic<int>& done) -> boost::asio::awaitable<void> {
    (void)co_await setlist_goto_index(std::move(core), to);
    ++done;
  };
  // Ticks the monitor every millisecond (a hundred times its own pace) until the four are done,
  // so that its ticks fall anywhere between their steps.
  auto ticks = [](std::shared_ptr<core::Core> core, std::atomic<int>& done,
                  std::atomic<std::uint64_t>& count) -> boost::asio::awaitable<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    runtime::TimerClock& clock = runtime::system_timer_clock();
    while (done < 4) {
      setlist_monitor(core, ++count, executor);
      co_await clock.sleep_until(clock.now() + std::chrono::milliseconds(1));
    }
    ++done;
  };
  std::atomic<std::uint64_t> tick = 0;
  for (std::size_t round = first; round < first + rounds; ++round) {
    const RunState before = rig.run();
    std::atomic<int> finished = 0;
    rig.rt.spawn(go(rig.core, finished));
    rig.rt.spawn(step(rig.core, before.index < 2, finished));
    rig.rt.spawn(jump(rig.core, round * 7 % 3, finished));
    rig.rt.spawn(go(rig.core, finished));
    // The monitor ticks as its task does, on the runtime beside the four.
    rig.rt.spawn(ticks(rig.core, finished, tick));
    ASSERT_TRUE(eventually([&] {
      if (finished < 5 || !rig.gig->setlist_prepare_lock.try_lock()) return false;
      std::lock_guard lock(rig.gig->run_mutex);
      return rig.gig->run && !rig.gig->run->busy;
    })) << "round "
        << round;
    setlist_monitor(rig.core, ++tick, rig.rt.executor());

    const controller::TransportSnapshot s = transport_now(*rig.core);
    const std::shared_ptr<core::ShowSession> session = open_session(*rig.core);
    const RunState run = rig.run();
    ASSERT_LT(run.index, 3u);
    ASSERT_TRUE(run.phase == RunPhase::ready || run.phase == RunPhase::playing)
        << "round " << round << ": " << records::to_value(run.phase).dump() << " "
        << run.message.value_or("");
    ASSERT_EQ(run.phase == RunPhase::playing, s.state != proto::TransportState::stop) << "round " << round;
    if (s.state == proto::TransportState::stop) continue;
    ASSERT_TRUE(session);
    ASSERT_EQ(session->entry.id, run.set.items[run.index].show_id) << "round " << round;
    ASSERT_EQ(s.show_id, core::session_show_id(*session->show))
        << "round " << round << ": the wrong show plays";
  }
}

// Ten thousand rounds in all, in five suites of two thousand. Under ThreadSanitizer, which looks
// for the data races themselves and runs each round several times slower, three thousand.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRaceRoundsPerSuite = 600;
#else
constexpr std::size_t kRaceRoundsPerSuite = 2'000;
#endif
TEST(SetListRace1, GoNextJumpAndTheMonitorLeaveAConsistentRun) {
  race_go_next_jump_and_the_monitor(0 * kRaceRoundsPerSuite, kRaceRoundsPerSuite);
}
TEST(SetListRace2, GoNextJumpAndTheMonitorLeaveAConsistentRun) {
  race_go_next_jump_and_the_monitor(1 * kRaceRoundsPerSuite, kRaceRoundsPerSuite);
}
TEST(SetListRace3, GoNextJumpAndTheMonitorLeaveAConsistentRun) {
  race_go_next_jump_and_the_monitor(2 * kRaceRoundsPerSuite, kRaceRoundsPerSuite);
}
TEST(SetListRace4, GoNextJumpAndTheMonitorLeaveAConsistentRun) {
  race_go_next_jump_and_the_monitor(3 * kRaceRoundsPerSuite, kRaceRoundsPerSuite);
}
TEST(SetListRace5, GoNextJumpAndTheMonitorLeaveAConsistentRun) {
  race_go_next_jump_and_the_monitor(4 * kRaceRoundsPerSuite, kRaceRoundsPerSuite);
}

// Whoever sees an item ready (GO, the monitor at the end of a countdown) finds the props free:
// the preparation that made it ready has let go of them by then. GO straight after each jump's
// preparation ends plays the item instead of answering "the next show is still being prepared".
TEST(SetListRace, AnItemSeenReadyIsNoLongerHeldByItsPreparation) {
  RaceRig rig;
  ASSERT_TRUE(rig.core);
  ASSERT_TRUE(block_on_strand(rig.rt, setlist_start(rig.core, "set", 0)));
  for (std::size_t round = 0; round < 300; ++round) {
    std::atomic<bool> done = false;
    rig.rt.spawn([](std::shared_ptr<core::Core> core, std::size_t to,
                    std::atomic<bool>& answered) -> boost::asio::awaitable<void> {
      (void)co_await setlist_goto_index(std::move(core), to);
      answered = true;
    }(rig.core, round % 3, done));
    bool began = false;
    bool seen_ready = false;
    while (!seen_ready) {
      std::lock_guard lock(rig.gig->run_mutex);
      ASSERT_TRUE(rig.gig->run);
      const RunState& run = *rig.gig->run;
      // A preparation that came and went between two looks: nothing to look at this round.
      if (!began && !run.busy && done) break;
      began = began || run.busy;
      if (began && !run.busy) {
        ASSERT_EQ(run.phase, RunPhase::ready) << "round " << round << ": " << run.message.value_or("");
        EXPECT_TRUE(rig.gig->setlist_prepare_lock.try_lock())
            << "round " << round << ": ready, the props still held";
        seen_ready = true;
      }
    }
    const auto went = block_on_strand(rig.rt, setlist_go(rig.core));
    ASSERT_TRUE(went) << "round " << round << ": " << core::fmt_app_error(went.error());
    ASSERT_TRUE(eventually([&] { return done.load(); }));
  }
}

// The Core dropped while the monitor ticks and a preparation runs: both end, and the Core goes.
TEST(SetListOnProps, ACoreDroppedMidPreparationEndsTheMonitorAndThePreparation) {
  ShowSet rig({.props = 2}, {}, true);
  runtime::TaskHandle monitor;
  {
    std::lock_guard lock(rig.gig->monitor_mutex);
    monitor = rig.gig->monitor_task;
  }
  std::atomic<bool> answered = false;
  rig.rt.spawn([](std::shared_ptr<core::Core> core, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
    (void)co_await setlist_start(std::move(core), "set", 1);
    done = true;
  }(rig.core, answered));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.gig->run_mutex);
    return rig.gig->run && rig.gig->run->busy;
  }));
  const std::weak_ptr<core::Core> weak = rig.core;
  rig.core.reset();
  EXPECT_TRUE(eventually([&] { return answered.load(); }));
  EXPECT_TRUE(eventually([&] { return monitor.finished(); }));
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace gig
