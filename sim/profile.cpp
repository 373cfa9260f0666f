/*
 * Builds, checks and reads JSON device profiles, with no state kept between calls. The private
 * helpers at the top look up optional members and turn absent or unusable values into a null
 * pointer, zero or a fallback. The shape check alone rejects input, stopping at its first failure;
 * the functions that derive values from a profile instead fall back to defaults, so they accept
 * null or unchecked documents.
 */
#include "sim/profile.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/ascii.hpp"

namespace sim {
namespace {

using json = nlohmann::json;

// Tests for the path first because at() throws when it is missing. The result points into `doc`,
// so it is valid only while `doc` lives unchanged.
const json* at_pointer(const json& doc, const char* pointer) {
  const json::json_pointer p(pointer);
  if (!doc.contains(p)) return nullptr;
  return &doc.at(p);
}

// Anything but a non-negative integer counts as 0, including a float such as 5.0. The signed
// branch matters for documents built in code, where a positive int is stored as a signed number.
std::uint64_t non_negative_integer(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const std::int64_t v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;
}

// Volts as millivolts: value x 1000 rounded, clamped to the u32 range; `fallback` for a missing or
// non-positive value.
std::uint64_t battery_mv(const json* battery, const char* key, std::uint64_t fallback) {
  // A null or non-object battery is treated like a missing one, so callers can pass the lookup
  // result on unchecked.
  if (battery == nullptr || !battery->is_object()) return fallback;
  auto it = battery->find(key);
  if (it == battery->end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  // Written as a negated comparison so that NaN also takes the fallback.
  if (!(v > 0.0)) return fallback;
  const double mv = std::round(v * 1000.0);
  // The clamp comes before the cast because converting a double too large for the integer type is
  // undefined. 3.2 gives 3200.
  return mv >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(mv);
}

}  // namespace

// json::array is spelled out for lists of objects because nlohmann turns a brace list made up of
// string-first pairs into an object. The strip and the pixel range both cover `pixel_count`, so
// the two have to change together.
json build_builtin_sim_profile(std::string_view profile_id, std::uint16_t pixel_count) {
  // The range is inclusive: 60 pixels give [0, 59]. Zero pixels give [0, 0] instead of a last
  // index of -1.
  const int last = pixel_count == 0 ? 0 : pixel_count - 1;
  return json{
      {"schemaVersion", 1},
      {"id", std::string(profile_id)},
      {"builtin", true},
      {"ledChip",
       {{"model", "APA102"},
        {"colorOrder", "BGR"},
        {"maxCurrentPerChannel_mA", 20},
        {"idleCurrentPerLed_mA", 0.8}}},
      {"controller",
       {{"outputs",
         json::array({{{"id", "spi0"}, {"dataPin", 10}, {"clockPin", 11}, {"clockHz", 20000000}}})}}},
      {"strips",
       json::array(
           {{{"id", "s0"}, {"output", "spi0"}, {"count", pixel_count}, {"offset", 0}, {"copies", 1}}})},
      {"pixels",
       {{"count", pixel_count},
        {"map",
         {{"range", json::array({0, last})}, {"targets", json::array({{{"strip", "s0"}, {"start", 0}}})}}}}},
      {"calibration",
       {{"gamma", 2.5},
        {"colorCorrection", "#FFFFFF"},
        {"hdMode", "five_bit_gamma"},
        {"hdModeInPov", false},
        {"dither", false}}},
      {"power",
       {{"currentLimit_mA", 1500},
        {"defaultMasterBrightness", 1},
        {"battery", {{"vMin", 3.2}, {"vMax", 4.2}}},
        {"sagCurve", json::array()}}},
      {"imu", {{"spinAxis", "auto"}, {"radialAxis", "auto"}, {"angleOffsetDeg", 0}}},
  };
}

// The order of the checks decides which error text a profile with several faults gets. Optional
// parts (outputs, map, power, sagCurve) are limited only when present with the expected type;
// otherwise they pass.
std::expected<std::uint16_t, std::string> check_profile_shape(const json& profile) {
  if (!profile.is_object()) return std::unexpected("profile must be an object");
  const json* strips = at_pointer(profile, "/strips");
  const json* count = at_pointer(profile, "/pixels/count");
  if (strips == nullptr || !strips->is_array() || strips->empty() || count == nullptr || !count->is_number())
    return std::unexpected("profile needs strips[] and pixels.count");
  const double px = count->get<double>();
  // Must precede the cast at the end, which is undefined for a double outside the u16 range. The
  // negated form also refuses NaN.
  if (!(px >= 1.0 && px <= 4096.0)) return std::unexpected("pixels.count out of range");
  if (const json* outputs = at_pointer(profile, "/controller/outputs");
      outputs && outputs->is_array() && outputs->size() > 2)
    return std::unexpected("too many outputs (max 2)");
  if (strips->size() > 16) return std::unexpected("too many strips (max " + std::to_string(16) + ")");
  std::set<std::string> outputs_used;
  for (const json& strip : *strips) {
    const json* c = strip.is_object() && strip.contains("count") ? &strip.at("count") : nullptr;
    // The object test above leaves `c` null for a non-object strip, so this return also protects
    // the find() below.
    if (c == nullptr || !c->is_number() || !(c->get<double>() >= 1.0 && c->get<double>() <= 4096.0))
      return std::unexpected("strip.count missing or out of range");
    if (auto it = strip.find("output"); it != strip.end() && it->is_string()) {
      // The set counts distinct names: ten strips on one output use one entry, and a third
      // different name fails. Names are not matched against controller.outputs.
      outputs_used.insert(it->get<std::string>());
      if (outputs_used.size() > 2) return std::unexpected("strip references too many outputs (max 2)");
    }
  }
  if (const json* map = at_pointer(profile, "/pixels/map"); map && map->is_array()) {
    if (map->size() > 32) return std::unexpected("too many pixels.map entries (max 32)");
    for (const json& entry : *map) {
      if (!entry.is_object()) continue;
      auto t = entry.find("targets");
      if (t != entry.end() && t->is_array() && t->size() > 4)
        return std::unexpected("too many map targets (max 4)");
    }
  }
  if (auto power = profile.find("power"); power != profile.end() && power->is_object()) {
    if (auto dmb = power->find("defaultMasterBrightness"); dmb != power->end() && dmb->is_number()) {
      const double v = dmb->get<double>();
      if (!(v >= 0.0 && v <= 1.0)) return std::unexpected("power.defaultMasterBrightness must be 0..1");
    }
    const json* battery = power->contains("battery") ? &power->at("battery") : nullptr;
    // Each limit falls back on its own, so a profile giving only vMin 4.3 is refused: 4300 is not
    // below the default 4200.
    const std::uint64_t vmin = battery_mv(battery, "vMin", 3200);
    const std::uint64_t vmax = battery_mv(battery, "vMax", 4200);
    // Compares rounded millivolts, so vMin 2.4996 becomes 2500 and is accepted.
    if (vmin < 2500 || vmin >= vmax)
      return std::unexpected("power.battery vMin/vMax invalid (need 2.5 <= vMin < vMax)");
    if (auto sag = power->find("sagCurve"); sag != power->end() && sag->is_array() && sag->size() > 8)
      return std::unexpected("power.sagCurve has more than 8 points");
  }
  // Drops a fraction: a count of 100.7 passes the range check and returns 100.
  return static_cast<std::uint16_t>(px);
}

// Takes the furthest end, not the sum of the counts. Strips at offset 0 with 60 and offset 30 with
// 20 end at 60; moving the second to offset 60 gives 80.
std::uint64_t max_strip_end(const json& strips, std::uint64_t start) {
  std::uint64_t end = start;
  if (!strips.is_array()) return end;
  for (const json& s : strips) {
    if (!s.is_object()) continue;
    end = std::max(end, non_negative_integer(s, "offset") + non_negative_integer(s, "count"));
  }
  return end;
}

json parse_led_chip_config(const json& profile, std::uint16_t pixel_count) {
  std::string chip = "APA102";
  std::string order = "BGR";
  if (const json* model = profile.is_object() ? at_pointer(profile, "/ledChip/model") : nullptr;
      model && model->is_string())
    chip = model->get<std::string>();
  // Upper case first, because the prefix tests below are case-sensitive; "ws2812b" must match
  // "WS28".
  chip = base::ascii_upper(chip);
  if (const json* o = profile.is_object() ? at_pointer(profile, "/ledChip/colorOrder") : nullptr;
      o && o->is_string())
    order = o->get<std::string>();
  // SK9822 does not match "SK68", so it stays a clocked chip on the spi driver.
  const bool clockless = chip.starts_with("WS28") || chip.starts_with("SK68");
  const bool rgbw = chip.starts_with("SK6812") && chip.find("RGBW") != std::string::npos;
  // HD108 takes 8 bytes, clockless chips 3, and the rest 4, including unknown names. SK6812-RGBW
  // is clockless but has a fourth channel, hence 4.
  const int bytes_per_led = chip.starts_with("HD108") ? 8 : (clockless && !rgbw ? 3 : 4);

  std::uint64_t chain = 0;
  if (profile.is_object())
    if (auto s = profile.find("strips"); s != profile.end()) chain = max_strip_end(*s, 0);
  // Reached when there are no strips or when none has a usable extent; the chain is then taken to
  // be as long as the pixel count.
  if (chain == 0) chain = pixel_count;

  // Pins and output count are fixed here, not read from the profile. A clock pin of -1 marks a
  // chip without a clock line.
  return json{
      {"chip", chip},
      {"order", order},
      {"pins", {{"data", 10}, {"clock", clockless ? -1 : 11}, {"enable", 9}}},
      {"mhz", clockless ? 0.8 : 16.0},
      {"driver", clockless ? "rmt" : "spi"},
      {"bytes_per_led", bytes_per_led},
      {"supported_chips",
       json::array({"APA102", "SK9822", "HD107S", "HD108", "WS2812B", "SK6812", "SK6812-RGBW"})},
      {"outputs", 1},
      {"pixel_count", pixel_count},
      {"chain_px", chain},
      {"physical", chain},
      {"physical_led_count", chain},
  };
}

std::uint16_t profile_default_master(const json& profile) {
  const json* v = profile.is_object() ? at_pointer(profile, "/power/defaultMasterBrightness") : nullptr;
  if (v == nullptr || !v->is_number()) return 65535;
  const double d = v->get<double>();
  // Out-of-range and NaN values mean full brightness, not a clamped one. In range, 0.5 gives
  // 32767.5, which lround takes to 32768.
  if (!(d >= 0.0 && d <= 1.0)) return 65535;
  return static_cast<std::uint16_t>(std::lround(d * 65535.0));
}

}  // namespace sim
