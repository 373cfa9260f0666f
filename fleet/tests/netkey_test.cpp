// The network-key commands on a real key store (fake credential store, files in a temporary
// folder) with a recording controller key table and core.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "fleet/net_status_records.hpp"
#include "fleet/netkey.hpp"
#include "net/testing/temp_dir.hpp"
#include "records/record.hpp"

namespace fleet {
namespace {

// The rig opens its key store under this service name, and tests read or plant credential entries
// with it, so both sides must use the same constant.
constexpr const char* kService = "Lumaforge Stagehand";
// Sixty-four lower-case hex digits. The letters matter: with digits alone, the upper-case input
// and the lower-case reveal could not be told apart.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// One address starts with a letter digit and the other with 0, so sorted rows put kMac0 first
// ("02" before "A0"), whichever was set first.
constexpr proto::MacAddress kMacA{0xA0, 0, 0, 0, 0, 1};
constexpr proto::MacAddress kMac0{0x02, 0, 0, 0, 0, 2};

// Dereferences the parse result unchecked, so pass only valid text of 64 hex digits.
proto::NetKey key_of(const std::string& hex) {
  return *proto::parse_net_key_hex(hex);
}

// Holds the controller's keys in public members, so that a test can both preset a state behind the
// commands' back and look at what they left.
class FakeControllerKeys final : public ControllerKeys {
 public:
  std::optional<proto::NetKey> network_key() const override { return network; }
  void set_network_key(std::optional<proto::NetKey> key) override {
    network = key;
    ++reloads;
  }
  std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> device_key_entries()
      const override {
    return {devices.begin(), devices.end()};
  }
  void set_device_key(const proto::MacAddress& mac, std::optional<proto::NetKey> key) override {
    // An empty key is stored as an entry: it marks the prop as having no key. That differs from a
    // missing entry, which clear_device_key leaves and which means the prop follows the network
    // key.
    devices[mac] = key;
    ++reloads;
  }
  void clear_device_key(const proto::MacAddress& mac) override {
    devices.erase(mac);
    ++reloads;
  }
  std::vector<proto::MacAddress> known_devices() const override { return known; }
  std::uint16_t local_port() const override { return 45455; }

  std::optional<proto::NetKey> network;
  std::map<proto::MacAddress, std::optional<proto::NetKey>> devices;
  // Props the controller knows of. One listed here without an entry in devices is a follower of
  // the network key.
  std::vector<proto::MacAddress> known;
  int reloads = 0;
};

class FakeCore final : public NetKeyCore {
 public:
  // Assigning to network plays a change of show, but no keys move until switch_show_network_key is
  // called.
  std::string show_network() const override { return network; }
  std::optional<controller::PortConflict> port_conflict() const override { return conflict; }
  void log_to_ui(std::string_view level, std::string_view text) override {
    logs.push_back(std::string(level) + ": " + std::string(text));
  }
  void emit_event(std::string_view name, const nlohmann::json& payload) override {
    // Name and payload are copied, so a recorded event stays as it was when sent.
    events.emplace_back(std::string(name), payload);
  }
  void request_device_refresh() override { ++refreshes; }

  std::string network = "default";
  std::optional<controller::PortConflict> conflict;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int refreshes = 0;
};

// Member order matters: the store is built from the directory and the credentials, and the context
// from the store and the fakes, so each must be declared after what it uses. Destruction runs in
// reverse, which removes the folder last.
struct Rig {
  net::testing::TempDir dir;
  controller::FakeCredentialStore credentials;
  // The store's own log callback discards its messages, so core.logs holds just what the commands
  // report.
  controller::KeyStore store{kService, dir.path(), credentials, [](std::string_view, std::string_view) {}};
  FakeControllerKeys controller;
  NetworkKeyRecord record;
  FakeCore core;
  NetKeyContext ctx{store, controller, record, core};

  // Reads the saved entries back through the store and not from the controller, so a test can
  // compare what is held with what is stored. The result is dereferenced unchecked, so use it
  // where loading is expected to work.
  std::vector<controller::DeviceKeyEntry> saved(const std::string& network = "default") {
    return *controller::keystore_load_device_keys(store, network);
  }
};

TEST(NetKeyCommands, KeyTextInputs) {
  struct Case {
    const char* name;
    std::string hex;
    std::optional<std::string> error;  // none: accepted as kHex
  };
  const std::string upper = base::ascii_upper(kHex);
  // Outer white space is trimmed before counting, inner white space is not: 32 + 1 + 32 gives 65.
  // That case also holds a non-hex character yet reports the length, so the length is judged
  // first; the "g" case keeps 64 characters to get past that check.
  const Case cases[] = {
      {"surrounded by spaces and a line break", "  " + kHex + "\n ", {}},
      {"upper case", upper, {}},
      {"63 characters", kHex.substr(1), "network key must be 64 hex characters (got 63)"},
      {"a g among 64", "g" + kHex.substr(1), "network key contains a non-hex character"},
      {"groups with spaces", kHex.substr(0, 32) + " " + kHex.substr(32),
       "network key must be 64 hex characters (got 65)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so a key accepted earlier cannot hide what a refused one left behind.
    Rig rig;
    auto status = net_key_set(rig.ctx, c.hex);
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), (KeyCommandError{KeyCommandError::Kind::other, *c.error}));
      // A refused text must reach none of the three places a key can be: controller, record and
      // credential store.
      EXPECT_FALSE(rig.controller.network);
      EXPECT_FALSE(rig.record.get());
      EXPECT_EQ(rig.credentials.size(), 0u);
    } else {
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_EQ(net_key_reveal(rig.ctx), kHex);  // revealed in lower case
      EXPECT_EQ(rig.controller.network, key_of(kHex));
      EXPECT_EQ(status->fingerprint, proto::key_fingerprint_text(key_of(kHex)));
    }
  }

  // Per-prop keys ignore white space anywhere, so the grouped form is accepted there.
  Rig rig;
  // The digits add up to 16 + 16 + 32 = 64 once the blank, the line break, the tab and the
  // trailing ideographic space (U+3000) are dropped. The MAC is given in lower case and comes back
  // in upper case.
  auto rows = net_device_key_set(
      rig.ctx, "a0:00:00:00:00:01",
      kHex.substr(0, 16) + " " + kHex.substr(16, 16) + "\n\t" + kHex.substr(32) + "\u3000");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0],
            (DeviceKeyRow{"A0:00:00:00:00:01", "key", proto::key_fingerprint_text(key_of(kHex))}));
  // The raw text is 62 digits plus two blanks, 64 characters in all; the reported 62 shows that
  // blanks are dropped before the count.
  auto short_key = net_device_key_set(rig.ctx, "a0:00:00:00:00:01", kHex.substr(2) + "  ");
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().message(), "network key must be 64 hex characters (got 62)");
  auto bad_mac = net_device_key_set(rig.ctx, "a0:00:00", kHex);
  ASSERT_FALSE(bad_mac);
  // The error carries the MAC text as it was typed, since there is no parsed address to format.
  EXPECT_EQ(bad_mac.error(), (KeyCommandError{KeyCommandError::Kind::unknown_device, "a0:00:00"}));
  EXPECT_EQ(bad_mac.error().message(), "unknown device a0:00:00");
  EXPECT_FALSE(net_device_key_clear(rig.ctx, "zz"));
}

TEST(NetKeyCommands, GenerateThenReveal) {
  Rig rig;
  EXPECT_EQ(net_key_reveal(rig.ctx), std::nullopt);
  auto status = net_key_generate(rig.ctx);
  ASSERT_TRUE(status) << status.error().message();
  const auto text = net_key_reveal(rig.ctx);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 64u);
  EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The account name is "network:" plus the show network's name, and the stored value is the same
  // hex text that reveal returns.
  EXPECT_EQ(rig.credentials.get(kService, "network:default"), *text);
  EXPECT_EQ(status->backend, controller::KeyBackend::os_keychain);
  EXPECT_EQ(status->warning, std::nullopt);

  // The status, its event and the logs carry the fingerprint, never the key.
  ASSERT_EQ(rig.core.events.size(), 1u);
  EXPECT_EQ(rig.core.events[0].first, "lf://net");
  const std::string event = rig.core.events[0].second.dump();
  // Searching the whole dumped payload finds the key under whatever field it might leak through.
  EXPECT_EQ(event.find(*text), std::string::npos);
  EXPECT_NE(event.find(*status->fingerprint), std::string::npos);
  EXPECT_TRUE(rig.core.logs.empty());

  ASSERT_TRUE(net_key_clear(rig.ctx));
  EXPECT_EQ(net_key_reveal(rig.ctx), std::nullopt);
  EXPECT_EQ(rig.credentials.get(kService, "network:default"), std::nullopt);
}

// The steps share one rig and build on each other, so moving one changes what the later ones
// expect.
TEST(NetKeyCommands, TidyRules) {
  Rig rig;
  const std::string other(64, 'c');
  // A "none" mark without a network key says nothing and is dropped at once.
  auto rows = net_device_key_set(rig.ctx, proto::format_mac(kMacA), std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  // The refresh is requested even though the mark did not survive.
  EXPECT_EQ(rig.core.refreshes, 1);

  ASSERT_TRUE(net_key_set(rig.ctx, kHex));
  // The same call as above now keeps its mark, because there is a network key for the prop to be
  // exempt from.
  rows = net_device_key_set(rig.ctx, proto::format_mac(kMacA), std::nullopt);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (DeviceKeyRow{"A0:00:00:00:00:01", "none", std::nullopt}));
  // A per-prop key equal to the network key is dropped; another one is kept; rows sort by text.
  rows = net_device_key_set(rig.ctx, proto::format_mac(kMac0), kHex);
  // The one row is still the mark of kMacA; kMac0 got no entry, as its key equals the network key.
  ASSERT_EQ(rows->size(), 1u);
  rows = net_device_key_set(rig.ctx, proto::format_mac(kMac0), other);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].mac, "02:00:00:00:00:02");
  EXPECT_EQ((*rows)[1].mac, "A0:00:00:00:00:01");
  EXPECT_EQ(rig.saved().size(), 2u);

  // Clearing the network key drops the "none" marks and keeps the keys.
  ASSERT_TRUE(net_key_clear(rig.ctx));
  EXPECT_EQ(
      net_device_keys(rig.ctx),
      (std::vector<DeviceKeyRow>{{"02:00:00:00:00:02", "key", proto::key_fingerprint_text(key_of(other))}}));
  ASSERT_EQ(rig.saved().size(), 1u);
  EXPECT_EQ(rig.saved()[0].key, key_of(other));

  // A network key equal to a prop's own key makes the prop follow the network key.
  ASSERT_TRUE(net_key_set(rig.ctx, other));
  // The entry of kMac0 held this very key, so it goes from the controller and from the saved
  // entries alike.
  EXPECT_TRUE(net_device_keys(rig.ctx).empty());
  EXPECT_TRUE(rig.saved().empty());

  // Clearing an entry that is not there is no error.
  EXPECT_TRUE(net_device_key_clear(rig.ctx, "02-00-00-00-00-09"));
}

// When the network key changes, a prop that followed the old one still has that key in it, so
// apply_network_key must write it down as the prop's own.
TEST(NetKeyCommands, PropsFollowingTheOldKeyKeepItAsTheirOwn) {
  const proto::NetKey old_key = key_of(kHex);
  const proto::NetKey new_key = key_of(std::string(64, 'c'));
  const proto::NetKey own_key = key_of(std::string(64, 'd'));
  constexpr proto::MacAddress kFollower{0x02, 0, 0, 0, 0, 5};
  constexpr proto::MacAddress kOwnKey{0x02, 0, 0, 0, 0, 6};
  constexpr proto::MacAddress kMarkedNone{0x02, 0, 0, 0, 0, 7};
  using Entries = std::map<proto::MacAddress, std::optional<proto::NetKey>>;
  struct Case {
    const char* name;
    std::optional<proto::NetKey> before;
    std::optional<proto::NetKey> after;
    Entries entries;  // afterwards
  };
  // Only a real change away from an existing key gives kFollower an entry: setting the same key
  // again leaves it following, and before a first key there is nothing to keep. Clearing also
  // drops the mark of kMarkedNone, while kOwnKey stays in all four cases.
  const Case cases[] = {
      {"replaced", old_key, new_key, {{kFollower, old_key}, {kOwnKey, own_key}, {kMarkedNone, std::nullopt}}},
      {"cleared", old_key, std::nullopt, {{kFollower, old_key}, {kOwnKey, own_key}}},
      {"set again", old_key, old_key, {{kOwnKey, own_key}, {kMarkedNone, std::nullopt}}},
      {"first key", std::nullopt, new_key, {{kOwnKey, own_key}, {kMarkedNone, std::nullopt}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig rig;
    // Applied while no props are known, so this step creates no entries of its own.
    ASSERT_TRUE(apply_network_key(rig.ctx, k.before));
    rig.controller.known = {kFollower, kOwnKey, kMarkedNone};
    // Put into the controller without saving, so the comparison with the store below proves that
    // the second call writes the whole table.
    rig.controller.devices = {{kOwnKey, own_key}, {kMarkedNone, std::nullopt}};
    ASSERT_TRUE(apply_network_key(rig.ctx, k.after));
    EXPECT_EQ(rig.controller.devices, k.entries);
    // What the controller holds is what is saved.
    Entries saved;
    for (const auto& entry : rig.saved()) saved[entry.mac] = entry.key;
    EXPECT_EQ(saved, k.entries);
  }
}

TEST(NetKeyCommands, PlainFileBackendWarnsOnEveryChange) {
  Rig rig;
  // With credential writes refused, the store falls back to a file and the command still succeeds;
  // backend tells where the key went, preferred_backend where it should have gone.
  rig.credentials.fail_writes("no secret service");
  auto status = net_key_set(rig.ctx, kHex);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->backend, controller::KeyBackend::app_data_file);
  EXPECT_EQ(status->preferred_backend, controller::KeyBackend::os_keychain);
  EXPECT_EQ(status->warning, std::string(kPlainFileWarning));
  // A second, different key must warn again, hence two equal log lines.
  ASSERT_TRUE(net_key_set(rig.ctx, std::string(64, 'd')));
  EXPECT_EQ(rig.core.logs, (std::vector<std::string>{"warn: " + std::string(kPlainFileWarning),
                                                     "warn: " + std::string(kPlainFileWarning)}));
  // Pins field names and their order. Fingerprint and warning are pasted in raw, so neither may
  // contain characters that JSON escapes.
  EXPECT_EQ(records::to_compact(*status),
            R"({"network":"default","keySet":true,"fingerprint":")" + *status->fingerprint +
                R"(","backend":"app_data_file","preferredBackend":"os_keychain","warning":")" +
                std::string(kPlainFileWarning) + R"("})");
}

TEST(NetKeyCommands, StoreFailureChangesNothing) {
  Rig rig;
  ASSERT_TRUE(net_key_set(rig.ctx, kHex));
  // Drops the event of the successful set, so an empty list at the end proves that the failed
  // clear sent none.
  rig.core.events.clear();
  rig.credentials.fail_deletes("keyring locked");
  auto cleared = net_key_clear(rig.ctx);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(),
            "OS keychain delete failed (keyring locked); the key is still stored there");
  EXPECT_EQ(rig.controller.network, key_of(kHex));
  EXPECT_EQ(rig.record.get()->key, key_of(kHex));
  EXPECT_TRUE(rig.core.events.empty());
}

TEST(NetKeyCommands, SwitchLoadsTheNewNetworksKeys) {
  Rig rig;
  const std::string stage_hex(64, 'e');
  // Written straight to the store, past the commands, so the controller cannot know these keys
  // before the switch.
  ASSERT_TRUE(controller::keystore_store_net_key(rig.store, "network:stage", "stage", key_of(stage_hex)));
  ASSERT_TRUE(controller::keystore_set_device_key(rig.store, "stage", kMac0,
                                                  controller::DeviceKeyChange::mark_no_key()));
  ASSERT_TRUE(net_key_set(rig.ctx, kHex));
  ASSERT_TRUE(net_device_key_set(rig.ctx, proto::format_mac(kMacA), std::string(64, 'f')));

  rig.core.network = "stage";
  ASSERT_TRUE(switch_show_network_key(rig.ctx));
  EXPECT_EQ(rig.controller.network, key_of(stage_hex));
  // Compares the whole table: the key given to kMacA under "default" must be gone, not merged with
  // the entries of "stage".
  EXPECT_EQ(rig.controller.devices,
            (std::map<proto::MacAddress, std::optional<proto::NetKey>>{{kMac0, std::nullopt}}));
  EXPECT_EQ(net_key_reveal(rig.ctx), stage_hex);
  ASSERT_FALSE(rig.core.events.empty());
  EXPECT_EQ(rig.core.events.back().second["key"]["network"], "stage");
  EXPECT_EQ(rig.core.events.back().second["localPort"], 45455);

  // A network without a stored key: nothing held anywhere.
  rig.core.network = "rehearsal";
  // Having no stored key is a normal result, not an error, and it must empty what "stage" left
  // behind.
  ASSERT_TRUE(switch_show_network_key(rig.ctx));
  EXPECT_FALSE(rig.controller.network);
  EXPECT_TRUE(rig.controller.devices.empty());
  EXPECT_FALSE(rig.record.get());
  EXPECT_EQ(rig.core.events.back().second["key"]["keySet"], false);
}

TEST(NetKeyCommands, SwitchFailingInTheCredentialStoreLeavesEverythingAsItWas) {
  Rig rig;
  ASSERT_TRUE(net_key_set(rig.ctx, kHex));
  ASSERT_TRUE(net_device_key_set(rig.ctx, proto::format_mac(kMacA), std::string(64, 'f')));
  // The new network's key loads, but one of its props' keys in the credential store is damaged.
  ASSERT_TRUE(
      controller::keystore_store_net_key(rig.store, "network:stage", "stage", key_of(std::string(64, 'e'))));
  ASSERT_TRUE(controller::keystore_set_device_key(
      rig.store, "stage", kMac0, controller::DeviceKeyChange::give_key(key_of(std::string(64, '1')))));
  // Overwrites the valid entry just stored. The account name comes from the same function the
  // store's entries are looked up by, so the damage hits the key that the switch will read.
  rig.credentials.put(kService, controller::device_key_account("stage", kMac0), "not a key");

  const auto controller_before = rig.controller.devices;
  const auto record_before = rig.record.get();
  const std::size_t events_before = rig.core.events.size();
  rig.core.network = "stage";
  auto switched = switch_show_network_key(rig.ctx);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind, KeyCommandError::Kind::other);
  // All or nothing: the network key of "stage" is readable, so a switch that applied each part as
  // it loaded would already have replaced this one.
  EXPECT_EQ(rig.controller.network, key_of(kHex));
  EXPECT_EQ(rig.controller.devices, controller_before);
  EXPECT_EQ(rig.record.get(), record_before);
  EXPECT_EQ(rig.core.events.size(), events_before);
  EXPECT_EQ(rig.saved("default").size(), 1u);
}

TEST(NetKeyCommands, NetStatusRecord) {
  Rig rig;
  rig.core.conflict = controller::PortConflict{45455, "taken", "lf-sim", 42, 45456};
  // Empty values are written as null and not left out, so a reader can rely on every field being
  // there.
  EXPECT_EQ(
      records::to_compact(net_status(rig.ctx)),
      R"({"localPort":45455,"portConflict":{"port":45455,"message":"taken","ownerName":"lf-sim","ownerPid":42,)"
      R"("fallbackPort":45456},"key":{"network":"default","keySet":false,"fingerprint":null,"backend":null,)"
      R"("preferredBackend":"os_keychain","warning":null}})");
  EXPECT_EQ(records::to_compact(DeviceKeyRow{"02:00:00:00:00:02", "none", std::nullopt}),
            R"({"mac":"02:00:00:00:00:02","kind":"none","fingerprint":null})");
}

}  // namespace
}  // namespace fleet
