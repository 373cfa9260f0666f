/*
 * Turns one HTTP request into one reply for the simulated device. The request first gets internal
 * method and target headers that replace whatever the client sent under those names. The path from
 * the target header is then looked up in a constant table, the matching handler runs, and the
 * reply is marked no-store unless its status is 405. The tagging has to come first, because both
 * the lookup and the request gate read those headers.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "net/url.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"

namespace sim {
namespace {

using Handler = net::HttpServerReply (*)(const std::shared_ptr<SimDevice>&, const net::HttpServerRequest&);

struct Route {
  std::string_view method;
  std::string_view path;
  Handler handler;
};

// Adapts a function that needs only the device to the table's common signature. The target is a
// template argument, so each instance is an ordinary function whose address can stand in the
// constexpr table. A handler that already has that signature, such as sim_put_firmware, is listed
// directly.
template <net::HttpServerReply (*F)(SimDevice&)>
net::HttpServerReply plain_get(const std::shared_ptr<SimDevice>& d, const net::HttpServerRequest&) {
  return F(*d);
}
template <net::HttpServerReply (*F)(SimDevice&, const net::HttpServerRequest&)>
net::HttpServerReply with_request(const std::shared_ptr<SimDevice>& d, const net::HttpServerRequest& r) {
  return F(*d, r);
}

// In the order the routes are registered; a path's methods stand together.
constexpr Route kRoutes[] = {
    {"GET", "/", plain_get<sim_get_status_page>},
    {"GET", "/api/info", plain_get<sim_get_info>},
    {"GET", "/api/nonce", plain_get<sim_get_nonce>},
    {"PUT", "/api/show", with_request<sim_put_show>},
    {"DELETE", "/api/show", with_request<sim_delete_show>},
    {"PUT", "/api/firmware", sim_put_firmware},
    {"GET", "/api/config", plain_get<sim_get_config>},
    {"PUT", "/api/config", with_request<sim_put_config>},
    {"GET", "/api/profile", plain_get<sim_get_profile>},
    {"PUT", "/api/profile", with_request<sim_put_profile>},
    {"POST", "/api/cmd", with_request<sim_post_cmd>},
    {"GET", "/api/wifi/scan", plain_get<sim_get_wifi_scan>},
    {"POST", "/setup", with_request<sim_post_setup>},
    {"GET", "/api/frame", plain_get<sim_get_frame>},
    {"GET", "/api/radio", plain_get<sim_get_radio>},
    {"PUT", "/api/radio", with_request<sim_put_radio>},
    {"GET", "/api/showbox", plain_get<sim_get_showbox>},
    {"POST", "/api/showbox/cmd", with_request<sim_post_showbox_cmd>},
    {"PUT", "/api/showbox/setlist", with_request<sim_put_showbox_setlist>},
};

// The path and query of a request-line target: origin form as it stands ("/" when empty), the
// path of an absolute form, empty for an authority form or "*".
std::string target_text(std::string_view target) {
  if (target.empty()) return "/";
  if (target.front() == '/') return std::string(target);
  auto parts = net::split_request_target(target);
  if (!parts) return {};
  std::string text = parts->path.empty() ? "/" : std::move(parts->path);
  if (parts->query) text += "?" + *parts->query;
  return text;
}

void replace_header(std::vector<net::HttpHeader>& headers, std::string_view name,
                    const std::optional<std::string>& value) {
  // All headers of that name go, whatever their case, before at most one is added. Without a value
  // this is a plain removal, so a client's own copy never survives.
  std::erase_if(headers, [&](const net::HttpHeader& h) { return base::ascii_iequals(h.name, name); });
  if (value) headers.push_back({std::string(name), *value});
}

net::HttpServerReply not_found() {
  return sim_json_error(404, "not found");
}

// Collects the methods from every table row with this path and adds HEAD after GET: "/api/config"
// gives "GET,HEAD,PUT".
net::HttpServerReply method_not_allowed(std::string_view path) {
  std::string allow;
  for (const Route& r : kRoutes) {
    if (r.path != path) continue;
    if (!allow.empty()) allow += ",";
    allow += r.method;
    if (r.method == "GET") allow += ",HEAD";
  }
  net::HttpServerReply reply;
  reply.status = 405;
  reply.content_type = "text/html";
  reply.headers.push_back({"allow", std::move(allow)});
  reply.body = std::string(kMethodNotAllowedText);
  return reply;
}

net::HttpServerReply route(const std::shared_ptr<SimDevice>& device, const net::HttpServerRequest& request) {
  const auto target =
      net::split_request_target(net::find_http_header(request.headers, kInternalTargetHeader).value_or(""));
  // A target that cannot be split gives an empty path, which matches no row and ends as 404.
  const std::string path = target ? target->path : std::string();
  // HEAD runs the GET handler, and the body is not removed from the reply here.
  const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
  bool known_path = false;
  const SimDeviceConfig& config = device->config;
  const bool radio_off = path == "/api/radio" && !config.radio_api && !config.showbox;
  const bool box_off = path.starts_with("/api/showbox") && !config.showbox;
  for (const Route& r : kRoutes) {
    // A switched-off path is skipped before it can count as known, so it answers 404 and not 405.
    // The showbox setting also opens the radio route when radio_api is off.
    if (r.path != path || radio_off || box_off) continue;
    known_path = true;
    if (r.method == method) return r.handler(device, request);
  }
  return known_path ? method_not_allowed(path) : not_found();
}

}  // namespace

void set_no_store_header(net::HttpServerReply& reply) {
  if (reply.status != 405) replace_header(reply.headers, "cache-control", std::string("no-store"));
}

void tag_request_method_and_target(net::HttpServerRequest& request) {
  // A method that is not a valid header value leaves the header absent, and the gate then reads it
  // as empty text.
  replace_header(request.headers, kInternalMethodHeader,
                 is_valid_header_value(request.method) ? std::optional(request.method) : std::nullopt);
  std::string target = target_text(request.target);
  replace_header(request.headers, kInternalTargetHeader,
                 is_valid_header_value(target) ? std::optional(std::move(target)) : std::nullopt);
}

net::HttpServerReply handle_sim_http_request(const std::shared_ptr<SimDevice>& device,
                                             net::HttpServerRequest request) {
  tag_request_method_and_target(request);
  net::HttpServerReply reply = route(device, request);
  set_no_store_header(reply);
  return reply;
}

net::HttpHandler build_sim_http_router(std::shared_ptr<SimDevice> device) {
  return [device = std::move(device)](
             net::HttpServerRequest request) -> boost::asio::awaitable<net::HttpServerReply> {
    // The coroutine reads the device from the closure, so the handler object must outlive the
    // awaitables it returns. Its captured shared pointer keeps the device alive.
    co_return handle_sim_http_request(device, std::move(request));
  };
}

}  // namespace sim
