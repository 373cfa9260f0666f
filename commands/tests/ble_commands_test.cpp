// ble_scan through the dispatcher, against the mocked BlueZ on a private system bus.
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

class NoSink final : public core::EventSink {
 public:
  void emit(std::string_view, const json&) override {}
};

struct BleCommands : ::testing::Test {
  BleCommands() {
    core::CoreOptions options;
    options.data_dir = "/nonexistent/ble-commands-test";
    options.ble_central = ble::make_bluez_central({bus.address(), std::chrono::milliseconds(5000), &clock});
    options.ble_clock = &clock;
    state.store_core(core_api(std::make_shared<core::Core>(std::move(options), std::make_shared<NoSink>(),
                                                           std::make_shared<core::NoShowModeHook>())));
  }
  ~BleCommands() override { rt.stop(); }

  // Dispatches ble_scan and moves the clock on once its scan waits.
  Answered scan(json args) {
    auto answer = std::make_shared<RecordingAnswer>();
    Call c{"ble_scan", std::move(args), {}, answer};
    EXPECT_TRUE(dispatch_invoke(context, c));
    EXPECT_TRUE(
        base::testing::eventually([&] { return clock.sleepers() == 1 || answer->now().has_value(); }));
    clock.advance(std::chrono::seconds(30));
    auto a = answer->wait();
    EXPECT_TRUE(a.has_value());
    return a.value_or(Answered{});
  }

  ble::testing::MockBluez bus{true};
  runtime::ManualTimerClock clock;
  FakeApp app;
  ManagedState state;
  runtime::Runtime rt{2};
  DispatchContext context{app, state, rt};
};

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
    SCOPED_TRACE(bad.dump());
    const Answered refused = scan(json{{"timeoutMs", bad}});
    EXPECT_EQ(refused.how, Answered::How::error);
    EXPECT_NE(refused.value.dump().find("timeoutMs"), std::string::npos) << refused.value.dump();
  }
  EXPECT_EQ(bus.count_calls("StartDiscovery"), 1u);
}

}  // namespace
}  // namespace commands
