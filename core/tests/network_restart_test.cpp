// The network restart: refused while a show runs; the ladder of starts when the new settings do
// not start (fallback port, the previous configuration, the network-down state); and, on the
// real controller in a namespace of its own, the same port back with the keys and the loop
// carried over.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "controller/start.hpp"
#include "core/background_loop.hpp"
#include "core/bootstrap.hpp"
#include "core/health.hpp"
#include "core/net_keys.hpp"
#include "core/network_restart.hpp"
#include "core/settings.hpp"
#include "core/shutdown.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/transport_ops.hpp"
#include "fleet/netkey.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using controller::ControllerConfig;
using controller::ControllerHandle;
using net::testing::run_in_fresh_netns;

// A CoreRig whose controller starts are scripted: each start is recorded and answered by `fails`
// (a failure with that error) or by an in-memory controller on the port asked for (port 0: 40000).
struct ScriptedRestart {
  testing::CoreRig rig;
  std::vector<std::string> attempts;  // "<port>/u<upload concurrency>"
  // Left empty, it lets each start succeed. It is tested before use because calling an empty
  // std::function throws.
  std::function<std::optional<net::NetError>(const ControllerConfig&)> fails;

  ScriptedRestart() {
    // The lambda holds `this`, so a ScriptedRestart must stay where it was built and outlive the
    // restarts that use it.
    rig.core->start_controller =
        [this](const ControllerConfig& config) -> std::expected<ControllerHandle, net::NetError> {
      // Recorded before `fails` is asked, so `attempts` lists the failed starts too, in the order
      // they were made.
      attempts.push_back(std::to_string(config.controller_port) + "/u" +
                         std::to_string(config.upload_concurrency));
      if (fails) {
        if (auto error = fails(config)) return std::unexpected(*error);
      }
      controller::ControllerEnv env;
      env.sink = std::make_shared<controller::testing::CaptureSink>();
      env.local_port = config.controller_port == 0 ? std::uint16_t{40000} : config.controller_port;
      env.monotonic = rig.mono.get();
      env.broadcast_addresses = [] { return std::vector<net::Ipv4Address>{}; };
      return controller::make_controller(config, std::move(env));
    };
  }
  // Changes the Core's settings but not the running controller, which keeps the configuration it
  // was started with. That difference lets an attempt be told apart: "u3" is a start with the new
  // settings, "u8" one with the previous configuration.
  void set_upload_concurrency(std::uint32_t n) {
    std::lock_guard lock(rig.core->settings_mutex);
    rig.core->settings.upload_concurrency = n;
  }
};

// make_error_code gives the generic category, and the tests build their expected message texts the
// same way, so the two match whatever wording the platform uses.
net::NetError io_error(std::errc e) {
  return net::NetError(net::NetError::Io{std::make_error_code(e)});
}

// The owner's name and process id are filled in so that a test can follow them from the failed
// start to the conflict the Core reports.
net::NetError port_taken(std::uint16_t port) {
  net::NetError::PortInUse taken;
  taken.port = port;
  taken.message = "port held by another program";
  taken.owner_name = "holder";
  taken.owner_pid = 4242;
  return net::NetError(std::move(taken));
}

TEST(NetworkRestart, RefusedWhileTheShowPlaysOrIsPaused) {
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused" : "playing");
    ScriptedRestart s;
    const ControllerHandle before = s.rig.core->controller_handle();
    controller::controller_load_show(*before, 7, 60'000);
    // The paused case passes through playing as well, because a show has to be playing before it
    // can be paused.
    controller::controller_play(*before, 0, std::chrono::nanoseconds(0));
    if (pause) controller::controller_pause(*before);
    auto result = restart_network(s.rig.core);
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_app_error(result.error()), "stop the show before changing network settings");
    EXPECT_EQ(app_error_code(result.error()), "other");
    EXPECT_TRUE(s.attempts.empty()) << "nothing is started";
    // The refusal has to come before the old controller is touched. The same handle, still not
    // stopped, shows that a running show loses nothing by the attempt.
    EXPECT_EQ(s.rig.core->controller_handle(), before);
    EXPECT_FALSE(before->stopped()) << "nor is the running controller shut down";
  }
}

// Which starts a restart makes and where it ends, for each way the starts can fail. The new
// settings ask for upload concurrency 3; the running controller was started with 8 on port 45455.
struct LadderCase {
  const char* name;
  std::function<std::optional<net::NetError>(const ControllerConfig&)> fails;
  std::vector<std::string> attempts;
  bool ok;
  std::uint16_t port;       // the port of the controller in the Core afterwards
  std::size_t upload;       // and its upload concurrency
  bool replaced;            // whether that controller is a new one
  bool down;                // whether the network is down
  const char* warn_prefix;  // the first warn line, if any ("" for none)
};

// The ladder has up to four rungs: the new settings on the configured port, the new settings on
// port 0, then the previous configuration on its port and on port 0. The first start that succeeds
// ends it, so the length of `attempts` tells how far a restart had to go.
const LadderCase kLadder[] = {
    {"new settings start", {}, {"45455/u3"}, true, 45455, 3, true, false, ""},
    {"configured port taken, fallback free",
     [](const ControllerConfig& c) -> std::optional<net::NetError> {
       // Only the configured port is refused, so the second start, on port 0, succeeds and gets
       // 40000. The restart counts as a success, with a warning that names both ports.
       if (c.controller_port == 45455) return port_taken(45455);
       return std::nullopt;
     },
     {"45455/u3", "0/u3"},
     true,
     40000,
     3,
     true,
     false,
     "UDP port 45455 is unavailable (port held by another program); using port 40000 "},
    {"new settings fail, previous configuration runs again",
     [](const ControllerConfig& c) -> std::optional<net::NetError> {
       // Fails by upload concurrency, so changing the port does not help: "45455/u3" and "0/u3"
       // both fail and "45455/u8" succeeds. The restart then answers an error although a new
       // controller is running, since the settings asked for are not in use.
       if (c.upload_concurrency == 3) return io_error(std::errc::no_such_device);
       return std::nullopt;
     },
     {"45455/u3", "0/u3", "45455/u8"},
     false,
     45455,
     8,
     true,
     false,
     "network restart: network: io: "},
    {"nothing starts: the network is down",
     [](const ControllerConfig&) -> std::optional<net::NetError> {
       // With no start left, the Core keeps its old handle, already stopped. That is why this case
       // expects port 45455 and upload 8 with `replaced` false.
       return io_error(std::errc::no_such_device);
     },
     {"45455/u3", "0/u3", "45455/u8", "0/u8"},
     false,
     45455,
     8,
     false,
     true,
     ""},
};

TEST(NetworkRestart, FailedStartsFallBackThenToThePreviousConfigurationThenDown) {
  for (const LadderCase& c : kLadder) {
    SCOPED_TRACE(c.name);
    ScriptedRestart s;
    s.fails = c.fails;
    s.set_upload_concurrency(3);
    // Playing needs an open show. With one open, the play at the end can show whether the network
    // is what decides.
    s.rig.open_fake_session("show", 1);
    const ControllerHandle before = s.rig.core->controller_handle();

    auto result = restart_network(s.rig.core);
    // The result tells whether the new settings are running, not whether a controller is. The two
    // differ in the third case.
    EXPECT_EQ(result.has_value(), c.ok);
    if (!result) {
      EXPECT_EQ(fmt_app_error(result.error()),
                "network: io: " + std::make_error_code(std::errc::no_such_device).message());
    }
    EXPECT_EQ(s.attempts, c.attempts);
    EXPECT_TRUE(before->stopped()) << "the old controller is always shut down first";

    const ControllerHandle after = s.rig.core->controller_handle();
    EXPECT_EQ(after != before, c.replaced);
    EXPECT_EQ(after->local_port(), c.port);
    EXPECT_EQ(after->config().upload_concurrency, c.upload);
    const auto warns = s.rig.sink->log_messages("warn");
    // An empty prefix makes no claim about warnings; it does not demand that there are none.
    if (*c.warn_prefix != '\0') {
      ASSERT_FALSE(warns.empty());
      EXPECT_TRUE(warns.front().starts_with(c.warn_prefix)) << warns.front();
    }

    const auto down = network_down(*s.rig.core);
    EXPECT_EQ(down.has_value(), c.down);
    // The transport has to agree with network_down: play is refused with the cause of the failure
    // while the network is down, and works on whichever controller the ladder ended with
    // otherwise.
    auto play = core_transport_play(*s.rig.core, std::nullopt, 0);
    if (c.down) {
      ASSERT_FALSE(play);
      EXPECT_EQ(fmt_app_error(play.error()), "the show network is down (network: io: " +
                                                 std::make_error_code(std::errc::no_such_device).message() +
                                                 "); change the network settings or restart the network");
      // Four starts failed, yet a single error line is logged, for the outcome and not for each
      // try.
      EXPECT_EQ(s.rig.sink->log_messages("error").size(), 1u);
      const HealthReport health = core_safety_health(*s.rig.core);
      ASSERT_FALSE(health.alarms.empty());
      EXPECT_EQ(health.alarms.front().code, "network_down");
      // A later restart that starts clears the state.
      s.fails = {};
      ASSERT_TRUE(restart_network(s.rig.core));
      EXPECT_FALSE(network_down(*s.rig.core));
      EXPECT_TRUE(core_transport_play(*s.rig.core, std::nullopt, 0));
    } else {
      EXPECT_TRUE(play) << fmt_app_error(play.error());
    }
  }
}

TEST(NetworkRestart, PortConflictOfTheRestartIsReportedAndClearedByTheNext) {
  ScriptedRestart s;
  s.fails = [](const ControllerConfig& c) -> std::optional<net::NetError> {
    if (c.controller_port == 45455) return port_taken(45455);
    return std::nullopt;
  };
  // Ending on the fallback port is a success, so the conflict cannot be read from the result and
  // is looked up in the Core: 45455 was asked for, 40000 is in use.
  ASSERT_TRUE(restart_network(s.rig.core));
  const auto conflict = s.rig.core->port_conflict();
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->port, 45455);
  EXPECT_EQ(conflict->fallback_port, 40000);
  EXPECT_EQ(conflict->owner_pid, 4242u);
  const auto net = s.rig.sink->payloads(fleet::kNetStatusEvent);
  // The restart tells the front end once, and that one event already carries the fallback port.
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net.back().dump().find("\"fallbackPort\":40000") != std::string::npos, true) << net.back().dump();

  s.fails = {};
  ASSERT_TRUE(restart_network(s.rig.core));
  EXPECT_FALSE(s.rig.core->port_conflict());
}

// The exit while a restart is starting the new controller: the exit waits for the restart and
// shuts the controller it installed down as well; a restart asked for after the exit starts
// nothing.
TEST(NetworkRestart, ExitDuringARestartShutsTheNewControllerDownToo) {
  ScriptedRestart s;
  // `began` tells the test that the restart has reached its controller start, and `go` lets that
  // start continue. Together they hold the restart at the point where the old controller is given
  // up and the new one is not yet in the Core.
  std::promise<void> began;
  std::promise<void> go;
  const std::shared_future<void> gate = go.get_future().share();
  bool first = true;  // only the restart's thread reads and writes it
  s.fails = [&](const ControllerConfig&) -> std::optional<net::NetError> {
    // Just the first start signals and waits. A second set_value on the same promise would throw,
    // so later starts have to pass straight through.
    if (std::exchange(first, false)) {
      began.set_value();
      gate.wait();
    }
    return std::nullopt;
  };
  const ControllerHandle before = s.rig.core->controller_handle();
  // Declared before the thread that writes it and read after that thread is joined, so it needs no
  // lock.
  std::expected<void, AppError> restarted;
  std::jthread restart([&] { restarted = restart_network(s.rig.core); });
  began.get_future().wait();
  std::jthread exit([&] { shutdown_core(*s.rig.core); });
  // The exit thread may or may not have reached its wait by now. Either order must end the same
  // way, with both controllers stopped, so the test does not try to force one.
  go.set_value();
  restart.join();
  exit.join();

  ASSERT_TRUE(restarted);
  const ControllerHandle after = s.rig.core->controller_handle();
  EXPECT_NE(after, before);
  EXPECT_TRUE(before->stopped());
  EXPECT_TRUE(after->stopped()) << "the exit shuts down the controller the restart installed";

  // Counted after both threads have ended, so any further entry could come only from the late
  // restart.
  const std::size_t attempts = s.attempts.size();
  const auto late = restart_network(s.rig.core);
  ASSERT_FALSE(late);
  EXPECT_EQ(fmt_app_error(late.error()), kNetworkClosed);
  EXPECT_EQ(s.attempts.size(), attempts) << "nothing is started after the exit";
  EXPECT_EQ(s.rig.core->controller_handle(), after);
}

// In a child inside its own namespace: a Core on the real controller start, with a network key
// and a per-prop key, restarted with a new upload concurrency.
TEST(NetworkRestartOnTheNetwork, SamePortBackKeysCarriedAndTheLoopReplaced) {
  // The child answers with "name=value" lines and the expectations run afterwards on run.report.
  // An early return leaves an "error=" line and none of the values, so the expectations fail.
  auto run = run_in_fresh_netns([] {
    net::testing::TempDir dir;
    runtime::Runtime rt{2};
    auto sink = std::make_shared<testing::RecordingSink>();
    Settings settings;
    settings.mdns = false;
    settings.broadcast = false;
    // Saved before the Core is built, in the same data folder that its options name, so that the
    // bootstrap starts with mDNS and broadcast already off.
    if (!save_settings(settings, dir / "data" / "settings.json")) return std::string("error=cannot save\n");
    CoreEnv env;
    // A bare pointer: `rt` is declared before `core` and so is destroyed after it.
    env.runtime = &rt;
    env.credentials = std::make_shared<controller::FakeCredentialStore>();
    auto built = bootstrap_core(default_core_options(dir / "data"), sink, std::make_shared<NoShowModeHook>(),
                                std::move(env));
    if (!built) return "error=" + fmt_app_error(built.error()) + "\n";
    const std::shared_ptr<Core> core = *built;
    {
      CoreNetKeys keys(*core);
      auto ctx = keys.context();
      // Each key is 64 hex digits, that is 32 bytes. Both are set before the restart, so finding
      // them on the new controller shows that they were carried over.
      if (!fleet::net_key_set(ctx, std::string(64, 'a'))) return std::string("error=net key\n");
      if (!fleet::net_device_key_set(ctx, "02:00:00:00:00:01", std::string(64, 'b')))
        return std::string("error=device key\n");
    }
    const ControllerHandle old = core->controller_handle();
    runtime::TaskHandle old_loop;
    {
      std::lock_guard lock(core->loop_task_mutex);
      // The restart puts a new task in the Core, so the old handle has to be copied first, under
      // its mutex, to be joined later.
      old_loop = core->loop_task;
    }
    {
      std::lock_guard lock(core->settings_mutex);
      core->settings.upload_concurrency = 3;
    }

    // Setting the keys may already have sent such events, so the count is taken here and only the
    // difference is reported.
    const std::size_t net_events = sink->payloads(fleet::kNetStatusEvent).size();
    auto restarted = restart_network(core);
    if (!restarted) return "error=" + fmt_app_error(restarted.error()) + "\n";
    const ControllerHandle now = core->controller_handle();
    std::string out;
    out += "old_port=" + std::to_string(old->local_port()) + "\n";
    out += "new_port=" + std::to_string(now->local_port()) + "\n";
    out += "replaced=" + std::to_string(now != old) + "\n";
    // The old controller's receive thread must have ended before the new start. Port 45455 can be
    // bound again only once the old socket is closed.
    out += "old_joined=" + std::to_string(controller::controller_receive_thread_joined(*old)) + "\n";
    out += "upload=" + std::to_string(now->config().upload_concurrency) + "\n";
    // The first half of the test rules out an empty identity, since two empty ones would compare
    // equal and look carried over.
    out += "same_identity=" + std::to_string(core->identity && now->identity() == core->identity) + "\n";
    {
      std::lock_guard lock(now->key_table_mutex);
      // has_value() is needed for the same reason: two empty optionals are equal, so a key lost on
      // both sides would pass.
      out += "net_key=" +
             std::to_string(now->key_table.network_key == old->key_table.network_key &&
                            now->key_table.network_key.has_value()) +
             "\n";
    }
    const auto entries = controller::list_device_key_entries(*now);
    out += "device_keys=" + std::to_string(entries.size()) + "\n";
    out += "lf_net=" + std::to_string(sink->payloads(fleet::kNetStatusEvent).size() - net_events) + "\n";

    // The old loop has ended; the new one handles the new controller's events.
    out += "old_loop=" + std::to_string(static_cast<int>(runtime::block_on(rt, old_loop.join()))) + "\n";
    const std::size_t logs_before = sink->payloads(kLogEvent).size();
    // The old controller emits first, so a loop still listening to it would have its warning in
    // the log ahead of the new one. Waiting for one more log event than before gives the new loop
    // time to handle its own.
    old->emit(controller::event::Warning{"from the old controller"});
    now->emit(controller::event::Warning{"from the new controller"});
    if (!sink->wait_for(kLogEvent, logs_before + 1)) return std::string("error=no event from the new loop\n");
    std::string logs;
    for (const auto& m : sink->log_messages("warn")) {
      // The prefix leaves out other warnings of the run, such as those of the start, so the joined
      // text holds just the two probes, if both arrive.
      if (m.starts_with("from the")) logs += m + "|";
    }
    out += "logs=" + logs + "\n";
    return out;
  });
  EXPECT_EQ(run.report["old_port"], "45455");
  EXPECT_EQ(run.report["new_port"], "45455") << "the old socket was closed before the new bind";
  EXPECT_EQ(run.report["replaced"], "1");
  EXPECT_EQ(run.report["old_joined"], "1");
  EXPECT_EQ(run.report["upload"], "3");
  EXPECT_EQ(run.report["same_identity"], "1");
  EXPECT_EQ(run.report["net_key"], "1");
  EXPECT_EQ(run.report["device_keys"], "1");
  EXPECT_EQ(run.report["lf_net"], "1");
  EXPECT_EQ(run.report["old_loop"], std::to_string(static_cast<int>(runtime::TaskOutcome::Aborted)));
  EXPECT_EQ(run.report["logs"], "from the new controller|");
}

}  // namespace
}  // namespace core
