/*
 * Tests the operations a Core offers on the props its controller knows: listing and forgetting
 * them, resolving an endpoint, deriving key state and a table row from an info JSON, and building
 * a controller configuration from settings. The tests that need props go through CoreWithProps,
 * which feeds two hellos into a test controller and then hands that controller to a new Core, so
 * calls on the Core read the device table the fixture filled. The configuration test needs no
 * Core: it passes options, settings and an identity to a function and checks the struct that comes
 * back.
 */
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "controller/tests/controller_fixture.hpp"
#include "core/core.hpp"
#include "core/device_ops.hpp"

namespace core {
namespace {

using controller::testing::hello_of;
using controller::testing::key_of;
using controller::testing::mac_n;
using controller::testing::TestController;
using controller::testing::v4;

// Drops each event, since these tests judge return values and the state of the Core, not what it
// emits.
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// A Core around a test controller holding two props: 02:00:00:00:00:01 at 10.0.0.1 and
// 02:00:00:00:00:02 at 10.0.0.2.
struct CoreWithProps {
  // Declared before core, so it is destroyed after it.
  TestController tc;
  std::shared_ptr<Core> core = std::make_shared<Core>(
      default_core_options("/nonexistent"), std::make_shared<NullSink>(), std::make_shared<NoShowModeHook>());
  CoreWithProps() {
    // Prop 2 says hello first. Arrival order is thus the reverse of MAC order, and the listing
    // test cannot pass on insertion order alone.
    tc.hello(hello_of(mac_n(2)), v4(10, 0, 0, 2, 45454));
    tc.hello(hello_of(mac_n(1)), v4(10, 0, 0, 1, 45454));
    // The Core and tc now share one controller, so a key changed through tc.c in a test is what
    // calls on the Core read.
    core->controller = tc.c;
  }
};

TEST(DeviceOps, ListsEveryPropInMacOrder) {
  CoreWithProps f;
  const auto rows = core_devices_list(*f.core);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].mac, "02:00:00:00:00:01");
  EXPECT_EQ(rows[0].ip, "10.0.0.1");
  EXPECT_EQ(rows[1].mac, "02:00:00:00:00:02");
}

// Three outcomes are told apart: a known prop gives true, a well-formed MAC that no prop has gives
// false, and text that is no MAC gives an error. The first two both set refresh_now; the error
// leaves it unset and the table at two rows.
TEST(DeviceOps, ForgetReadsEverySpellingAndAlwaysAsksForARefresh) {
  struct Case {
    const char* mac;
    std::optional<bool> removed;  // none: unknown_device
    bool refresh;
  };
  const Case cases[] = {
      {"02:00:00:00:00:01", true, true},  {"02-00-00-00-00-02", true, true},
      {"02.00.00.00.00.01", true, true},  {"02:00:00:00:00:aa", false, true},
      {"not a mac", std::nullopt, false}, {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    // A new fixture for each row, because a forget changes the table: the first and third rows
    // both forget prop 1 and both expect to find it.
    CoreWithProps f;
    // Cleared first, so that a true value afterwards comes from the call under test and not from
    // the Core's starting state.
    f.core->refresh_now.store(false);
    auto forgotten = core_device_forget(*f.core, c.mac);
    if (c.removed) {
      ASSERT_TRUE(forgotten);
      EXPECT_EQ(*forgotten, *c.removed);
    } else {
      ASSERT_FALSE(forgotten);
      // The message quotes the caller's text unchanged, for example "unknown device not a mac".
      EXPECT_EQ(fmt_app_error(forgotten.error()), std::string("unknown device ") + c.mac);
      EXPECT_EQ(core_devices_list(*f.core).size(), 2U);
    }
    EXPECT_EQ(f.core->refresh_now.load(), c.refresh);
  }
  CoreWithProps f;
  ASSERT_TRUE(core_device_forget(*f.core, "02:00:00:00:00:01"));
  EXPECT_EQ(core_devices_list(*f.core).size(), 1U);
}

TEST(DeviceOps, EndpointOfAKnownPropElseUnknownDevice) {
  CoreWithProps f;
  auto found = resolve_device_endpoint(*f.core, "02:00:00:00:00:02");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mac, mac_n(2));
  EXPECT_EQ(found->ip, net::IpAddress::v4(10, 0, 0, 2));
  // A well-formed MAC without a prop and a text that is no MAC end in the same error, whose device
  // parameter is the text as it was given.
  for (const char* bad : {"02:00:00:00:00:09", "zz"}) {
    auto missing = resolve_device_endpoint(*f.core, bad);
    ASSERT_FALSE(missing);
    EXPECT_EQ(serialize_app_error(missing.error())["params"]["device"], bad);
  }
}

// The key is looked up by the MAC in the info: an entry for that prop wins, even one saying that
// it has no key, and otherwise the network key applies. The lookup accepts other spellings, so
// "02-00-00-00-00-01" still reaches the entry of prop 1, while the row shows the MAC as written.
TEST(DeviceOps, KeyStateAndShowboxRowFromInfo) {
  CoreWithProps f;
  const auto network_key = key_of(0x11);
  const auto own_key = key_of(0x22);
  struct Case {
    const char* name;
    bool network;                        // a network key is set
    std::optional<proto::NetKey> entry;  // per-device entry of prop 1 (none: no entry)
    // Needed because entry is nullopt both for "no entry" and for "an entry without a key". When
    // this is set, the loop stores nullopt as the entry of prop 1.
    bool entry_says_no_key;
    const char* info;
    std::optional<proto::NetKey> key;
    ShowboxRow row;
  };
  // The two flags that end a row are separate facts. The first follows net_key_set in the info and
  // takes only a JSON true, so the text "yes" gives false; the second is true in just the rows
  // that expect a key. Values of the wrong type do not fail the call: the name 7 becomes an empty
  // name.
  const Case cases[] = {
      {"no keys",
       false,
       std::nullopt,
       false,
       R"({"mac":"02:00:00:00:00:01","name":"Poi","fw":"1.2.3"})",
       std::nullopt,
       {"10.9.0.1:8080", "02:00:00:00:00:01", "Poi", "1.2.3", "lan", false, false}},
      {"network key",
       true,
       std::nullopt,
       false,
       R"({"mac":"02:00:00:00:00:01","security":{"net_key_set":true}})",
       network_key,
       {"10.9.0.1:8080", "02:00:00:00:00:01", "", "", "lan", true, true}},
      {"own key wins",
       true,
       own_key,
       false,
       R"({"mac":"02-00-00-00-00-01"})",
       own_key,
       {"10.9.0.1:8080", "02-00-00-00-00-01", "", "", "lan", false, true}},
      {"entry saying no key wins",
       true,
       std::nullopt,
       true,
       R"({"mac":"02:00:00:00:00:01"})",
       std::nullopt,
       {"10.9.0.1:8080", "02:00:00:00:00:01", "", "", "lan", false, false}},
      {"no mac: network key",
       true,
       std::nullopt,
       false,
       R"({"name":7,"security":{"net_key_set":"yes"}})",
       network_key,
       {"10.9.0.1:8080", "", "", "", "lan", false, true}},
      {"not an object",
       true,
       std::nullopt,
       false,
       R"([1,2])",
       network_key,
       {"10.9.0.1:8080", "", "", "", "lan", false, true}},
      {"bad mac, no key",
       false,
       std::nullopt,
       false,
       R"({"mac":"hello"})",
       std::nullopt,
       {"10.9.0.1:8080", "hello", "", "", "lan", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so each first sets or clears the network key and drops the entry
    // of prop 1. Without that, the key of "own key wins" would leak into the rows after it.
    controller::controller_set_network_key(*f.tc.c, c.network ? std::optional(network_key) : std::nullopt);
    controller::controller_clear_device_key(*f.tc.c, mac_n(1));
    if (c.entry || c.entry_says_no_key) controller::controller_set_device_key(*f.tc.c, mac_n(1), c.entry);
    controller::controller_reload_keys(*f.tc.c);
    const auto info = nlohmann::json::parse(c.info);
    EXPECT_EQ(key_state_from_info(*f.core, info), c.key);
    EXPECT_EQ(showbox_row_from_info(*f.core, net::IpAddress::v4(10, 9, 0, 1).with_port(8080), info, "lan"),
              c.row);
  }
}

// The interface address is used only when the whole text is an IPv4 address. A leading blank, an
// IPv6 address, a host name or an octet of 256 falls back to any() without an error.
TEST(DeviceOps, ControllerConfigFromSettings) {
  struct Case {
    std::optional<std::string> interface_ip;
    net::Ipv4Address bind;
  };
  const Case cases[] = {
      {std::nullopt, net::Ipv4Address::any()},
      {"192.168.4.20", net::Ipv4Address{{192, 168, 4, 20}}},
      {" 192.168.4.20", net::Ipv4Address::any()},
      {"::1", net::Ipv4Address::any()},
      {"stagebox.local", net::Ipv4Address::any()},
      {"192.168.4.256", net::Ipv4Address::any()},
      {"", net::Ipv4Address::any()},
  };
  const auto options = default_core_options("/tmp/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface_ip.value_or("null"));
    Settings s;
    s.interface_ip = c.interface_ip;
    s.broadcast = false;
    s.upload_concurrency = 5;
    const auto config = controller_config_from_settings(options, s, nullptr);
    EXPECT_EQ(config.bind_ip, c.bind);
    EXPECT_EQ(config.controller_port, 45455);
    EXPECT_EQ(config.device_port, 45454);
    EXPECT_FALSE(config.broadcast);
    EXPECT_TRUE(config.mdns);
    EXPECT_EQ(config.upload_concurrency, 5U);
    EXPECT_EQ(config.event_capacity, 1024U);
  }

  // An override in the options replaces the usual values, as port 0 instead of 45455 shows, but
  // the upload concurrency of the settings still wins: 7, not the override's 1.
  auto with_override = options;
  controller::ControllerConfig override_config;
  override_config.controller_port = 0;
  override_config.upload_concurrency = 1;
  with_override.controller_override = override_config;
  auto identity = controller::new_controller_identity();
  Settings s;
  s.upload_concurrency = 7;
  const auto config = controller_config_from_settings(with_override, s, identity);
  EXPECT_EQ(config.controller_port, 0);
  EXPECT_EQ(config.upload_concurrency, 7U);
  EXPECT_EQ(config.identity, identity);
}

}  // namespace
}  // namespace core
