// An authorised JSON PUT to a prop: the one way the protection and profile operations write a
// document to a prop's HTTP API.
//
// A coroutine on the shared runtime; keeps no state and takes no lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"

namespace fleet {

// PUT of `body` (compact JSON text) to `path` as application/json within `timeout`. With `key` the
// request carries a bearer token for it (device_auth_header: a nonce first, `mac` the MAC the
// device table holds); when the token cannot be made nothing is sent and that error is the
// result. A reply outside 200..299 is NetError::Device, a transport failure NetError::Http.
// Answers the reply's JSON value.
boost::asio::awaitable<std::expected<nlohmann::json, net::NetError>> device_put_json_authed(
    net::HttpClient client, net::SocketAddress address, proto::MacAddress mac, std::string path,
    std::string body, std::optional<proto::NetKey> key, std::chrono::milliseconds timeout);

}  // namespace fleet
