// The settings endpoints: /api/config (GET the settings, PUT a patch of them) and /api/profile (GET
// the device profile, PUT a new one). The PUT routes pass the gate first and check every value
// before they change anything.
#include <algorithm>
#include <cmath>
#include <expected>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "proto/auth.hpp"
#include "records/json_member.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"
#include "sim/live.hpp"

namespace sim {
namespace {

// Judges the value and not the JSON type, so 20.0 passes as well as 20. The finite test is needed
// because an infinity equals its own truncation.
bool is_integral_number(const nlohmann::json& v) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

// Both bounds are inclusive, and NaN fails both comparisons and so is refused.
bool number_in(const nlohmann::json& v, double lo, double hi) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return d >= lo && d <= hi;
}

// Matches the start of the name without regard to ASCII case, so "ws2812b" passes through "WS281".
bool chip_name_ok(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  const std::string up = base::ascii_upper(v.get_ref<const std::string&>());
  for (const std::string_view p : {"APA102", "SK9822", "HD107", "HD108", "WS281", "SK6812"}) {
    if (up.starts_with(p)) return true;
  }
  return false;
}

// Whether an override value is valid for its key, and whether it removes the key.
struct LedRule {
  bool valid = false;
  bool removes = false;
};

// Each key has its own value that means removal: null for the chip and order, 0 for the count, -1
// for a pin. "mhz" has none, and null is refused there because it is not a number. Keys not named
// here are accepted with any value, and null removes them.
LedRule check_led_override(const std::string& key, const nlohmann::json& v) {
  if (key == "chip" || key == "order") {
    if (v.is_null()) return {true, true};
    return {key == "chip" ? chip_name_ok(v) : is_rgb_order(v), false};
  }
  if (key == "count") {
    const bool ok = number_in(v, 0, 4096);
    // The range test must come first: get<double>() throws on a value such as a string, and
    // number_in has already ruled that out when ok is true.
    return {ok, ok && v.get<double>() == 0.0};
  }
  if (key == "mhz") return {number_in(v, 0, 80), false};
  if (key == "data_pin" || key == "clock_pin") {
    const bool ok = is_valid_led_pin(v);
    return {ok, ok && v.get<double>() == -1.0};
  }
  return {true, v.is_null()};
}

// A plain non-negative integer other than 0, as the count that changes the pixel count.
std::optional<std::uint16_t> plain_count(const nlohmann::json* v) {
  // This goes by the JSON type, so 60 gives 60 while 60.0, stored as a float, gives none.
  if (v == nullptr || !(v->is_number_unsigned() || v->is_number_integer())) return std::nullopt;
  // An unsigned value too large for int64 turns negative here (18446744073709551615 becomes -1)
  // and is then dropped by the lower bound.
  const std::int64_t n = v->get<std::int64_t>();
  if (n <= 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

// Sorting the first three letters makes one comparison cover all six orders: "grb" becomes "GRB",
// then "BGR". A repeated letter fails, as "RRG" sorts to "GRR". Text after the third letter is
// ignored, so "GRBW" passes.
bool is_rgb_order(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() < 3) return false;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut after three bytes would
  // not fall on a character boundary.
  if (text.size() > 3 && (static_cast<unsigned char>(text[3]) & 0xC0) == 0x80) return false;
  std::string three = base::ascii_upper(std::string_view(text).substr(0, 3));
  std::sort(three.begin(), three.end());
  return three == "BGR";
}

// Adding or removing a pin counts as a change, just as a new value does: {"data_pin": 5} against
// {} answers true. Anything that is not an object is treated as having no pins. Numbers compare by
// value, so 5 and 5.0 are the same pin.
bool led_pins_changed(const nlohmann::json& next, const nlohmann::json& current) {
  for (const char* key : {"data_pin", "clock_pin"}) {
    const nlohmann::json* a = next.is_object() ? records::json_member(next, key) : nullptr;
    const nlohmann::json* b = current.is_object() ? records::json_member(current, key) : nullptr;
    if ((a == nullptr) != (b == nullptr)) return true;
    if (a != nullptr && *a != *b) return true;
  }
  return false;
}

namespace {

// A PUT /api/config body, read and checked against the prop's state under the main lock: every
// value it sets, none of them applied yet.
struct ConfigPatch {
  std::optional<std::string> name;
  std::vector<SimWifiNetwork> wifi;  // the whole new list (the current one when "wifi" is absent)
  std::optional<std::uint16_t> brightness;
  std::optional<std::string> profile_id;
  std::optional<std::int8_t> tx_power;
  // The map below starts as a copy of the current overrides, so its content cannot tell whether
  // the body had a "led" key; this flag does.
  bool led_given = false;
  nlohmann::json led;  // the whole new override map
  bool key_given = false;
  std::optional<Key32> net_key;  // none with key_given: clear the key
};

// One "wifi" element into the working list: removed, or put in front (keeping the saved password
// when none is given) with the list cut to its length limit. An error text for a bad element.
std::expected<void, std::string> read_wifi_entry(const nlohmann::json& e, std::vector<SimWifiNetwork>& wifi) {
  // An element that is not an object ends up with no ssid and gets the same error. The limit
  // counts bytes, not characters.
  const nlohmann::json* ssid_v = e.is_object() ? records::json_member(e, "ssid") : nullptr;
  if (ssid_v == nullptr || !ssid_v->is_string() || ssid_v->get_ref<const std::string&>().empty() ||
      ssid_v->get_ref<const std::string&>().size() > 32) {
    return std::unexpected("wifi[].ssid must be 1..32 bytes");
  }
  const std::string& ssid = ssid_v->get_ref<const std::string&>();
  // Only a JSON true removes, and removing a network that is not in the list is no error.
  if (const auto* r = records::json_member(e, "remove"); r != nullptr && r->is_boolean() && r->get<bool>()) {
    std::erase_if(wifi, [&](const SimWifiNetwork& n) { return n.ssid == ssid; });
    return {};
  }
  std::optional<std::string> password;
  // Null means the same as absent and keeps the saved password, while an empty string is a given
  // value and replaces it.
  if (const auto* p = records::json_member(e, "password"); p != nullptr && !p->is_null()) {
    if (!p->is_string()) return std::unexpected("wifi[].password must be a string");
    password = p->get<std::string>();
  }
  const auto same =
      std::find_if(wifi.begin(), wifi.end(), [&](const SimWifiNetwork& n) { return n.ssid == ssid; });
  std::string kept;
  if (same != wifi.end()) {
    // The password is copied out before the erase, which invalidates the iterator. Erasing the old
    // entry keeps each given ssid in the list once and lets it move to the front.
    kept = same->password;
    wifi.erase(same);
  }
  const std::string pass = password.value_or(kept);
  // The list has already been altered when this check fails. That is harmless because it is the
  // patch's working copy, which the caller drops on an error.
  if (password && !(password->empty() || (password->size() >= 8 && password->size() <= 64))) {
    return std::unexpected("wifi[].password must be empty or 8..64 bytes");
  }
  wifi.insert(wifi.begin(), SimWifiNetwork{ssid, pass});
  // New entries go in at the front, so the cut drops networks from the back of the list.
  if (wifi.size() > kSimWifiNetworks) wifi.resize(kSimWifiNetworks);
  return {};
}

// The "led" overrides into the working map, in ascending key order.
std::expected<void, std::string> read_led_overrides(const nlohmann::json& v, nlohmann::json& led) {
  if (!v.is_object()) return std::unexpected("led must be an object");
  for (const auto& [key, value] : v.items()) {  // ascending key order
    const LedRule rule = check_led_override(key, value);
    // Overrides handled before the bad one are already in the working map; the error makes the
    // caller discard that map whole.
    if (!rule.valid) return std::unexpected("led." + key + " invalid");
    if (rule.removes) {
      led.erase(key);
    } else {
      led[key] = value;
    }
  }
  return {};
}

// Every key of the body, in order; the first bad value's error text ends the reading.
std::expected<ConfigPatch, std::string> read_config_patch(const nlohmann::json& cfg, const SimState& s) {
  ConfigPatch patch;
  // The list and the override map start from the current state, so keys that the body leaves out
  // keep their values. The caller must hold the state lock while this copies them.
  patch.wifi = s.wifi_networks;
  patch.led = s.led_config.is_object() ? s.led_config : nlohmann::json::object();

  if (const auto* v = records::json_member(cfg, "name")) {
    if (!v->is_string() || v->get_ref<const std::string&>().empty()) {
      return std::unexpected("name must be a non-empty string");
    }
    // A name that is too long is shortened to fit kSimNameBytes, not refused.
    patch.name = std::string(base::utf8_prefix(v->get_ref<const std::string&>(), kSimNameBytes));
  }
  if (const auto* v = records::json_member(cfg, "wifi")) {
    if (!v->is_array()) return std::unexpected("wifi must be an array");
    // Each entry is put at the front, so walking backwards leaves them in the body's order: [A, B]
    // over a saved [C] gives [B, C], then [A, B, C]. If an ssid appears twice, the earlier element
    // is applied last and has the final say.
    for (auto it = v->rbegin(); it != v->rend(); ++it) {
      if (auto read = read_wifi_entry(*it, patch.wifi); !read)
        return std::unexpected(std::move(read.error()));
    }
  }
  if (const auto* v = records::json_member(cfg, "brightness_limit")) {
    patch.brightness = parse_brightness_limit(*v);
    if (!patch.brightness) return std::unexpected("brightness_limit must be 0..1 (or U0.16 0..65535)");
  }
  if (const auto* v = records::json_member(cfg, "profile_id")) {
    if (!v->is_string()) return std::unexpected("profile_id must be a string");
    patch.profile_id = v->get<std::string>();
  }
  if (const auto* v = records::json_member(cfg, "tx_power")) {
    // 20.0 passes and 8.5 does not. The upper bound of 84 also keeps the cast to int8 in range.
    if (!is_integral_number(*v) || !number_in(*v, 8, 84)) {
      return std::unexpected("tx_power must be an integer 8..84 (quarter dBm, 2..21 dBm)");
    }
    patch.tx_power = static_cast<std::int8_t>(v->get<double>());
  }
  if (const auto* v = records::json_member(cfg, "led")) {
    patch.led_given = true;
    if (auto read = read_led_overrides(*v, patch.led); !read) return std::unexpected(std::move(read.error()));
  }
  if (const auto* v = records::json_member(cfg, "net_key")) {
    // Set for null too, so that the commit can tell "clear the key" from "leave it alone".
    patch.key_given = true;
    if (!v->is_null()) {
      // Two optionals are nested here: the outer one is empty when the value is not a string, the
      // inner one when the text does not parse. Both must hold a value before the double
      // dereference below.
      const auto parsed =
          v->is_string() ? std::optional(proto::parse_net_key_hex(v->get<std::string>())) : std::nullopt;
      if (!parsed || !parsed->has_value())
        return std::unexpected("net_key must be 64 hex characters or null");
      patch.net_key = **parsed;
    }
  }
  return patch;
}

// Applies a checked patch; answers whether the LED pins changed (a reboot is required).
bool commit_config_patch(SimState& s, ConfigPatch patch) {
  // Nothing here can refuse a value, so the patch must come from read_config_patch, under the same
  // hold of the state lock.
  if (patch.name) s.name = *patch.name;
  s.wifi_networks = std::move(patch.wifi);
  if (patch.brightness) s.brightness_limit = *patch.brightness;
  if (patch.profile_id) s.profile_id = *patch.profile_id;
  if (patch.tx_power) s.tx_power_q4 = *patch.tx_power;
  // The old overrides are copied because the pin and count comparisons need both versions; the new
  // map replaces the stored one only after them.
  const nlohmann::json current = s.led_config.is_object() ? s.led_config : nlohmann::json::object();
  const bool reboot_required = led_pins_changed(patch.led, current);
  const nlohmann::json* new_count = records::json_member(patch.led, "count");
  const nlohmann::json* old_count = records::json_member(current, "count");
  // The old count is dereferenced only when both are present: the first test has already answered
  // true if just one of them is.
  const bool count_changed =
      (new_count == nullptr) != (old_count == nullptr) || (new_count != nullptr && *new_count != *old_count);
  // Going from no count to 60 sets the pixel count to 60 and resizes the live frames with it.
  // Removing the override leaves new_count null, so the pixel count stays as it was.
  if (const auto count = plain_count(new_count); count_changed && count) {
    s.pixel_count = *count;
    resize_live_frames(s.live, *count);
    if (s.led_chip.is_object()) s.led_chip["pixel_count"] = *count;
  }
  if (patch.led_given) s.led_config = std::move(patch.led);
  if (patch.key_given) s.net_key = patch.net_key;
  return reboot_required;
}

}  // namespace

net::HttpServerReply sim_get_config(SimDevice& device) {
  nlohmann::json doc;
  {
    std::lock_guard lock(device.state_mutex);
    const SimState& s = device.state;
    nlohmann::json wifi = nlohmann::json::array();
    // Only the ssid is listed. Saved passwords stay out of the reply, and the network key is
    // reported only as set or not set.
    for (const SimWifiNetwork& n : s.wifi_networks) wifi.push_back({{"ssid", n.ssid}});
    doc = {{"brightness_limit", s.brightness_limit},
           {"led", s.led_config.is_object() ? s.led_config : nlohmann::json::object()},
           {"name", s.name},
           {"net_key_set", s.net_key.has_value()},
           {"profile_id", s.profile_id},
           {"tx_power", s.tx_power_q4},
           {"wifi", std::move(wifi)}};
  }
  return sim_json_reply(200, doc);
}

net::HttpServerReply sim_get_profile(SimDevice& device) {
  nlohmann::json profile;
  {
    std::lock_guard lock(device.state_mutex);
    // The profile is copied under the lock so that the reply can be built after the lock is
    // released.
    profile = device.state.profile;
  }
  return sim_json_reply(200, profile);
}

net::HttpServerReply sim_put_config(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json_body(request.body);
  if (!body) return sim_json_error(400, "invalid JSON");
  if (!body->is_object()) return sim_json_error(400, "config must be an object");

  // Taken only after the gate, which locks the same mutex itself. One hold covers both reading and
  // committing: the patch carries whole copies of the list and map, and a change made in between
  // would be overwritten.
  std::lock_guard lock(device.state_mutex);
  auto patch = read_config_patch(*body, device.state);
  if (!patch) return sim_json_error(400, patch.error());
  // Every check passed: commit.
  const bool reboot_required = commit_config_patch(device.state, std::move(*patch));
  return sim_json_reply(200, {{"ok", true}, {"reboot_required", reboot_required}});
}

net::HttpServerReply sim_put_profile(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  // The size is checked before parsing, so an oversized body costs no parse and gets 413 even if
  // it is not valid JSON.
  if (request.body.size() > kSimProfileBodyLimit) return sim_json_error(413, "body too large");
  const auto body = parse_json_body(request.body);
  if (!body) return sim_json_error(400, "invalid JSON");
  // Called without the state lock held here. On success the result is the pixel count that the
  // reply reports.
  const auto applied = apply_sim_profile(device, *body);
  if (!applied) return sim_json_error(400, applied.error());
  return sim_json_reply(200, {{"ok", true}, {"pixel_count", *applied}});
}

}  // namespace sim
