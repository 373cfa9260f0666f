// The simulated prop's radio endpoint: what GET /api/radio reports, which PUT bodies are stored or
// refused (nothing stored before every member passed), when a reboot is required and how the
// reboot puts the stored settings in effect, and a prop without the endpoint.
#include <gtest/gtest.h>

#include <string>

#include "sim/tests/http_fixture.hpp"

namespace sim {
namespace {

using testing::HttpFixture;

SimDeviceConfig radio_config() {
  SimDeviceConfig config = build_sim_device_config(0);
  config.radio_api = true;
  return config;
}

struct RadioFixture : HttpFixture {
  RadioFixture() { dev = device(radio_config()); }
  std::string radio() { return call("GET", "/api/radio").body; }
};

TEST_F(RadioFixture, FreshPropReportsTheDefaults) {
  const auto reply = call("GET", "/api/radio");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})");
  EXPECT_EQ(parsed(call("GET", "/api/info"))["radio"], nlohmann::json({{"mode", "wifi"}}));
}

TEST_F(RadioFixture, PutBodiesStoredOrRefused) {
  struct Case {
    const char* body;
    unsigned status;
    const char* reply;  // the whole reply body
    const char* after;  // GET /api/radio afterwards
  };
  const Case cases[] = {
      {R"({"mode":"espnow","channel":6,"group":7})", 200, R"({"ok":true,"reboot_required":true})",
       R"({"channel":6,"espnow_up":false,"group":7,"hub":false,"mode":"espnow"})"},
      {R"({"mode":null,"channel":null,"group":null})", 200, R"({"ok":true,"reboot_required":false})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"({})", 200, R"({"ok":true,"reboot_required":false})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"({"channel":13,"group":65535})", 200, R"({"ok":true,"reboot_required":true})",
       R"({"channel":13,"espnow_up":false,"group":65535,"hub":false,"mode":"wifi"})"},
      {R"({"mode":"showbox"})", 400, R"({"error":"invalid mode"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"({"mode":"WIFI"})", 400, R"({"error":"invalid mode"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      // A refused member stores nothing of the others.
      {R"({"mode":"espnow","channel":0})", 400, R"({"error":"channel must be 1..13"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"({"mode":"espnow","channel":14})", 400, R"({"error":"channel must be 1..13"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"({"channel":6.5})", 400, R"({"error":"channel must be 1..13"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"({"channel":6,"group":65536})", 400, R"({"error":"invalid group"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
      {R"([1,2])", 400, R"({"error":"invalid JSON"})",
       R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    dev = device(radio_config());
    const auto reply = call("PUT", "/api/radio", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(radio(), c.after);
  }
}

TEST_F(RadioFixture, RebootPutsTheStoredSettingsInEffect) {
  ASSERT_EQ(call("PUT", "/api/radio", R"({"mode":"espnow","channel":6})").status, 200u);
  EXPECT_EQ(parsed(call("GET", "/api/info"))["radio"]["mode"], "wifi");  // still the running mode
  reboot_sim_device(*dev);
  EXPECT_EQ(radio(), R"({"channel":6,"espnow_up":true,"group":0,"hub":false,"mode":"espnow"})");
  EXPECT_EQ(parsed(call("GET", "/api/info"))["radio"]["mode"], "espnow");
  // The same settings again need no reboot; going back to Wi-Fi does, and espnow_up stays on
  // until that reboot.
  EXPECT_EQ(call("PUT", "/api/radio", R"({"mode":"espnow"})").body, R"({"ok":true,"reboot_required":false})");
  EXPECT_EQ(call("PUT", "/api/radio", R"({"mode":"wifi"})").body, R"({"ok":true,"reboot_required":true})");
  EXPECT_EQ(parsed(call("GET", "/api/radio"))["espnow_up"], true);
  reboot_sim_device(*dev);
  EXPECT_EQ(parsed(call("GET", "/api/radio"))["espnow_up"], false);
}

TEST_F(RadioFixture, KeyedPropNeedsATokenForThePut) {
  set_key();
  const auto refused = call("PUT", "/api/radio", R"({"channel":3})");
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(radio(), R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})");
  // Reading needs no token; the token covers the method and target, not the body.
  const auto stored = call("PUT", "/api/radio", R"({"channel":3})", auth("PUT", "/api/radio"));
  EXPECT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(parsed(call("GET", "/api/radio"))["channel"], 3);
}

TEST_F(HttpFixture, PropWithoutTheRadioEndpoint) {
  for (const char* method : {"GET", "PUT"}) {
    const auto reply = call(method, "/api/radio", "{}");
    EXPECT_EQ(reply.status, 404u) << method;
    EXPECT_EQ(reply.body, R"({"error":"not found"})");
  }
  EXPECT_FALSE(parsed(call("GET", "/api/info")).contains("radio"));
}

}  // namespace
}  // namespace sim
