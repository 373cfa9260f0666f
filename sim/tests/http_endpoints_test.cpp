// The reading routes, the settings routes and the command route of the simulated prop's HTTP API.
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "sim/render.hpp"
#include "sim/selftest.hpp"
#include "sim/tests/http_fixture.hpp"

namespace sim {
namespace {

using nlohmann::json;
using testing::HttpFixture;

// Builds a request body from key and value pairs. The pairs go through a json object, so the text
// comes out with sorted keys, and a key given twice keeps its last value.
std::string set_body(std::initializer_list<std::pair<const char*, json>> members) {
  json j = json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j.dump();
}

TEST_F(HttpFixture, FreshInfoDocument) {
  const auto r = call("GET", "/api/info");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
  const json j = parsed(r);
  // Sub-objects are compared as dumped text because that also pins the number type: a json
  // comparison would accept 1 for 1.0, the text does not.
  EXPECT_EQ(j["show"].dump(), R"({"build_id":0,"id":null,"sha256":null,"size":0})");
  EXPECT_EQ(j["ssid"], "SPINNET_ROUTER");
  EXPECT_EQ(j["battery"].dump(), R"({"brightness_cap":1.0,"charging":0,"mv":3900,"pct":80})");
  EXPECT_FALSE(j["security"].contains("ota_pubkey"));
  EXPECT_EQ(j["sync"].dump(),
            R"({"ctrl_ip":null,"drift_ppb":0,"err_us":65535,"min_rtt_us":0,"offset_us":0,"synced":false})");
  // The period follows from the frame rate: 1,000,000 us / 100 fps = 10000 us.
  EXPECT_EQ(j["render"].dump(),
            R"({"current_ma":0,"fps":100,"max_column_rate":0,"period_us":10000,"wire_us":0})");
  EXPECT_EQ(j["fw"], "3.2.0");
  EXPECT_EQ(j["temp_c"].dump(), "35.0");
  EXPECT_EQ(j["state"], 0);
  EXPECT_EQ(j["pixel_count"], 60);
  EXPECT_EQ(j["physical_led_count"], 60);
  EXPECT_EQ(j["mac"], "02:4C:46:00:00:00");
  EXPECT_EQ(j["storage"]["show_capacity"], 8388608);
  EXPECT_EQ(j["scan"]["remaining_s"], 0);
  // Keys in ascending byte order: "lastReset" sorts before "led".
  const std::string text = r.body;
  // Key order has to be checked on the raw body. A parsed json object sorts its own keys, so the
  // dumps above would look the same whatever order the route wrote.
  EXPECT_LT(text.find("\"lastReset\""), text.find("\"led\""));
  EXPECT_LT(text.find("\"ap_mode\""), text.find("\"battery\""));
}

// Changes the guarded state directly, then reads it back through the route. Each lock sits in its
// own block so that it is released before call(), whose handler has to read the same state.
TEST_F(HttpFixture, InfoFollowsTheState) {
  {
    std::lock_guard lock(dev->state_mutex);
    dev->state.wifi_networks = {{"Cafe", ""}, {"Home", ""}};
    // A physical count in led_chip replaces only the reported physical_led_count (144);
    // pixel_count stays at the configured 60.
    dev->state.led_chip = {{"physical_led_count", 144}};
    dev->state.battery = SimBattery{3813, 57, 1};
  }
  {
    std::lock_guard lock(dev->netsim_mutex);
    // JSON has no way to write infinity, so the reply must carry null here and still parse.
    dev->netsim.jitter_ms = std::numeric_limits<double>::infinity();
  }
  json j = parsed(call("GET", "/api/info"));
  EXPECT_EQ(j["ssid"], "Cafe");
  EXPECT_EQ(j["physical_led_count"], 144);
  EXPECT_EQ(j["pixel_count"], 60);
  EXPECT_EQ(j["battery"].dump(), R"({"brightness_cap":1.0,"charging":1,"mv":3813,"pct":57})");
  EXPECT_TRUE(j["sim"]["net"]["jitter_ms"].is_null());

  // The scan window.
  for (const auto& [ago_us, left] : {std::pair{59'500'000, 0}, std::pair{10'000'000, 50},
                                     std::pair{10'200'000, 49}, std::pair{60'000'000, 0}, std::pair{0, 60}}) {
    {
      std::lock_guard lock(dev->state_mutex);
      dev->state.scan_mode = true;
      // Moves the start of the scan into the past instead of waiting. The window is 60 s and the
      // rest is cut to whole seconds: 10.2 s ago leaves 49.8 s, reported as 49, and 59.5 s ago
      // leaves 0.5 s, reported as 0.
      dev->state.scan_since = base::add_us(clock.now(), -ago_us);
    }
    EXPECT_EQ(parsed(call("GET", "/api/info"))["scan"]["remaining_s"], left) << ago_us;
  }
  {
    std::lock_guard lock(dev->state_mutex);
    // Power off is not a dead server: the info and nonce routes answer 503, without the CORS
    // header, while the frame report and the status page still answer 200.
    dev->state.powered = false;
  }
  const auto off = call("GET", "/api/info");
  EXPECT_EQ(off.status, 503u);
  EXPECT_EQ(off.body, R"({"error":"powered off"})");
  EXPECT_EQ(header(off, "access-control-allow-origin"), std::nullopt);
  EXPECT_EQ(call("GET", "/api/nonce").status, 503u);
  EXPECT_EQ(call("GET", "/api/frame").status, 200u);
  EXPECT_EQ(call("GET", "/").status, 200u);
}

TEST_F(HttpFixture, InfoRenderPeriodAndKey) {
  SimDeviceConfig cfg = build_sim_device_config(0);
  // A rate of 0 would make the period a division by zero. The prop reports 1 fps instead, which
  // gives a period of 1,000,000 us.
  cfg.fps = 0;
  Key32 pub{};
  pub[0] = 0xAB;
  cfg.ota_pubkey = pub;
  dev = device(cfg);
  json j = parsed(call("GET", "/api/info"));
  EXPECT_EQ(j["render"]["fps"], 1);
  EXPECT_EQ(j["render"]["period_us"], 1000000);
  // The key is written as 64 lower-case hex digits: the first byte gives "ab" and the 31 zero
  // bytes give the other 62 digits. Having a key also turns ota.signed on.
  EXPECT_EQ(j["security"]["ota_pubkey"], "ab" + std::string(62, '0'));
  EXPECT_EQ(j["ota"]["signed"], true);
}

TEST_F(HttpFixture, Nonces) {
  const auto a = parsed(call("GET", "/api/nonce"));
  const auto b = parsed(call("GET", "/api/nonce"));
  // The first 34 characters end inside the name net_key_set, so this compares the full MAC and
  // stops before the random nonce.
  EXPECT_EQ(a.dump().substr(0, 34), R"({"mac":"02:4C:46:00:00:00","net_ke)");
  EXPECT_EQ(a["scheme"], "lf1");
  EXPECT_EQ(a["ttl_s"], 120);
  EXPECT_EQ(a["net_key_set"], false);
  // 32 hex digits are a 16-byte nonce.
  ASSERT_EQ(a["nonce"].get<std::string>().size(), 32u);
  EXPECT_NE(a["nonce"], b["nonce"]);
  // Eight slots: the ninth nonce replaces the one issued first.
  std::vector<std::string> issued = {a["nonce"], b["nonce"]};
  // Two nonces exist already, so seven more make nine, one more than the table can hold.
  for (int i = 0; i < 7; ++i) issued.push_back(parsed(call("GET", "/api/nonce"))["nonce"]);
  // Taken after the last request, because issuing a nonce has to write to this same table.
  std::lock_guard lock(dev->nonce_mutex);
  // Looks a nonce up by its hex text. Slots not in use are skipped, so leftover bytes in a free
  // slot cannot count as a match.
  auto held = [&](const std::string& hex) {
    for (const auto& slot : dev->nonces.slots) {
      if (slot.in_use && base::to_hex(slot.nonce) == hex) return true;
    }
    return false;
  };
  EXPECT_FALSE(held(issued[0]));
  // All eight later nonces must still be there, which shows that the ninth pushed out one entry
  // and not more.
  for (std::size_t i = 1; i < issued.size(); ++i) EXPECT_TRUE(held(issued[i])) << i;
}

// Covers the report before any frame exists, after one rendered frame, and for a frame filled in
// by hand. The full texts are compared because this report has its own key order, starting with
// dev_us, which parsing would hide.
TEST_F(HttpFixture, FrameReport) {
  const auto first = call("GET", "/api/frame");
  EXPECT_EQ(first.content_type, "application/json");
  // A black frame for 60 pixels: 60 x 3 bytes x 2 hex digits = 360 zeros.
  const std::string rgb0(360, '0');
  EXPECT_EQ(
      first.body,
      R"({"dev_us":0,"ctrl_us":null,"state":null,"show_time_us":null,"crc16":null,"rgb":"","frame_no":0})");
  // Renders one frame by a direct call, so the test does not depend on a render loop. With no show
  // running the state is "idle" and each pixel is black.
  render_sim_frame(*dev, clock.now(), false);
  const auto rendered = parsed(call("GET", "/api/frame"));
  EXPECT_EQ(rendered["rgb"], rgb0);
  EXPECT_EQ(rendered["state"], "idle");
  // Each optional value is set together with its flag (synced, show_running, crc_valid), so the
  // fields that were null in the first report now appear as numbers. A negative controller time
  // must keep its sign, and state 2 is written as "playing".
  SimFrame f;
  f.synced = true;
  f.ctrl_time_us = -5;
  f.show_running = true;
  f.show_pos_us = 1234;
  f.crc_valid = true;
  // The reply field is called crc16 but carries the whole 32-bit value: 0xDEADBEEF is 3735928559
  // in decimal.
  f.crc32 = 0xDEADBEEF;
  f.rgb = {0x00, 0xAB, 0x10};
  f.local_time_us = 99;
  f.frame_no = 7;
  f.state = 2;
  EXPECT_EQ(
      serialize_sim_frame_report(f),
      R"({"dev_us":99,"ctrl_us":-5,"state":"playing","show_time_us":1234,"crc16":3735928559,"rgb":"00ab10",)"
      R"("frame_no":7})");
}

TEST_F(HttpFixture, StatusPage) {
  {
    std::lock_guard lock(dev->state_mutex);
    // Holds the characters that would break the HTML. The name must come out escaped in both the
    // title and the heading, and the build text on the next line must be escaped too.
    dev->state.name = R"(a<b&c"d)";
    dev->state.fw_build = "3.2.0+<x>";
    dev->state.pixel_count = 144;  // the page shows the configured count
  }
  const auto r = call("GET", "/");
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(
      r.body,
      "<!doctype html><meta charset=utf-8><title>Lumaforge a&lt;b&amp;c&quot;d</title><body "
      "style=\"font-family:system-ui;background:#111;color:#eee\"><h1>a&lt;b&amp;c&quot;d</h1><p>MAC "
      "02:4C:46:00:00:00 &middot; FW 3.2.0 (3.2.0+&lt;x&gt;) &middot; 60 px &middot; uptime 0s</p><p>sync: "
      "not "
      "synced &middot; err 65535 &micro;s &middot; offset None &micro;s &middot; ctrl None</p><p>Simulated "
      "device (lf-sim). API: <code>/api/info</code>, <code>/api/config</code>, <code>/api/frame</code>.</p>");
}

TEST_F(HttpFixture, WifiScanAndSetup) {
  EXPECT_EQ(call("GET", "/api/wifi/scan").body, R"([{"rssi":-50,"secure":true,"ssid":"SPINNET_ROUTER"}])");
  const std::string saved =
      "Saved. The device is connecting to the network; this setup network closes 30 s after it succeeds.";
  const std::string invalid = "Invalid SSID or password (password must be empty or 8-64 characters).";
  struct Case {
    std::string form;
    std::string message;
    std::vector<std::string> ssids;  // the scan afterwards, fallback included
  };
  // The rows run in order on one prop, so each expected list builds on the rows before it. A saved
  // network moves to the front, a known one is moved and not repeated, and a rejected form changes
  // nothing. The built-in name closes the list until the last row saves it as a real network; then
  // it leads and is not listed twice. The limits are tried from both sides: 7 and 65 password
  // bytes fail, 8 and 64 pass, and a 33-byte SSID fails.
  const std::vector<Case> cases = {
      {"ssid=A&password=12345678", saved, {"A", "SPINNET_ROUTER"}},
      {"ssid=B&password=", saved, {"B", "A", "SPINNET_ROUTER"}},
      {"ssid=C&password=1234567", invalid, {"B", "A", "SPINNET_ROUTER"}},
      {"ssid=C&password=" + std::string(65, 'p'), invalid, {"B", "A", "SPINNET_ROUTER"}},
      {"ssid=" + std::string(33, 's'), invalid, {"B", "A", "SPINNET_ROUTER"}},
      {"ssid=A&password=" + std::string(64, 'q'), saved, {"A", "B", "SPINNET_ROUTER"}},
      {"name=Stage%20Left", "Saved.", {"A", "B", "SPINNET_ROUTER"}},
      {"ssid=SPINNET_ROUTER", saved, {"SPINNET_ROUTER", "A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const auto r = call("POST", "/setup", c.form);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.body,
              "<!doctype html><meta name=viewport content='width=device-width'><title>Lumaforge</title><body "
              "style='font-family:sans-serif;margin:2em'><h2>Lumaforge</h2><p>" +
                  c.message + "</p><p><a href='/'>Back</a></p>");
    std::vector<std::string> got;
    // The signal strength comes from the place in the list: -50 for the first entry, then 5 less
    // for each one after it.
    int rssi = -50;
    for (const auto& e : parsed(call("GET", "/api/wifi/scan"))) {
      got.push_back(e["ssid"]);
      EXPECT_EQ(e["rssi"], rssi);
      rssi -= 5;
    }
    EXPECT_EQ(got, c.ssids);
  }
  EXPECT_EQ(sim_device_name(*dev), "Stage Left");
  {
    std::lock_guard lock(dev->state_mutex);
    // After the last row the order is SPINNET_ROUTER, A, B, so index 1 is A. It was saved first
    // with 12345678 and later with 64 q's, and the later one must win.
    EXPECT_EQ(dev->state.wifi_networks[1].password, std::string(64, 'q')) << "the newer password";
  }
  // The ninth network pushes the oldest out.
  for (int i = 0; i < 8; ++i) call("POST", "/setup", "ssid=N" + std::to_string(i));
  const auto scan = parsed(call("GET", "/api/wifi/scan"));
  // Three stored networks plus eight new ones are eleven, of which the newest eight stay: N7 down
  // to N0. The saved SPINNET_ROUTER has been pushed out as well, so the ninth entry is the
  // built-in one, back at the end.
  ASSERT_EQ(scan.size(), 9u);
  EXPECT_EQ(scan[0]["ssid"], "N7");
  EXPECT_EQ(scan[8]["ssid"], "SPINNET_ROUTER");

  // Names are cut to 48 bytes on a character boundary.
  std::string two_byte;
  // Each %C3%A9 decodes to one two-byte character, so the name is 100 bytes long and 24 whole
  // characters fill the 48 bytes.
  for (int i = 0; i < 50; ++i) two_byte += "%C3%A9";
  call("POST", "/setup", "name=" + two_byte);
  EXPECT_EQ(sim_device_name(*dev).size(), 48u);
  call("POST", "/setup", "name=" + std::string(49, 'x'));
  EXPECT_EQ(sim_device_name(*dev), std::string(48, 'x'));

  // A keyed prop refuses the form even with a valid token.
  set_key();
  // The expected answer is 403, not the 401 of a missing token: once a key is set this form is
  // closed, whatever the request carries.
  const auto keyed = call("POST", "/setup", "ssid=Z", auth("POST", "/setup"));
  EXPECT_EQ(keyed.status, 403u);
  EXPECT_EQ(error(keyed), "network key set: configure WiFi via Improv or PUT /api/config");
}

// A change is all or nothing. Some rows put valid members next to a bad one, such as a good name
// with tx_power 7; if members were applied while they were being checked, the new name would show
// up in the next read. An unknown led member is not what gets reported: the row with "zzz" must
// fail on its chip.
TEST_F(HttpFixture, ConfigErrorsChangeNothing) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{", "invalid JSON"},
      {"[1]", "config must be an object"},
      {R"({"name":""})", "name must be a non-empty string"},
      {R"({"name":null})", "name must be a non-empty string"},
      {R"({"wifi":{}})", "wifi must be an array"},
      {R"({"wifi":null})", "wifi must be an array"},
      {R"({"wifi":[{"ssid":""}]})", "wifi[].ssid must be 1..32 bytes"},
      {R"({"wifi":[7]})", "wifi[].ssid must be 1..32 bytes"},
      {R"({"wifi":[{"ssid":"A","password":5}]})", "wifi[].password must be a string"},
      {R"({"wifi":[{"ssid":"A","password":"1234567"}]})", "wifi[].password must be empty or 8..64 bytes"},
      {R"({"brightness_limit":70000})", "brightness_limit must be 0..1 (or U0.16 0..65535)"},
      {R"({"brightness_limit":-0.1})", "brightness_limit must be 0..1 (or U0.16 0..65535)"},
      {R"({"brightness_limit":null})", "brightness_limit must be 0..1 (or U0.16 0..65535)"},
      {R"({"profile_id":null})", "profile_id must be a string"},
      {R"({"name":"New","tx_power":7})", "tx_power must be an integer 8..84 (quarter dBm, 2..21 dBm)"},
      {R"({"tx_power":8.5})", "tx_power must be an integer 8..84 (quarter dBm, 2..21 dBm)"},
      {R"({"tx_power":null})", "tx_power must be an integer 8..84 (quarter dBm, 2..21 dBm)"},
      {R"({"led":[]})", "led must be an object"},
      {R"({"led":{"chip":"WS2801"}})", "led.chip invalid"},
      {R"({"led":{"order":"RG"}})", "led.order invalid"},
      {R"({"led":{"order":"RGR"}})", "led.order invalid"},
      {R"({"led":{"count":null}})", "led.count invalid"},
      {R"({"led":{"count":4097}})", "led.count invalid"},
      {R"({"led":{"mhz":null}})", "led.mhz invalid"},
      {R"({"led":{"mhz":81}})", "led.mhz invalid"},
      {R"({"led":{"data_pin":49}})", "led.data_pin invalid"},
      {R"({"led":{"clock_pin":3.5}})", "led.clock_pin invalid"},
      {R"({"led":{"zzz":1,"chip":"x"}})", "led.chip invalid"},
      {R"({"net_key":"abc"})", "net_key must be 64 hex characters or null"},
      {R"({"net_key":5})", "net_key must be 64 hex characters or null"},
      {R"({"name":"Fine","wifi":[{"ssid":"Good"}],"net_key":"zz"})",
       "net_key must be 64 hex characters or null"},
  };
  const std::string before = call("GET", "/api/config").body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = call("PUT", "/api/config", c.body);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(error(r), c.error);
    // Compared after each row and not once at the end, so the trace names the body that let a
    // change through.
    EXPECT_EQ(call("GET", "/api/config").body, before);
  }
}

TEST_F(HttpFixture, ConfigChanges) {
  EXPECT_EQ(call("PUT", "/api/config", "{}").body, R"({"ok":true,"reboot_required":false})");
  // Sent networks end up first, in the order sent; a network sent again keeps its password.
  ASSERT_EQ(
      call("PUT", "/api/config", R"({"wifi":[{"ssid":"A","password":"12345678"},{"ssid":"B"}]})").status,
      200u);
  ASSERT_EQ(call("PUT", "/api/config", R"({"wifi":[{"ssid":"C"}]})").status, 200u);
  // The stored list goes from A, B to C, A, B and then to A, C, B. Networks missing from a request
  // stay stored, and A comes without a password here, so its old one must survive.
  ASSERT_EQ(call("PUT", "/api/config", R"({"wifi":[{"ssid":"A"}]})").status, 200u);
  {
    std::lock_guard lock(dev->state_mutex);
    const auto& w = dev->state.wifi_networks;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].ssid, "A");
    EXPECT_EQ(w[0].password, "12345678");
    EXPECT_EQ(w[1].ssid, "C");
    EXPECT_EQ(w[2].ssid, "B");
  }
  // The password 5 would be rejected in a normal entry. With remove set it is not looked at, and C
  // is dropped, which leaves A and B.
  ASSERT_EQ(call("PUT", "/api/config", R"({"wifi":[{"ssid":"C","remove":true,"password":5}]})").status, 200u);

  const std::string key_hex(64, 'a');
  // The nested pairs for "led" become a JSON object because each one is a two-element list that
  // starts with a string. The values are chosen to be converted: a 60-byte name is cut to 48, a
  // limit of 0.5 is stored as 32768 on the 0..65535 scale, and 40.0 counts as the integer 40.
  const std::string body =
      set_body({{"name", std::string(60, 'n')},
                {"brightness_limit", 0.5},
                {"profile_id", "p2"},
                {"tx_power", 40.0},
                {"net_key", key_hex},
                {"led", {{"chip", "ws2812b"}, {"order", "GRBW"}, {"count", 144}, {"mhz", 8}}}});
  EXPECT_EQ(call("PUT", "/api/config", body).body, R"({"ok":true,"reboot_required":false})");
  // Reading the settings needs no token even though the key is now set. The reply says only that a
  // key exists, and lists networks by name.
  const json cfg = parsed(call("GET", "/api/config"));
  EXPECT_EQ(
      cfg.dump(),
      R"({"brightness_limit":32768,"led":{"chip":"ws2812b","count":144,"mhz":8,"order":"GRBW"},)"
      R"("name":")" +
          std::string(48, 'n') +
          R"(","net_key_set":true,"profile_id":"p2","tx_power":40,"wifi":[{"ssid":"A"},{"ssid":"B"}]})");
  {
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.pixel_count, 144);
    // A new pixel count must resize the live buffer along with it: 144 pixels x 3 bytes. A buffer
    // left at the old size would not match what pixel_count promises.
    EXPECT_EQ(dev->state.live.rgb.size(), 144u * 3);
  }
  // The key is set now: the next change needs a token.
  EXPECT_EQ(call("PUT", "/api/config", "{}").status, 401u);
  Key32 k{};
  // The same key as key_hex: 64 'a' digits are 32 bytes of 0xAA.
  k.fill(0xAA);
  // Sends a change with a valid token. A fresh nonce is issued for each request, and the token is
  // made for this MAC, method and path, so it must name PUT and /api/config exactly as the request
  // does.
  const auto authed = [&](const std::string& b) {
    const auto nonce = *sim_issue_http_nonce(*dev);
    return call("PUT", "/api/config", b,
                {{"Authorization", proto::make_http_bearer_token(k, dev->mac, nonce, "PUT", "/api/config")}});
  };
  // A restart is asked for when the stored pin really changes: setting 5 does, sending 5 again
  // does not, and -1, which removes the stored pin, does.
  EXPECT_EQ(parsed(authed(R"({"led":{"data_pin":5}})"))["reboot_required"], true);
  EXPECT_EQ(parsed(authed(R"({"led":{"data_pin":5}})"))["reboot_required"], false);
  EXPECT_EQ(parsed(authed(R"({"led":{"data_pin":-1}})"))["reboot_required"], true);
  // A null removes the stored chip. The count 144.5 is accepted, yet the working pixel count keeps
  // its whole number.
  EXPECT_EQ(parsed(authed(R"({"led":{"count":144.5,"chip":null}})"))["ok"], true);
  {
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.pixel_count, 144) << "a fractional count is stored only";
    EXPECT_FALSE(dev->state.led_config.contains("chip"));
    EXPECT_FALSE(dev->state.led_config.contains("data_pin"));
  }
  // Zero removes the stored count instead of setting a prop with no pixels; the working count
  // stays at 144.
  EXPECT_EQ(parsed(authed(R"({"led":{"count":0}})"))["ok"], true);
  {
    std::lock_guard lock(dev->state_mutex);
    EXPECT_FALSE(dev->state.led_config.contains("count"));
    EXPECT_EQ(dev->state.pixel_count, 144);
  }
  // Clearing the key is itself a change on a keyed prop, so it has to go through authed().
  EXPECT_EQ(authed(R"({"net_key":null})").status, 200u);
  EXPECT_EQ(parsed(call("GET", "/api/config"))["net_key_set"], false);
  // Network A is still stored with this password, so its absence from the reply means something.
  EXPECT_EQ(call("GET", "/api/config").body.find("12345678"), std::string::npos) << "no password sent";
}

TEST_F(HttpFixture, ProfileRoundTripAndLimit) {
  const json profile = parsed(call("GET", "/api/profile"));
  ASSERT_TRUE(profile.is_object());
  // The profile that was read must be accepted unchanged when sent back, and the next read must
  // give the same bytes.
  const auto same = call("PUT", "/api/profile", profile.dump());
  EXPECT_EQ(same.status, 200u) << same.body;
  EXPECT_EQ(parsed(same)["pixel_count"], 60);
  EXPECT_EQ(call("GET", "/api/profile").body, profile.dump());

  for (const auto& [size, status] : {std::pair{16384u, 400u}, std::pair{16385u, 413u}}) {
    // Valid JSON of exactly the wanted size: two brackets with spaces between them. At 16384 bytes
    // it is still parsed and fails as a profile with 400; one byte more is refused for its size
    // with 413.
    std::string body = "[" + std::string(size - 2, ' ') + "]";
    const auto r = call("PUT", "/api/profile", body);
    EXPECT_EQ(r.status, status) << size;
    if (status == 413u) {
      EXPECT_EQ(error(r), "body too large");
    }
  }
  EXPECT_EQ(error(call("PUT", "/api/profile", "{")), "invalid JSON");
}

TEST_F(HttpFixture, CommandConversions) {
  // Returns a copy of the whole state, so the checks run without holding the lock and later
  // commands cannot change what is being compared.
  auto state = [&] {
    std::lock_guard lock(dev->state_mutex);
    return dev->state;
  };
  // The end of an identify is kept in the prop's own local time, so the remaining time must be
  // measured on that clock and not on the test clock directly.
  const auto now_us = [&] {
    std::lock_guard lock(dev->state_mutex);
    return sim_local_now_us(dev->state, clock.now());
  };
  struct IdentifyCase {
    const char* body;
    std::uint32_t color;
    std::int64_t ms;
    bool sweep;
  };
  // Unusable colours fall back to white instead of failing. The number 16744448 is 0xFF8000, a
  // negative number becomes black, and 70000 ms is held to 60000. A sweep overrides the colour
  // with white and shortens the reply, but needs a real true: 1 does not count.
  const IdentifyCase identify[] = {
      {R"({"cmd":"identify"})", 0xFFFFFF, 3000, false},
      {R"({"cmd":"identify","color":"#ff8000","duration_ms":70000})", 0xFF8000, 60000, false},
      {R"({"cmd":"identify","color":"ff80"})", 0xFFFFFF, 3000, false},
      {R"({"cmd":"identify","color":"xyz123"})", 0xFFFFFF, 3000, false},
      {R"({"cmd":"identify","color":16744448})", 0xFF8000, 3000, false},
      {R"({"cmd":"identify","color":-5})", 0x000000, 3000, false},
      {R"({"cmd":"identify","color":"#ff0000","sweep":true})", 0xFFFFFF, 3000, true},
      {R"({"cmd":"identify","color":"#ff0000","sweep":1})", 0xFF0000, 3000, false},
  };
  for (const auto& c : identify) {
    SCOPED_TRACE(c.body);
    const auto r = call("POST", "/api/cmd", c.body);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, c.sweep ? R"({"ok":true})" : R"({"message":"ok","ok":true})");
    const SimState s = state();
    EXPECT_EQ(s.identify_color, c.color);
    // The exact match relies on the test clock standing still between the command and this line.
    EXPECT_EQ(*s.identify_until - now_us(), c.ms * 1000);
  }

  struct Case {
    const char* body;
    unsigned status;
    std::string error;
  };
  // Fractions are reduced to whole units: mode 2.9 becomes 2, and 10.1 dBm is 40.4 quarter dBm,
  // stored as 40. A value of 200 quarters would be 50 dBm, over the limit. Command names are
  // case-sensitive, and an array gets the same answer as broken JSON.
  const Case cases[] = {
      {R"({"cmd":"test","mode":2.9})", 200, ""},
      {R"({"cmd":"test","mode":300})", 400, "bad mode"},
      {R"({"cmd":"set_tx_power","dbm":10.1})", 200, ""},
      {R"({"cmd":"set_tx_power","dbm_q4":200})", 400, "tx power must be 2..21 dBm"},
      {R"({"cmd":"set_brightness_limit","limit":0.25})", 200, ""},
      {R"({"cmd":"scan_mode","on":1})", 200, ""},
      {R"({"cmd":"set_name"})", 400, "empty name"},
      {R"({"cmd":"Reboot"})", 400, "unknown cmd"},
      {R"({"cmd":5})", 400, "cmd missing"},
      {R"({})", 400, "cmd missing"},
      {R"([1])", 400, "invalid JSON"},
      {R"(nope)", 400, "invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = call("POST", "/api/cmd", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(error(r), c.error);
    }
  }
  // Also shows that the refused rows left no trace: mode 300 and 200 quarter dBm came after the
  // good values, which are still 2 and 40.
  SimState s = state();
  EXPECT_EQ(s.test_mode, 2);
  EXPECT_EQ(s.tx_power_q4, 40);
  EXPECT_EQ(s.brightness_limit, 16384);
  EXPECT_TRUE(s.scan_mode);
  // For this switch the number 1 turned scanning on above, but a string does not count as true, so
  // "yes" turns it off.
  EXPECT_EQ(parsed(call("POST", "/api/cmd", R"({"cmd":"scan_mode","on":"yes"})"))["message"], "ok scan off");
  // A missing or unusable value resets to the default instead of giving an error: 80 quarter dBm
  // (20 dBm) for the power, and 65535, the full scale, for the limit. The earlier 40 and 16384
  // make the change visible.
  call("POST", "/api/cmd", R"({"cmd":"set_tx_power"})");
  call("POST", "/api/cmd", R"({"cmd":"set_brightness_limit","limit":"x"})");
  s = state();
  EXPECT_EQ(s.tx_power_q4, 80);
  EXPECT_EQ(s.brightness_limit, 65535);
  call("POST", "/api/cmd", R"({"cmd":"test"})");
  EXPECT_EQ(state().test_mode, 0);
}

TEST_F(HttpFixture, SelftestReply) {
  const auto r = call("POST", "/api/cmd", R"({"cmd":"selftest"})");
  ASSERT_EQ(r.status, 200u);
  const json j = parsed(r);
  // The expected values come from running the same self-test here, so a change to the renderer
  // needs no new numbers in this test. What is checked is that the reply carries them over
  // correctly.
  const auto expected = run_render_selftest();
  ASSERT_TRUE(expected);
  EXPECT_EQ(j["message"], selftest_answer(*expected));
  EXPECT_EQ(j["crc"].get<std::string>().size(), 8u);
  // The combined checksum is sent as hex text padded to 8 digits, while the rows in frames carry
  // theirs as plain numbers.
  EXPECT_EQ(j["crc"], base::hex_number(expected->combined_crc, 8));
  ASSERT_EQ(j["frames"].size(), expected->rows.size());
  EXPECT_EQ(j["frames"][0]["t_us"], expected->rows[0].t_us);
  EXPECT_EQ(j["frames"][0]["crc32"], expected->rows[0].crc32);
}

// Unlike the info and nonce routes, the command and settings routes still work while the power is
// off, and the change takes effect at once.
TEST_F(HttpFixture, CommandsOnAPoweredOffProp) {
  {
    std::lock_guard lock(dev->state_mutex);
    dev->state.powered = false;
  }
  EXPECT_EQ(call("POST", "/api/cmd", R"({"cmd":"set_name","name":"Off"})").status, 200u);
  EXPECT_EQ(sim_device_name(*dev), "Off");
  EXPECT_EQ(call("PUT", "/api/config", R"({"name":"Still"})").status, 200u);
}

}  // namespace
}  // namespace sim
