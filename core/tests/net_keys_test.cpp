// The network-key commands run against a Core: the status view and a generated key reaching the
// controller, the Core's record, the key store and the front end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/tests/controller_fixture.hpp"
#include "core/net_keys.hpp"
#include "core/tests/core_fixture.hpp"
#include "fleet/net_status_records.hpp"
#include "net/testing/temp_dir.hpp"
#include "records/record.hpp"

namespace core {
namespace {

// Joins a Core to a test controller and a key store with fake credentials in a temporary folder.
// Members are destroyed in reverse order, so the fixture lets go of `core` before the credentials,
// the controller and the folder it was given.
struct KeyedCore {
  net::testing::TempDir dir;
  controller::testing::TestController tc;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  controller::FakeCredentialStore credentials;
  std::shared_ptr<Core> core =
      std::make_shared<Core>(default_core_options(dir.path()), sink, std::make_shared<NoShowModeHook>());
  KeyedCore() {
    core->controller = tc.c;
    core->key_store = std::make_unique<controller::KeyStore>(kAppName, dir.path(), credentials);
  }
};

TEST(CoreNetKeys, StatusShowsThePortItsConflictAndTheKey) {
  KeyedCore k;
  {
    std::lock_guard lock(k.core->port_status_mutex);
    // The conflict is written straight into the Core, so no port has to be occupied: 45455 was
    // wanted, 45999 is the fallback, and the owner is unknown.
    k.core->port_status = controller::PortConflict{45455, "taken", std::nullopt, std::nullopt, 45999};
  }
  CoreNetKeys keys(*k.core);
  auto ctx = keys.context();
  // Comparing the exact text also fixes the field names, their order and that unknown values
  // appear as null instead of being left out.
  EXPECT_EQ(
      records::to_compact(fleet::net_status(ctx)),
      R"({"localPort":45999,"portConflict":{"port":45455,"message":"taken","ownerName":null,"ownerPid":null,)"
      R"("fallbackPort":45999},"key":{"network":"default","keySet":false,"fingerprint":null,"backend":null,)"
      R"("preferredBackend":"os_keychain","warning":null}})");

  ASSERT_TRUE(fleet::net_key_generate(ctx));
  const auto held = k.core->net_key.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(keys.network_key(), held->key);
  // No key was set for this device, so the controller answers with the network key.
  EXPECT_EQ(controller::key_for_device(*k.tc.c, controller::testing::mac_n(3)), held->key);
  bool sent = false;
  for (const auto& [name, payload] : k.sink->events()) sent = sent || name == "lf://net";
  EXPECT_TRUE(sent);
}

}  // namespace
}  // namespace core
