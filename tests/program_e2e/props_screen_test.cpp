// The props screen's commands through the program's loopback door, by curl, against six simulated
// props on a LAN: a network key made and installed on props, checked on the props themselves and
// by the key statuses, the single-prop commands, a flash of all props with one gone silent, a
// firmware update of the two props that take only signed images, the security rows and the
// removal of protection with the key forgotten. Its events are read from the door's event stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "fleet/testing/ed25519_fixture.hpp"
#include "fleet/testing/esp_image.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

constexpr std::size_t kScreenProps = 6;
constexpr std::size_t kRefusingProp = 3;  // its HTTP API answers 503 while `refusing` is set
constexpr std::size_t kSilentProp = 2;    // loses every datagram for the flash

std::string screen_mac(sim::SimDevice& prop) {
  return proto::format_mac(prop.config.mac);
}

std::uint32_t boots_of(sim::SimDevice& prop) {
  std::lock_guard lock(prop.state_mutex);
  return prop.state.boot_count;
}

std::string build_of(sim::SimDevice& prop) {
  std::lock_guard lock(prop.state_mutex);
  return prop.state.fw_build;
}

// The devices_list row of `mac`, or an empty object.
json screen_row(const json& rows, const std::string& mac) {
  if (rows.is_array())
    for (const json& r : rows)
      if (r.value("mac", "") == mac) return r;
  return json::object();
}

TEST(ProgramPropsScreen, KeysDeviceCommandsFirmwareAndSecurityThroughTheDoor) {
  net::testing::TempDir home;
  fleet::testing::OpensslSigner signer{home / "signing"};
  if (!signer.valid()) GTEST_SKIP() << "the openssl tool cannot make an Ed25519 key";

  auto refusing = std::make_shared<std::atomic<std::uint16_t>>(0);  // the refusing prop's HTTP port
  e2e::LanShowOptions o = program_lan_options(kScreenProps);
  o.http = true;
  const auto ota_key = signer.public_key();
  o.configure = [ota_key](sim::SimDeviceConfig& config) {
    if (config.index >= 4) config.ota_pubkey = ota_key;  // 4 and 5 take only signed images
  };
  o.http_layer = [refusing](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    const std::uint16_t port = refusing->load();
    const auto host = r.header("host");
    if (port == 0 || !host || !host->ends_with(":" + std::to_string(port))) return std::nullopt;
    return net::HttpServerReply{503, "application/json", {}, R"({"error":"prop busy"})"};
  };
  auto started = e2e::LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;
  sim::testing::SimFleet& fleet = lan.fleet();
  std::vector<std::string> macs;
  for (std::size_t i = 0; i < kScreenProps; ++i) macs.push_back(screen_mac(fleet.device(i)));

  LoopbackProgram program(home.path());
  auto running = program.start();
  ASSERT_TRUE(running.has_value()) << running.error();
  EventStream events(home / "events.jsonl");
  auto listening = events.start(program);
  ASSERT_TRUE(listening.has_value()) << listening.error();
  auto invoke = [&](const std::string& name, const json& args) {
    auto [status, body] = program.curl_invoke(name, args);
    EXPECT_EQ(status, 200U) << name << ": " << body.dump() << "\n" << program.stderr_text();
    return body;
  };
  ASSERT_TRUE(e2e::eventually([&] {
    const json rows = program.curl_invoke("devices_list", json::object()).second;
    std::size_t online = 0;
    for (const std::string& mac : macs) online += screen_row(rows, mac).value("online", false) ? 1U : 0U;
    return online == kScreenProps;
  })) << "the props never came online";

  // A flash of every prop while one has gone silent (before any key: the props answer untagged).
  {
    std::lock_guard lock(fleet.device(kSilentProp).netsim_mutex);
    fleet.device(kSilentProp).netsim.loss = 1.0;
  }
  EXPECT_EQ(invoke("devices_flash", {{"macs", macs}, {"durationMs", 300}, {"color", 0x00FF00}}), 5);
  {
    std::lock_guard lock(fleet.device(kSilentProp).netsim_mutex);
    fleet.device(kSilentProp).netsim.loss = 0.0;
  }

  // A key, installed on four props; one refuses.
  ASSERT_TRUE(invoke("net_key_generate", json::object()).is_object());
  refusing->store(static_cast<std::uint16_t>(fleet.device(kRefusingProp).http_port.load()));
  const json protect =
      invoke("net_protect_devices", {{"macs", {macs[0], macs[1], macs[2], macs[kRefusingProp]}}});
  refusing->store(0);
  ASSERT_EQ(protect.size(), 4U) << protect.dump();
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(protect[i], (json{{"mac", macs[i]}, {"ok", true}, {"error", nullptr}}));
  EXPECT_EQ(protect[3]["ok"], false);
  EXPECT_NE(protect[3]["error"].get<std::string>().find("prop busy"), std::string::npos) << protect.dump();
  for (std::size_t i = 0; i < kScreenProps; ++i) {
    SCOPED_TRACE(i);
    sim::SimDevice& prop = fleet.device(i);
    auto [status, info] = curl_get("http://" + prop.config.ip.to_string() + ":" +
                                   std::to_string(prop.http_port.load()) + "/api/info");
    ASSERT_EQ(status, 200U);
    EXPECT_EQ(info["security"]["net_key_set"], i < 3) << info.dump();
  }
  const json statuses = invoke("net_key_statuses", {{"macs", {macs[0], macs[5]}}});
  ASSERT_EQ(statuses.size(), 2U) << statuses.dump();
  EXPECT_EQ(statuses[0]["status"], "match") << statuses.dump();
  EXPECT_EQ(statuses[1]["status"], "unprotected") << statuses.dump();

  // The single-prop commands, to a protected prop.
  EXPECT_TRUE(invoke("device_identify", {{"mac", macs[0]}}).is_null());
  EXPECT_TRUE(invoke("device_test", {{"mac", macs[0]}, {"mode", 2}}).is_null());
  EXPECT_TRUE(invoke("device_rename", {{"mac", macs[1]}, {"name", "  Stage Left  "}}).is_null());
  EXPECT_TRUE(e2e::eventually([&] {
    return screen_row(program.curl_invoke("devices_list", json::object()).second, macs[1])
               .value("name", "") == "Stage Left";
  })) << "the next HELLO never carried the name";
  const json selftest = invoke("device_selftest", {{"mac", macs[0]}});
  EXPECT_TRUE(selftest["message"].get<std::string>().starts_with("ok ")) << selftest.dump();
  EXPECT_EQ(selftest["pass"], false) << "a simulated prop answers the CRC of its own render";
  const std::uint32_t boots = boots_of(fleet.device(1));
  EXPECT_TRUE(invoke("device_reboot", {{"mac", macs[1]}}).is_null());
  EXPECT_TRUE(e2e::eventually([&] {
    return boots_of(fleet.device(1)) > boots &&
           screen_row(program.curl_invoke("devices_list", json::object()).second, macs[1])
               .value("online", false);
  })) << "the rebooted prop never came back";

  // A picked, signed image for the two props that take only signed firmware.
  const auto image = fleet::testing::make_esp_image("3.9.0", 3000, 7);
  fleet::testing::write_bytes(home / "picked.bin", image);
  fleet::testing::write_text(home / "picked.bin.sig", base::to_hex(*signer.sign(image)) + "\n");
  const std::uint32_t boots4 = boots_of(fleet.device(4));
  const std::uint32_t boots5 = boots_of(fleet.device(5));
  const json updated =
      invoke("ota_update", {{"macs", {macs[5], macs[4]}}, {"imagePath", (home / "picked.bin").string()}});
  ASSERT_EQ(updated.size(), 2U) << updated.dump();
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(updated[k]["mac"], macs[5 - k]);
    EXPECT_EQ(updated[k]["ok"], true) << updated.dump();
    EXPECT_EQ(updated[k]["signed"], true);
    EXPECT_EQ(updated[k]["signatureRequired"], true);
  }
  EXPECT_TRUE(e2e::eventually([&] {
    const json rows = program.curl_invoke("devices_list", json::object()).second;
    return boots_of(fleet.device(4)) > boots4 && boots_of(fleet.device(5)) > boots5 &&
           screen_row(rows, macs[4]).value("online", false) &&
           screen_row(rows, macs[5]).value("online", false);
  })) << "the updated props never came back";
  EXPECT_EQ(build_of(fleet.device(4)), "3.9.0");

  const json security = invoke("device_security", {{"macs", {macs[4], macs[0]}}});
  ASSERT_EQ(security.size(), 2U) << security.dump();
  EXPECT_EQ(security[0]["signedOta"], true) << security.dump();
  EXPECT_EQ(security[0]["otaPubkey"], base::to_hex(ota_key));
  EXPECT_EQ(security[0]["netKeySet"], false);
  EXPECT_EQ(security[1]["netKeySet"], true);
  EXPECT_EQ(security[1]["board"], sim::kSimBoard);

  // Protection off the three keyed props, and the key forgotten; the device list follows. With no
  // keychain to answer (this run has no session bus) the key store refuses to call the key
  // forgotten; the props are unprotected all the same.
  const std::size_t devices_events = events.count("lf://devices");
  auto [removed_status, removed] = program.curl_invoke(
      "net_remove_protection", {{"macs", {macs[0], macs[1], macs[2]}}, {"forgetKey", true}});
  bool forgotten = false;
  if (removed_status == 200U) {
    EXPECT_EQ(removed["keyForgotten"], true) << removed.dump();
    ASSERT_EQ(removed["results"].size(), 3U);
    for (const json& r : removed["results"]) EXPECT_EQ(r["ok"], true) << removed.dump();
    forgotten = true;
  } else {
    EXPECT_TRUE(removed.value("message", "").starts_with("OS keychain delete failed")) << removed.dump();
  }
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    sim::SimDevice& prop = fleet.device(i);
    auto [status, info] = curl_get("http://" + prop.config.ip.to_string() + ":" +
                                   std::to_string(prop.http_port.load()) + "/api/info");
    ASSERT_EQ(status, 200U);
    EXPECT_EQ(info["security"]["net_key_set"], false) << info.dump();
  }
  EXPECT_TRUE(e2e::eventually([&] { return events.count("lf://devices") > devices_events; }))
      << "no device list after the refresh";
  const json after = invoke("net_key_statuses", {{"macs", {macs[0]}}});
  ASSERT_TRUE(after.is_array()) << after.dump();
  // Without a key, or with the prop marked as having none: open either way.
  EXPECT_EQ(after[0]["status"], "open") << after.dump();
  EXPECT_EQ(invoke("net_key_reveal", json::object()).is_null(), forgotten);
}

}  // namespace
}  // namespace program_e2e
