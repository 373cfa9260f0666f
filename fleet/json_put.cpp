/*
 * Sends a JSON PUT to a prop by handing it to propapi's authorised sender, with the method fixed
 * and the MAC wrapped as the peer the token is made for.
 */
#include "fleet/json_put.hpp"

#include <utility>

#include "propapi/device_http.hpp"

namespace fleet {

boost::asio::awaitable<std::expected<nlohmann::json, net::NetError>> device_put_json_authed(
    net::HttpClient client, net::SocketAddress address, proto::MacAddress mac, std::string path,
    std::string body, std::optional<proto::NetKey> key, std::chrono::milliseconds timeout) {
  co_return co_await propapi::device_send_json_authed(std::move(client), address, propapi::TokenPeer{mac},
                                                      "PUT", std::move(path), std::move(body), std::move(key),
                                                      timeout);
}

}  // namespace fleet
