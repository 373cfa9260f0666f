// The command endpoint, POST /api/cmd: a named command with its arguments, run as the datagram
// command of the same kind would run. Passes the gate first.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/hex.hpp"
#include "proto/msg.hpp"
#include "records/json_member.hpp"
#include "sim/command.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"
#include "sim/selftest.hpp"

namespace sim {

namespace {

double clamp_trunc(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::trunc(std::clamp(v, lo, hi));
}

// A missing or unusable colour falls back to white instead of failing the command. Text such as
// "#FF8000" is read digit by digit into 0xFF8000.
std::uint32_t identify_color(const nlohmann::json* v) {
  constexpr std::uint32_t kWhite = 0xFFFFFF;
  if (v == nullptr) return kWhite;
  if (v->is_string()) {
    std::string_view text = v->get_ref<const std::string&>();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // The length is tested before a leading plus sign is dropped, so "+12345" counts as six
    // characters and reads as 0x12345.
    if (text.size() != 6) return kWhite;
    std::string_view digits = text;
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
    // The number is clamped to 32 bits and then masked to its low 24, so -5 gives 0 and 16777216
    // (0x1000000) wraps to 0.
    return static_cast<std::uint32_t>(clamp_trunc(v->get<double>(), 0.0, 4294967295.0)) & 0xFFFFFF;
  }
  return kWhite;
}

}  // namespace

net::HttpServerReply sim_post_cmd(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json_body(request.body);
  if (!body || !body->is_object()) return sim_json_error(400, "invalid JSON");
  const nlohmann::json& b = *body;
  const std::uint32_t color = identify_color(records::json_member(b, "color"));
  const nlohmann::json* cmd_v = records::json_member(b, "cmd");
  if (cmd_v == nullptr || !cmd_v->is_string()) return sim_json_error(400, "cmd missing");
  // This is a reference into the parsed body, which must stay alive and unchanged because the name
  // is compared again after the command has run.
  const std::string& cmd = cmd_v->get_ref<const std::string&>();

  proto::CmdArgs command;
  bool sweep = false;
  if (cmd == "identify") {
    const double duration = json_number(records::json_member(b, "duration_ms")).value_or(3000.0);
    const auto* sw = records::json_member(b, "sweep");
    // Only a JSON true turns the sweep on; 1 or "true" does not. A sweep replaces the requested
    // colour with white.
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
    // A missing or unreadable limit becomes 65535, the top of the 16-bit range, rather than an
    // error.
    command = proto::CmdArgs::SetBrightnessLimit{limit.value_or(65535)};
  } else if (cmd == "set_tx_power") {
    // The value is in quarter dBm, so the default of 80 means 20 dBm. A numeric "dbm_q4" wins over
    // "dbm"; a "dbm" of 12.3 is scaled to 49.2 and rounded to 49. Both paths end within -128..127,
    // which the cast to int8 relies on.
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
    return sim_json_error(400, "unknown cmd");
  }

  const SimCommandResult result = execute_sim_command(device, command);
  if (sweep) return sim_json_reply(200, {{"ok", true}});
  if (result.status == kCmdDone) {
    nlohmann::json reply = {{"message", result.message}, {"ok", true}};
    if (cmd == "selftest") {
      // When the render test yields nothing, the reply still succeeds but goes out without
      // "frames" and "crc".
      if (const auto test = run_render_selftest()) {
        nlohmann::json rows = nlohmann::json::array();
        for (const SelftestRow& r : test->rows) rows.push_back({{"crc32", r.crc32}, {"t_us", r.t_us}});
        reply["frames"] = std::move(rows);
        reply["crc"] = base::hex_number(test->combined_crc, 8);
      }
    }
    return sim_json_reply(200, reply);
  }
  // Only a bad argument is blamed on the client with 400; every other status that is not done
  // becomes 500.
  return sim_json_error(result.status == kCmdBadArgument ? 400 : 500, result.message);
}

}  // namespace sim
