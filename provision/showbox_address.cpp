/*
 * Turns the text a user types for a show box into a socket address and, when a request needs
 * authorisation, picks the key and the peer identity for it. The text is cleaned, tried as a
 * literal IP and then handed to the resolver. For a keyed request the box's own /api/info reply
 * supplies a MAC, which is checked against the device table before a key is chosen. When the reply
 * names none, the same check travels in the endpoint to the token step.
 */
#include "provision/showbox_address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "controller/device_table.hpp"
#include "controller/props_http.hpp"
#include "controller/sends.hpp"
#include "core/device_ops.hpp"
#include "net/http_client.hpp"
#include "proto/mac.hpp"
#include "records/json_member.hpp"

namespace provision {

namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::uint16_t kShowBoxDefaultPort = 80;

// Trimmed, without any leading "http://" or trailing "/".
std::string_view bare_address_text(std::string_view text) {
  text = base::trim_unicode_whitespace(text);
  while (text.starts_with(kHttpPrefix)) text.remove_prefix(kHttpPrefix.size());
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The first IPv4 address `host_port` ("name:port") resolves to.
boost::asio::awaitable<std::optional<net::SocketAddress>> resolve_ipv4(boost::asio::any_io_executor executor,
                                                                       std::string host_port) {
  // The last colon splits host from port, so the caller must pass one; "stagebox:8080" gives
  // "stagebox" and "8080".
  const auto colon = host_port.rfind(':');
  const std::string host = host_port.substr(0, colon);
  const std::string service = host_port.substr(colon + 1);
  boost::asio::ip::tcp::resolver resolver(executor);
  // as_tuple hands a failed lookup back as an error code instead of throwing.
  auto [error, results] =
      co_await resolver.async_resolve(host, service, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error) co_return std::nullopt;
  for (const auto& entry : results) {
    const auto endpoint = entry.endpoint();
    if (!endpoint.address().is_v4()) continue;
    const auto bytes = endpoint.address().to_v4().to_bytes();
    co_return net::SocketAddress::v4(net::Ipv4Address{{bytes[0], bytes[1], bytes[2], bytes[3]}},
                                     endpoint.port());
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::expected<net::SocketAddress, core::AppError>> parse_show_box_address(
    std::string_view text) {
  // The copy outlives the caller's view across the lookup below and keeps the name without the
  // added port for the error text.
  const std::string bare(bare_address_text(text));
  if (bare.empty()) co_return std::unexpected(core::AppError::other(std::string(kEnterAddressText)));
  if (auto literal = net::parse_ip_with_default_port(bare, kShowBoxDefaultPort)) co_return *literal;
  std::string host_port = bare.find(':') == std::string::npos ? bare + ":80" : bare;
  auto resolved = co_await resolve_ipv4(co_await boost::asio::this_coro::executor, std::move(host_port));
  if (!resolved) co_return std::unexpected(core::AppError::other(std::string(kCannotResolveText) + bare));
  co_return *resolved;
}

std::optional<net::NetError> showbox_claim_refusal(const controller::Controller& controller,
                                                   const net::SocketAddress& address,
                                                   const proto::MacAddress& mac) {
  const auto record = controller::controller_device_endpoint(controller, mac);
  if (!record || !record->online || record->ip.same_host(address.ip)) return std::nullopt;
  return net::NetError::Protocol{"the device at " + net::http_authority(address) + " answers as " +
                                 proto::format_mac(mac) + ", a prop online at " + record->ip.to_string()};
}

boost::asio::awaitable<std::expected<ShowBoxEndpoint, core::AppError>> probe_showbox_info(
    core::Core& core, std::string_view address_text, bool with_key) {
  auto address = co_await parse_show_box_address(address_text);
  if (!address) co_return std::unexpected(std::move(address.error()));
  ShowBoxEndpoint endpoint{*address, std::nullopt, propapi::ClaimedMacCheck{}};
  if (!with_key) co_return endpoint;
  const controller::ControllerHandle controller = core.controller_handle();
  if (!controller) co_return endpoint;

  const net::HttpClient client = co_await controller::controller_http_client(*controller);
  auto info = co_await propapi::device_get_json(*address, client, "/api/info");
  // A failed request becomes JSON null, which then takes the same path as a reply without a MAC.
  const nlohmann::json reply = info ? std::move(*info) : nlohmann::json();
  std::optional<proto::MacAddress> named;
  if (const auto* mac = reply.is_object() ? records::json_member(reply, "mac") : nullptr;
      mac != nullptr && mac->is_string()) {
    named = proto::parse_mac(mac->get_ref<const std::string&>());
  }
  if (named) {
    if (auto refusal = showbox_claim_refusal(*controller, *address, *named))
      co_return std::unexpected(core::AppError::network(std::move(*refusal)));
    endpoint.peer = *named;
  } else {
    // The MAC the box claims in its nonce reply is vetted the same way when the token is made.
    endpoint.peer = propapi::ClaimedMacCheck(
        [controller, at = *address](const proto::MacAddress& claimed) -> std::optional<net::NetError> {
          // This may run after the coroutine has finished, so the handle and the address are
          // captured by value.
          return showbox_claim_refusal(*controller, at, claimed);
        });
  }
  // Reached only once a named MAC has passed the check, so no key is picked for a refused claim.
  endpoint.key = core::key_state_from_info(*controller, reply);
  co_return endpoint;
}

}  // namespace provision
