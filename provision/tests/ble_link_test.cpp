// The shared adapter, the scan and finding a prop again, against the scripted central on a manual
// clock.
#include "provision/ble_link.hpp"

#include <gtest/gtest.h>

#include "provision/tests/ble_fixture.hpp"
#include "records/record.hpp"

namespace {

using namespace std::chrono_literals;
using ble::AdapterEvent;
using ble::PeripheralProperties;
using provision::BleScanRow;
using provision_test::address;
using provision_test::BleFixture;
using provision_test::failure_text;

// Joins the scripted fixture with the base class that TEST_F needs. Tests that loop over cases and
// count calls build their own BleFixture for each case, so that logs, clock and failures start
// fresh.
struct BleLink : BleFixture, ::testing::Test {};

// The scan length is held between 1000 and 30000 ms, with 5000 ms when none is given: 200 becomes
// 1000, 120000 becomes 30000 and 6000 passes unchanged.
TEST_F(BleLink, ScanTimeOutIsClampedAndWaitedOnTheClock) {
  const struct {
    std::optional<std::uint32_t> given;
    std::chrono::milliseconds scans;
  } cases[] = {{std::nullopt, 5000ms}, {200, 1000ms},  {6000, 6000ms},
               {120000, 30000ms},      {1000, 1000ms}, {30001, 30000ms}};
  auto adapter = central->add_adapter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scans.count());
    auto scan = loop.start(provision::ble_scan(*core, c.given));
    loop.settle();
    // One sleeper shows that the scan is waiting on the manual clock and that no earlier case left
    // a sleep behind.
    ASSERT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(adapter->scans_running(), 1);
    // Stopping 1 ns short of the limit and then adding that last step checks the exact length, so
    // neither a shorter nor a longer scan would pass.
    clock.advance(c.scans - 1ns);
    loop.settle();
    EXPECT_FALSE(scan->done);
    clock.advance(1ns);
    loop.settle();
    ASSERT_TRUE(scan->done);
    ASSERT_TRUE(scan->value && scan->value->has_value());
    EXPECT_EQ(adapter->scans_running(), 0);
  }
  const auto filters = adapter->scan_filters();
  ASSERT_FALSE(filters.empty());
  EXPECT_EQ(filters.front(), std::vector<ble::Uuid>{provision::kImprovService});
}

// Rows are ordered by falling RSSI, with a missing RSSI ranked as -32768. Ties keep the order in
// which the devices were added, so 0x01 precedes 0x07 at -70, and 0x02 without an RSSI precedes
// 0x09 at -32768. The strongest devices, 0x08 at -5 and 0x03 at -10, give no row because neither
// lists the service nor has two bytes of Improv data.
TEST_F(BleLink, ScanListsImprovCandidatesStrongestFirst) {
  auto adapter = central->add_adapter();
  struct Known {
    std::uint8_t last;
    std::optional<std::vector<std::string>> names;  // none: no properties known
    std::optional<std::int16_t> rssi;
    bool lists_service;
    ble::Bytes data;
  };
  const Known known[] = {
      {0x01, std::vector<std::string>{"Poi A", "other"}, -70, true, {}},  // service only
      {0x02, std::vector<std::string>{}, std::nullopt, false, {1, 3}},    // 2 data bytes, no name
      {0x03, std::vector<std::string>{"one byte"}, -10, false, {1}},      // no row
      {0x04, std::vector<std::string>{""}, -40, true, {}},                // empty name kept
      {0x05, std::nullopt, -20, true, {}},                                // nothing known yet
      {0x07, std::vector<std::string>{"Poi B"}, -70, true, {4, 1, 9}},    // ties with 0x01
      {0x08, std::vector<std::string>{"not improv"}, -5, false, {}},
      {0x09, std::vector<std::string>{"lowest"}, -32768, true, {}},  // ties with no RSSI
  };
  for (const Known& k : known) {
    auto p = adapter->add_peripheral(address(k.last));
    // The device stays known to the adapter but has no properties, so the scan must pass over it
    // without failing.
    if (!k.names) continue;
    PeripheralProperties props;
    props.address = address(k.last);
    props.names = *k.names;
    props.rssi = k.rssi;
    // The Improv service is put second, so a check of only the first listed service would miss it.
    if (k.lists_service) props.services = {ble::Uuid::from_u16(0x180F), provision::kImprovService};
    if (!k.data.empty()) props.service_data[provision::kImprovServiceData] = k.data;
    // Every device also carries two bytes under an unrelated UUID. This shows that 0x08 is left
    // out because of the UUID and not for want of data.
    props.service_data[ble::Uuid::from_u16(0x1234)] = {7, 7};
    p->set_properties(props);
  }
  // A failed property read costs only that device its row, and the scan as a whole still succeeds.
  adapter->add_peripheral(address(0x06))->fail_properties("read failed");

  auto scan = loop.start(provision::ble_scan(*core, 1000));
  loop.settle();
  clock.advance(1s);
  loop.settle();
  ASSERT_TRUE(scan->done && scan->value && scan->value->has_value());
  std::string listed;
  for (const BleScanRow& row : **scan->value) listed += records::to_compact(row) + "\n";
  EXPECT_EQ(
      listed,
      "{\"id\":\"AA:BB:CC:DD:EE:04\",\"name\":\"\",\"rssi\":-40,\"state\":null,\"capabilities\":null}\n"
      "{\"id\":\"AA:BB:CC:DD:EE:01\",\"name\":\"Poi A\",\"rssi\":-70,\"state\":null,\"capabilities\":null}\n"
      "{\"id\":\"AA:BB:CC:DD:EE:07\",\"name\":\"Poi B\",\"rssi\":-70,\"state\":4,\"capabilities\":1}\n"
      "{\"id\":\"AA:BB:CC:DD:EE:02\",\"name\":\"AA:BB:CC:DD:EE:02\",\"rssi\":null,\"state\":1,"
      "\"capabilities\":3}\n"
      "{\"id\":\"AA:BB:CC:DD:EE:09\",\"name\":\"lowest\",\"rssi\":-32768,\"state\":null,\"capabilities\":"
      "null}\n");
}

// A scan that started is stopped once whatever follows. A listing error reaches the caller, while
// an error from the stop itself is swallowed and the rows are still returned.
TEST_F(BleLink, EveryScanStartedIsStoppedAlsoOnFailure) {
  const struct {
    const char* what;
    bool start_fails, list_fails, stop_fails;
    const char* error;  // null: rows
  } cases[] = {
      {"scan", false, false, false, nullptr},
      {"stop fails", false, false, true, nullptr},
      {"listing fails", false, true, false, "org.bluez.Error.Failed: listing"},
      {"start fails", true, false, false, "org.bluez.Error.NotReady: start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BleFixture f;
    auto adapter = f.central->add_adapter();
    if (c.start_fails) adapter->fail_start_scan("org.bluez.Error.NotReady: start");
    if (c.list_fails) adapter->fail_peripherals("org.bluez.Error.Failed: listing");
    if (c.stop_fails) adapter->fail_stop_scan("stop failed");
    auto scan = f.loop.start(provision::ble_scan(*f.core, std::nullopt));
    f.loop.settle();
    // This is the default scan length. When the start fails nobody is sleeping and the step has no
    // effect.
    f.clock.advance(5s);
    f.loop.settle();
    ASSERT_TRUE(scan->done && scan->value);
    if (c.error) {
      EXPECT_EQ(failure_text(*scan->value), c.error);
    } else {
      EXPECT_TRUE(scan->value->has_value());
    }
    // A scan that never started must not be stopped, as that could end one belonging to someone
    // else.
    EXPECT_EQ(f.calls("stop_scan"), c.start_fails ? 0u : 1u);
    EXPECT_EQ(adapter->scans_running(), 0);
  }
}

// Covers the adapter kept by the core: only a successful listing is kept, and callers that arrive
// together take turns instead of each asking the central.
TEST_F(BleLink, AdapterIsListedOnceAndAFailureKeepsNothing) {
  // No adapter, then a failing central: nothing is kept, every call asks again.
  auto none = loop.start(provision::open_ble_adapter(*core));
  loop.settle();
  ASSERT_TRUE(none->done && none->value);
  EXPECT_EQ(failure_text(*none->value), "no Bluetooth adapter found (is Bluetooth turned on?)");
  central->fail_adapters("org.freedesktop.DBus.Error.ServiceUnknown: no org.bluez");
  auto failing = loop.start(provision::open_ble_adapter(*core));
  loop.settle();
  EXPECT_EQ(failure_text(*failing->value), "org.freedesktop.DBus.Error.ServiceUnknown: no org.bluez");
  // Two calls for two failures: neither the empty list nor the error was remembered.
  EXPECT_EQ(calls("adapters"), 2u);

  // Callers at the same time wait for the first listing; a failed one is not kept, so the next
  // waiter lists again and its adapter is shared from then on.
  central->hold_adapters();
  // Two adapters are present so that the checks below can tell that the first one listed is used.
  auto first = central->add_adapter();
  central->add_adapter();
  auto a = loop.start(provision::open_ble_adapter(*core));
  auto b = loop.start(provision::open_ble_adapter(*core));
  auto c = loop.start(provision::open_ble_adapter(*core));
  loop.settle();
  // Only the first caller has reached the central. The other two wait behind it and add no call of
  // their own.
  EXPECT_EQ(calls("adapters"), 3u);
  central->release_adapters();  // a's listing fails
  loop.settle();
  ASSERT_TRUE(a->done);
  EXPECT_EQ(failure_text(*a->value), "org.freedesktop.DBus.Error.ServiceUnknown: no org.bluez");
  EXPECT_FALSE(b->done);
  // The failure went to the first caller alone. The second has now started its own listing, which
  // is held in turn, so the count rises from 3 to 4.
  EXPECT_EQ(calls("adapters"), 4u);
  // The failure is lifted while the second listing is still held, so that listing succeeds on
  // release and also serves the third caller.
  central->clear_failure();
  central->release_adapters();  // b's listing works
  loop.settle();
  ASSERT_TRUE(b->done && c->done);
  ASSERT_TRUE(b->value->has_value() && c->value->has_value());
  EXPECT_EQ(b->value->value(), first);
  EXPECT_EQ(c->value->value(), first);
  EXPECT_EQ(calls("adapters"), 4u);
  auto later = loop.start(provision::open_ble_adapter(*core));
  loop.settle();
  EXPECT_EQ(later->value->value(), first);
  // The late caller is served from the kept adapter, so the count stays at 4.
  EXPECT_EQ(calls("adapters"), 4u);
}

// A device the adapter already knows is found by listing alone, which saves the time of a scan.
// The other device is there so that the match must be by id.
TEST_F(BleLink, AKnownIdIsReturnedWithoutAScan) {
  auto adapter = central->add_adapter();
  adapter->add_peripheral(address(0x01));
  auto wanted = adapter->add_peripheral(address(0x02));
  auto found = loop.start(provision::connect_improv_device(*core, "AA:BB:CC:DD:EE:02"));
  loop.settle();
  ASSERT_TRUE(found->done && found->value && found->value->has_value());
  EXPECT_EQ(found->value->value(), wanted);
  EXPECT_EQ(calls("start_scan"), 0u);
}

// The limit is 8 s on the clock, and the events that arrive after 3 s don't extend it. The id is
// compared as exact text, so the lower-case form never matches even though that very device is
// reported.
TEST_F(BleLink, AnUnknownIdIsSearchedForAtMostEightSeconds) {
  using Kind = AdapterEvent::Kind;
  const struct {
    const char* what;
    const char* id;
    bool found;
    bool wait_out;  // the search runs the whole 8 s
  } cases[] = {
      {"found on an update after other events", "AA:BB:CC:DD:EE:09", true, false},
      {"never seen", "AA:BB:CC:DD:EE:42", false, true},
      {"a lower-case id never matches", "aa:bb:cc:dd:ee:09", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BleFixture f;
    auto adapter = f.central->add_adapter();
    adapter->add_peripheral(address(0x01));
    auto search = f.loop.start(provision::connect_improv_device(*f.core, c.id));
    f.loop.settle();
    ASSERT_EQ(adapter->scans_running(), 1);
    f.clock.advance(3s);
    // Added after the search has made its first listing, so only the events below can reveal it.
    auto late = adapter->add_peripheral(address(0x09));
    adapter->emit({Kind::device_connected, address(0x09)});
    // A discovery of another device must be passed over without ending the search.
    adapter->emit({Kind::device_discovered, address(0x01)});
    adapter->emit({Kind::device_updated, address(0x09)});
    f.loop.settle();
    if (c.wait_out) {
      EXPECT_FALSE(search->done);
      // 3 s have gone by already, so this brings the search to 1 ns short of 8 s, and the next
      // step completes it.
      f.clock.advance(5s - 1ns);
      f.loop.settle();
      EXPECT_FALSE(search->done);
      f.clock.advance(1ns);
      f.loop.settle();
    }
    ASSERT_TRUE(search->done && search->value);
    if (c.found) {
      ASSERT_TRUE(search->value->has_value());
      EXPECT_EQ(search->value->value(), late);
    } else {
      EXPECT_EQ(failure_text(*search->value), std::string("device ") + c.id + " not found nearby");
    }
    EXPECT_EQ(f.calls("stop_scan"), 1u);
    EXPECT_EQ(adapter->scans_running(), 0);
  }
}

// Each case breaks one step of the search, and the clock never moves, so every failure has to end
// the search at once and not after its 8 s.
TEST_F(BleLink, SearchFailures) {
  const struct {
    const char* what;
    void (*script)(ble::testing::FakeAdapter&);
    bool seen;  // the prop's discovery is reported, then the event stream ends
    const char* error;
    // Zero when the search fails before its scan runs, one afterwards. The missing event stream
    // costs a stop, so the scan is already running when the events are asked for.
    std::size_t stops;
  } cases[] = {
      {"listing fails", [](ble::testing::FakeAdapter& a) { a.fail_peripherals("no list"); }, false, "no list",
       0},
      {"scan cannot start", [](ble::testing::FakeAdapter& a) { a.fail_start_scan("no scan"); }, false,
       "no scan", 0},
      {"no event stream", [](ble::testing::FakeAdapter& a) { a.fail_events("no events"); }, false,
       "no events", 1},
      {"the stream ends", [](ble::testing::FakeAdapter&) {}, false,
       "device AA:BB:CC:DD:EE:03 not found nearby", 1},
      {"the lookup fails", [](ble::testing::FakeAdapter& a) { a.fail_peripheral_lookup("gone"); }, true,
       "device AA:BB:CC:DD:EE:03 not found nearby", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BleFixture f;
    auto adapter = f.central->add_adapter();
    c.script(*adapter);
    auto search = f.loop.start(provision::connect_improv_device(*f.core, "AA:BB:CC:DD:EE:03"));
    f.loop.settle();
    // The device is only announced, never added. The lookup it triggers fails, and the search goes
    // on until the stream ends, so the caller sees the not-found text and not the lookup's own
    // error.
    if (c.seen) adapter->emit({AdapterEvent::Kind::device_discovered, address(0x03)});
    adapter->end_events();
    f.loop.settle();
    ASSERT_TRUE(search->done && search->value);
    EXPECT_EQ(failure_text(*search->value), c.error);
    EXPECT_EQ(f.calls("stop_scan"), c.stops);
    // The adapter is asked for the device only after an event has named it.
    EXPECT_EQ(f.calls("peripheral AA:BB:CC:DD:EE:03"), c.seen ? 1u : 0u);
  }
}

}  // namespace

namespace {

// A task cancelled while its scan runs still stops that scan on the adapter.
TEST_F(BleLink, ACancelledScanOrSearchStopsItsScan) {
  // Both tasks run on the same adapter and one of them is cancelled each round, which shows that
  // the stop belongs to the cancelled task and leaves the other's scan running.
  for (const bool search : {false, true}) {
    SCOPED_TRACE(search ? "search" : "scan");
    BleFixture f;
    auto adapter = f.central->add_adapter();
    auto scan = f.loop.start(provision::ble_scan(*f.core, std::nullopt));
    auto find = f.loop.start(provision::connect_improv_device(*f.core, "AA:BB:CC:DD:EE:42"));
    f.loop.settle();
    ASSERT_EQ(adapter->scans_running(), 2);
    if (search) {
      find->cancel.emit(boost::asio::cancellation_type::terminal);
    } else {
      scan->cancel.emit(boost::asio::cancellation_type::terminal);
    }
    f.loop.settle();
    // The two end differently: a cancelled search finishes, while a cancelled scan counts as
    // aborted.
    EXPECT_TRUE(search ? find->done : scan->aborted());
    EXPECT_EQ(adapter->scans_running(), 1);
    EXPECT_EQ(f.calls("stop_scan"), 1u);
  }
}

}  // namespace
