/*
 * Helpers shared by the HTTP handlers: JSON replies, checks of header text, decoding of queries
 * and forms, parsing of single values, and document parts built from the state. Error replies go
 * through sim_json_reply and sim_json_text, so they share one content type and encoding with the
 * other JSON replies. Queries and forms use the same splitting and decoding but treat repeated
 * keys differently: a form keeps the last value, a query reports an error. Nothing here takes a
 * lock, so whoever passes in a SimState must keep it from changing during the call.
 */
#include "sim/http_util.hpp"

#include <algorithm>
#include <cmath>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "net/url.hpp"

namespace sim {

net::HttpServerReply sim_json_reply(unsigned status, const nlohmann::json& value) {
  net::HttpServerReply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.body = sim_json_text(value);
  return reply;
}

net::HttpServerReply sim_json_error(unsigned status, std::string_view text) {
  return sim_json_reply(status, nlohmann::json{{"error", std::string(text)}});
}

// Compact output. Bytes that are not valid UTF-8 become the replacement character, where the
// library's default would throw.
std::string sim_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_valid_header_value(std::string_view text) {
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte such as 0xE9 would be negative and pass
    // for a control character.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Stricter than is_valid_header_value: only tab and printable ASCII pass, so a byte of 0x80 or
// more fails here but not there. Empty text passes both.
bool is_header_text(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

// Turns "+" into a space and "%XX" into a byte; a malformed escape is kept as it stands. "a%2Bb+c"
// gives "a+b c", and "%zz" stays "%zz".
std::string percent_decode_form(std::string_view bytes) {
  std::string raw;
  raw.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '+') {
      raw.push_back(' ');
      continue;
    }
    // True when at least two bytes follow the percent sign. Since `i` is below the size, the
    // subtraction cannot wrap.
    if (c == '%' && bytes.size() - i > 2) {
      // The two bytes read as a hexadecimal number, one leading "+" allowed.
      const char a = bytes[i + 1];
      const char b = bytes[i + 2];
      int value = -1;
      if (a == '+') {
        if (base::hex_digit(b) >= 0) value = base::hex_digit(b);
      } else if (base::hex_digit(a) >= 0 && base::hex_digit(b) >= 0) {
        value = base::hex_digit(a) * 16 + base::hex_digit(b);
      }
      if (value >= 0) {
        raw.push_back(static_cast<char>(value));
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
        continue;
      }
    }
    raw.push_back(c);
  }
  std::string out;
  // Repaired only once all escapes are bytes, because one character can span several: "%C3%A9" is
  // a single letter.
  base::append_utf8_lossy(out, raw);
  return out;
}

std::map<std::string, std::string> parse_form_body(std::string_view body) {
  std::map<std::string, std::string> out;
  for (const net::QueryPart& part : net::split_query(body)) {
    // A key without "=" is skipped, and the last of several equal keys wins: "a=1&a=2" gives 2.
    if (part.value) out[percent_decode_form(part.key)] = percent_decode_form(*part.value);
  }
  return out;
}

std::optional<std::string> QueryFields::get(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Collects the known keys and stops at the first one repeated, even with an equal value. The
// values read so far stay in the result, so callers must look at `error` first.
QueryFields read_query_fields(std::string_view query, std::span<const std::string_view> known) {
  QueryFields out;
  for (const net::QueryPart& part : net::split_query(query)) {
    // Skips empty parts, as in "a=1&&b=2".
    if (part.key.empty() && !part.value) continue;
    const std::string key = percent_decode_form(part.key);
    const std::string value = part.value ? percent_decode_form(*part.value) : std::string();
    bool is_known = false;
    for (const std::string_view k : known) is_known = is_known || k == key;
    if (!is_known) continue;
    if (!out.values.emplace(key, value).second) {
      out.error = "Failed to deserialize query string: duplicate field `" + key + "`";
      return out;
    }
  }
  return out;
}

// Escapes in one pass, so the "&" of an entity just written is not escaped again. Single quotes
// pass unchanged, so the result belongs in text or in double-quoted attributes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Values up to 1 are fractions of full scale, larger ones are raw steps: 0.5 gives 32768, 1 gives
// 65535 and 2 gives 2. Fractions are rounded; the decimals of raw values are cut off.
std::optional<std::uint16_t> parse_brightness_limit(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  double v = value.get<double>();
  if (std::isnan(v) || v < 0.0 || v > 65535.0) return std::nullopt;
  if (v <= 1.0) v = v * 65535.0 + 0.5;
  v = std::clamp(v, 0.0, 65535.0);
  return static_cast<std::uint16_t>(v);
}

// Accepts -1 or a whole number from 0 to 48, whichever way it is written: 4.0 passes, 4.5 does
// not.
bool is_valid_led_pin(const nlohmann::json& value) {
  if (!value.is_number()) return false;
  const double v = value.get<double>();
  if (v == -1.0) return true;
  return v >= 0.0 && v <= 48.0 && std::trunc(v) == v;
}

// Reads decimal or "0x" hexadecimal with surrounding whitespace ignored. One "+" may follow the
// prefix but not precede it: "0x+1F" is 31, "+0x1F" fails at the "x", and "0x" alone has no
// digits.
std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
    text.remove_suffix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int d = base == 16 ? base::hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(d);
    // Checked after every digit, so the 64-bit value stays below 2^36 and cannot overflow however
    // long the text is.
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<double> json_number(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Only true and non-zero numbers count; a missing value, null, strings (even "true"), arrays and
// objects are all false.
bool json_truthy(const nlohmann::json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  return false;
}

nlohmann::json sim_features_json(bool net_key_set, const std::optional<Key32>& ota_pubkey) {
  nlohmann::json out = {
      {"http_auth", "lf1"},
      {"net_key_set", net_key_set},
      {"signed_ota", ota_pubkey.has_value()},
      {"tagged_transport", true},
  };
  if (ota_pubkey) out["ota_pubkey"] = base::to_hex(*ota_pubkey);
  return out;
}

// `now_us` must be on the prop's local clock, like the beacon times it is compared with. The
// values set first describe a prop without an owner, which is why the age starts at -1.
nlohmann::json sim_owner_json(const SimState& state, std::int64_t now_us) {
  nlohmann::json out = {
      {"active", false},
      {"age_ms", -1},
      {"epoch", 0},
      {"foreign", ""},
      {"foreign_beacons", state.foreign_beacons},
      {"freewheel", false},
      {"id", ""},
      {"priority", 0},
      {"session", ""},
      {"takeovers", state.takeovers},
  };
  if (const auto& owner = state.tracker.owner) {
    const auto& ext = owner->beacon.ownership;
    // A beacon without the ownership extension counts as active and gets the default priority.
    out["active"] = ext ? (ext->ctrl_flags & proto::kCtrlActive) != 0 : true;
    out["age_ms"] = (now_us - owner->time_us) / 1000;
    out["epoch"] = owner->beacon.epoch;
    out["id"] = owner->sender_id == 0 ? std::string() : base::hex_number(owner->sender_id, 8);
    out["priority"] = ext ? ext->priority : proto::kDefaultOwnerPriority;
    out["session"] = ext && ext->session_id != 0 ? base::hex_number(ext->session_id, 8) : std::string();
  }
  if (const auto& foreign = state.tracker.last_foreign) {
    // A foreign sender is named for less than 5 s after it was last recorded; at exactly 5 s the
    // field is empty again. The beacon counter is reported regardless.
    if (now_us - foreign->time_us < 5'000'000 && foreign->sender_id != 0) {
      out["foreign"] = base::hex_number(foreign->sender_id, 8);
    }
  }
  return out;
}

}  // namespace sim
