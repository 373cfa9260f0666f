// The request gate of the simulated prop's mutating HTTP routes: a browser request from another
// origin is refused (403), and while the prop holds a network key every request needs a fresh
// single-use bearer token over its method and target (401). The method and target come from the
// server's internal headers, which the router sets from the request line itself, so a client
// cannot choose what its token is checked against.
//
// The gate takes the prop's locks itself (state briefly, twice; the nonce table around the take);
// callers hold none. It changes nothing but the nonce table. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "net/http_server.hpp"
#include "proto/auth.hpp"
#include "sim/device.hpp"

namespace sim {

inline constexpr std::string_view kInternalMethodHeader = "x-lf-internal-method";
inline constexpr std::string_view kInternalTargetHeader = "x-lf-internal-target";
inline constexpr std::string_view kCrossOriginText = "cross-origin request rejected";
inline constexpr std::string_view kTokenRequiredText =
    "network key required (key-derived token: Authorization: Bearer lf1.<nonce>.<tag>, nonce from GET "
    "/api/nonce)";
inline constexpr std::string_view kWwwAuthenticateValue = R"(Bearer realm="lumaforge", scheme="lf1")";

// Whether the request may go on; the token's nonce is taken only when its tag is right.
bool verify_sim_request_token(std::optional<std::string_view> authorization, const proto::NetKey& key,
                              const proto::MacAddress& mac, std::string_view method, std::string_view target,
                              SimDevice& device);

// None: go on. Otherwise the complete refusal to send back unchanged.
std::optional<net::HttpServerReply> guard_sim_mutating_request(SimDevice& device,
                                                               std::span<const net::HttpHeader> headers);

}  // namespace sim
