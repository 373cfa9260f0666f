// The mutating settings routes: PUT /api/config, PUT /api/profile, POST /setup and POST /api/cmd.
// Each passes the gate first (POST /setup after its own keyed-prop refusal) and checks every
// value before it changes anything.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "proto/auth.hpp"
#include "records/json_member.hpp"
#include "sim/command.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"
#include "sim/live.hpp"
#include "sim/selftest.hpp"

namespace sim {
namespace {

constexpr std::size_t kNameBytes = kSimNameBytes;

// Malformed text comes back as a discarded value instead of an exception, because the third parse
// argument is false. The body "null" is valid JSON and yields a null value, so callers still have
// to check the type.
std::optional<nlohmann::json> parse_json(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Goes by value and not by JSON type: 20 and 20.0 both pass, 20.5 does not.
bool is_integral_number(const nlohmann::json& v) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

// Both bounds are inclusive. Fractions pass, so a caller that needs a whole number also has to ask
// is_integral_number.
bool number_in(const nlohmann::json& v, double lo, double hi) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return d >= lo && d <= hi;
}

// Only the start of the name counts, in either letter case: "ws2812b" becomes "WS2812B" and
// matches "WS281".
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
  // When false, sim_put_config refuses the whole request and names the key.
  bool valid = false;
  // Counts only when the value is valid; the key is then erased from the merged overrides instead
  // of being stored.
  bool removes = false;
};

// Each key has its own way to say "remove": null for chip and order, 0 for count, -1 for the pins.
// For mhz there is none, and null is refused there because it is no number.
LedRule check_led_override(const std::string& key, const nlohmann::json& v) {
  if (key == "chip" || key == "order") {
    if (v.is_null()) return {true, true};
    return {key == "chip" ? chip_name_ok(v) : is_rgb_order(v), false};
  }
  if (key == "count") {
    const bool ok = number_in(v, 0, 4096);
    return {ok, ok && v.get<double>() == 0.0};
  }
  if (key == "mhz") return {number_in(v, 0, 80), false};
  if (key == "data_pin" || key == "clock_pin") {
    const bool ok = is_valid_led_pin(v);
    return {ok, ok && v.get<double>() == -1.0};
  }
  // Keys without a rule of their own are accepted with any value, and null removes them.
  return {true, v.is_null()};
}

// A plain non-negative integer other than 0, as the count that changes the pixel count.
std::optional<std::uint16_t> plain_count(const nlohmann::json* v) {
  if (v == nullptr || !(v->is_number_unsigned() || v->is_number_integer())) return std::nullopt;
  // An unsigned value too large for 64 signed bits turns negative here and is refused by the next
  // test.
  const std::int64_t n = v->get<std::int64_t>();
  if (n <= 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

// Sorting the first three letters makes all six orders compare equal to one text: "grb" becomes
// "GRB", then "BGR". Longer text such as "GRBW" passes too, since only three letters are compared.
bool is_rgb_order(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() < 3) return false;
  // A continuation byte in fourth place means the three-byte cut would fall inside a UTF-8
  // character.
  if (text.size() > 3 && (static_cast<unsigned char>(text[3]) & 0xC0) == 0x80) return false;
  std::string three = base::ascii_upper(std::string_view(text).substr(0, 3));
  std::sort(three.begin(), three.end());
  return three == "BGR";
}

// A pin present on one side only counts as a change, and a value that is no object counts as
// having no pins. Numbers compare by value, so 5 and 5.0 are the same pin.
bool led_pins_changed(const nlohmann::json& next, const nlohmann::json& current) {
  for (const char* key : {"data_pin", "clock_pin"}) {
    const nlohmann::json* a = next.is_object() ? records::json_member(next, key) : nullptr;
    const nlohmann::json* b = current.is_object() ? records::json_member(current, key) : nullptr;
    if ((a == nullptr) != (b == nullptr)) return true;
    if (a != nullptr && *a != *b) return true;
  }
  return false;
}

// Works on copies of the network list and LED overrides and collects the other values in
// optionals, so any early return leaves the state as it was. The lock is held from the first copy
// to the commit; releasing it in between could overwrite another handler's change with stale
// copies.
net::HttpServerReply sim_put_config(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json(request.body);
  if (!body) return sim_json_error(400, "invalid JSON");
  if (!body->is_object()) return sim_json_error(400, "config must be an object");
  const nlohmann::json& cfg = *body;

  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  std::vector<SimWifiNetwork> wifi = s.wifi_networks;
  nlohmann::json led = s.led_config.is_object() ? s.led_config : nlohmann::json::object();

  std::optional<std::string> name;
  if (const auto* v = records::json_member(cfg, "name")) {
    if (!v->is_string() || v->get_ref<const std::string&>().empty()) {
      return sim_json_error(400, "name must be a non-empty string");
    }
    // The name is shortened at a character boundary to fit the byte limit; a long name is not an
    // error.
    name = std::string(base::utf8_prefix(v->get_ref<const std::string&>(), kNameBytes));
  }
  if (const auto* v = records::json_member(cfg, "wifi")) {
    if (!v->is_array()) return sim_json_error(400, "wifi must be an array");
    // Each entry is inserted at the front, so walking backwards keeps the request's order. With C
    // saved and [A, B] sent, the list goes [B, C], then [A, B, C].
    for (auto it = v->rbegin(); it != v->rend(); ++it) {
      const nlohmann::json& e = *it;
      const nlohmann::json* ssid_v = e.is_object() ? records::json_member(e, "ssid") : nullptr;
      if (ssid_v == nullptr || !ssid_v->is_string() || ssid_v->get_ref<const std::string&>().empty() ||
          ssid_v->get_ref<const std::string&>().size() > 32) {
        return sim_json_error(400, "wifi[].ssid must be 1..32 bytes");
      }
      const std::string& ssid = ssid_v->get_ref<const std::string&>();
      // Only the boolean true removes. The entry ends here, so its password is not looked at, and
      // removing an unknown network does nothing.
      if (const auto* r = records::json_member(e, "remove");
          r != nullptr && r->is_boolean() && r->get<bool>()) {
        std::erase_if(wifi, [&](const SimWifiNetwork& n) { return n.ssid == ssid; });
        continue;
      }
      // None means the password was absent or null and the saved one stays; an empty string is a
      // given password and replaces it.
      std::optional<std::string> password;
      if (const auto* p = records::json_member(e, "password"); p != nullptr && !p->is_null()) {
        if (!p->is_string()) return sim_json_error(400, "wifi[].password must be a string");
        password = p->get<std::string>();
      }
      const auto same =
          std::find_if(wifi.begin(), wifi.end(), [&](const SimWifiNetwork& n) { return n.ssid == ssid; });
      std::string kept;
      if (same != wifi.end()) {
        // The old password must be copied out before the erase, which invalidates `same`.
        kept = same->password;
        wifi.erase(same);
      }
      const std::string pass = password.value_or(kept);
      // Only a password given in this request is measured. The erase above touched the copy alone,
      // so returning here loses nothing.
      if (password && !(password->empty() || (password->size() >= 8 && password->size() <= 64))) {
        return sim_json_error(400, "wifi[].password must be empty or 8..64 bytes");
      }
      wifi.insert(wifi.begin(), SimWifiNetwork{ssid, pass});
      // The entries at the back fall off, which are the ones that have gone longest without being
      // put in front.
      if (wifi.size() > kSimWifiNetworks) wifi.resize(kSimWifiNetworks);
    }
  }
  std::optional<std::uint16_t> brightness;
  if (const auto* v = records::json_member(cfg, "brightness_limit")) {
    brightness = parse_brightness_limit(*v);
    // This tests whether a value was read, not the value itself, so a limit of 0 is accepted.
    if (!brightness) return sim_json_error(400, "brightness_limit must be 0..1 (or U0.16 0..65535)");
  }
  std::optional<std::string> profile_id;
  if (const auto* v = records::json_member(cfg, "profile_id")) {
    if (!v->is_string()) return sim_json_error(400, "profile_id must be a string");
    profile_id = v->get<std::string>();
  }
  std::optional<std::int8_t> tx_power;
  if (const auto* v = records::json_member(cfg, "tx_power")) {
    if (!is_integral_number(*v) || !number_in(*v, 8, 84)) {
      return sim_json_error(400, "tx_power must be an integer 8..84 (quarter dBm, 2..21 dBm)");
    }
    // The range check comes first, so the value fits the signed byte: at most 84, against a
    // maximum of 127. Reading it as a double also covers input written as 80.0.
    tx_power = static_cast<std::int8_t>(v->get<double>());
  }
  const bool led_given = records::json_member(cfg, "led") != nullptr;
  if (const auto* v = records::json_member(cfg, "led")) {
    if (!v->is_object()) return sim_json_error(400, "led must be an object");
    // The overrides are merged into the copy key by key, so keys the request does not name keep
    // their values. {"count": 0} erases only the count.
    for (const auto& [key, value] : v->items()) {  // ascending key order
      const LedRule rule = check_led_override(key, value);
      if (!rule.valid) return sim_json_error(400, "led." + key + " invalid");
      if (rule.removes) {
        led.erase(key);
      } else {
        led[key] = value;
      }
    }
  }
  // Tells an absent net_key, which leaves the key alone, from null, which clears it; `net_key` is
  // empty in both cases.
  bool key_given = false;
  std::optional<Key32> net_key;
  if (const auto* v = records::json_member(cfg, "net_key")) {
    key_given = true;
    if (!v->is_null()) {
      const auto parsed =
          v->is_string() ? std::optional(proto::parse_net_key_hex(v->get<std::string>())) : std::nullopt;
      // There are two layers to test: the outer one is empty when the value is no string, the
      // inner one when the text does not parse as a key.
      if (!parsed || !parsed->has_value())
        return sim_json_error(400, "net_key must be 64 hex characters or null");
      net_key = **parsed;
    }
  }

  // Every check passed: commit.
  if (name) s.name = *name;
  // Needs no condition: without "wifi" in the request the copy still equals the saved list.
  s.wifi_networks = std::move(wifi);
  if (brightness) s.brightness_limit = *brightness;
  if (profile_id) s.profile_id = *profile_id;
  if (tx_power) s.tx_power_q4 = *tx_power;
  // The old overrides have to be compared before `led` is moved into the state below. Without
  // "led" in the request both sides are equal, so no reboot is reported and the pixel count stays.
  const nlohmann::json current = s.led_config.is_object() ? s.led_config : nlohmann::json::object();
  const bool reboot_required = led_pins_changed(led, current);
  const nlohmann::json* new_count = records::json_member(led, "count");
  const nlohmann::json* old_count = records::json_member(current, "count");
  const bool count_changed =
      (new_count == nullptr) != (old_count == nullptr) || (new_count != nullptr && *new_count != *old_count);
  // Removing the count leaves `new_count` null, so plain_count gives none and the present pixel
  // count stays in use.
  if (const auto count = plain_count(new_count); count_changed && count) {
    s.pixel_count = *count;
    // The live picture is sized by the pixel count, so both change under the same lock.
    resize_live_frames(s.live, *count);
    if (s.led_chip.is_object()) s.led_chip["pixel_count"] = *count;
  }
  if (led_given) s.led_config = std::move(led);
  if (key_given) s.net_key = net_key;
  return sim_json_reply(200, {{"ok", true}, {"reboot_required", reboot_required}});
}

// The size limit is checked before parsing, so an oversized body costs no parse. Any JSON value
// goes on to apply_sim_profile, whose error text becomes the 400 reply and whose result is
// reported as the pixel count.
net::HttpServerReply sim_put_profile(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  if (request.body.size() > kSimProfileBodyLimit) return sim_json_error(413, "body too large");
  const auto body = parse_json(request.body);
  if (!body) return sim_json_error(400, "invalid JSON");
  const auto applied = apply_sim_profile(device, *body);
  if (!applied) return sim_json_error(400, applied.error());
  return sim_json_reply(200, {{"ok", true}, {"pixel_count", *applied}});
}

// A prop with a network key refuses the form before the gate is asked. The lock for that test ends
// with its block and is taken again for the changes; form decoding runs without it.
net::HttpServerReply sim_post_setup(SimDevice& device, const net::HttpServerRequest& request) {
  {
    std::lock_guard lock(device.state_mutex);
    if (device.state.net_key) {
      return sim_json_error(403, "network key set: configure WiFi via Improv or PUT /api/config");
    }
  }
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  std::string text;
  base::append_utf8_lossy(text, request.body);
  const auto form = parse_form_body(text);
  // An absent field reads as empty text, so the tests below treat both alike.
  const auto field = [&](const char* key) {
    const auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
  };
  const std::string ssid = field("ssid");
  const std::string password = field("password");
  const std::string name = field("name");

  std::string_view message;
  {
    std::lock_guard lock(device.state_mutex);
    SimState& s = device.state;
    // The name does not depend on the network fields: a form with only a name stores it and
    // answers "Saved."
    if (!name.empty()) s.name = std::string(base::utf8_prefix(name, kNameBytes));
    const bool ok = !ssid.empty() && ssid.size() <= 32 &&
                    (password.empty() || (password.size() >= 8 && password.size() <= 64));
    if (ok) {
      // Erasing first keeps one entry per network and moves it to the front. Unlike PUT
      // /api/config, an empty password here replaces the saved one.
      std::erase_if(s.wifi_networks, [&](const SimWifiNetwork& n) { return n.ssid == ssid; });
      s.wifi_networks.insert(s.wifi_networks.begin(), SimWifiNetwork{ssid, password});
      if (s.wifi_networks.size() > kSimWifiNetworks) s.wifi_networks.resize(kSimWifiNetworks);
      message =
          "Saved. The device is connecting to the network; this setup network closes 30 s after it succeeds.";
    } else if (ssid.empty()) {
      message = "Saved.";
    } else {
      message = "Invalid SSID or password (password must be empty or 8-64 characters).";
    }
  }
  net::HttpServerReply reply;
  reply.content_type = "text/html; charset=utf-8";
  // `message` is one of three fixed texts and no request value enters the page, so nothing has to
  // be escaped.
  reply.body =
      "<!doctype html><meta name=viewport content='width=device-width'><title>Lumaforge</title><body "
      "style='font-family:sans-serif;margin:2em'><h2>Lumaforge</h2><p>" +
      std::string(message) + "</p><p><a href='/'>Back</a></p>";
  return reply;
}

namespace {

// Clamping comes before the callers' casts, because converting a double outside the target's range
// is undefined in C++. For 0..65535, 70000 gives 65535, -5 gives 0 and 12.9 gives 12.
double clamp_trunc(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::trunc(std::clamp(v, lo, hi));
}

// Falls back to white for anything it cannot read, so a bad color never fails the command.
std::uint32_t identify_color(const nlohmann::json* v) {
  constexpr std::uint32_t kWhite = 0xFFFFFF;
  if (v == nullptr) return kWhite;
  if (v->is_string()) {
    std::string_view text = v->get_ref<const std::string&>();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return kWhite;
    std::string_view digits = text;
    // The plus sign counts as one of the six characters: "+0FF00" leaves five digits and gives
    // 65280.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return kWhite;
    std::uint32_t value = 0;
    for (const char c : digits) {
      const int d = base::hex_digit(c);
      if (d < 0) return kWhite;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
  }
  if (v->is_number()) {
    // Only the low 24 bits are kept, so 16777216 wraps to 0, while negative numbers are clamped to
    // 0.
    return static_cast<std::uint32_t>(clamp_trunc(v->get<double>(), 0.0, 4294967295.0)) & 0xFFFFFF;
  }
  return kWhite;
}

}  // namespace

// Turns the JSON into one command, runs it through execute_sim_command and maps the status to a
// reply. Unusable arguments mostly become defaults here, whereas PUT /api/config answers them with
// 400.
net::HttpServerReply sim_post_cmd(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json(request.body);
  if (!body || !body->is_object()) return sim_json_error(400, "invalid JSON");
  const nlohmann::json& b = *body;
  const std::uint32_t color = identify_color(records::json_member(b, "color"));
  const nlohmann::json* cmd_v = records::json_member(b, "cmd");
  if (cmd_v == nullptr || !cmd_v->is_string()) return sim_json_error(400, "cmd missing");
  const std::string& cmd = cmd_v->get_ref<const std::string&>();

  proto::CmdArgs command;
  bool sweep = false;
  if (cmd == "identify") {
    // A missing or non-numeric duration becomes 3000 ms; longer ones stop at 65535, the most the
    // 16-bit field holds.
    const double duration = json_number(records::json_member(b, "duration_ms")).value_or(3000.0);
    const auto* sw = records::json_member(b, "sweep");
    sweep = sw != nullptr && sw->is_boolean() && sw->get<bool>();
    command = proto::CmdArgs::Identify{static_cast<std::uint16_t>(clamp_trunc(duration, 0, 65535)),
                                       sweep ? 0xFFFFFFu : color};
  } else if (cmd == "selftest") {
    command = proto::CmdArgs::Selftest{};
  } else if (cmd == "set_name") {
    const auto* n = records::json_member(b, "name");
    command = proto::CmdArgs::SetName{n != nullptr && n->is_string() ? n->get<std::string>() : std::string()};
  } else if (cmd == "set_brightness_limit") {
    const auto* l = records::json_member(b, "limit");
    const auto limit = l != nullptr ? parse_brightness_limit(*l) : std::nullopt;
    // An unreadable limit becomes 65535, the top of the range.
    command = proto::CmdArgs::SetBrightnessLimit{limit.value_or(65535)};
  } else if (cmd == "set_tx_power") {
    // The unit is a quarter dBm, so the default of 80 is 20 dBm. "dbm_q4" wins over "dbm", which
    // is multiplied by four and rounded: 14.6 gives 58.4, then 58. Both are clamped to what a
    // signed byte holds.
    double q4 = 80;
    if (const auto v = json_number(records::json_member(b, "dbm_q4"))) {
      q4 = clamp_trunc(*v, -128, 127);
    } else if (const auto dbm = json_number(records::json_member(b, "dbm"))) {
      q4 = std::isnan(*dbm) ? 0.0 : std::clamp(std::round(*dbm * 4.0), -128.0, 127.0);
    }
    command = proto::CmdArgs::SetTxPower{static_cast<std::int8_t>(q4)};
  } else if (cmd == "test") {
    const double mode = json_number(records::json_member(b, "mode")).value_or(0.0);
    command = proto::CmdArgs::Test{static_cast<std::uint8_t>(clamp_trunc(mode, 0, 255))};
  } else if (cmd == "reboot") {
    command = proto::CmdArgs::Reboot{};
  } else if (cmd == "power_off") {
    command = proto::CmdArgs::PowerOff{};
  } else if (cmd == "clear_show") {
    command = proto::CmdArgs::ClearShow{};
  } else if (cmd == "scan_mode") {
    command = proto::make_scan_mode_cmd(json_truthy(records::json_member(b, "on")) ? 1 : 0);
  } else {
    // Returns before anything has run, so an unknown command changes nothing.
    return sim_json_error(400, "unknown cmd");
  }

  const SimCommandResult result = execute_sim_command(device, command);
  if (sweep) return sim_json_reply(200, {{"ok", true}});
  if (result.status == kCmdDone) {
    nlohmann::json reply = {{"message", result.message}, {"ok", true}};
    if (cmd == "selftest") {
      // The per-frame rows and the combined checksum are added only when the self-test returns a
      // result; otherwise the reply carries just the message.
      if (const auto test = run_render_selftest()) {
        nlohmann::json rows = nlohmann::json::array();
        for (const SelftestRow& r : test->rows) rows.push_back({{"crc32", r.crc32}, {"t_us", r.t_us}});
        reply["frames"] = std::move(rows);
        reply["crc"] = base::hex_number(test->combined_crc, 8);
      }
    }
    return sim_json_reply(200, reply);
  }
  // A bad argument is the caller's error and gives 400; every other failure gives 500.
  return sim_json_error(result.status == kCmdBadArgument ? 400 : 500, result.message);
}

}  // namespace sim
