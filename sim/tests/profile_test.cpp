// Device profiles: the built-in profile, every refusal of the shape check, the LED chip table and
// what applying a profile changes (or, refused, leaves alone).
#include <gtest/gtest.h>

#include "sim/profile.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using json = nlohmann::json;

// A fresh built-in profile for each use, so a test can change its copy without touching another's.
json builtin(std::uint16_t n = 60) {
  return build_builtin_sim_profile("sim-poi-60", n);
}

TEST(SimProfile, BuiltinProfile) {
  const json p = builtin(60);
  EXPECT_EQ(p["schemaVersion"], 1);
  EXPECT_EQ(p["id"], "sim-poi-60");
  EXPECT_EQ(p["builtin"], true);
  EXPECT_EQ(p["ledChip"]["model"], "APA102");
  EXPECT_EQ(p["ledChip"]["idleCurrentPerLed_mA"], 0.8);
  EXPECT_EQ(p["controller"]["outputs"][0]["clockHz"], 20000000);
  EXPECT_EQ(p["strips"][0]["count"], 60);
  // The range includes both ends, so 60 pixels run from 0 to 59. For a count of 0, checked below,
  // it stays at 0..0 and does not end at -1.
  EXPECT_EQ(p["pixels"]["map"]["range"], json::array({0, 59}));
  EXPECT_EQ(p["calibration"]["colorCorrection"], "#FFFFFF");
  EXPECT_EQ(p["power"]["battery"]["vMax"], 4.2);
  EXPECT_EQ(p["imu"]["spinAxis"], "auto");
  EXPECT_EQ(builtin(0)["pixels"]["map"]["range"], json::array({0, 0}));
  // On success the check returns the pixel count, which is what applying a profile returns as
  // well.
  EXPECT_EQ(check_profile_shape(p), 60);
}

TEST(SimProfile, ShapeCheckTable) {
  struct Case {
    const char* what;
    // Changes a fresh valid profile in one respect, so a refusal can come only from that change.
    std::function<void(json&)> edit;
    std::expected<std::uint16_t, std::string> want;
  };
  // Builds n strips of 10 pixels laid end to end. Output names are dealt out in turn: three strips
  // with two names get a, b, a and so use two outputs, while three names give three.
  auto strips = [](int n, std::vector<std::string> outputs = {}) {
    json a = json::array();
    for (int i = 0; i < n; ++i) {
      json s = {{"count", 10}, {"offset", 10 * i}};
      if (!outputs.empty()) s["output"] = outputs[static_cast<std::size_t>(i) % outputs.size()];
      a.push_back(s);
    }
    return a;
  };
  auto err = [](const char* text) { return std::unexpected(std::string(text)); };
  // The want column holds either the pixel count or the exact refusal text. Strip lengths need not
  // add up to the pixel count: 16 strips of 10 make 160 and still pass with 60. A power section
  // that is not an object passes as well.
  const Case cases[] = {
      {"array", [](json& p) { p = json::array(); }, err("profile must be an object")},
      {"no strips", [](json& p) { p.erase("strips"); }, err("profile needs strips[] and pixels.count")},
      {"empty strips", [](json& p) { p["strips"] = json::array(); },
       err("profile needs strips[] and pixels.count")},
      {"count text", [](json& p) { p["pixels"]["count"] = "60"; },
       err("profile needs strips[] and pixels.count")},
      {"4096",
       [](json& p) {
         // 4096 is the last allowed value for the pixel count and for a single strip; 4097 is
         // refused for either.
         p["pixels"]["count"] = 4096;
         p["strips"][0]["count"] = 4096;
       },
       4096},
      {"4097", [](json& p) { p["pixels"]["count"] = 4097; }, err("pixels.count out of range")},
      {"0", [](json& p) { p["pixels"]["count"] = 0; }, err("pixels.count out of range")},
      {"3 outputs",
       [](json& p) {
         // Empty objects will do, since the number of outputs is what is refused. The strips are
         // checked separately for the outputs they name.
         p["controller"]["outputs"] = json::array({json::object(), json::object(), json::object()});
       },
       err("too many outputs (max 2)")},
      {"16 strips", [&](json& p) { p["strips"] = strips(16); }, 60},
      {"17 strips", [&](json& p) { p["strips"] = strips(17); }, err("too many strips (max 16)")},
      {"strip count 0", [](json& p) { p["strips"][0]["count"] = 0; },
       err("strip.count missing or out of range")},
      {"strip count missing", [](json& p) { p["strips"][0].erase("count"); },
       err("strip.count missing or out of range")},
      {"strip count 4097", [](json& p) { p["strips"][0]["count"] = 4097; },
       err("strip.count missing or out of range")},
      {"two outputs",
       [&](json& p) {
         p["strips"] = strips(3, {"a", "b"});
       },
       60},
      {"three outputs",
       [&](json& p) {
         p["strips"] = strips(3, {"a", "b", "c"});
       },
       err("strip references too many outputs (max 2)")},
      {"33 map entries",
       [](json& p) {
         p["pixels"]["map"] = json::array();
         // The built-in map is a single object; here it becomes a list, and the limit is on its
         // entries, 33 against 32.
         for (int i = 0; i < 33; ++i) p["pixels"]["map"].push_back(json::object());
       },
       err("too many pixels.map entries (max 32)")},
      {"5 targets",
       [](json& p) {
         p["pixels"]["map"] = json::array({{{"targets", json::array({1, 2, 3, 4, 5})}}});
       },
       err("too many map targets (max 4)")},
      {"master 1.2", [](json& p) { p["power"]["defaultMasterBrightness"] = 1.2; },
       err("power.defaultMasterBrightness must be 0..1")},
      {"master -0.1", [](json& p) { p["power"]["defaultMasterBrightness"] = -0.1; },
       err("power.defaultMasterBrightness must be 0..1")},
      {"vMin 2.4", [](json& p) { p["power"]["battery"]["vMin"] = 2.4; },
       err("power.battery vMin/vMax invalid (need 2.5 <= vMin < vMax)")},
      {"vMin = vMax",
       [](json& p) {
         // Equal voltages leave no range between empty and full, so vMin must be strictly lower.
         p["power"]["battery"] = {{"vMin", 3.0}, {"vMax", 3.0}};
       },
       err("power.battery vMin/vMax invalid (need 2.5 <= vMin < vMax)")},
      {"vMax 3.1 with default vMin",
       [](json& p) {
         // Without vMin the default of 3.2 applies, and 3.2 is not below 3.1.
         p["power"]["battery"] = {{"vMax", 3.1}};
       },
       err("power.battery vMin/vMax invalid (need 2.5 <= vMin < vMax)")},
      {"vMin 0 counts as 3.2",
       [](json& p) {
         // Zero is treated as not set and replaced by 3.2 before the limits are tested; taken
         // literally it would fail the 2.5 minimum.
         p["power"]["battery"] = {{"vMin", 0}, {"vMax", 4.0}};
       },
       60},
      {"9 sag points",
       [](json& p) {
         p["power"]["sagCurve"] = json::array({1, 2, 3, 4, 5, 6, 7, 8, 9});
       },
       err("power.sagCurve has more than 8 points")},
      {"power not an object", [](json& p) { p["power"] = 5; }, 60},
  };
  for (const Case& c : cases) {
    // Each row starts from a new profile, so no edit reaches the next row.
    json p = builtin();
    c.edit(p);
    EXPECT_EQ(check_profile_shape(p), c.want) << c.what;
  }
}

TEST(SimProfile, LedChipTable) {
  struct Case {
    const char* model;
    const char* chip;
    const char* driver;
    double mhz;
    int clock_pin;
    int bytes_per_led;
  };
  // Models are matched without regard to case and reported in upper case. The chips on spi have a
  // clock line, pin 11, and run at 16 MHz. Those on rmt have none, shown as pin -1, and run at 0.8
  // MHz. The bytes per LED depend on the chip: 3 for WS2812B, 4 with a white channel, 8 for HD108.
  const Case cases[] = {
      {"APA102", "APA102", "spi", 16.0, 11, 4}, {"ws2812b", "WS2812B", "rmt", 0.8, -1, 3},
      {"sk6812", "SK6812", "rmt", 0.8, -1, 3},  {"sk6812-rgbw", "SK6812-RGBW", "rmt", 0.8, -1, 4},
      {"HD108", "HD108", "spi", 16.0, 11, 8},   {"hd107s", "HD107S", "spi", 16.0, 11, 4},
      {"SK9822", "SK9822", "spi", 16.0, 11, 4},
  };
  for (const Case& c : cases) {
    json p = builtin();
    p["ledChip"]["model"] = c.model;
    const json chip = parse_led_chip_config(p, 60);
    EXPECT_EQ(chip["chip"], c.chip);
    EXPECT_EQ(chip["driver"], c.driver);
    EXPECT_EQ(chip["mhz"], c.mhz);
    EXPECT_EQ(chip["pins"]["clock"], c.clock_pin) << c.model;
    EXPECT_EQ(chip["pins"]["data"], 10);
    EXPECT_EQ(chip["bytes_per_led"], c.bytes_per_led) << c.model;
    EXPECT_EQ(chip["order"], "BGR");
  }
  // nullptr becomes a JSON null, meaning no profile at all: the chip falls back to APA102 and the
  // chain length to the count passed in.
  const json none = parse_led_chip_config(nullptr, 72);
  EXPECT_EQ(none["chip"], "APA102");
  EXPECT_EQ(none["chain_px"], 72);
  EXPECT_EQ(none["supported_chips"].size(), 7u);

  json two = builtin();
  // The second strip ends at 60 + 40 = 100, so the chain has 100 LEDs while the pixel count stays
  // 60. The two numbers must not be mixed up.
  two["strips"] = json::array({{{"offset", 0}, {"count", 60}}, {{"offset", 60}, {"count", 40}}});
  const json chained = parse_led_chip_config(two, 60);
  EXPECT_EQ(chained["chain_px"], 100);
  EXPECT_EQ(chained["physical"], 100);
  EXPECT_EQ(chained["physical_led_count"], 100);
  EXPECT_EQ(chained["pixel_count"], 60);
  // The furthest end wins, here 10 + 20 = 30. The strip without an offset, the entry that is no
  // object and the negative offset neither fail nor raise the result.
  EXPECT_EQ(
      max_strip_end(
          json::array({{{"offset", 10}, {"count", 20}}, {{"count", 5}}, "x", {{"offset", -3}, {"count", 4}}}),
          0),
      30u);
}

TEST(SimProfile, ApplyingChangesEverythingAtOnceAndARefusalNothing) {
  testing::SimFixture fx;
  auto dev = fx.device();
  json p = builtin(120);
  p["id"] = "custom-120";
  p["power"]["defaultMasterBrightness"] = 0.5;
  p["ledChip"]["model"] = "ws2812b";
  dev->state.live.shown_seq = 10;
  dev->state.live.has_frame = true;
  EXPECT_EQ(apply_sim_profile(*dev, p), 120);
  EXPECT_EQ(dev->state.profile_id, "custom-120");
  // Half of 65,535 is 32,767.5, which rounds up to 32,768.
  EXPECT_EQ(dev->state.default_master, 32768);
  EXPECT_EQ(dev->state.pixel_count, 120);
  // The live picture follows the new pixel count: 120 pixels of three bytes.
  EXPECT_EQ(dev->state.live.rgb.size(), 360u);
  EXPECT_EQ(dev->state.led_chip["chip"], "WS2812B");
  EXPECT_EQ(dev->state.profile, p);

  json bad = builtin(30);
  bad["id"] = "other";
  // Only the count is wrong here. The id and the strips are valid, so a profile applied field by
  // field would already have changed the id before the refusal.
  bad["pixels"]["count"] = 5000;
  EXPECT_EQ(apply_sim_profile(*dev, bad), std::unexpected(std::string("pixels.count out of range")));
  EXPECT_EQ(dev->state.profile_id, "custom-120");
  EXPECT_EQ(dev->state.pixel_count, 120);
  EXPECT_EQ(dev->state.led_chip["chip"], "WS2812B");
  EXPECT_EQ(dev->state.profile, p);

  json plain = builtin(120);
  // A missing brightness means full, 65,535; the 32,768 from the profile before it is not kept.
  plain["power"].erase("defaultMasterBrightness");
  plain.erase("id");
  EXPECT_EQ(apply_sim_profile(*dev, plain), 120);
  EXPECT_EQ(dev->state.default_master, 65535);
  EXPECT_EQ(dev->state.profile_id, "custom-120") << "a profile without id keeps the id";
}

}  // namespace
}  // namespace sim
