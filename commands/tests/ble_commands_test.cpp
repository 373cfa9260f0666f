// ble_scan, ble_identify and ble_provision through the dispatcher, against the mocked BlueZ on a
// private system bus whose props speak Improv as the Python template has it (an implementation of
// the prop side of its own, which checks every packet it is written).
#include <gtest/gtest.h>

#include "ble/bluez_central.hpp"
#include "ble/testing/mock_bluez.hpp"
#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "core/core.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::FakeApp;
using testing::RecordingAnswer;

// Drops every event: these tests judge a command by its answer and by what reached the mocked bus.
class NoSink final : public core::EventSink {
 public:
  void emit(std::string_view, const json&) override {}
};

// Sets up a core whose Bluetooth side talks to the mocked bus and whose timed waits run on a
// manual clock, with the dispatcher in front. Tests add an adapter and props, pick a prop's script
// with play, then dispatch commands. A wait on the clock ends only when a test advances it.
struct BleCommands : ::testing::Test {
  BleCommands() {
    core::CoreOptions options;
    options.data_dir = "/nonexistent/ble-commands-test";
    // The central and the core share one clock, so a single advance moves the waits of both.
    options.ble_central = ble::make_bluez_central({bus.address(), std::chrono::milliseconds(5000), &clock});
    options.ble_clock = &clock;
    state.store_core(core_api(std::make_shared<core::Core>(std::move(options), std::make_shared<NoSink>(),
                                                           std::make_shared<core::NoShowModeHook>())));
  }
  // Stops the runtime before any member goes, since tasks still running may use the clock, the bus
  // or the app.
  ~BleCommands() override { rt.stop(); }

  // Dispatches ble_scan and moves the clock on once its scan waits.
  Answered scan(json args) {
    auto answer = std::make_shared<RecordingAnswer>();
    Call c{"ble_scan", std::move(args), {}, answer};
    EXPECT_TRUE(dispatch_invoke(context, c));
    // The clock may move only once the scan sleeps on it; advanced earlier, the scan would start
    // its wait afterwards and never wake. A refused call never sleeps, so an answer already given
    // ends this wait too.
    EXPECT_TRUE(
        base::testing::eventually([&] { return clock.sleepers() == 1 || answer->now().has_value(); }));
    // Well past the 6000 ms the tests ask for. After a refusal nobody sleeps and the step has no
    // effect.
    clock.advance(std::chrono::seconds(30));
    auto a = answer->wait();
    EXPECT_TRUE(a.has_value());
    return a.value_or(Answered{});
  }

  // Dispatches `command` and waits for its answer.
  std::shared_ptr<RecordingAnswer> start(const std::string& command, json args) {
    auto answer = std::make_shared<RecordingAnswer>();
    Call c{command, std::move(args), {}, answer};
    EXPECT_TRUE(dispatch_invoke(context, c));
    return answer;
  }
  // Leaves the clock alone, so it suits only commands that finish without a timed wait running
  // out. With no answer it records a failure and returns an empty one, so the test goes on without
  // reading a missing value.
  Answered run(const std::string& command, json args) {
    auto a = start(command, std::move(args))->wait();
    EXPECT_TRUE(a.has_value());
    return a.value_or(Answered{});
  }
  static json provision_args(const std::string& id) {
    return json{
        {"args", {{"id", id}, {"ssid", "lf-net"}, {"password", "pw123456"}, {"name", " Stage Left "}}}};
  }

  // The bus and the clock come before `state`, so they are destroyed after it and outlast the core
  // stored there, which was given the clock's address.
  ble::testing::MockBluez bus{true};
  runtime::ManualTimerClock clock;
  FakeApp app;
  ManagedState state;
  runtime::Runtime rt{2};
  DispatchContext context{app, state, rt};
};

// The stronger signal comes first: Poi B at -45 precedes Poi A at -60 although it was added later.
// Poi A's "[2, 1]" shows up as state 2 and capabilities 1, and a prop added without such a pair
// has null for both.
TEST_F(BleCommands, ScanListsTheMocksDevicesAndRefusesBadTimeOuts) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop("AA:BB:CC:00:00:01", "Poi A", -60, true, "[2, 1]");
  bus.add_prop("AA:BB:CC:00:00:02", "Poi B", -45, true);
  const Answered rows = scan(json{{"timeoutMs", 6000}});
  EXPECT_EQ(rows.how, Answered::How::value);
  EXPECT_EQ(
      rows.text,
      "[{\"id\":\"AA:BB:CC:00:00:02\",\"name\":\"Poi B\",\"rssi\":-45,\"state\":null,\"capabilities\":null},"
      "{\"id\":\"AA:BB:CC:00:00:01\",\"name\":\"Poi A\",\"rssi\":-60,\"state\":2,\"capabilities\":1}]");

  // Refused by the command layer before any Bluetooth work.
  for (const json& bad : {json(-1), json(1.5), json(4294967296), json("6000")}) {
    // The values are a negative, a fraction, one past the largest unsigned 32-bit number
    // (4294967295) and a number given as a string.
    SCOPED_TRACE(bad.dump());
    const Answered refused = scan(json{{"timeoutMs", bad}});
    EXPECT_EQ(refused.how, Answered::How::error);
    EXPECT_NE(refused.value.dump().find("timeoutMs"), std::string::npos) << refused.value.dump();
  }
  // The one discovery belongs to the accepted scan, so none of the four refused calls reached the
  // adapter.
  EXPECT_EQ(bus.count_calls("StartDiscovery"), 1u);
}

const char* const kProp = "AA:BB:CC:00:00:01";
// Holds for kProp alone, because the mock derives the address from the MAC: 20 plus the last byte
// 01 gives 192.168.4.21.
const char* const kProvisioned =
    R"({"ok":true,"url":"http://192.168.4.21","error":null,"deviceInfo":["Lumen","2.1.0","ESP32-S3","mock-prop"]})";
// The writes in the order the prop received them, in the mock's printed form. The second packet is
// sent only when a name is given.
const char* const kAllWrites =
    "(['030003 request', '060b0a5374616765204c656674ba request', "
    "'0110066c662d6e657408707731323334353681 request'],)\n";

TEST_F(BleCommands, ProvisionRunsTheWholeConversationWithTheProp) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[1, 1]");
  bus.play(kProp, "ok");
  const Answered done = run("ble_provision", provision_args(kProp));
  EXPECT_EQ(done.how, Answered::How::value) << done.value.dump();
  EXPECT_EQ(done.text, kProvisioned);
  EXPECT_EQ(bus.improv_writes(kProp), kAllWrites);
  EXPECT_EQ(bus.count_calls("Disconnect"), 1u);
  EXPECT_FALSE(bus.connected(kProp));
}

// The expected writes equal those of the plain run, so waiting for the button neither repeats nor
// drops a packet.
TEST_F(BleCommands, AButtonPressLetsTheRunGoOn) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[1, 1]");
  bus.play(kProp, "button");
  const Answered done = run("ble_provision", provision_args(kProp));
  EXPECT_EQ(done.text, kProvisioned) << done.value.dump();
  EXPECT_EQ(bus.improv_writes(kProp), kAllWrites);
}

// A failed run is an error answer, not a value with `ok` false, and the link is still closed
// exactly once.
TEST_F(BleCommands, AWifiErrorRejectsWithItsTextAndDisconnects) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[2, 1]");
  bus.play(kProp, "wifi-error");
  const Answered failed = run("ble_provision", provision_args(kProp));
  EXPECT_EQ(failed.how, Answered::How::error);
  EXPECT_NE(failed.value.dump().find("unable to connect to the Wi-Fi network (check SSID / password)"),
            std::string::npos)
      << failed.value.dump();
  EXPECT_EQ(bus.count_calls("Disconnect"), 1u);
  EXPECT_FALSE(bus.connected(kProp));
}

// A prop that starts in state 4 still gets all three packets, and the run ends with the usual
// result.
TEST_F(BleCommands, AnEchoedStateReadLeavesTheAlreadyProvisionedCaseAsItIs) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[4, 1]");
  bus.play(kProp, "provisioned");
  const Answered done = run("ble_provision", provision_args(kProp));
  EXPECT_EQ(done.text, kProvisioned) << done.value.dump();
  EXPECT_EQ(bus.improv_writes(kProp), kAllWrites);
}

TEST_F(BleCommands, IdentifyWritesItsPacketAndDisconnectsEvenWhenTheWriteFails) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[2, 1]");
  // Counts across both scenarios on the same bus: one disconnect after "ok", two after
  // "fail-write".
  std::size_t disconnects = 0;
  for (const char* scenario : {"ok", "fail-write"}) {
    SCOPED_TRACE(scenario);
    bus.play(kProp, scenario);
    const Answered done = run("ble_identify", json{{"id", kProp}});
    if (std::string_view(scenario) == "ok") {
      EXPECT_EQ(done.how, Answered::How::value);
      EXPECT_EQ(done.text, "null");
    } else {
      EXPECT_EQ(done.how, Answered::How::error);
    }
    EXPECT_EQ(bus.count_calls("Disconnect"), ++disconnects);
    EXPECT_FALSE(bus.connected(kProp));
  }
  // The mock records a write even when it makes it fail, hence the packet appears twice.
  EXPECT_EQ(bus.improv_writes(kProp), "(['020002 request', '020002 request'],)\n");
}

TEST_F(BleCommands, BadArgumentsAreRefusedBeforeAnyBluetoothCall) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[2, 1]");
  struct Case {
    const char* command;
    json args;
    // The argument the refusal must name. A bad field inside the provision record is reported
    // under `args`, the key the whole record arrives in.
    const char* key;
  };
  const json full = {{"id", kProp}, {"ssid", "lf-net"}, {"password", "pw"}, {"name", "x"}};
  auto without = [&](const char* key) {
    json j = full;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, json value) {
    json j = full;
    j[key] = std::move(value);
    return j;
  };
  // The last two provision rows bracket the positional form: two elements are too few and five too
  // many, while three or four are accepted.
  const Case cases[] = {
      {"ble_provision", json::object(), "args"},
      {"ble_provision", json{{"args", nullptr}}, "args"},
      {"ble_provision", json{{"args", "AA"}}, "args"},
      {"ble_provision", json{{"args", without("id")}}, "args"},
      {"ble_provision", json{{"args", without("ssid")}}, "args"},
      {"ble_provision", json{{"args", without("password")}}, "args"},
      {"ble_provision", json{{"args", with("ssid", 7)}}, "args"},
      {"ble_provision", json{{"args", with("name", json::array())}}, "args"},
      {"ble_provision", json{{"args", json::array({kProp, "lf-net"})}}, "args"},
      {"ble_provision", json{{"args", json::array({kProp, "lf-net", "pw", "x", "y"})}}, "args"},
      {"ble_identify", json::object(), "id"},
      {"ble_identify", json{{"id", 5}}, "id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Answered refused = run(c.command, c.args);
    EXPECT_EQ(refused.how, Answered::How::error);
    EXPECT_NE(refused.value.dump().find(c.key), std::string::npos) << refused.value.dump();
  }
  const Answered short_form = run("ble_provision", json{{"args", json::array({kProp, "lf-net"})}});
  EXPECT_NE(short_form.value.dump().find("struct ProvisionArgs with 4 elements"), std::string::npos)
      << short_form.value.dump();
  // Has to stand before the accepted call below, which does connect.
  EXPECT_EQ(bus.count_calls("Connect"), 0u);
  EXPECT_EQ(bus.count_calls("StartDiscovery"), 0u);

  // The positional form may end after the password; an absent name sends none.
  bus.play(kProp, "ok");
  const Answered done = run("ble_provision", json{{"args", json::array({kProp, "lf-net", "pw123456"})}});
  EXPECT_EQ(done.text, kProvisioned) << done.value.dump();
  EXPECT_EQ(bus.improv_writes(kProp),
            "(['030003 request', '0110066c662d6e657408707731323334353681 request'],)\n");
}

// Three runs at once beside a scan: each prop answers with its own address (the mock gives
// 192.168.4.20 + the MAC's last byte), so a notification of one prop reaching another's run
// would show in its result.
TEST_F(BleCommands, RunsOnSeveralPropsAndAScanAtOnceKeepToTheirOwnProp) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  const char* const failing = "AA:BB:CC:00:00:02";
  const char* const third = "AA:BB:CC:00:00:03";
  bus.add_prop(kProp, "Poi A", -60, true, "[2, 1]");
  bus.add_prop(failing, "Poi B", -50, true, "[2, 1]");
  bus.add_prop(third, "Poi C", -55, true, "[2, 1]");
  bus.play(kProp, "ok");
  bus.play(failing, "wifi-error");
  bus.play(third, "ok");
  // The scan waits on the clock while the runs talk to their props.
  auto scanning = start("ble_scan", json::object());
  // Waiting for the scan first makes it the only sleeper, so the runs start while it is certainly
  // in progress.
  ASSERT_TRUE(base::testing::eventually([&] { return clock.sleepers() == 1; }));
  auto first = start("ble_provision", provision_args(kProp));
  auto second = start("ble_provision", provision_args(failing));
  auto last = start("ble_provision", provision_args(third));
  auto a = first->wait();
  auto b = second->wait();
  auto c = last->wait();
  // Only now does time move, after the three runs have answered, so the step can end the scan but
  // cannot time out a run.
  clock.advance(std::chrono::seconds(5));
  auto rows = scanning->wait();
  ASSERT_TRUE(a && b && c && rows);
  EXPECT_EQ(rows->how, Answered::How::value);
  EXPECT_NE(rows->text.find(failing), std::string::npos) << rows->text;
  EXPECT_EQ(a->text, kProvisioned) << a->value.dump();
  EXPECT_EQ(c->how, Answered::How::value) << c->value.dump();
  // 20 plus this prop's last byte 03 gives 23.
  EXPECT_EQ(c->value.value("url", ""), "http://192.168.4.23") << c->text;
  EXPECT_EQ(b->how, Answered::How::error);
  EXPECT_NE(b->value.dump().find("unable to connect"), std::string::npos) << b->value.dump();
  for (const char* prop : {kProp, failing, third}) {
    EXPECT_FALSE(bus.connected(prop)) << prop;
    // Every prop was written the Wi-Fi settings of its own run.
    EXPECT_NE(bus.improv_writes(prop).find("0110066c662d6e6574"), std::string::npos) << prop;
  }
}

// Stops the runtime while a run is connected and waiting, and checks that the prop is let go all
// the same. The fixture's destructor then stops the runtime again, so stopping twice has to work.
TEST_F(BleCommands, StoppingTheRuntimeDuringTheAuthorizationWaitDisconnects) {
  ASSERT_TRUE(bus.ok());
  bus.add_adapter();
  bus.add_prop(kProp, "Poi A", -60, true, "[1, 1]");
  bus.play(kProp, "locked");
  auto answer = start("ble_provision", provision_args(kProp));
  ASSERT_TRUE(base::testing::eventually([&] { return bus.connected(kProp) && clock.sleepers() == 1; }));
  rt.stop();
  // The run may or may not have answered by the time stop returns, so the test records which and
  // later requires that nothing changed: no answer may arrive after the stop. The disconnect may
  // still be on its way, hence the polling.
  const bool answered_at_stop = answer->now().has_value();
  EXPECT_TRUE(base::testing::eventually([&] { return !bus.connected(kProp); }));
  EXPECT_EQ(answer->now().has_value(), answered_at_stop);
  // An empty list in the mock's printed form: the prop was never written to, so no Wi-Fi settings
  // left before it was unlocked.
  EXPECT_EQ(bus.improv_writes(kProp), "(@as [],)\n");
}

}  // namespace
}  // namespace commands
