// Small parts the simulated prop's HTTP handlers share: the name length, the fallback network, the
// body as JSON, the JSON and error replies, the header text test, form and query decoding, HTML
// escaping, the readers of request values (brightness limit, LED pin, 32-bit number) and the
// `owner` and `security` objects of the info document.
// Pure functions apart from sim_owner_json, which reads the state it is given (the caller holds
// the main lock). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_server.hpp"
#include "sim/config.hpp"
#include "sim/device.hpp"

namespace sim {

// The network the info document and the Wi-Fi scan show when none is saved.
inline constexpr std::string_view kSimFallbackSsid = "SPINNET_ROUTER";

// The body as JSON; none when it is no JSON text.
inline std::optional<nlohmann::json> parse_json_body(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A compact JSON reply ("application/json"); object keys come out in ascending byte order.
net::HttpServerReply sim_json_reply(unsigned status, const nlohmann::json& value);
// {"error": text} with `status`.
net::HttpServerReply sim_json_error(unsigned status, std::string_view text);
// The value as compact JSON text (ill-formed UTF-8 written as U+FFFD).
std::string sim_json_text(const nlohmann::json& value);

// True when no byte is below 0x20 other than tab and none is 0x7F: a value a header may carry.
bool is_valid_header_value(std::string_view text);
// True when every byte is visible ASCII, a space or a tab.
bool is_header_text(std::string_view text);

// Form decoding: "+" is a space, "%XX" a byte (an optional "+" before the two digits), anything
// malformed passes through; the bytes are read as UTF-8 with ill-formed sequences as U+FFFD.
std::string percent_decode_form(std::string_view bytes);
// The pairs of a form body split at "&" and the first "="; parts without "=" are skipped; a later
// key replaces an earlier one.
std::map<std::string, std::string> parse_form_body(std::string_view body);

// A URL query of known keys: each known key at most once (a second one makes the query
// unreadable, answered by the caller with 400 "Failed to deserialize query string: ..."); other
// keys are ignored. Values are form-decoded.
struct QueryFields {
  std::map<std::string, std::string, std::less<>> values;
  std::optional<std::string> error;  // set when the query cannot be read
  std::optional<std::string> get(std::string_view key) const;
};
QueryFields read_query_fields(std::string_view query, std::span<const std::string_view> known);

// "&" to "&amp;", "<" to "&lt;", ">" to "&gt;", '"' to "&quot;"; nothing else.
std::string escape_html(std::string_view text);

// A number: 0..1 is a fraction of 65535 (rounded), larger values up to 65535 the raw value.
std::optional<std::uint16_t> parse_brightness_limit(const nlohmann::json& value);
// -1, or an integral number 0..48.
bool is_valid_led_pin(const nlohmann::json& value);
// Trimmed decimal or "0x"/"0X" hexadecimal u32, one optional leading "+".
std::optional<std::uint32_t> parse_u32_text(std::string_view text);
inline std::optional<std::uint32_t> parse_build_id_query(std::string_view text) {
  return parse_u32_text(text);
}

// The JSON number as a double, none for anything else.
std::optional<double> json_number(const nlohmann::json* value);
// True for the value true and for a number other than 0.
bool json_truthy(const nlohmann::json* value);

// The `security` object of the info document.
nlohmann::json sim_features_json(bool net_key_set, const std::optional<Key32>& ota_pubkey);
// The `owner` object of the info document; `now_us` is the prop's local clock now.
nlohmann::json sim_owner_json(const SimState& state, std::int64_t now_us);

}  // namespace sim
