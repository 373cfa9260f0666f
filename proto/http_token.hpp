// Bearer tokens for the HTTP API of protected props, both sides.
//
// A prop with a network key refuses mutating requests unless they carry
//   Authorization: Bearer lf1.<nonce: 32 lowercase hex>.<tag: 32 lowercase hex>   (76 characters)
// where the nonce was fetched from the prop (GET /api/nonce) just before and is good for one
// request within kHttpNonceLifetimeS, and the tag is the first 16 bytes of
//   HMAC-SHA-256(key, kHttpTokenContext (11 bytes, with its zero) | mac (6) | nonce (16) |
//                     METHOD (ASCII a-z raised) | " " | target exactly as in the request line)
// so the key never travels and a token is bound to one prop, one method and one path with query.
//
// Client side: http_token_tag, make_http_bearer_token.
// Prop side (the simulated prop): the nonce table (HttpNonceTable with issue_http_nonce and
// take_http_nonce, or HttpNonceStore, the same under its own lock on an injected clock),
// parse_bearer_token, verify_http_bearer_token and check_request_origin.
//
// Everything but HttpNonceStore is pure and keeps no state: safe from any thread at once. The free
// nonce functions change only the table they are given; the caller holds whatever lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "proto/auth.hpp"

namespace proto {

// The context label of the token scheme: 10 ASCII characters and the terminating zero byte, all 11
// bytes hashed. It MUST equal the constant in the props' firmware, byte for byte: a prop computes
// the tag with its own copy, and with any other label every token fails. The simulated prop uses
// this same constant.
inline constexpr char kHttpTokenContext[] = "LF-HTTP-v1";
static_assert(sizeof(kHttpTokenContext) == 11, "10 characters and the zero byte");

inline constexpr std::string_view kHttpTokenScheme = "lf1";
inline constexpr std::size_t kHttpNonceSlots = 8;
inline constexpr std::uint64_t kHttpNonceLifetimeS = 120;
// "Bearer lf1." + 32 + "." + 32
inline constexpr std::size_t kBearerTokenLength = 76;

using HttpNonce = std::array<std::uint8_t, 16>;
using HttpTokenTag = std::array<std::uint8_t, 16>;
using MacBytes = std::span<const std::uint8_t, 6>;

// ---- Client side --------------------------------------------------------------------------------

// The 16-byte tag for one request. `method` is raised to upper case (ASCII letters only, other
// bytes as given); `target` is the path and query exactly as sent, percent-encoding and parameter
// order included.
HttpTokenTag http_token_tag(const NetKey& key, MacBytes mac, const HttpNonce& nonce, std::string_view method,
                            std::string_view target);

// The whole Authorization value: "Bearer lf1.<nonce hex>.<tag hex>".
std::string make_http_bearer_token(const NetKey& key, MacBytes mac, const HttpNonce& nonce,
                                   std::string_view method, std::string_view target);

// ---- Prop side: nonce table ---------------------------------------------------------------------

// One outstanding nonce. Times are whole seconds of the prop's uptime.
struct HttpNonceSlot {
  bool in_use = false;
  HttpNonce nonce{};
  std::uint64_t issued_s = 0;
  friend bool operator==(const HttpNonceSlot&, const HttpNonceSlot&) = default;
};

// A prop's outstanding nonces, in memory only.
struct HttpNonceTable {
  std::array<HttpNonceSlot, kHttpNonceSlots> slots{};
};

// Draws a fresh nonce from the secure random source and stores it in the first free slot, or, when
// all are in use, over the one issued longest ago (the lowest index among equals). None, and the
// table unchanged, only when the random source fails: a nonce must never be guessable.
std::optional<HttpNonce> issue_http_nonce(HttpNonceTable& table, std::uint64_t now_s);

// Frees the slot holding `nonce`, whatever its age, and says whether it was still good: issued at
// most kHttpNonceLifetimeS seconds before now_s (a now_s before issued_s counts as age 0). False
// when no slot holds it.
bool take_http_nonce(HttpNonceTable& table, const HttpNonce& nonce, std::uint64_t now_s);

// The table under its own lock, on an injected clock: uptime counts whole seconds from the
// construction of the store. For the nonce endpoint and the gate of one simulated prop.
// The lock is a leaf: nothing else is locked while it is held. `clock` must outlive the store.
class HttpNonceStore {
 public:
  explicit HttpNonceStore(const base::MonotonicClock& clock);
  HttpNonceStore(const HttpNonceStore&) = delete;
  HttpNonceStore& operator=(const HttpNonceStore&) = delete;

  std::uint64_t uptime_s() const;
  std::optional<HttpNonce> issue();   // issue_http_nonce at the current uptime
  bool take(const HttpNonce& nonce);  // take_http_nonce at the current uptime

 private:
  const base::MonotonicClock& clock_;
  base::MonoInstant started_;
  std::mutex mutex_;  // guards table_
  HttpNonceTable table_;
};

// ---- Prop side: request checks ------------------------------------------------------------------

struct BearerToken {
  HttpNonce nonce{};
  HttpTokenTag tag{};
  friend bool operator==(const BearerToken&, const BearerToken&) = default;
};

// Exactly 32 hexadecimal digits, either case.
std::optional<std::array<std::uint8_t, 16>> parse_hex16(std::string_view text);

// The value of an Authorization header: after trimming white space, the word "bearer" (any case),
// white space, then "lf1" (any case), ".", the nonce, ".", the tag; the nonce and the tag each 32
// hexadecimal digits. Anything else: none.
std::optional<BearerToken> parse_bearer_token(std::string_view header_value);

// The gate of a mutating request: the header (none when the request has no Authorization) must
// parse, its tag must equal http_token_tag for this prop's key and MAC and the request's method and
// target (compared in constant time), and only then is its nonce taken from `nonces`, which decides.
// A token with a wrong tag therefore leaves its nonce in place.
bool verify_http_bearer_token(std::optional<std::string_view> authorization, const NetKey& key, MacBytes mac,
                              std::string_view method, std::string_view target, HttpNonceStore& nonces);

// The Origin header of a browser request (none from native clients): none or blank is allowed;
// otherwise, ignoring ASCII case, it must be "http://" and an authority, with at most one trailing
// "/", whose host is one of `hosts` and whose port, when written, is plain decimal and either 80 or
// one of `ports`. No path, query, fragment, user part or backslash. An empty `hosts` refuses every
// origin that is given.
bool check_request_origin(std::optional<std::string_view> origin, std::span<const std::string> hosts,
                          std::span<const std::uint16_t> ports);

}  // namespace proto
