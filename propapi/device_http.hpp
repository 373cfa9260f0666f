// The client side of the props' HTTP API: plain JSON requests, the reading of every reply, the
// protected-mode authorisation (a fresh nonce per request, then a bearer token derived from the
// prop's key) and authorised uploads of shows and firmware with progress.
//
// Every request to a prop goes through one shared net::HttpClient, built once by
// build_device_http_client and kept by the controller, so that the nonce request, the request it
// authorises and successive requests to one prop reuse a connection. Props speak plain HTTP; no
// redirect is followed (a 3xx reply is a NetError::Device like any other status outside
// 200..299); a reply body is read up to 1 MiB and a larger one fails as NetError::Http.
//
// Errors are NetError values: transport failures NetError::Http with the client's text, replies
// outside 200..299 NetError::Device with the status and an excerpt of the prop's `error` text (or
// of its body), replies of the wrong shape NetError::Protocol, a prop without /api/nonce
// NetError::FirmwareTooOld. No operation retries.
//
// The operations are coroutines on the shared runtime, callable from any task at once; nothing
// here keeps state or holds a lock. A progress callback runs on the uploading task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "propapi/device_replies.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"

namespace runtime {
class TimerClock;
}

namespace propapi {

inline constexpr std::chrono::milliseconds kDeviceConnectTimeout{4000};
inline constexpr std::chrono::milliseconds kDeviceIdleTimeout{20000};
inline constexpr std::chrono::milliseconds kDeviceGetTimeout{5000};
inline constexpr std::chrono::milliseconds kDeviceJsonTimeout{10000};
inline constexpr std::size_t kDeviceJsonReplyLimit = std::size_t{1} << 20;
inline constexpr std::size_t kUploadSliceBytes = 16384;

inline constexpr std::string_view kInvalidNonceText = "device returned an invalid /api/nonce";
inline constexpr std::string_view kFirmwareTooOldText =
    "firmware too old for protected mode: this device has no /api/nonce (firmware 3.0),      so the network "
    "key "
    "cannot be used safely. Update its firmware over USB, or remove the protection first.";

// The client for prop requests: connect time-out 4 s, idle connections dropped after 20 s, no
// proxy, no redirects, no TLS. `clock` (tests) ages the idle connections; null: the steady clock.
net::HttpClient build_device_http_client(boost::asio::any_io_executor executor,
                                         runtime::TimerClock* clock = nullptr);

// 20 s plus one millisecond per 32 bytes of body: the whole exchange of one upload.
std::chrono::milliseconds device_upload_timeout(std::size_t body_bytes);

// The reply as a JSON value: an empty (or blank) body is null, a body that is not JSON a string
// holding it (ill-formed UTF-8 as U+FFFD); status 200..299 answers the value, any other status
// NetError::Device with an excerpt (base::text_excerpt) of the value's text `error` or else of the
// body text, and, when that is blank, the status line's reason or the status's standard name. JSON
// nested deeper than records::kMaxDepth is "the reply nests JSON deeper than 127 levels": a
// NetError::Protocol for a success status, the Device error's text otherwise.
std::expected<nlohmann::json, net::NetError> read_device_json_reply(const net::HttpReply& reply);

// GET of `path` with no further headers and a 5 s limit on the whole exchange.
boost::asio::awaitable<std::expected<nlohmann::json, net::NetError>> device_get_json(
    net::SocketAddress address, net::HttpClient client, std::string path);

// GET /api/info read as DeviceHttpInfo; a reply that does not read is NetError::Protocol with the
// reader's message.
boost::asio::awaitable<std::expected<DeviceHttpInfo, net::NetError>> get_device_info(
    net::SocketAddress address, net::HttpClient client);

// The Authorization value for one request, or none when the prop has no key (then nothing is
// sent). Otherwise a fresh nonce is fetched (GET /api/nonce; 404 is NetError::FirmwareTooOld,
// other failures pass through) and the token is made for `method` and `target` (path and query
// exactly as they will be sent) with `key` and `mac`, the MAC the device table holds for the prop.
// The MAC the prop claims (in the nonce reply, else in one extra GET /api/info) must be that MAC:
// a prop answering for another MAC is refused with NetError::Protocol naming both. An invalid
// nonce or no MAC at all is NetError::Protocol kInvalidNonceText.
boost::asio::awaitable<std::expected<std::optional<std::string>, net::NetError>> device_auth_header(
    net::SocketAddress address, net::HttpClient client, proto::MacAddress mac, std::string method,
    std::string target, std::optional<proto::NetKey> key);

// Whether a token may be made for the MAC a peer claims: none to go on, else the refusal. Called
// on the requesting task, once per token; it must not block.
using ClaimedMacCheck = std::function<std::optional<net::NetError>(const proto::MacAddress& claimed)>;

// Whom a token is bound to: the MAC the device table holds for the prop (the peer must claim that
// MAC), or, for a peer whose MAC is not known beforehand, the MAC it claims once `check` accepts it.
using TokenPeer = std::variant<proto::MacAddress, ClaimedMacCheck>;

// device_auth_header for either kind of peer. With a ClaimedMacCheck the token is made for the MAC
// the nonce reply names (else /api/info's) when the check passes (an empty check passes every
// MAC); its refusal is the result and no token is made.
boost::asio::awaitable<std::expected<std::optional<std::string>, net::NetError>> device_auth_header(
    net::SocketAddress address, net::HttpClient client, TokenPeer peer, std::string method,
    std::string target, std::optional<proto::NetKey> key);

// A JSON request with any method: `json_text` (the body, sent as it is) as application/json to
// `target` (path and query exactly as sent), within `timeout` from the start of the request to the
// end of the reply body. With `key` a token for `peer` comes first (device_auth_header with the
// method and target); when it cannot be made nothing is sent and that error is the result. Answers
// the reply's JSON value by read_device_json_reply; a transport failure is NetError::Http.
boost::asio::awaitable<std::expected<nlohmann::json, net::NetError>> device_send_json_authed(
    net::HttpClient client, net::SocketAddress address, TokenPeer peer, std::string method,
    std::string target, std::string json_text, std::optional<proto::NetKey> key,
    std::chrono::milliseconds timeout = kDeviceJsonTimeout);

// The request with an Authorization header carrying `header` when one is given, else unchanged.
net::HttpRequestSpec with_auth_header(net::HttpRequestSpec request, const std::optional<std::string>& header);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "k1=v1&k2=v2" in list order, without percent-encoding (the values are hex digits and decimal
// numbers); empty text for an empty list.
std::string build_query_string(const QueryPairs& pairs);

// sha256 (64 lowercase hex digits of the image), then force=1 when forced, then sig (128
// lowercase hex digits) when a signature is given.
QueryPairs firmware_upload_query(std::span<const std::uint8_t> image, bool force,
                                 const std::optional<std::array<std::uint8_t, 64>>& signature);

// An authorised PUT of `body` (shared, not copied) to `path` with the `query` pairs, as
// application/octet-stream in 16 KiB slices within device_upload_timeout. `progress`, when given,
// is called with (bytes handed over, total) as each slice is taken, and once more with (total,
// total) after a successful reply. Answers the reply's JSON value (null for an empty body). The
// authorisation is fetched first (device_auth_header with "PUT" and the request's target); when
// that fails nothing is uploaded.
boost::asio::awaitable<std::expected<nlohmann::json, net::NetError>> device_put_bytes_authed(
    net::SocketAddress address, net::HttpClient client, proto::MacAddress mac, std::string path,
    QueryPairs query, net::SharedBytes body, net::HttpProgressFn progress, std::optional<proto::NetKey> key);

// The text shown for a failed prop request: a 401 tells the user to set the show network's key,
// "network key rejected — set the show network's key in Settings (device returned 401: ...)";
// every other error its display text.
std::string describe_device_http_error(const net::NetError& error);

// The name shown for a prop: its name when present and not empty, else its fallback name when
// present and not empty, else empty text.
std::string device_display_name(const std::optional<std::string>& name,
                                const std::optional<std::string>& fallback);

}  // namespace propapi
