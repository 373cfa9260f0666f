/*
 * Tests the path from controller events to the front end. The first tests call
 * handle_controller_event directly and look at the tables, the flags and the recording sink. The
 * loop tests run the real background loop on a two-worker runtime with a manual clock, so ticks
 * after the first come only when the test advances time. The last test calls the status pass by
 * hand to see which tables it sends.
 */
#include "core/background_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tests/core_fixture.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
namespace ev = controller::event;
using controller::UploadKind;

// Returns a copy made under the mutex, so the caller can inspect it without holding the lock.
UploadTable uploads_of(Core& core) {
  std::lock_guard lock(core.uploads_mutex);
  return core.uploads;
}

struct UploadCase {
  const char* name;
  std::vector<controller::ControllerEvent> events;
  UploadProgress row;
};

TEST(ControllerEvents, UploadRowsFollowTheEvents) {
  const std::string mac = "02:00:00:00:00:01";
  // A row lists mac, kind, state, sent, total, attempt and error. In the missed-progress case the
  // start leaves 0 of 900 sent, and the successful finish has to raise that to 900; the failed
  // upload stays at 300 of 900.
  const std::vector<UploadCase> cases = {
      {"started",
       {ev::UploadStarted{mac, UploadKind::firmware, 2, 500}},
       {mac, "firmware", "uploading", 0, 500, 2, std::nullopt}},
      {"progress without a start makes an uploading row at attempt 1",
       {ev::UploadProgressed{mac, UploadKind::show, 100, 400}},
       {mac, "show", "uploading", 100, 400, 1, std::nullopt}},
      {"finish whose progress was missed: sent = total",
       {ev::UploadStarted{mac, UploadKind::show, 1, 900},
        ev::UploadFinished{mac, UploadKind::show, true, std::nullopt}},
       {mac, "show", "done", 900, 900, 1, std::nullopt}},
      {"failure keeps sent and records the error",
       {ev::UploadStarted{mac, UploadKind::show, 3, 900},
        ev::UploadProgressed{mac, UploadKind::show, 300, 900},
        ev::UploadFinished{mac, UploadKind::show, false, "timeout"}},
       {mac, "show", "failed", 300, 900, 3, "timeout"}},
      {"a new start clears the error",
       {ev::UploadFinished{mac, UploadKind::show, false, "timeout"},
        ev::UploadStarted{mac, UploadKind::show, 2, 50}},
       {mac, "show", "uploading", 0, 50, 2, std::nullopt}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::CoreRig rig;
    // Cleared first, so that a set flag can only come from the events below.
    rig.core->uploads_changed = false;
    for (const auto& e : tc.events) handle_controller_event(*rig.core, e);
    EXPECT_TRUE(rig.core->uploads_changed.load());
    const UploadTable table = uploads_of(*rig.core);
    // The events of a case all name one MAC, so they must share a single row.
    ASSERT_EQ(table.size(), 1U);
    EXPECT_EQ(table.at(mac), tc.row);
  }
}

TEST(ControllerEvents, ProfileResults) {
  testing::CoreRig rig;
  Core& core = *rig.core;
  handle_controller_event(core, ev::ProfileSynced{"02:00:00:00:00:01", "p1", true, std::nullopt});
  // Neither changed nor failed: the row reads "unchanged", not "pushed".
  handle_controller_event(core, ev::ProfileSynced{"02:00:00:00:00:02", "p2", false, std::nullopt});
  handle_controller_event(core, ev::ProfileSynced{"02:00:00:00:00:03", "p3", true, "refused"});
  std::lock_guard lock(core.profiles_mutex);
  EXPECT_EQ(core.profiles.at("02:00:00:00:00:01").state, "pushed");
  EXPECT_EQ(core.profiles.at("02:00:00:00:00:02").state, "unchanged");
  // An error makes the row failed whatever the changed flag says.
  EXPECT_EQ(core.profiles.at("02:00:00:00:00:03").state, "failed");
  EXPECT_EQ(core.profiles.at("02:00:00:00:00:03").error, "refused");
  EXPECT_TRUE(core.profiles_changed.load());
}

struct EmitCase {
  const char* name;
  controller::ControllerEvent event;
  std::vector<std::string> event_names;  // in order
  // Whether the event must leave refresh_now set.
  bool refresh;
  std::vector<std::string> logs;  // "level|message"
};

TEST(ControllerEvents, EventsAndLogLines) {
  const auto prop = net::SocketAddress::v4(net::Ipv4Address{{10, 0, 0, 7}}, 80);
  const std::vector<EmitCase> cases = {
      {"device event asks for a refresh", ev::DeviceNew{}, {}, true, {}},
      {"offline too", ev::DeviceOffline{}, {}, true, {}},
      {"ack does nothing", ev::AckReceived{}, {}, false, {}},
      {"transport", ev::TransportChanged{}, {"lf://transport"}, false, {}},
      {"ownership", ev::OwnershipChanged{}, {"lf://ownership"}, true, {}},
      {"clock stall",
       ev::ClockStall{true},
       {"lf://log", "lf://transport"},
       true,
       {"error|audio output lost — the props continue without music (internal clock)"}},
      {"clock back",
       ev::ClockStall{false},
       {"lf://log", "lf://transport"},
       true,
       {"info|audio output is back — re-locked to the music"}},
      {"legacy seen",
       ev::LegacySeen{"02:00:00:00:00:09", net::IpAddress(net::Ipv4Address{{10, 0, 0, 9}})},
       {"lf://legacy"},
       false,
       {}},
      {"legacy served",
       ev::LegacyServed{"poi-1.2.bin", 123456, prop},
       {"lf://log"},
       false,
       {"info|legacy OTA image poi-1.2.bin (123456 B) served to 10.0.0.7:80"}},
      {"warning", ev::Warning{"odd"}, {"lf://log"}, false, {"warn|odd"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::CoreRig rig;
    // A new Core may start with a refresh pending, which would hide whether this event asked for
    // one.
    rig.core->refresh_now = false;
    handle_controller_event(*rig.core, tc.event);
    std::vector<std::string> names;
    std::vector<std::string> logs;
    for (const auto& [name, payload] : rig.sink->events()) {
      names.push_back(name);
      // Only log events carry a level and a message; for the others the name and its place in the
      // order are enough.
      if (name == "lf://log")
        logs.push_back(payload.at("level").get<std::string>() + "|" +
                       payload.at("message").get<std::string>());
    }
    EXPECT_EQ(names, tc.event_names);
    EXPECT_EQ(logs, tc.logs);
    EXPECT_EQ(rig.core->refresh_now.load(), tc.refresh);
  }
}

TEST(ControllerEvents, LegacyPayload) {
  testing::CoreRig rig;
  handle_controller_event(
      *rig.core, ev::LegacySeen{"02:00:00:00:00:09", net::IpAddress(net::Ipv4Address{{10, 0, 0, 9}})});
  EXPECT_EQ(rig.sink->payloads("lf://legacy").at(0),
            (nlohmann::json{{"mac", "02:00:00:00:00:09"}, {"ip", "10.0.0.9"}}));
}

TEST(BackgroundLoop, RefreshCadence) {
  // The expected counts are the whole periods that fit into one second, and at least one: 300 ms
  // gives 3, 1500 ms would give 0 and is raised to 1. A period of 0 counts as 1 ms, which avoids a
  // division by zero.
  const std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> cases = {
      {250ms, 4}, {1ms, 1000}, {0ms, 1000}, {1000ms, 1}, {1500ms, 1}, {300ms, 3}};
  for (const auto& [period, n] : cases) EXPECT_EQ(refresh_every_ticks(period), n) << period.count();
}

TEST(BackgroundLoop, EventsReachTheSinkAndAReplacedLoopEnds) {
  runtime::ManualTimerClock clock;  // outlives the runtime, which ends the loops first
  runtime::Runtime rt(2);
  testing::CoreRig rig;
  std::atomic<int> passes{0};
  std::promise<void> first_pass;
  const StatusPass count = [&](Core&) {
    // Only the first pass may fulfil the promise; a second set_value would throw. Both loops share
    // this pass.
    if (passes++ == 0) first_pass.set_value();
  };

  spawn_core_background_loop(rig.core, rt, clock, count);
  runtime::TaskHandle first;
  {
    std::lock_guard lock(rig.core->loop_task_mutex);
    // Keeps a handle to the first loop, because the second spawn replaces loop_task.
    first = rig.core->loop_task;
  }
  // The first tick comes at once.
  ASSERT_EQ(first_pass.get_future().wait_for(20s), std::future_status::ready);
  rig.core->controller->emit(ev::Warning{"one"});
  ASSERT_TRUE(rig.sink->wait_for("lf://log", 1));

  // A network restart: a new controller and a new loop; the old loop is aborted and hears
  // nothing more of the old controller, which is still alive.
  const auto old_controller = rig.core->controller;
  rig.core->controller = rig.make_controller();
  spawn_core_background_loop(rig.core, rt, clock, count);
  // Aborted, not Completed, shows that the second spawn ended the first loop.
  EXPECT_EQ(runtime::block_on(rt, first.join()), runtime::TaskOutcome::Aborted);
  // Sent before "two", so if anything still listened to the old controller, "stale" would show up
  // in the list compared below.
  old_controller->emit(ev::Warning{"stale"});
  rig.core->controller->emit(ev::Warning{"two"});
  ASSERT_TRUE(rig.sink->wait_for("lf://log", 2));
  EXPECT_EQ(rig.sink->log_messages("warn"), (std::vector<std::string>{"one", "two"}));
}

// A status pass that records whether a full refresh was asked for, and can be held inside the
// pass until released (so that controller events pile up meanwhile).
struct RecordingPass {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> refreshes;  // one entry per pass
  bool hold = false;
  bool held = false;

  StatusPass pass() {
    // The closure holds a bare pointer to this object, so the loop must have ended before the
    // recorder is destroyed.
    return [this](Core& core) {
      std::unique_lock lock(mutex);
      // Takes the request and clears it in one step, so a later true is a new request.
      refreshes.push_back(core.refresh_now.exchange(false));
      held = hold;
      changed.notify_all();
      // Blocks the worker thread itself, which keeps the loop from reading its events. The wait
      // gives up the mutex, so set_hold can still get in.
      changed.wait(lock, [&] { return !hold; });
      held = false;
    };
  }
  bool wait_passes(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return refreshes.size() >= n; });
  }
  // Returns once a pass is really blocked; events sent earlier could still be handled one by one.
  bool wait_held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return held; });
  }
  void set_hold(bool on) {
    {
      std::lock_guard lock(mutex);
      hold = on;
    }
    changed.notify_all();
  }
};

TEST(BackgroundLoop, FullRefreshEveryFourthTickAndAfterALag) {
  runtime::ManualTimerClock clock;  // outlives the runtime, which ends the loop first
  runtime::Runtime rt(2);
  testing::CoreRig rig;
  controller::ControllerConfig config;
  // Small enough for the 40 events below to overflow it.
  config.event_capacity = 16;
  // Replaced before the spawn, so that the loop listens to the controller with the small channel.
  rig.core->controller = rig.make_controller(config);
  RecordingPass recorder;
  spawn_core_background_loop(rig.core, rt, clock, recorder.pass());

  // The first pass comes at once and finds the refresh of the start; then every fourth tick.
  ASSERT_TRUE(recorder.wait_passes(1));
  for (std::size_t n = 2; n <= 8; ++n) {
    // One tick at a time, each waited for, so that no two ticks can fall together and upset the
    // count.
    clock.advance(250ms);
    ASSERT_TRUE(recorder.wait_passes(n)) << n;
  }
  {
    std::lock_guard lock(recorder.mutex);
    // Pass 1 carries the request of the start; passes 4 and 8 are the multiples of the four ticks
    // that 250 ms gives.
    EXPECT_EQ(recorder.refreshes, (std::vector<bool>{true, false, false, true, false, false, false, true}));
  }

  // While a pass is held, more events arrive than the channel keeps: the loop is told it lost
  // some, asks for a full refresh instead of replaying them, and handles those still kept.
  recorder.set_hold(true);
  clock.advance(250ms);
  ASSERT_TRUE(recorder.wait_held());
  for (int i = 0; i < 40; ++i) rig.core->controller->emit(ev::Warning{"w" + std::to_string(i)});
  recorder.set_hold(false);
  ASSERT_TRUE(rig.sink->wait_for("lf://log", 16));
  std::vector<std::string> kept;
  // Of the events w0 to w39 the channel keeps the newest 16, so w0 to w23 are lost and w24 to w39
  // remain.
  for (int i = 24; i < 40; ++i) kept.push_back("w" + std::to_string(i));
  EXPECT_EQ(rig.sink->log_messages("warn"), kept);
  // The flag is still set because the clock stands still: no further pass comes to clear it.
  EXPECT_TRUE(rig.core->refresh_now.load()) << "the lost events ask for a full refresh";
  // The loop has to be over before the recorder goes, and the recorder is destroyed ahead of the
  // runtime.
  runtime::block_on(rt, stop_core_background_loop(*rig.core).join());
}

TEST(BackgroundLoop, EndsWhenTheCoreIsGone) {
  runtime::ManualTimerClock clock;  // outlives the runtime, which ends the loops first
  runtime::Runtime rt(2);
  runtime::TaskHandle task;
  auto sink = std::make_shared<testing::RecordingSink>();
  {
    testing::CoreRig rig;
    spawn_core_background_loop(rig.core, rt, clock, [](Core&) {});
    // Declared after the rig, so the mutex is unlocked before the rig is torn down.
    std::lock_guard lock(rig.core->loop_task_mutex);
    task = rig.core->loop_task;
  }
  clock.advance(std::chrono::seconds(1));  // the next wake-up finds the Core gone
  // Completed means the loop returned by itself; nobody aborted it.
  EXPECT_EQ(runtime::block_on(rt, task.join()), runtime::TaskOutcome::Completed);
}

TEST(StatusPass, SendsMarkedTablesOnce) {
  testing::CoreRig rig;
  Core& core = *rig.core;
  poll_core_status(core);  // the start's full refresh
  EXPECT_EQ(rig.sink->payloads("lf://devices").size(), 1U);
  // The higher MAC is reported first, so the ascending order checked below cannot come from the
  // order of arrival.
  handle_controller_event(core, ev::UploadStarted{"02:00:00:00:00:02", UploadKind::show, 1, 10});
  handle_controller_event(core, ev::UploadStarted{"02:00:00:00:00:01", UploadKind::show, 1, 20});
  poll_core_status(core);
  // Nothing changed since the pass before, so this one must not send the uploads again.
  poll_core_status(core);
  const auto uploads = rig.sink->payloads("lf://uploads");
  ASSERT_EQ(uploads.size(), 1U);
  ASSERT_EQ(uploads[0].size(), 2U);
  EXPECT_EQ(uploads[0][0].at("mac"), "02:00:00:00:00:01");    // ascending MAC order
  EXPECT_TRUE(rig.sink->payloads("lf://transport").empty());  // stopped: only on events
}

}  // namespace
}  // namespace core
