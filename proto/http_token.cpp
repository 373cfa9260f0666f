/*
 * Makes and checks the bearer value that ties one HTTP request to one nonce. Both sides meet in
 * http_token_tag: the client writes its result as hex, and verify_http_bearer_token computes it
 * again from the nonce found in the header. A nonce has to be issued before it can be taken, and
 * taking it frees its slot. check_request_origin stands apart and looks at nothing but its
 * arguments.
 */
#include "proto/http_token.hpp"

#include <algorithm>
#include <charconv>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/compare.hpp"
#include "crypto/random.hpp"

namespace proto {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Where the first white-space character of `text` starts, or npos. A white-space character at
// `i` is what trimming would remove from the front of the text from `i` on; no such character is
// longer than 3 bytes, so a 3-byte window decides.
std::size_t find_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view window = text.substr(i, 3);
    const std::string_view trimmed = base::trim_unicode_whitespace(window);
    // In "Bearer x" the window "er " at 4 loses only its end and keeps its start, while " x" at 6
    // loses its front, so 6 is returned. A window of nothing but white space is caught by empty(),
    // whatever pointer the empty view carries.
    if (trimmed.empty() || trimmed.data() != window.data()) return i;
  }
  return std::string_view::npos;
}

// A port written exactly as the number prints: digits only, no leading zero, at most 65535.
std::optional<std::uint16_t> parse_plain_port(std::string_view text) {
  // Five digits at most keep the number below 100000, so from_chars cannot overflow and its result
  // needs no check. "70000" gets past here and falls at the 65535 test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

HttpTokenTag http_token_tag(const NetKey& key, MacBytes mac, const HttpNonce& nonce, std::string_view method,
                            std::string_view target) {
  const std::string upper = base::ascii_upper(method);
  static constexpr std::uint8_t kSpace[] = {' '};
  // sizeof gives the view its length so that the zero byte is hashed too; a view made from the
  // pointer alone would stop before it.
  const crypto::Sha256Digest mac_digest =
      hmac_sha256(key, {as_bytes(std::string_view(kHttpTokenContext, sizeof(kHttpTokenContext))), mac, nonce,
                        as_bytes(upper), kSpace, as_bytes(target)});
  HttpTokenTag tag;
  std::copy_n(mac_digest.begin(), tag.size(), tag.begin());
  return tag;
}

std::string make_http_bearer_token(const NetKey& key, MacBytes mac, const HttpNonce& nonce,
                                   std::string_view method, std::string_view target) {
  std::string out;
  out.reserve(kBearerTokenLength);
  out += "Bearer ";
  out += kHttpTokenScheme;
  out += '.';
  base::append_hex(nonce, out);
  out += '.';
  base::append_hex(http_token_tag(key, mac, nonce, method, target), out);
  return out;
}

std::optional<HttpNonce> issue_http_nonce(HttpNonceTable& table, std::uint64_t now_s) {
  HttpNonce nonce;
  if (!crypto::random_bytes(nonce)) return std::nullopt;
  auto& slots = table.slots;
  auto slot = std::find_if(slots.begin(), slots.end(), [](const HttpNonceSlot& s) { return !s.in_use; });
  // A nonce past its lifetime still counts as in use until it is taken or overwritten here, since
  // the search for a free slot does not look at age.
  if (slot == slots.end()) {
    // min_element keeps the first of equal elements: the lowest index among equals.
    slot = std::min_element(slots.begin(), slots.end(), [](const HttpNonceSlot& a, const HttpNonceSlot& b) {
      return a.issued_s < b.issued_s;
    });
  }
  *slot = HttpNonceSlot{.in_use = true, .nonce = nonce, .issued_s = now_s};
  return nonce;
}

bool take_http_nonce(HttpNonceTable& table, const HttpNonce& nonce, std::uint64_t now_s) {
  auto& slots = table.slots;
  // A cleared slot still holds a nonce value, so the bytes alone must not decide a match.
  const auto slot = std::find_if(slots.begin(), slots.end(),
                                 [&](const HttpNonceSlot& s) { return s.in_use && s.nonce == nonce; });
  if (slot == slots.end()) return false;
  const std::uint64_t issued_s = slot->issued_s;
  *slot = HttpNonceSlot{};
  // Plain unsigned subtraction would wrap to a huge age when now_s is the smaller. A nonce issued
  // at 100 is good at 220 (age 120) and refused at 221.
  const std::uint64_t age_s = now_s > issued_s ? now_s - issued_s : 0;
  return age_s <= kHttpNonceLifetimeS;
}

HttpNonceStore::HttpNonceStore(const base::MonotonicClock& clock) : clock_(clock), started_(clock.now()) {}

std::uint64_t HttpNonceStore::uptime_s() const {
  // Reads only members set in the constructor, so it needs no lock. The division drops the
  // fraction: 1,999,999 us is 1 s.
  const std::int64_t us = base::elapsed_us(started_, clock_.now());
  return us > 0 ? static_cast<std::uint64_t>(us / 1'000'000) : 0;
}

std::optional<HttpNonce> HttpNonceStore::issue() {
  const std::uint64_t now_s = uptime_s();
  const std::lock_guard lock(mutex_);
  return issue_http_nonce(table_, now_s);
}

bool HttpNonceStore::take(const HttpNonce& nonce) {
  // Read before locking, so the clock is not called under the lock. Two threads can then reach the
  // table in the opposite order to their clock readings, which is one way now_s can lie before
  // issued_s.
  const std::uint64_t now_s = uptime_s();
  const std::lock_guard lock(mutex_);
  return take_http_nonce(table_, nonce, now_s);
}

std::optional<std::array<std::uint8_t, 16>> parse_hex16(std::string_view text) {
  std::array<std::uint8_t, 16> out;
  if (!base::parse_hex_bytes(text, out)) return std::nullopt;
  return out;
}

std::optional<BearerToken> parse_bearer_token(std::string_view header_value) {
  const std::string_view value = base::trim_unicode_whitespace(header_value);
  const std::size_t space = find_white_space(value);
  if (space == std::string_view::npos) return std::nullopt;
  if (!base::ascii_iequals(value.substr(0, space), "bearer")) return std::nullopt;

  const std::string_view rest = base::trim_unicode_whitespace(value.substr(space));
  const std::size_t dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const std::size_t dot2 = rest.find('.', dot1 + 1);
  // Exactly two dots are allowed. In "lf1.<32 digits>.<32 digits>" they stand at 3 and 36, which
  // gives the nonce 36 - 3 - 1 = 32 characters.
  if (dot2 == std::string_view::npos || rest.find('.', dot2 + 1) != std::string_view::npos)
    return std::nullopt;

  if (!base::ascii_iequals(rest.substr(0, dot1), kHttpTokenScheme)) return std::nullopt;
  const auto nonce = parse_hex16(rest.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto tag = parse_hex16(rest.substr(dot2 + 1));
  if (!nonce || !tag) return std::nullopt;
  return BearerToken{.nonce = *nonce, .tag = *tag};
}

bool verify_http_bearer_token(std::optional<std::string_view> authorization, const NetKey& key, MacBytes mac,
                              std::string_view method, std::string_view target, HttpNonceStore& nonces) {
  if (!authorization) return false;
  const auto token = parse_bearer_token(*authorization);
  if (!token) return false;
  const HttpTokenTag expected = http_token_tag(key, mac, token->nonce, method, target);
  if (!crypto::constant_time_equal(expected, token->tag)) return false;
  // A matching tag would match again on a repeat; the repeat fails here because the first take
  // cleared the slot.
  return nonces.take(token->nonce);
}

bool check_request_origin(std::optional<std::string_view> origin, std::span<const std::string> hosts,
                          std::span<const std::uint16_t> ports) {
  if (!origin) return true;
  const std::string_view trimmed = base::trim_unicode_whitespace(*origin);
  if (trimmed.empty()) return true;

  // Kept in a named string because `authority` and `host` below are views into it.
  const std::string value = base::ascii_lower(trimmed);
  constexpr std::string_view kScheme = "http://";
  if (!value.starts_with(kScheme) || value.size() <= kScheme.size()) return false;
  std::string_view authority = std::string_view(value).substr(kScheme.size());
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.empty()) return false;
  if (authority.find_first_of("/?#@\\") != std::string_view::npos) return false;

  std::string_view host = authority;
  // The last colon starts the port, so "[::1]:80" splits into "[::1]" and 80. A bare "[::1]" is
  // refused, because "1]" is not a port.
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto port = parse_plain_port(authority.substr(colon + 1));
    if (!port) return false;
    host = authority.substr(0, colon);
    if (host.empty()) return false;
    if (*port != 80 && std::find(ports.begin(), ports.end(), *port) == ports.end()) return false;
  }
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& listed) { return base::ascii_iequals(host, listed); });
}

}  // namespace proto
