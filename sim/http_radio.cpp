// The radio endpoint, GET and PUT /api/radio: the stored mode, channel and group, whether ESP-NOW
// runs now, and a change of the stored settings that takes effect at the next reboot. A PUT passes
// the gate, then every member is checked before anything is stored.
#include <string>

#include "records/json_member.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"

namespace sim {

namespace {

constexpr std::uint8_t kRadioLowestChannel = 1;
constexpr std::uint8_t kRadioHighestChannel = 13;

// The member's unsigned integer value within [lo, hi]; none when absent or null (the setting
// stays); `bad` set for anything else.
std::optional<std::uint32_t> radio_number(const nlohmann::json& body, std::string_view key, std::uint32_t lo,
                                          std::uint32_t hi, bool& bad) {
  const nlohmann::json* v = records::json_member(body, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() < lo || v->get<std::uint64_t>() > hi) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

}  // namespace

nlohmann::json sim_radio_info_json(const SimState& state, bool showbox) {
  return {{"mode", showbox ? std::string("showbox") : state.radio_active.mode}};
}

net::HttpServerReply sim_get_radio(SimDevice& device) {
  const bool box = device.config.showbox;
  std::lock_guard lock(device.state_mutex);
  const SimState& s = device.state;
  return sim_json_reply(200, {{"channel", s.radio_stored.channel},
                              {"espnow_up", box || s.radio_active.mode == "espnow"},
                              {"group", s.radio_stored.group},
                              {"hub", box},
                              {"mode", box ? std::string("showbox") : s.radio_stored.mode}});
}

net::HttpServerReply sim_put_radio(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json_body(request.body);
  if (!body || !body->is_object()) return sim_json_error(400, "invalid JSON");

  std::optional<std::string> mode;
  if (const nlohmann::json* m = records::json_member(*body, "mode"); m != nullptr && !m->is_null()) {
    if (!m->is_string() || (*m != "wifi" && *m != "espnow")) return sim_json_error(400, "invalid mode");
    mode = m->get<std::string>();
  }
  bool bad = false;
  const auto channel = radio_number(*body, "channel", kRadioLowestChannel, kRadioHighestChannel, bad);
  if (bad) return sim_json_error(400, "channel must be 1..13");
  const auto group = radio_number(*body, "group", 0, 65535, bad);
  if (bad) return sim_json_error(400, "invalid group");

  std::lock_guard lock(device.state_mutex);
  SimRadioSettings& stored = device.state.radio_stored;
  if (mode) stored.mode = *mode;
  if (channel) stored.channel = static_cast<std::uint8_t>(*channel);
  if (group) stored.group = static_cast<std::uint16_t>(*group);
  return sim_json_reply(200, {{"ok", true}, {"reboot_required", stored != device.state.radio_active}});
}

}  // namespace sim
