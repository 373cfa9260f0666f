#include "fleet/json_put.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "propapi/device_http.hpp"

namespace fleet {

boost::asio::awaitable<std::expected<nlohmann::json, net::NetError>> device_put_json_authed(
    net::HttpClient client, net::SocketAddress address, proto::MacAddress mac, std::string path,
    std::string body, std::optional<proto::NetKey> key, std::chrono::milliseconds timeout) {
  auto header = co_await propapi::device_auth_header(address, client, mac, "PUT", path, key);
  if (!header) co_return std::unexpected(std::move(header.error()));

  net::HttpRequestSpec spec;
  spec.method = "PUT";
  spec.target = std::move(path);
  spec.headers.push_back({"Content-Type", "application/json"});
  spec.body =
      net::SharedBytes::of(std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end()));
  spec.timeout = timeout;
  spec.reply_limit = propapi::kDeviceJsonReplyLimit;
  spec = propapi::with_auth_header(std::move(spec), *header);

  auto reply = co_await client.request(address, std::move(spec));
  if (!reply) co_return std::unexpected(net::NetError::Http{std::move(reply.error())});
  co_return propapi::read_device_json_reply(*reply);
}

}  // namespace fleet
