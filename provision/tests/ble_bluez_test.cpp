// The BlueZ central against python-dbusmock's bluez5 template on a private system bus that the
// test starts (dbus-daemon in a temporary folder, the mock extended by improv_bluez_mock.py), and
// the Improv link on top of it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/testing/eventually.hpp"
#include "ble/bluez_central.hpp"
#include "ble/testing/mock_bluez.hpp"
#include "core/core.hpp"
#include "provision/ble_link.hpp"
#include "provision/improv_session.hpp"
#include "provision/tests/ble_fixture.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using base::testing::eventually;

using ble::testing::MockBluez;
using ble::testing::thread_count;

// Members are destroyed in reverse order: the core goes first, then the runtime, then the clock
// and the bus, so the clock that the options point to outlives everything that sleeps on it. Keep
// that order when adding members.
struct BluezRig {
  explicit BluezRig(bool with_bluez = true, std::size_t notification_limit = 256) : bus(with_bluez) {
    core::CoreOptions options;
    options.data_dir = "/nonexistent/ble-bluez-test";
    options.ble_central =
        ble::make_bluez_central({bus.address(), std::chrono::milliseconds(5000), &clock, notification_limit});
    options.ble_clock = &clock;
    core = std::make_shared<core::Core>(std::move(options), std::make_shared<provision_test::NoEvents>(),
                                        std::make_shared<core::NoShowModeHook>());
  }

  // Runs a scan of 1 s on the manual clock, moving it once the scan sleeps.
  std::expected<std::vector<provision::BleScanRow>, core::AppError> scan() {
    // The lambda captures nothing and takes the rig as a parameter, because the closure is a
    // temporary that is gone while the coroutine still runs. Parameters live in the coroutine
    // frame, captures would dangle.
    auto task = rt.spawn([](BluezRig& r) -> boost::asio::awaitable<void> {
      r.rows = co_await provision::ble_scan(*r.core, 1000);
    }(*this));
    // A scan that fails early never sleeps, so a finished task also ends this wait. Moving the
    // clock before the sleep has begun would not shorten that sleep, and the task would then hang.
    EXPECT_TRUE(eventually([&] { return clock.sleepers() == 1 || task.finished(); }));
    clock.advance(1s);
    EXPECT_TRUE(eventually([&] { return task.finished(); }));
    return rows;
  }

  MockBluez bus;
  runtime::ManualTimerClock clock;
  runtime::Runtime rt{2};
  std::shared_ptr<core::Core> core;
  std::expected<std::vector<provision::BleScanRow>, core::AppError> rows;
};

// The two strongest-looking candidates must not distort the result: the -10 device has only one
// byte of service data and gives no row, and the headphones advertise no Improv data. The bytes 1
// and 3 become state 1 and capabilities 3, while a device with no data gets null for both.
TEST(BlueZ, ScanListsTheMocksImprovDevicesStrongestFirst) {
  BluezRig r;
  ASSERT_TRUE(r.bus.ok());
  r.bus.add_adapter();
  r.bus.add_prop("AA:BB:CC:00:00:01", "Poi A", -70, true);
  r.bus.add_prop("AA:BB:CC:00:00:02", "", -40, false, "[1, 3]");
  r.bus.add_prop("AA:BB:CC:00:00:03", "one byte", -10, false, "[1]");
  (void)r.bus.call("/", "org.bluez.Mock.AddDevice", "hci0 AA:BB:CC:00:00:04 'Headphones'");
  const auto rows = r.scan();
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  std::string listed;
  for (const auto& row : *rows) listed += records::to_compact(row) + "\n";
  // The unnamed device keeps its id as name (BlueZ's Alias, filled from the address, is not used).
  EXPECT_EQ(listed,
            "{\"id\":\"AA:BB:CC:00:00:02\",\"name\":\"AA:BB:CC:00:00:02\",\"rssi\":-40,\"state\":1,"
            "\"capabilities\":3}\n"
            "{\"id\":\"AA:BB:CC:00:00:01\",\"name\":\"Poi "
            "A\",\"rssi\":-70,\"state\":null,\"capabilities\":null}\n");
  EXPECT_EQ(r.bus.count_calls("StartDiscovery"), 1u);
  EXPECT_EQ(r.bus.count_calls("StopDiscovery"), 1u);
  // The reply is the mock's textual record of the call's arguments, so the UUID is looked for as a
  // substring and the rest of the filter is left open.
  EXPECT_NE(r.bus.answer("/org/bluez/hci0", "org.freedesktop.DBus.Mock.GetMethodCalls", "SetDiscoveryFilter")
                .find("00467768-6228-2272-4663-277478268000"),
            std::string::npos);
}

// Both failures come before the scan sleeps. Without an adapter the user gets a readable hint, and
// without the service the text begins with the D-Bus error name.
TEST(BlueZ, NoAdapterAndNoBluezOnTheBus) {
  {
    BluezRig r;
    ASSERT_TRUE(r.bus.ok());
    EXPECT_EQ(provision_test::failure_text(r.scan()), "no Bluetooth adapter found (is Bluetooth turned on?)");
  }
  BluezRig bare(false);
  ASSERT_TRUE(bare.bus.ok());
  const std::string text = provision_test::failure_text(bare.scan());
  // Searching backwards from position 0 makes this a prefix test, as the words after the error
  // name come from the bus.
  EXPECT_EQ(text.rfind("org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u) << text;
}

// The device appears only once discovery runs and the search is asleep, so the first listing can't
// contain it. The clock is never moved, which means the search must be woken by the device's
// arrival and not by its time limit.
TEST(BlueZ, ADeviceAddedMidSearchIsFoundAndItsSessionOpens) {
  BluezRig r;
  ASSERT_TRUE(r.bus.ok());
  r.bus.add_adapter();
  std::expected<std::shared_ptr<ble::Peripheral>, core::AppError> found;
  std::expected<provision::ImprovSession, core::AppError> session;
  auto task = r.rt.spawn([](BluezRig& rig, auto& f, auto& s) -> boost::asio::awaitable<void> {
    f = co_await provision::connect_improv_device(*rig.core, "AA:BB:CC:00:00:09");
    if (f) s = co_await provision::open_improv_session(**f, rig.clock);
  }(r, found, session));
  ASSERT_TRUE(eventually([&] { return r.bus.count_calls("StartDiscovery") == 1; }));
  ASSERT_TRUE(eventually([&] { return r.clock.sleepers() == 1; }));
  r.bus.add_prop("AA:BB:CC:00:00:09", "late", -50, true);
  ASSERT_TRUE(eventually([&] { return task.finished(); }));
  ASSERT_TRUE(found.has_value()) << found.error().text;
  ASSERT_TRUE(session.has_value()) << session.error().text;
  EXPECT_EQ(session->rpc_command.uuid, provision::kImprovRpcCommand);
  // The mock logs subscriptions in order, so this fixes both which three characteristics are
  // subscribed to and their sequence.
  EXPECT_EQ(r.bus.answer("/", "org.lumaforge.ImprovMock.NotifyLog"),
            "(['00467768-6228-2272-4663-277478268001', '00467768-6228-2272-4663-277478268002', "
            "'00467768-6228-2272-4663-277478268004'],)\n");
  EXPECT_EQ(r.bus.count_calls("StopDiscovery"), 1u);
  // The connection this handle made ends with it.
  found = std::unexpected(core::AppError::other("dropped"));
  // Overwriting the result releases the peripheral handle it held. The Disconnect call reaches the
  // mock some time later, hence the wait.
  EXPECT_TRUE(eventually([&] { return r.bus.count_calls("Disconnect") == 1; }));
}

// All needed characteristics are checked before the first subscription, so an unsuitable device is
// left with no notifications switched on.
TEST(BlueZ, ADeviceMissingACharacteristicFailsBeforeAnyStartNotify) {
  BluezRig r;
  ASSERT_TRUE(r.bus.ok());
  r.bus.add_adapter();
  r.bus.add_prop("AA:BB:CC:00:00:05", "partial", -50, true, "@ay []", "'2'");
  std::expected<provision::ImprovSession, core::AppError> session;
  // A connect error is copied into the session result, so the text check below also shows when the
  // failure came from the earlier step.
  auto task = r.rt.spawn([](BluezRig& rig, auto& s) -> boost::asio::awaitable<void> {
    auto f = co_await provision::connect_improv_device(*rig.core, "AA:BB:CC:00:00:05");
    if (!f) {
      s = std::unexpected(f.error());
      co_return;
    }
    s = co_await provision::open_improv_session(**f, rig.clock);
  }(r, session));
  ASSERT_TRUE(eventually([&] { return task.finished(); }));
  EXPECT_EQ(provision_test::failure_text(session), "not an Improv device (characteristic missing)");
  // This is the printed form of an empty string array: nothing was subscribed.
  EXPECT_EQ(r.bus.answer("/", "org.lumaforge.ImprovMock.NotifyLog"), "(@as [],)\n");
}

TEST(BlueZ, OverlappingScanAndSearchShareOneDiscoveryAndAddNoThread) {
  BluezRig r;
  ASSERT_TRUE(r.bus.ok());
  r.bus.add_adapter();
  r.bus.add_prop("AA:BB:CC:00:00:01", "Poi A", -70, true);
  // Connected once, so that the counting below sees the runtime as it stays.
  (void)r.scan();
  // The warm-up scan made one StartDiscovery and one StopDiscovery, so this one number is the
  // baseline for both counts at the end.
  const std::size_t starts = r.bus.count_calls("StartDiscovery");
  const std::size_t threads = thread_count();

  auto scan = r.rt.spawn([](BluezRig& rig) -> boost::asio::awaitable<void> {
    rig.rows = co_await provision::ble_scan(*rig.core, 1000);
  }(r));
  ASSERT_TRUE(eventually([&] { return r.clock.sleepers() == 1; }));
  std::expected<std::shared_ptr<ble::Peripheral>, core::AppError> found;
  auto search = r.rt.spawn([](BluezRig& rig, auto& f) -> boost::asio::awaitable<void> {
    f = co_await provision::connect_improv_device(*rig.core, "AA:BB:CC:00:00:0F");
  }(r, found));
  // Two sleepers prove that the search is under way while the scan still holds discovery. Without
  // this wait the two might run one after the other and share nothing.
  ASSERT_TRUE(eventually([&] { return r.clock.sleepers() == 2; }));
  EXPECT_EQ(thread_count(), threads);
  r.clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return scan.finished(); }));
  // The search began before the clock moved, so 1 s plus 7 s brings it to its limit of 8 s.
  r.clock.advance(7s);
  ASSERT_TRUE(eventually([&] { return search.finished(); }));
  EXPECT_EQ(provision_test::failure_text(found), "device AA:BB:CC:00:00:0F not found nearby");
  // Two overlapping users add one start and one stop between them, so discovery goes on when the
  // scan leaves at 1 s and ends with the search.
  EXPECT_EQ(r.bus.count_calls("StartDiscovery"), starts + 1);
  EXPECT_EQ(r.bus.count_calls("StopDiscovery"), starts + 1);
  EXPECT_EQ(thread_count(), threads);
}

// With a limit of 8 and twelve notifications unread, the stream keeps the oldest eight and drops
// what comes after it is full.
TEST(BlueZ, ANotificationStreamIsBounded) {
  BluezRig r(true, 8);
  ASSERT_TRUE(r.bus.ok());
  r.bus.add_adapter();
  r.bus.add_prop("AA:BB:CC:00:00:07", "Poi", -50, true);
  std::shared_ptr<ble::Peripheral> prop;
  std::optional<ble::NotificationStream> stream;
  auto open = r.rt.spawn([](BluezRig& rig, auto& p, auto& s) -> boost::asio::awaitable<void> {
    auto f = co_await provision::connect_improv_device(*rig.core, "AA:BB:CC:00:00:07");
    if (!f || !co_await provision::open_improv_session(**f, rig.clock)) co_return;
    auto opened = co_await (*f)->notifications();
    if (opened) s.emplace(std::move(*opened));
    // The handle has to outlive this coroutine, because dropping the last one disconnects the
    // device and the notifications would stop.
    p = *f;
  }(r, prop, stream));
  ASSERT_TRUE(eventually([&] { return open.finished(); }));
  ASSERT_TRUE(stream.has_value());
  // Twelve value changes while nobody reads; a call of ours answered after them means the bus has
  // handed all twelve over.
  ASSERT_TRUE(r.bus.call("/", "org.lumaforge.ImprovMock.NotifyMany",
                         "/org/bluez/hci0/dev_AA_BB_CC_00_00_07/service0010/char0014 12"));
  std::vector<int> values;
  auto drain = r.rt.spawn([](BluezRig& rig, auto& s, std::vector<int>& seen) -> boost::asio::awaitable<void> {
    (void)co_await rig.core->options.ble_central->adapters();
    // Popping doesn't wait, so the loop ends at the first empty read. Values of other
    // characteristics are skipped, as the session subscribes to several.
    while (auto n = s->try_pop()) {
      if (n->characteristic == provision::kImprovRpcResult && n->value.size() == 1)
        seen.push_back(n->value[0]);
    }
  }(r, stream, values));
  ASSERT_TRUE(eventually([&] { return drain.finished(); }));
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// There is no final expectation: each round passes when teardown ends without a crash or a hang.
TEST(BlueZ, NothingRunsAfterItsTaskIsGone) {
  // A reply still pending when the runtime stops, then when the Core goes first.
  for (const bool drop_core_first : {false, true}) {
    SCOPED_TRACE(drop_core_first ? "Core dropped" : "runtime stopped");
    // Held by pointer so that the whole rig can be destroyed at a chosen point inside the round.
    auto r = std::make_unique<BluezRig>();
    ASSERT_TRUE(r->bus.ok());
    r->bus.add_adapter();
    // The task owns a share of the core, so the core stays alive for a pending call even after the
    // rig has let go of its own share.
    auto task = r->rt.spawn([](std::shared_ptr<core::Core> c) -> boost::asio::awaitable<void> {
      for (;;) (void)co_await c->options.ble_central->adapters();
    }(r->core));
    // Three listings show that the endless loop is really cycling, so a call is likely to be in
    // flight when teardown starts.
    ASSERT_TRUE(eventually([&] { return r->bus.count_calls("GetManagedObjects") >= 3; }));
    if (drop_core_first) {
      // The abort has to come along with the reset, since the task's own share would otherwise
      // keep the core alive until the runtime stops.
      task.abort();
      r->core.reset();
    }
    r->rt.stop();
    r.reset();
  }
}

}  // namespace
