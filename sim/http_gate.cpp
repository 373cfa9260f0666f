/*
 * Passes or refuses a request in two stages. An Origin header, if present, must match the device's
 * own address, names and port. Then, if a network key is set, the token's tag is recomputed from
 * the key, device address, nonce, method and target and compared with the one sent. The nonce is
 * taken last, so a wrong tag cannot use one up. Method and target come from internal headers,
 * which must be set before a handler calls the gate.
 */
#include "sim/http_gate.hpp"

#include <string>
#include <vector>

#include "crypto/compare.hpp"
#include "proto/http_token.hpp"
#include "sim/http_util.hpp"
#include "sim/net_service.hpp"

namespace sim {
namespace {

// A header value as text: visible ASCII, spaces and tabs only; anything else counts as absent.
std::optional<std::string_view> text_header(std::span<const net::HttpHeader> headers, std::string_view name) {
  const auto value = net::find_http_header(headers, name);
  if (!value || !is_header_text(*value)) return std::nullopt;
  return value;
}

}  // namespace

bool verify_sim_request_token(std::optional<std::string_view> authorization, const proto::NetKey& key,
                              const proto::MacAddress& mac, std::string_view method, std::string_view target,
                              SimDevice& device) {
  if (!authorization) return false;
  const auto token = proto::parse_bearer_token(*authorization);
  if (!token) return false;
  const proto::HttpTokenTag expected = proto::http_token_tag(key, mac, token->nonce, method, target);
  if (!crypto::constant_time_equal(expected, token->tag)) return false;  // the nonce stays usable
  return sim_take_http_nonce(device, token->nonce);
}

std::optional<net::HttpServerReply> guard_sim_mutating_request(SimDevice& device,
                                                               std::span<const net::HttpHeader> headers) {
  // Native clients send no Origin; a browser page always does.
  if (const auto origin = net::find_http_header(headers, "origin")) {
    bool allowed = false;
    // A blank or non-text Origin still counts as present, so it leads to the 403 and is not
    // treated like a missing header.
    if (is_header_text(*origin) && origin->find_first_not_of(" \t") != std::string_view::npos) {
      const std::string label = sim_host_label(device.mac);
      const std::vector<std::string> hosts = {device.ip.to_string(), "192.168.4.1", label + ".local", label};
      const std::uint16_t ports[] = {static_cast<std::uint16_t>(device.http_port.load())};
      allowed = proto::check_request_origin(*origin, hosts, ports);
    }
    if (!allowed) return sim_json_error(403, kCrossOriginText);
  }

  std::optional<Key32> key;
  {
    std::lock_guard lock(device.state_mutex);
    // The key is copied out so that the state lock is free again before the token is verified and
    // its nonce taken.
    key = device.state.net_key;
  }
  if (!key) return std::nullopt;

  const auto authorization = text_header(headers, "authorization");
  // A missing internal header becomes empty text that still goes into the tag; it does not skip
  // the check.
  const std::string_view method = text_header(headers, kInternalMethodHeader).value_or("");
  const std::string_view target = text_header(headers, kInternalTargetHeader).value_or("");
  if (verify_sim_request_token(authorization, *key, device.mac, method, target, device)) return std::nullopt;

  net::HttpServerReply refusal = sim_json_error(401, kTokenRequiredText);
  refusal.headers.push_back({"www-authenticate", std::string(kWwwAuthenticateValue)});
  return refusal;
}

}  // namespace sim
