// The safety, network-restart and diagnostics commands through the dispatcher: the argument
// forms of `confirm`, what each refusal leaves alone (ownership, the running controller, events),
// the events of release, dismiss and take-over, the registered safe steps run on request, the
// restart's port status, and the diagnostics snapshot also while a restart swaps the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "commands/tests/command_rig.hpp"
#include "controller/controller.hpp"
#include "controller/identity.hpp"
#include "controller/session.hpp"
#include "core/exit_steps.hpp"
#include "core/health.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;

// Calls commands by name through the dispatcher and compares the JSON answers with the events sent
// and with the Core's own state. Reading events leaves them in place, so a count is the total for
// its rig so far and each test starts with a fresh rig. The restart tests put an in-memory start
// function into the Core, which can hold a start half-way. The tests that replace the Core's
// controller directly do so under controller_mutex.
std::size_t count_of(CommandRig& rig, std::string_view name) {
  return rig.events().payloads(name).size();
}

// The refusals come first, since the accepted call at the end changes the ownership they are
// compared with.
TEST(SafetyCommands, TakeOverNeedsAConfirmingBoolean) {
  CommandRig rig;
  const json before = rig.call("safety_ownership").value;
  ASSERT_TRUE(before.is_object()) << before.dump();
  EXPECT_EQ(before["owning"], false);

  // A null counts as an absent key, and nothing is converted: neither "true" nor 1 passes for a
  // boolean.
  struct Case {
    const char* name;
    json body;
    std::string text;
  } arg_cases[] = {
      {"absent", json::object(), "command `safety_take_over` is missing the required key `confirm`"},
      {"null", json{{"confirm", nullptr}},
       "command `safety_take_over` is missing the required key `confirm`"},
      {"a string", json{{"confirm", "true"}},
       "invalid argument `confirm` for command `safety_take_over`: invalid type: a string, expected a "
       "boolean"},
      {"a number", json{{"confirm", 1}},
       "invalid argument `confirm` for command `safety_take_over`: invalid value: 1, expected a boolean"},
  };
  for (const auto& c : arg_cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call("safety_take_over", c.body);
    EXPECT_EQ(a.how, Answered::How::error);
    // An argument error is a bare string, while a refusal by the command itself is an object with
    // a code.
    EXPECT_EQ(a.value, c.text);
  }

  Answered refused = rig.call("safety_take_over", json{{"confirm", false}});
  EXPECT_EQ(
      refused.value,
      error_of(core::AppError::other("taking over the show from another controller needs confirmation")));
  EXPECT_EQ(refused.value["code"], "other");
  EXPECT_EQ(rig.call("safety_ownership").value, before);
  // This covers the argument errors above as well, as they ran on the same rig.
  EXPECT_TRUE(rig.events().events().empty()) << "no event for a refusal";

  Answered taken = rig.call("safety_take_over", json{{"confirm", true}});
  ASSERT_EQ(taken.how, Answered::How::value) << taken.value.dump();
  EXPECT_EQ(taken.value["owning"], true);
  EXPECT_EQ(rig.events().log_messages("warn"),
            std::vector<std::string>{"took over the show from another controller"});
  // One event, and its payload, the answer and a later safety_ownership all agree.
  ASSERT_EQ(count_of(rig, "lf://ownership"), 1U);
  EXPECT_EQ(rig.events().payloads("lf://ownership").front(), taken.value);
  EXPECT_EQ(rig.call("safety_ownership").value, taken.value);
}

// Walks through owning and then released, because re-attach refuses each state for a different
// reason.
TEST(SafetyCommands, ReattachRefusalsAndTheOffer) {
  CommandRig rig;
  EXPECT_EQ(rig.call("safety_reattach_offer").text, "null");

  // Owning a session: a re-attach has nothing to take back.
  ASSERT_TRUE(controller::controller_claim(*rig.tc->c, false));
  EXPECT_EQ(rig.call("safety_reattach").value, error_of(core::AppError::other("already controlling a show")));

  // Released: the answer is the view sent, and no session is recorded any more.
  Answered released = rig.call("safety_release");
  ASSERT_EQ(released.how, Answered::How::value) << released.value.dump();
  EXPECT_EQ(released.value["owning"], false);
  EXPECT_TRUE(released.value["sessionId"].is_null());
  // The claim above was made on the controller directly and sent no event, so the single one is
  // from the release.
  ASSERT_EQ(count_of(rig, "lf://ownership"), 1U);
  EXPECT_EQ(rig.events().payloads("lf://ownership").front(), released.value);
  EXPECT_EQ(rig.call("safety_reattach").value,
            error_of(core::AppError::other("no show session to re-attach to")));
  {
    // The block ends the lock before the next commands run.
    std::lock_guard lock(rig.core().session_mutex);
    EXPECT_EQ(rig.core().session, nullptr) << "a refused re-attach opens nothing";
  }

  // Dismissed twice: null both times, and the page hears it both times.
  EXPECT_EQ(rig.call("safety_reattach_dismiss").text, "null");
  EXPECT_EQ(rig.call("safety_reattach_dismiss").text, "null");
  EXPECT_EQ(rig.events().payloads("lf://reattach"), (std::vector<json>{nullptr, nullptr}));
  EXPECT_EQ(rig.call("safety_reattach_offer").text, "null");
}

TEST(SafetyCommands, HealthAnswersTheReport) {
  CommandRig rig;
  rig.add_prop(1);
  Answered a = rig.call("safety_health");
  ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
  // The expected report is written and parsed again so that both sides are plain JSON values. The
  // key check that follows catches a key absent from both sides, which this comparison cannot.
  EXPECT_EQ(a.value, json::parse(records::to_compact(core::core_safety_health(rig.core()))));
  for (const char* key : {"level", "running", "counts", "alarms", "props", "owner", "foreignController",
                          "audioStalled", "timecodeLost"})
    EXPECT_TRUE(a.value.contains(key)) << key;
}

TEST(SafetyCommands, DmxSafeNowRunsTheRegisteredSafeStepsOncePerCall) {
  CommandRig rig;
  EXPECT_EQ(rig.call("safety_dmx_safe_now").text, "null");
  EXPECT_TRUE(rig.props->take_seen().empty()) << "nothing registered, nothing sent";

  std::atomic<int> runs{0};
  // The step holds a reference to runs, which is destroyed before the rig, so it has to be removed
  // before the test ends.
  const core::ExitStepId id = rig.core().exit_steps->add_safe_step("recording", [&runs] { ++runs; });
  EXPECT_EQ(rig.call("safety_dmx_safe_now").text, "null");
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(rig.call("safety_dmx_safe_now").text, "null");
  EXPECT_EQ(runs.load(), 2);
  rig.core().exit_steps->remove(id);
  EXPECT_EQ(rig.call("safety_dmx_safe_now").text, "null");
  EXPECT_EQ(runs.load(), 2);
}

// A command rig whose controller starts are in-memory controllers on the port asked for (port 0:
// 40000), counted; `gate`, when set, holds each start until it is released.
struct RestartRig : CommandRig {
  std::atomic<int> starts{0};
  // A promise can be set only once, so a rig with this set allows a single start.
  std::shared_ptr<std::promise<void>> started;  // set when a start begins
  std::shared_future<void> gate;                // none: starts go through at once

  RestartRig() {
    // Takes the place of the Core's start function. It captures the rig, whose counter, promise
    // and gate it uses on every start.
    core().start_controller = [this](const controller::ControllerConfig& config)
        -> std::expected<controller::ControllerHandle, net::NetError> {
      ++starts;
      // Signals before waiting at the gate. The other way round, a test that waits for the signal
      // before opening the gate would hang.
      if (started) started->set_value();
      // A default-made shared_future has no state to wait on, so valid() must be asked first.
      if (gate.valid()) gate.wait();
      controller::ControllerEnv env;
      env.sink = std::make_shared<controller::testing::CaptureSink>();
      env.local_port = config.controller_port == 0 ? std::uint16_t{40000} : config.controller_port;
      // The clock is borrowed from the rig's first controller, so tc must outlive the controllers
      // made here.
      env.monotonic = tc->clock.get();
      env.broadcast_addresses = [] { return std::vector<net::Ipv4Address>{}; };
      return controller::make_controller(config, std::move(env));
    };
  }
};

TEST(NetRestartCommand, RefusedWhileTheShowRunsAndAnswersThePortStatusOtherwise) {
  RestartRig rig;
  // Keeping this handle lets the test look at the old controller after the Core has moved to
  // another.
  const controller::ControllerHandle before = rig.core().controller_handle();
  controller::controller_load_show(*before, 7, 60'000);
  controller::controller_play(*before, 0, std::chrono::nanoseconds(0));
  Answered refused = rig.call("net_restart");
  EXPECT_EQ(refused.value, error_of(core::AppError::other("stop the show before changing network settings")));
  // The refusal comes before any work: no start was tried, and the same controller is still in
  // place and playing.
  EXPECT_EQ(rig.starts.load(), 0);
  EXPECT_EQ(rig.core().controller_handle(), before);
  EXPECT_FALSE(before->stopped());
  EXPECT_EQ(controller::controller_transport_snapshot(*before).state, proto::TransportState::play);

  controller::controller_stop(*before);
  Answered restarted = rig.call("net_restart");
  ASSERT_EQ(restarted.how, Answered::How::value) << restarted.value.dump();
  EXPECT_EQ(rig.starts.load(), 1);
  const controller::ControllerHandle after = rig.core().controller_handle();
  // A restart makes a new controller and stops the old one; it does not revive the old object.
  EXPECT_NE(after, before);
  EXPECT_TRUE(before->stopped());
  EXPECT_EQ(restarted.value, rig.call("net_status").value);
  EXPECT_EQ(restarted.value["localPort"], after->local_port());
  EXPECT_TRUE(restarted.value["portConflict"].is_null());
  EXPECT_TRUE(restarted.value.contains("key"));
}

TEST(Diagnostics, KeysPlayerPlatformAndInterfaces) {
  CommandRig rig;
  rig.app.platform = json{{"platform", "windows"}, {"keepScreenOn", true}};
  Answered a = rig.call("diagnostics");
  ASSERT_EQ(a.how, Answered::How::value);
  // The keys as written, in ascending byte order.
  std::vector<std::string> keys;
  const json written = json::parse(a.text);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  // Positions in the text show the written order, because nlohmann::json sorts the keys of an
  // object it parses.
  EXPECT_LT(a.text.find("\"authFailures\""), a.text.find("\"beaconsSent\""));
  EXPECT_LT(a.text.find("\"portConflict\""), a.text.find("\"senderId\""));
  for (const char* key : {"authFailures", "beaconsSent", "bundledFirmware", "decodeErrors", "devicesKnown",
                          "devicesOnline", "interfaces", "localPort", "packetsIn", "platform", "player",
                          "portConflict", "senderId", "syncRequests"})
    EXPECT_TRUE(a.value.contains(key)) << key;
  EXPECT_EQ(a.value["platform"], rig.app.platform);
  EXPECT_TRUE(a.value["player"].is_null());
  EXPECT_TRUE(a.value["portConflict"].is_null());
  // The machine's other interfaces differ from one to the next, so only the loopback entry is
  // looked for.
  EXPECT_TRUE(std::ranges::any_of(a.value["interfaces"], [](const json& i) {
    return i["ip"] == "127.0.0.1" && i["loopback"] == true;
  })) << a.value["interfaces"].dump();

  // With a show whose player has no output device, the player's counters are zeros.
  rig.rig->open_fake_session("fake", 1);
  // The player was null without a session; with one it is an object even though nothing plays.
  const json player = rig.call("diagnostics").value["player"];
  EXPECT_EQ(player,
            (json{{"lastError", nullptr}, {"outputLatencyUs", 0}, {"stalledFrames", 0}, {"underruns", 0}}));
}

// The id is written in hex and filled with zeros to eight digits: 0x2A is "2a" and becomes
// "0000002a".
TEST(Diagnostics, SenderIdIsEightLowerCaseDigits) {
  struct Case {
    std::uint32_t id;
    const char* text;
  } cases[] = {{0x2A, "0000002a"}, {0xC0DE0001, "c0de0001"}, {0xFFFFFFFF, "ffffffff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CommandRig rig;
    base::FakeMonotonicClock clock(100'000'000'000);
    controller::IdentityEnv ienv;
    ienv.monotonic = &clock;
    // The identity draws its random number here, which makes the sender id known in advance.
    ienv.random_u32 = [id = c.id] { return id; };
    controller::ControllerConfig config;
    config.identity = controller::new_controller_identity(ienv);
    controller::testing::TestController other(config);
    {
      std::unique_lock lock(rig.core().controller_mutex);
      // The swap has its own block so that the lock is gone before the diagnostics call, which
      // reads the controller itself.
      rig.core().controller = other.c;
    }
    EXPECT_EQ(rig.call("diagnostics").value["senderId"], c.text);
    std::unique_lock lock(rig.core().controller_mutex);
    // The rig gets its own controller back before other and the clock go out of scope at the end
    // of the pass.
    rig.core().controller = rig.tc->c;
  }
}

// Diagnostics while a restart is between shutting the old controller down and installing the new
// one: every answer is one controller's, none fails.
TEST(Diagnostics, DuringARestartAnswersFromOneOfTheTwoControllers) {
  RestartRig rig;
  std::promise<void> release;
  // If an assertion ends the test early, destroying the promise also makes the shared state ready,
  // so a held start is not left waiting.
  rig.gate = release.get_future().share();
  rig.started = std::make_shared<std::promise<void>>();
  auto start_began = rig.started->get_future();
  const std::uint16_t old_port = rig.core().controller_handle()->local_port();

  auto answer = std::make_shared<testing::RecordingAnswer>();
  // Dispatched with its own answer object because the restart cannot answer until the gate opens,
  // and the test has to go on meanwhile.
  Call restart{"net_restart", json::object(), {}, answer};
  ASSERT_TRUE(dispatch_invoke(rig.context, restart));
  // From here the start function has been entered and is held, so the next call falls inside the
  // restart.
  start_began.wait();
  Answered during = rig.call("diagnostics");
  ASSERT_EQ(during.how, Answered::How::value);
  // While the new controller is not yet in place, the answer still comes from the old one.
  EXPECT_EQ(during.value["localPort"], old_port);
  // The gate must open before the wait below, or the restart would never answer.
  release.set_value();
  const auto restarted = answer->wait();
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->how, Answered::How::value) << restarted->value.dump();
  Answered after = rig.call("diagnostics");
  ASSERT_EQ(after.how, Answered::How::value);
  EXPECT_EQ(after.value["localPort"], restarted->value["localPort"]);
}

}  // namespace
}  // namespace commands
