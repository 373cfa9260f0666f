// Protecting and unprotecting simulated props through the running controller (real UDP and HTTP
// on loopback in the test's namespace): what goes over the wire, what the props hold afterwards,
// what the controller's per-prop entries say, the key status of each kind of prop and the
// security rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "fleet/device_security.hpp"
#include "fleet/protect.hpp"
#include "net/udp_socket.hpp"
#include "proto/msg.hpp"
#include "tests/fleet_e2e/fleet_rig.hpp"

namespace fleet {
namespace {

using testing::FleetRig;
using testing::key_of;

// Runs the protect, unprotect, key-status and security commands against simulated props and checks
// both ends. A test first arranges three things that may disagree: the network key, the
// controller's per-prop entry and the key the prop really holds. It then runs one command and
// compares the request log, the prop's key, the entries left behind and the rows returned. The
// entry, or the network key where there is none, decides which token a request carries, while the
// prop checks that token against its own key.
const proto::NetKey kKey = key_of(0x11);
// A second, different key, for props that hold something other than the network key and for
// replacing that key.
const proto::NetKey kOtherKey = key_of(0x22);

std::string net_key_body(const std::optional<proto::NetKey>& key) {
  // Without a key the field is still sent, as {"net_key":null}, which is how a prop is told to
  // drop its key.
  return nlohmann::json{{"net_key", key ? nlohmann::json(proto::net_key_to_hex(*key)) : nullptr}}.dump();
}

bool is_bearer(const std::optional<std::string>& header) {
  // A missing header gives false, so callers need not test for it first. Only the prefix is
  // compared, not the token behind it.
  return header && header->starts_with("Bearer lf1.");
}

std::uint64_t unauthenticated(sim::SimDevice& prop) {
  // The prop updates its counters while the test polls, so each read takes the state mutex.
  std::lock_guard lock(prop.state_mutex);
  return prop.state.rx_unauthenticated;
}

std::uint32_t last_beacon_seq(sim::SimDevice& prop) {
  std::lock_guard lock(prop.state_mutex);
  return prop.state.last_beacon_seq;
}

TEST(Protect, NewPropGetsTheNetworkKeyThenTakesOnlyTaggedBeacons) {
  FleetRig rig(1);
  rig.set_network_key(kKey);
  rig.http(0).clear_log();

  auto rows = rig.run(net_protect_devices(rig.protect_context(), {rig.mac_text(0)}));
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (DeviceKeyResult{rig.mac_text(0), true, std::nullopt}));

  // A nonce first, then the PUT with a token made with the network key.
  const auto log = rig.http(0).log();
  ASSERT_EQ(rig.http(0).lines(), (std::vector<std::string>{"GET /api/nonce", "PUT /api/config"}));
  EXPECT_TRUE(is_bearer(log[1].authorization));
  EXPECT_EQ(log[1].body, net_key_body(kKey));
  EXPECT_EQ(rig.prop_key(0), kKey);
  // The prop follows the network key: no entry of its own.
  EXPECT_TRUE(rig.entries().empty());
  // Counted by RecordingCore: the command asks for a device refresh once.
  EXPECT_EQ(rig.core.refreshes, 1);

  // The controller's beacons reach it tagged and are taken...
  ASSERT_TRUE(controller::controller_claim(*rig.c, false));
  // Sequence numbers show that beacons were taken. If seen is 10, the first wait ends at 12 or
  // later and the second at 14 or later; the refused count is sampled between them, so beacons
  // from the changeover do not disturb the comparison.
  const std::uint32_t seen = last_beacon_seq(rig.prop(0));
  ASSERT_TRUE(testing::eventually([&] { return last_beacon_seq(rig.prop(0)) > seen + 1; }));
  const std::uint64_t refused = unauthenticated(rig.prop(0));
  ASSERT_TRUE(testing::eventually([&] { return last_beacon_seq(rig.prop(0)) > seen + 3; }));
  EXPECT_EQ(unauthenticated(rig.prop(0)), refused);
  // ...and an untagged one is refused and counted.
  auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  ASSERT_TRUE(socket);
  proto::Beacon beacon;
  // Encoded without a key, so the datagram carries no tag, and sent straight to the prop's UDP
  // port from a socket of the test's own.
  auto bytes = proto::encode_datagram(proto::Packet{beacon, 7, 0x0BADBEEF, 0});
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(socket->send_to(*bytes, rig.prop(0).ip.with_port(rig.prop(0).udp_port)));
  // Exactly one more: the controller's tagged beacons keep arriving meanwhile and must not add to
  // the count.
  EXPECT_TRUE(testing::eventually([&] { return unauthenticated(rig.prop(0)) == refused + 1; }));
}

TEST(Protect, UnprotectingWithoutAKeyGoesWithoutNonceOrToken) {
  FleetRig rig(1);
  rig.http(0).clear_log();
  // Asks for the key to be forgotten as well, although none was ever set. The command still
  // succeeds and reports that nothing was forgotten.
  auto removal = rig.run(net_remove_protection(rig.protect_context(), {rig.mac_text(0)}, true));
  ASSERT_TRUE(removal) << removal.error().message();
  EXPECT_EQ(removal->results, (std::vector<DeviceKeyResult>{{rig.mac_text(0), true, std::nullopt}}));
  EXPECT_FALSE(removal->key_forgotten);  // there was no key to forget
  const auto log = rig.http(0).log();
  ASSERT_EQ(rig.http(0).lines(), (std::vector<std::string>{"PUT /api/config"}));
  EXPECT_FALSE(log[0].authorization);
  EXPECT_EQ(log[0].body, net_key_body(std::nullopt));
  EXPECT_TRUE(rig.entries().empty());
  EXPECT_EQ(rig.core.logs.back(), "info: protection removed from 1/1 props");
}

TEST(Protect, RemovalEntriesAndForgettingTheKey) {
  struct Case {
    const char* name;
    bool network_key;
    bool forget;
    bool second_fails;  // the second prop holds a key the controller does not know
    // A nullopt value means an entry that says "no key"; an index left out means no entry at all.
    std::map<int, std::optional<proto::NetKey>> entries;  // by prop index, afterwards
    bool forgotten;
    const char* line;
  };
  // When the network key stays, each freed prop needs an entry saying it has none, or it would be
  // treated as holding the network key. When the key is forgotten, such entries are needless and
  // the table ends up empty. One failure is enough to keep the key, even though forgetting was
  // asked for.
  const Case cases[] = {
      {"key kept: entries say none",
       true,
       false,
       false,
       {{0, std::nullopt}, {1, std::nullopt}},
       false,
       "info: protection removed from 2/2 props"},
      {"key forgotten",
       true,
       true,
       false,
       {},
       true,
       "info: protection removed from 2/2 props, network key forgotten"},
      {"one failed: key stays",
       true,
       true,
       true,
       {{0, std::nullopt}},
       false,
       "info: protection removed from 1/2 props"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new rig for each case, so that keys and entries left by one cannot affect the next.
    FleetRig rig(2);
    rig.set_network_key(kKey);
    rig.set_prop_key(0, kKey);
    rig.set_prop_key(1, k.second_fails ? kOtherKey : kKey);
    auto removal =
        rig.run(net_remove_protection(rig.protect_context(), {rig.mac_text(0), rig.mac_text(1)}, k.forget));
    ASSERT_TRUE(removal) << removal.error().message();
    EXPECT_EQ(removal->key_forgotten, k.forgotten);
    EXPECT_TRUE(removal->results[0].ok);
    EXPECT_EQ(removal->results[1].ok, !k.second_fails);
    if (k.second_fails) {
      // The token was made with kKey but the prop checks it against kOtherKey, hence the 401. The
      // prop keeps its key.
      EXPECT_TRUE(removal->results[1].error->starts_with("the device has another key (device returned 401: "))
          << *removal->results[1].error;
      EXPECT_EQ(rig.prop_key(1), kOtherKey);
    }
    EXPECT_EQ(rig.prop_key(0), std::nullopt);
    EXPECT_EQ(rig.record.get().has_value(), !k.forgotten);
    std::map<proto::MacAddress, std::optional<proto::NetKey>> expected;
    // The table names props by index, because their MAC addresses are known only once the rig
    // exists.
    for (const auto& [i, key] : k.entries) expected[rig.mac(static_cast<std::size_t>(i))] = key;
    EXPECT_EQ(rig.entries(), expected);
    EXPECT_EQ(rig.core.logs.back(), k.line);
  }
}

TEST(Protect, RefusedWithoutTokenThenRetriedWithTheNetworkKey) {
  FleetRig rig(1);
  rig.set_network_key(kKey);
  rig.set_prop_key(0, kKey);
  // The entry is wrong on purpose: the prop does hold the network key. The first PUT therefore
  // goes without a token and is refused, and the command then tries again with a nonce and the
  // network key.
  controller::controller_set_device_key(*rig.c, rig.mac(0), std::nullopt);  // marked as keyless
  rig.http(0).clear_log();

  auto rows = rig.run(net_protect_devices(rig.protect_context(), {rig.mac_text(0)}));
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_TRUE((*rows)[0].ok) << *(*rows)[0].error;
  const auto log = rig.http(0).log();
  ASSERT_EQ(rig.http(0).lines(),
            (std::vector<std::string>{"PUT /api/config", "GET /api/nonce", "PUT /api/config"}));
  EXPECT_FALSE(log[0].authorization);
  EXPECT_TRUE(is_bearer(log[2].authorization));
  // Success removes the wrong entry, so the prop follows the network key again.
  EXPECT_TRUE(rig.entries().empty());
}

TEST(Protect, FirmwareWithoutNoncesIsTooOldAndGetsNoPut) {
  FleetRig rig(1);
  rig.set_network_key(kKey);
  // Without a nonce no token can be made. The command must stop there, and the log shows that the
  // key was not sent.
  rig.http(0).answer("GET", "/api/nonce",
                     net::HttpServerReply{404, "application/json", {}, R"({"error":"nf"})"});
  rig.http(0).clear_log();
  auto rows = rig.run(net_protect_devices(rig.protect_context(), {rig.mac_text(0)}));
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0], (DeviceKeyResult{rig.mac_text(0), false, std::string(propapi::kFirmwareTooOldText)}));
  EXPECT_EQ(rig.http(0).lines(), (std::vector<std::string>{"GET /api/nonce"}));
  EXPECT_EQ(rig.prop_key(0), std::nullopt);
}

TEST(Protect, ABadMacFailsTheWholeCommandBeforeAnyRequest) {
  FleetRig rig(1);
  rig.set_network_key(kKey);
  rig.http(0).clear_log();
  // The good MAC comes first, so a command that checked addresses one at a time while working
  // would already have contacted prop 0. The empty log at the end shows that the whole list is
  // checked beforehand.
  const std::vector<std::string> macs{rig.mac_text(0), "02:4c:46:zz"};
  auto protect = rig.run(net_protect_devices(rig.protect_context(), macs));
  ASSERT_FALSE(protect);
  EXPECT_EQ(protect.error(), (KeyCommandError{KeyCommandError::Kind::unknown_device, "02:4c:46:zz"}));
  EXPECT_EQ(protect.error().message(), "unknown device 02:4c:46:zz");
  EXPECT_FALSE(rig.run(net_remove_protection(rig.protect_context(), macs, false)));
  EXPECT_FALSE(rig.run(net_key_statuses(rig.c, rig.client, macs)));
  // An empty list is an error of its own, not a success with no rows.
  auto none = rig.run(net_remove_protection(rig.protect_context(), {}, false));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no devices selected");
  EXPECT_TRUE(rig.http(0).log().empty());
  EXPECT_EQ(rig.prop_key(0), std::nullopt);
}

TEST(Protect, WithoutANetworkKeyProtectingIsRefusedAndKeysStay) {
  FleetRig rig(1);
  rig.set_prop_key(0, kKey);
  // Prop and entry agree on a key of their own, while no network key is set. The refusal must
  // leave both untouched.
  controller::controller_set_device_key(*rig.c, rig.mac(0), kKey);
  rig.http(0).clear_log();
  auto rows = rig.run(net_protect_devices(rig.protect_context(), {rig.mac_text(0)}));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), kNoNetworkKeyText);
  EXPECT_TRUE(rig.http(0).log().empty());
  EXPECT_EQ(rig.prop_key(0), kKey);
  EXPECT_EQ(rig.entries().at(rig.mac(0)), kKey);
}

TEST(Protect, AfterAKeyChangePropsAreReachedWithTheKeyTheyHold) {
  // Replacing the key, then protecting with the new one; clearing it, then removing protection.
  // Each prop still holds the old key and checks tokens against it.
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "cleared");
    FleetRig rig(1);
    rig.set_network_key(kKey);
    rig.set_prop_key(0, kKey);
    // Changing the network key does not touch the prop. The controller notes the old key as the
    // prop's own entry, which the next line checks; without it no later token would be accepted.
    rig.set_network_key(replace ? std::optional(kOtherKey) : std::nullopt);
    EXPECT_EQ(rig.entries().at(rig.mac(0)), kKey);
    rig.http(0).clear_log();

    // The two commands return different types, so their rows are gathered here for the shared
    // checks.
    std::vector<DeviceKeyResult> rows;
    if (replace) {
      auto protect = rig.run(net_protect_devices(rig.protect_context(), {rig.mac_text(0)}));
      ASSERT_TRUE(protect) << protect.error().message();
      rows = *protect;
    } else {
      auto removal = rig.run(net_remove_protection(rig.protect_context(), {rig.mac_text(0)}, false));
      ASSERT_TRUE(removal) << removal.error().message();
      rows = removal->results;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].ok) << *rows[0].error;
    EXPECT_EQ(rig.http(0).lines(), (std::vector<std::string>{"GET /api/nonce", "PUT /api/config"}));
    // When replaced, the token is made with the old key 0x11 while the body carries the new one,
    // 0x22. When cleared, the token is again made with 0x11 and the body asks for removal.
    EXPECT_EQ(rig.prop_key(0), replace ? std::optional(kOtherKey) : std::nullopt);
    EXPECT_TRUE(rig.entries().empty());  // follows the network key again (or there is none)
  }
}

TEST(KeyStatus, EveryStatusOfOneFleet) {
  // 0 open, 1 match, 2 mismatch (other key: the probe is dropped), 3 mismatch (answers untagged),
  // 4 unprotected, 5 locked, 6 probe dropped by a prop that loses everything, 7 unknown (bad report),
  // 8 unknown (info fails), and a MAC the controller does not know.
  FleetRig rig(9);
  rig.set_network_key(kKey);
  controller::controller_set_device_key(*rig.c, rig.mac(0), std::nullopt);
  rig.set_prop_key(1, kKey);
  rig.set_prop_key(2, kOtherKey);
  // This prop holds no key but reports that it does. It therefore answers the probe untagged,
  // which sets it apart from prop 2, where no answer comes at all.
  rig.http(3).rewrite_info([](nlohmann::json& info) { info["security"]["net_key_set"] = true; });
  controller::controller_set_device_key(*rig.c, rig.mac(5), std::nullopt);
  rig.set_prop_key(5, kKey);
  rig.set_prop_key(6, kKey);
  {
    // The loss applies to the simulated datagrams, under a mutex of its own. HTTP still works, so
    // the prop's report is read and the status is mismatch, not unknown.
    std::lock_guard lock(rig.prop(6).netsim_mutex);
    rig.prop(6).netsim.loss = 1.0;
  }
  rig.set_prop_key(7, kKey);
  // A string in place of a boolean does not count as a report, so nothing can be said about the
  // prop's key.
  rig.http(7).rewrite_info([](nlohmann::json& info) { info["security"]["net_key_set"] = "yes"; });
  rig.http(8).answer("GET", "/api/info",
                     net::HttpServerReply{500, "application/json", {}, R"({"error":"busy"})"});

  std::vector<std::string> macs;
  for (std::size_t i = 0; i < 9; ++i) macs.push_back(rig.mac_text(i));
  const std::string stranger = "02:00:00:00:99:99";
  macs.push_back(stranger);
  auto rows = rig.run(net_key_statuses(rig.c, rig.client, macs));
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), macs.size());

  // Rows show the fingerprint of the key the controller would use. Props 0 and 5 have an entry
  // without a key, so their rows carry none, while the unknown MAC still shows that of the network
  // key.
  const std::string fp = proto::key_fingerprint_text(kKey);
  auto timeout = [&](std::size_t i) {
    return "timeout: no ACK from " + rig.mac_text(i) + " after 4 attempts";
  };
  // The third value is what the prop reported about having a key, and is empty where no usable
  // report came. Props 0 and 4 both lack a key; only prop 4 is expected to have one, hence open
  // against unprotected.
  const std::vector<DeviceKeyStatus> expected{
      {rig.mac_text(0), KeyStatus::open, false, std::nullopt, std::nullopt},
      {rig.mac_text(1), KeyStatus::match, true, fp, std::nullopt},
      {rig.mac_text(2), KeyStatus::mismatch, true, fp, timeout(2)},
      {rig.mac_text(3), KeyStatus::mismatch, true, fp, std::string(kUntaggedAnswerText)},
      {rig.mac_text(4), KeyStatus::unprotected, false, fp, std::nullopt},
      {rig.mac_text(5), KeyStatus::locked, true, std::nullopt, std::nullopt},
      {rig.mac_text(6), KeyStatus::mismatch, true, fp, timeout(6)},
      {rig.mac_text(7), KeyStatus::unknown, std::nullopt, fp, std::string(kNoKeyReportText)},
      {rig.mac_text(8), KeyStatus::unknown, std::nullopt, fp, "device returned 500: busy"},
      {stranger, KeyStatus::unknown, std::nullopt, fp, "unknown device"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*rows)[i], expected[i]);
  }
}

TEST(KeyStatus, WithoutAListEveryOnlinePropInTableOrder) {
  FleetRig rig(3);
  // No list at all means every online prop, unlike the empty list that the removal command
  // refuses.
  auto rows = rig.run(net_key_statuses(rig.c, rig.client, std::nullopt));
  ASSERT_TRUE(rows);
  std::vector<std::string> listed;
  for (const auto& row : *rows) listed.push_back(row.mac);
  // The expected order comes from the controller's own snapshot, not from the prop index, since
  // the command follows the table.
  std::vector<std::string> table;
  for (const auto& record : controller::controller_devices_snapshot(*rig.c))
    if (record.online) table.push_back(record.mac_text);
  EXPECT_EQ(listed, table);
  EXPECT_EQ(listed.size(), 3u);
  for (const auto& row : *rows) EXPECT_EQ(row.status, KeyStatus::open);
}

TEST(DeviceSecurity, RowsInListOrderAndABadMacFailsFirst) {
  FleetRig rig(2);
  rig.set_prop_key(1, kKey);
  const std::string stranger = "02:00:00:00:99:99";
  // The props are asked for in reverse, so rows sorted by index or MAC would fail. The last MAC is
  // well formed but unknown, which gives a row with an error and not a failed command.
  auto rows = rig.run(device_security(rig.c, rig.client, {rig.mac_text(1), rig.mac_text(0), stranger}));
  ASSERT_TRUE(rows) << rows.error().message();
  const std::string board = sim::kSimBoard;
  EXPECT_EQ(
      *rows,
      (std::vector<DeviceSecurityRow>{
          {base::ascii_lower(rig.mac_text(1)), board, false, std::nullopt, true, std::nullopt},
          {base::ascii_lower(rig.mac_text(0)), board, false, std::nullopt, false, std::nullopt},
          {stranger, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "unknown device " + stranger},
      }));
  // The command above has already read from prop 0, so its log must be emptied before checking
  // that the next one sends nothing.
  rig.http(0).clear_log();
  // Text that is no MAC fails the whole command, even behind a good address.
  auto bad = rig.run(device_security(rig.c, rig.client, {rig.mac_text(0), "prop one"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown device prop one");
  EXPECT_TRUE(rig.http(0).log().empty());
}

}  // namespace
}  // namespace fleet
