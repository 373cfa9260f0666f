/*
 * Checks the diagnostics report and the network key status a Core gives out, each on a new
 * CoreRig. The tests put state straight into the rig's Core, such as a port conflict, a firmware
 * manifest or a key, and then call the report function, which reads that state and returns a
 * value. Two of them hold the JSON to its exact set of keys, so a renamed, missing or added key
 * fails here.
 */
#include "core/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tests/core_fixture.hpp"
#include "fleet/netkey.hpp"
#include "records/record.hpp"

namespace core {
namespace {

// Collects the keys in the object's own iteration order. nlohmann::json keeps its objects sorted,
// so the expected lists are in byte order.
std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The three optional sections are present as null, not left out, so a reader finds the same
// top-level keys in each state.
TEST(Diagnostics, KeyOrderAndNullsWithoutShowConflictOrFirmware) {
  testing::CoreRig rig;
  const nlohmann::json d = core_diagnostics(*rig.core);
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{
                            "authFailures", "beaconsSent", "bundledFirmware", "decodeErrors", "devicesKnown",
                            "devicesOnline", "interfaces", "localPort", "newDevicesRefused", "packetsIn",
                            "player", "portConflict", "replayDrops", "senderId", "syncRequests"}));
  EXPECT_TRUE(d.at("player").is_null());
  EXPECT_TRUE(d.at("portConflict").is_null());
  EXPECT_TRUE(d.at("bundledFirmware").is_null());
  EXPECT_EQ(d.at("localPort"), 45455);
  EXPECT_EQ(d.at("senderId").get<std::string>().size(), 8U);
  // The loop checks the shape of whatever interfaces the machine has and passes when there are
  // none.
  for (const auto& iface : d.at("interfaces"))
    EXPECT_EQ(keys_of(iface), (std::vector<std::string>{"broadcast", "ip", "loopback", "name", "netmask"}));
}

// The whole report as the command writes it (less the machine's interfaces and the random
// controller id): a JSON value, so every object in it, the records too, has its keys in byte order.
TEST(Diagnostics, GoldenReport) {
  testing::CoreRig rig;
  // The values are, in order, the wanted port, the message, the owner's name and pid, and the
  // fallback port, as the portConflict keys in the expected text show.
  rig.core->port_status = controller::PortConflict{45455, "UDP port 45455 is already in use by lf-sim.",
                                                   std::string("lf-sim"), 4242U, 50123};
  // Fields left unset here appear in the report with their defaults: env as null, legacyFwTypes as
  // an empty list and enforcesSignature as false.
  FirmwareImage image;
  image.board = "poi";
  image.file = "poi.bin";
  image.sha256 = "ab";
  image.size = 3;
  image.sig_file = "poi.sig";
  // The folder "/fw" belongs to the loaded firmware but does not appear in the report.
  rig.core->firmware = LoadedFirmware{FirmwareManifest{"2.1.0", "", {image}}, "/fw"};
  nlohmann::json d = core_diagnostics(*rig.core);
  // Checked before the erase, since the expected text can say nothing about a section that has
  // been taken out.
  ASSERT_TRUE(d.at("interfaces").is_array());
  d.erase("interfaces");
  const std::string id = d.at("senderId").get<std::string>();
  EXPECT_EQ(id.size(), 8U);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  d.erase("senderId");
  EXPECT_EQ(records::dump_compact(d),
            R"({"authFailures":0,"beaconsSent":0,"bundledFirmware":{"build":"","images":[{"board":"poi",)"
            R"("enforcesSignature":false,"env":null,"file":"poi.bin","legacyFwTypes":[],"sha256":"ab",)"
            R"("sigFile":"poi.sig","size":3}],"version":"2.1.0"},"decodeErrors":0,"devicesKnown":0,)"
            R"("devicesOnline":0,"localPort":45455,"newDevicesRefused":0,"packetsIn":0,"player":null,)"
            R"("portConflict":{"fallbackPort":50123,"message":"UDP port 45455 is already in use by lf-sim.",)"
            R"("ownerName":"lf-sim","ownerPid":4242,"port":45455},"replayDrops":0,"syncRequests":0})");
}

// An open session gives a player object of zeros with a null lastError, whereas without a session
// the player itself is null, as in the first test.
TEST(Diagnostics, SilentShowHasAZeroPlayer) {
  testing::CoreRig rig;
  rig.open_fake_session("Alpha", 0);
  const nlohmann::json d = core_diagnostics(*rig.core);
  EXPECT_EQ(d.at("player"),
            (nlohmann::json{
                {"lastError", nullptr}, {"outputLatencyUs", 0}, {"stalledFrames", 0}, {"underruns", 0}}));
}

// The backend decides the warning: only a key kept in the app data file carries one. The network
// name comes from the settings and is present even without a key.
TEST(NetworkKeyStatus, ThreeCases) {
  struct Case {
    const char* name;
    std::optional<controller::StoredKey> key;
    bool set;
    std::optional<controller::KeyBackend> backend;
    std::optional<std::string> warning;
  };
  proto::NetKey key{};
  // Bytes 0, 1, 2 and so on, so the key and its fingerprint are the same in each run.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::vector<Case> cases = {
      {"no key", std::nullopt, false, std::nullopt, std::nullopt},
      {"credential store", controller::StoredKey{key, controller::KeyBackend::os_keychain}, true,
       controller::KeyBackend::os_keychain, std::nullopt},
      {"plain file", controller::StoredKey{key, controller::KeyBackend::app_data_file}, true,
       controller::KeyBackend::app_data_file, std::string(fleet::kPlainFileWarning)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CoreRig rig;
    rig.core->settings.show_network = "stage";
    rig.core->net_key.set(c.key);
    const controller::NetworkKeyStatus status = network_key_status(*rig.core);
    EXPECT_EQ(status.network, "stage");
    EXPECT_EQ(status.key_set, c.set);
    EXPECT_EQ(status.backend, c.backend);
    EXPECT_EQ(status.warning, c.warning);
    if (c.key)
      EXPECT_EQ(status.fingerprint, proto::key_fingerprint_text(key));
    else
      EXPECT_EQ(status.fingerprint, std::nullopt);
  }
}

}  // namespace
}  // namespace core
